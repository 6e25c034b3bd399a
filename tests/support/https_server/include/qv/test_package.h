// ZIP archives built by the tests: ordinary packages, and damaged ones whose damage is
// stated field by field.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct ZipItem {
  ZipItem(std::string name, std::string data = "") : name(std::move(name)), data(std::move(data)) {}

  std::string name;       // stored as given
  std::string data;       // the uncompressed content
  bool deflate = true;    // false: stored
  bool utf8 = true;       // the UTF-8 flag (without it the name counts as code page 437)
  // Damage: each set field replaces what an honest writer would store.
  std::optional<uint32_t> crc32;         // declared CRC-32
  std::optional<uint64_t> declaredSize;  // declared uncompressed size
  std::optional<uint16_t> method;        // declared method
  uint16_t extraFlags = 0;               // or-ed into the flags (1: encrypted)
  bool invalidDeflate = false;           // the stream starts with a reserved block type

  ZipItem stored() const { auto c = *this; c.deflate = false; return c; }
  ZipItem withoutUtf8Flag() const { auto c = *this; c.utf8 = false; return c; }
  ZipItem withCrc(uint32_t v) const { auto c = *this; c.crc32 = v; return c; }
  ZipItem withDeclaredSize(uint64_t v) const { auto c = *this; c.declaredSize = v; return c; }
  ZipItem withMethod(uint16_t v) const { auto c = *this; c.method = v; return c; }
  ZipItem encrypted() const { auto c = *this; c.extraFlags |= 1; return c; }
  ZipItem withInvalidDeflate() const { auto c = *this; c.invalidDeflate = true; return c; }
};

class ZipWriter {
 public:
  ZipWriter& add(ZipItem item);
  ZipWriter& file(std::string name, std::string data, bool deflate = true);
  ZipWriter& folder(std::string name);  // a folder entry; name ends with "/"
  // The archive; zip64 writes every size and offset through the ZIP64 records.
  std::vector<uint8_t> bytes(bool zip64 = false) const;

 private:
  std::vector<ZipItem> items_;
};

// Content of the stand-in companion executable in packages (any bytes serve: the
// installer only looks at the name).
inline const std::string kStandInExe = "MZ stand-in plimsy.exe";

}  // namespace qv::test
