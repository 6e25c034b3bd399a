// ZIP reading: the end-of-central-directory record (and its ZIP64 form), the central
// directory, local headers, and stored / deflate data over zlib's raw inflate.
#include "qv/zip.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <unordered_set>

#include "qv/fs.h"

namespace qv::zip {
namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kZip64LocatorSize = 20;
constexpr uint64_t kZip64EndSize = 56;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;

// Bounds-checked little-endian reads over the archive's bytes.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  bool has(uint64_t pos, uint64_t len) const { return pos <= data_.size() && len <= data_.size() - pos; }
  uint8_t u8(uint64_t pos) const { return data_[pos]; }
  uint16_t u16(uint64_t pos) const { return static_cast<uint16_t>(data_[pos] | data_[pos + 1] << 8); }
  uint32_t u32(uint64_t pos) const { return u16(pos) | static_cast<uint32_t>(u16(pos + 2)) << 16; }
  uint64_t u64(uint64_t pos) const { return u32(pos) | static_cast<uint64_t>(u32(pos + 4)) << 32; }
  const uint8_t* at(uint64_t pos) const { return data_.data() + pos; }
  uint64_t size() const { return data_.size(); }

 private:
  std::span<const uint8_t> data_;
};

uint32_t crcOf(const uint8_t* p, size_t len) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), p, len));
}

// The end-of-central-directory record is the last thing in the archive, followed only by
// a comment of at most 65535 bytes, so the search runs backwards through that window.
std::optional<uint64_t> findEndRecord(const Reader& r) {
  if (r.size() < kEndSize) return std::nullopt;
  uint64_t last = r.size() - kEndSize;
  uint64_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  for (uint64_t pos = last + 1; pos-- > first;)
    if (r.u32(pos) == kEndSig) return pos;
  return std::nullopt;
}

struct DirectoryLocation {
  uint64_t count = 0;
  uint64_t offset = 0;
};

DirectoryLocation locateDirectory(const Reader& r, uint64_t end) {
  DirectoryLocation dir{r.u16(end + 10), r.u32(end + 16)};
  // Writers put a ZIP64 locator right before the record when a count, size or offset
  // does not fit the old fields (some always do); the ZIP64 record's values then stand.
  if (end >= kZip64LocatorSize && r.u32(end - kZip64LocatorSize) == kZip64LocatorSig) {
    uint64_t zip64End = r.u64(end - kZip64LocatorSize + 8);
    if (!r.has(zip64End, kZip64EndSize) || r.u32(zip64End) != kZip64EndSig)
      throw ZipError("ZIP64 end of central directory record is missing or out of range");
    dir.count = r.u64(zip64End + 32);
    dir.offset = r.u64(zip64End + 48);
  }
  return dir;
}

std::string decodeName(const uint8_t* p, size_t len, bool utf8) {
  std::string raw(reinterpret_cast<const char*>(p), len);
  if (utf8 || std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return raw;
  // Names without the UTF-8 flag are in code page 437 by the format's definition.
  int n = MultiByteToWideChar(437, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
  if (n <= 0) return raw;
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(437, 0, raw.data(), static_cast<int>(raw.size()), wide.data(), n);
  return fs::narrow(wide);
}

// Extra fields of a central record: the ZIP64 sizes and offset (present only for the
// fields that hold 0xFFFFFFFF, in this order) and the Info-ZIP Unicode path, which
// stands only while it matches the stored name's CRC.
void applyExtraFields(const Reader& r, uint64_t pos, uint64_t len, const uint8_t* rawName,
                      size_t rawNameLen, Entry& e) {
  const uint64_t end = pos + len;
  while (end - pos >= 4) {
    uint16_t id = r.u16(pos);
    uint16_t size = r.u16(pos + 2);
    uint64_t body = pos + 4;
    if (size > end - body) throw ZipError("an extra field runs past its directory record");
    if (id == 0x0001) {
      uint64_t p = body;
      auto take = [&](uint64_t& field) {
        if (body + size - p < 8) throw ZipError("ZIP64 extra field too short");
        field = r.u64(p);
        p += 8;
      };
      if (e.size == kSaturated32) take(e.size);
      if (e.compressedSize == kSaturated32) take(e.compressedSize);
      if (e.localHeaderOffset == kSaturated32) take(e.localHeaderOffset);
    } else if (id == 0x7075 && size >= 5 && r.u8(body) == 1 &&
               r.u32(body + 1) == crcOf(rawName, rawNameLen)) {
      e.name.assign(reinterpret_cast<const char*>(r.at(body + 5)), size - 5);
    }
    pos = body + size;
  }
}

[[noreturn]] void damaged(const Entry& e, const std::string& why) {
  throw ZipError("damaged entry " + e.name + ": " + why);
}

// Inflates exactly the declared size, refusing a stream that would produce more: a
// lying header can never make us write past what the directory declares.
std::vector<uint8_t> inflateEntry(const Entry& e, const uint8_t* in, uint64_t inLen) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw ZipError("cannot start inflating " + e.name);
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  std::vector<uint8_t> out;
  uint64_t produced = 0;
  uint8_t probe = 0;  // one byte past the declared size: any output here is too much
  for (;;) {
    if (zs.avail_in == 0 && inLen > 0) {
      zs.next_in = const_cast<Bytef*>(in);
      zs.avail_in = static_cast<uInt>(std::min<uint64_t>(inLen, UINT_MAX));
      in += zs.avail_in;
      inLen -= zs.avail_in;
    }
    if (produced == out.size() && out.size() < e.size)  // grow as data arrives, not up front
      out.resize(static_cast<size_t>(std::min<uint64_t>(e.size, std::max<uint64_t>(out.size() * 2, 1 << 16))));
    bool probing = produced == e.size;
    if (probing) {
      zs.next_out = &probe;
      zs.avail_out = 1;
    } else {
      zs.next_out = out.data() + produced;
      zs.avail_out = static_cast<uInt>(std::min<uint64_t>(out.size() - produced, UINT_MAX));
    }
    uInt before = zs.avail_out;
    int rc = inflate(&zs, Z_NO_FLUSH);
    uInt written = before - zs.avail_out;
    if (probing && written > 0) damaged(e, "data longer than its declared size");
    produced += written;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inLen == 0) damaged(e, "compressed data ends early");
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_BUF_ERROR) damaged(e, zs.msg ? zs.msg : "invalid deflate data");
  }
  if (produced != e.size) damaged(e, "data shorter than its declared size");
  out.resize(static_cast<size_t>(produced));
  return out;
}

}  // namespace

