// ZIP archives read from bytes in memory (the format of PKWARE's APPNOTE, ZIP64 included).
//
// Archive::read() reads the central directory only; an entry's data is decompressed when
// content() asks for it, so a damaged entry fails then and not before. Stored and deflate
// entries are decoded; everything else fails when its content is asked for.
//
// The archive does not copy the bytes: they must outlive the Archive and stay unchanged.
// A read Archive is immutable, so content() may run on any thread, also on several at once.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::zip {

// The directory cannot be read, or an entry's data cannot be decoded (damaged data, an
// unknown method, an encrypted entry, more or less data than declared, a CRC-32 mismatch).
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Entry {
  std::string name;   // the stored path with "/" between its parts, as UTF-8
  bool isFolder = false;  // the name ends with "/" or "\"; the attributes play no part

  // As the central directory declares them.
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localHeaderOffset = 0;
};

class Archive {
 public:
  // Reads the central directory of the archive in data, keeping the directory's order;
  // of several entries with the same name only the first is kept. Bytes without an
  // end-of-central-directory record give an archive with no entries. Throws ZipError when
  // the directory cannot be read (a record runs past the end of the data, a record is
  // not where the directory says).
  static Archive read(std::span<const uint8_t> data);

  // FIXME: temporary stand-in until the streaming reader lands: open() reads the whole
  // file into memory and extract() hands the content over in one piece.
  static Archive open(const std::string& path);
  uint64_t totalSize() const;
  void extract(const Entry& entry, const std::function<void(std::span<const uint8_t>)>& sink) const;

  const std::vector<Entry>& entries() const { return entries_; }

  // The entry's decompressed content; empty for an entry without data. Never produces
  // more than the declared size. Throws ZipError when the data cannot be decoded or its
  // CRC-32 differs from the declared one.
  std::vector<uint8_t> content(const Entry& entry) const;

 private:
  std::span<const uint8_t> data_;
  std::vector<Entry> entries_;
  std::vector<uint8_t> owned_;  // the file's bytes, for open()
};

}  // namespace qv::zip