Archive Archive::read(std::span<const uint8_t> data) {
  Archive archive;
  archive.data_ = data;
  Reader r(data);
  auto end = findEndRecord(r);
  if (!end) return archive;  // not a ZIP archive at all: no entries
  DirectoryLocation dir = locateDirectory(r, *end);

  std::unordered_set<std::string> seen;
  archive.entries_.reserve(static_cast<size_t>(std::min<uint64_t>(dir.count, r.size() / kCentralHeaderSize)));
  uint64_t pos = dir.offset;
  for (uint64_t i = 0; i < dir.count; ++i) {
    if (!r.has(pos, kCentralHeaderSize)) throw ZipError("a central directory record runs past the end of the data");
    if (r.u32(pos) != kCentralHeaderSig) throw ZipError("central directory record not found where declared");
    uint16_t nameLen = r.u16(pos + 28);
    uint16_t extraLen = r.u16(pos + 30);
    uint16_t commentLen = r.u16(pos + 32);
    if (!r.has(pos, kCentralHeaderSize + nameLen + extraLen + commentLen))
      throw ZipError("a central directory record runs past the end of the data");
    Entry e;
    e.flags = r.u16(pos + 8);
    e.method = r.u16(pos + 10);
    e.crc32 = r.u32(pos + 16);
    e.compressedSize = r.u32(pos + 20);
    e.size = r.u32(pos + 24);
    e.localHeaderOffset = r.u32(pos + 42);
    const uint8_t* rawName = r.at(pos + kCentralHeaderSize);
    e.name = decodeName(rawName, nameLen, (e.flags & kFlagUtf8) != 0);
    applyExtraFields(r, pos + kCentralHeaderSize + nameLen, extraLen, rawName, nameLen, e);
    e.isFolder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    pos += kCentralHeaderSize + nameLen + extraLen + commentLen;
    if (seen.insert(e.name).second) archive.entries_.push_back(std::move(e));
  }
  return archive;
}

std::vector<uint8_t> Archive::content(const Entry& e) const {
  if (e.flags & (kFlagEncrypted | kFlagStrongEncryption)) damaged(e, "encrypted");
  if (e.method != kMethodStored && e.method != kMethodDeflate)
    damaged(e, "compression method " + std::to_string(e.method) + " is not supported");
  Reader r(data_);
  uint64_t header = e.localHeaderOffset;
  if (!r.has(header, kLocalHeaderSize) || r.u32(header) != kLocalHeaderSig) damaged(e, "local header not found");
  uint64_t start = header + kLocalHeaderSize + r.u16(header + 26) + r.u16(header + 28);
  if (!r.has(start, e.compressedSize)) damaged(e, "data runs past the end of the archive");

  std::vector<uint8_t> out;
  if (e.method == kMethodStored) {
    if (e.compressedSize != e.size) damaged(e, "stored data differs from its declared size");
    out.assign(r.at(start), r.at(start) + e.size);
  } else {
    out = inflateEntry(e, r.at(start), e.compressedSize);
  }
  if (crcOf(out.data(), out.size()) != e.crc32) damaged(e, "CRC-32 mismatch");
  return out;
}

// FIXME: temporary stand-in for the streaming reader (see zip.h).
Archive Archive::open(const std::string& path) {
  HANDLE f = CreateFileW(fs::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) throw ZipError("cannot open " + path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  DWORD n = 0;
  while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  CloseHandle(f);
  Archive archive = read(bytes);
  archive.owned_ = std::move(bytes);  // the span keeps pointing at the moved buffer
  return archive;
}

uint64_t Archive::totalSize() const {
  uint64_t total = 0;
  for (const Entry& e : entries_)
    if (!e.isFolder) total += e.size;
  return total;
}

void Archive::extract(const Entry& entry, const std::function<void(std::span<const uint8_t>)>& sink) const {
  std::vector<uint8_t> out = content(entry);
  if (!out.empty()) sink(out);
}

}  // namespace qv::zip
