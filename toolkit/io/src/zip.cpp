// ZIP reading: the end-of-central-directory record (and its ZIP64 form), the central
// directory, local headers, and stored / deflate data over zlib's raw inflate, all
// through positioned reads of a file or of bytes in memory.
#include "qv/zip.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <limits>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>

#include "qv/fs.h"
#include "unique_handle.h"
#include "win_error.h"

namespace qv::zip {

// Exactly len bytes at pos, or a ZipError. Implementations must allow concurrent calls.
class Archive::Source {
 public:
  virtual ~Source() = default;
  uint64_t size() const { return size_; }
  virtual void readAt(uint64_t pos, uint8_t* out, size_t len) const = 0;

 protected:
  uint64_t size_ = 0;
};

namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kDigitalSignatureSig = 0x05054b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kMaxCommentSize = 0xFFFF;
constexpr uint64_t kZip64LocatorSize = 20;
constexpr uint64_t kZip64EndSize = 56;  // without extensible data
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kSaturated16 = 0xFFFF;
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr size_t kInputPiece = 64 * 1024;
constexpr size_t kDirectoryWindow = 64 * 1024;

std::atomic<unsigned> g_nameCodePage{0};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

uint32_t crcUpdate(uint32_t crc, const uint8_t* p, size_t len) {
  return static_cast<uint32_t>(crc32_z(crc, p, len));
}

[[noreturn]] void outOfMemory() { throw ZipError("not enough memory to read the archive"); }

// Buffers come from nothrow new: a failed allocation is a ZipError of ours, while a
// std::bad_alloc thrown by the caller's sink still passes through untouched.
std::unique_ptr<uint8_t[]> buffer(size_t n) {
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[n]);
  if (!b) outOfMemory();
  return b;
}

class MemorySource : public Archive::Source {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) { size_ = data.size(); }
  void readAt(uint64_t pos, uint8_t* out, size_t len) const override {
    if (pos > size_ || len > size_ - pos) throw ZipError("read past the end of the archive");
    std::copy_n(data_.data() + pos, len, out);
  }

 private:
  std::span<const uint8_t> data_;
};

class FileSource : public Archive::Source {
 public:
  FileSource(io::UniqueFile file, uint64_t size, std::string path) : file_(std::move(file)), path_(std::move(path)) {
    size_ = size;
  }
  // ReadFile with an OVERLAPPED offset on a synchronous handle reads at that offset and
  // nowhere else, so concurrent extractions do not disturb each other.
  void readAt(uint64_t pos, uint8_t* out, size_t len) const override {
    while (len > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(pos);
      at.OffsetHigh = static_cast<DWORD>(pos >> 32);
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(len, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(file_.get(), out, chunk, &got, &at)) {
        DWORD code = GetLastError();
        if (code != ERROR_HANDLE_EOF) throw ZipError("cannot read " + path_ + ": " + io::systemMessage(code));
      }
      if (got == 0) throw ZipError("cannot read " + path_ + ": the file ended early");
      pos += got;
      out += got;
      len -= got;
    }
  }

 private:
  io::UniqueFile file_;
  std::string path_;
};


// The directory is read record by record through a window over the source, so a file
// is read in a few large pieces and never all at once.
class Window {
 public:
  explicit Window(const Archive::Source& source) : source_(source) {}
  // The caller has checked that [pos, pos + len) lies inside the source.
  const uint8_t* at(uint64_t pos, size_t len) {
    if (pos < start_ || pos - start_ + len > bytes_.size()) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(std::max(len, kDirectoryWindow), source_.size() - pos));
      bytes_.resize(n);
      start_ = pos;
      source_.readAt(pos, bytes_.data(), n);
    }
    return bytes_.data() + (pos - start_);
  }

 private:
  const Archive::Source& source_;
  uint64_t start_ = 0;
  std::vector<uint8_t> bytes_;
};

struct Directory {
  uint64_t count = 0;   // entries the end record declares
  uint64_t size = 0;    // bytes the end record declares
  uint64_t offset = 0;  // where the end record says the directory starts
  uint64_t end = 0;     // where the record that follows the directory actually starts
};

// Where the end-of-central-directory record may stand: every end signature in the last
// 22 + 64 KiB bytes (the record and the longest comment). A record whose comment ends
// exactly at the end of the data comes first, so a comment that itself holds the
// signature cannot be mistaken for the record. The others follow from the end backward:
// bytes appended after an archive (a newline, padding from a transfer, a signature
// block) leave the real record short of the end, as common tools allow.
std::vector<uint64_t> endRecordCandidates(const Archive::Source& s) {
  if (s.size() < kEndSize) return {};
  const uint64_t tailSize = std::min<uint64_t>(s.size(), kEndSize + kMaxCommentSize);
  const uint64_t tailStart = s.size() - tailSize;
  std::vector<uint8_t> tail(static_cast<size_t>(tailSize));
  s.readAt(tailStart, tail.data(), tail.size());
  std::vector<uint64_t> exact, others;
  for (uint64_t i = tailSize - kEndSize + 1; i-- > 0;) {
    if (le32(&tail[i]) != kEndSig) continue;
    (i + kEndSize + le16(&tail[i + 20]) == tailSize ? exact : others).push_back(tailStart + i);
  }
  exact.insert(exact.end(), others.begin(), others.end());
  return exact;
}

// The ZIP64 end record behind a locator at locatorPos, or nullopt without a locator.
// Where bytes stand in front of the archive the locator's offset falls short by their
// length; the record then lies right before the locator.
std::optional<uint64_t> findZip64End(const Archive::Source& s, uint64_t endPos) {
  if (endPos < kZip64LocatorSize) return std::nullopt;
  const uint64_t locatorPos = endPos - kZip64LocatorSize;
  uint8_t locator[kZip64LocatorSize];
  s.readAt(locatorPos, locator, sizeof locator);
  if (le32(locator) != kZip64LocatorSig) return std::nullopt;
  const uint64_t declared = le64(locator + 8);
  auto recordAt = [&](uint64_t pos) {
    if (pos > locatorPos || locatorPos - pos < kZip64EndSize) return false;
    uint8_t sig[4];
    s.readAt(pos, sig, sizeof sig);
    return le32(sig) == kZip64EndSig;
  };
  if (recordAt(declared)) return declared;
  if (locatorPos >= kZip64EndSize && declared <= locatorPos - kZip64EndSize && recordAt(locatorPos - kZip64EndSize))
    return locatorPos - kZip64EndSize;
  throw ZipError("ZIP64 end of central directory record is missing or out of range");
}

Directory locateDirectory(const Archive::Source& s, uint64_t endPos) {
  uint8_t end[kEndSize];
  s.readAt(endPos, end, sizeof end);
  Directory dir{le16(end + 10), le32(end + 12), le32(end + 16), endPos};
  const bool callsForZip64 = le16(end + 4) == kSaturated16 || le16(end + 6) == kSaturated16 ||
                             le16(end + 8) == kSaturated16 || le16(end + 10) == kSaturated16 ||
                             le32(end + 12) == kSaturated32 || le32(end + 16) == kSaturated32;
  // Bytes that merely look like a locator (inside the last name, say) only matter when
  // the end record asks for ZIP64; otherwise a ZIP64 record is taken as the directory's
  // end only when it repeats the end record's values (writers that always add one).
  std::optional<uint64_t> zip64End;
  try {
    zip64End = findZip64End(s, endPos);
  } catch (const ZipError&) {
    if (callsForZip64) throw;
  }
  if (!zip64End) return dir;  // without a locator the fields stand as they are
  uint8_t rec[kZip64EndSize];
  s.readAt(*zip64End, rec, sizeof rec);
  Directory z{le64(rec + 32), le64(rec + 40), le64(rec + 48), *zip64End};
  if (callsForZip64) return z;
  if (z.count == dir.count && z.size == dir.size && z.offset == dir.offset &&
      *zip64End + kZip64EndSize + kZip64LocatorSize == endPos)
    return z;
  return dir;
}

// Where an end record's directory lies, once the record has shown that it can be the
// archive's: the directory fits in front of it, is not earlier than declared, and starts
// with a directory record. Throws ZipError otherwise.
struct Located {
  Directory dir;
  uint64_t start = 0;  // where the directory actually starts
  uint64_t shift = 0;  // the length of the bytes in front of the archive
};

Located checkEndRecord(const Archive::Source& s, uint64_t endPos) {
  Located at{locateDirectory(s, endPos)};
  const Directory& dir = at.dir;
  // The directory lies right before the record that follows it. Where it lies later
  // than declared, bytes stand in front of the archive (a self-extractor's stub), and
  // every offset in the directory is short by their length.
  if (dir.size > dir.end) throw ZipError("the central directory runs past the start of the data");
  at.start = dir.end - dir.size;
  if (at.start < dir.offset) throw ZipError("the central directory is not where the end record says");
  at.shift = at.start - dir.offset;
  if (dir.size == 0) {
    if (dir.count != 0) throw ZipError("the end record counts entries but declares no central directory");
    // An empty archive has nothing to be in front of; an empty record whose offset is
    // not its own place is a stray one (in a comment or in bytes after an archive).
    if (at.shift != 0) throw ZipError("an empty end record that is not where it says");
    return at;
  }
  uint8_t sig[4];
  if (dir.size < sizeof sig) throw ZipError("central directory record not found where declared");
  s.readAt(at.start, sig, sizeof sig);
  if (le32(sig) != kCentralHeaderSig && !(dir.count == 0 && le32(sig) == kDigitalSignatureSig))
    throw ZipError("central directory record not found where declared");
  return at;
}

std::string decodeName(const uint8_t* p, size_t len, bool utf8) {
  std::string raw(reinterpret_cast<const char*>(p), len);
  if (utf8 || std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return raw;
  // Without the UTF-8 flag, Windows' own extractor reads names in the OEM code page;
  // packages made on a Korean system carry CP949 names that way.
  unsigned cp = g_nameCodePage.load();
  if (cp == 0) cp = GetOEMCP();
  int n = MultiByteToWideChar(cp, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
  if (n <= 0) return raw;
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(cp, 0, raw.data(), static_cast<int>(raw.size()), wide.data(), n);
  return fs::narrow(wide);
}

// Extra fields of a central record: the ZIP64 sizes and offset (present only for the
// fields that hold 0xFFFFFFFF, in this order) and the Info-ZIP Unicode path, which
// stands only while it matches the stored name's CRC.
void applyExtraFields(const uint8_t* extra, size_t len, const uint8_t* rawName, size_t rawNameLen, Entry& e) {
  size_t pos = 0;
  while (len - pos >= 4) {
    uint16_t id = le16(extra + pos);
    uint16_t size = le16(extra + pos + 2);
    const size_t body = pos + 4;
    if (size > len - body) throw ZipError("an extra field runs past its directory record");
    if (id == 0x0001) {
      size_t p = body;
      auto take = [&](uint64_t& field) {
        if (body + size - p < 8) throw ZipError("ZIP64 extra field too short");
        field = le64(extra + p);
        p += 8;
      };
      if (e.size == kSaturated32) take(e.size);
      if (e.compressedSize == kSaturated32) take(e.compressedSize);
      if (e.localHeaderOffset == kSaturated32) take(e.localHeaderOffset);
    } else if (id == 0x7075 && size >= 5 && extra[body] == 1 &&
               le32(extra + body + 1) == crcUpdate(0, rawName, rawNameLen)) {
      e.name.assign(reinterpret_cast<const char*>(extra + body + 5), size - 5);
    }
    pos = body + size;
  }
}

[[noreturn]] void damaged(const Entry& e, const std::string& why) {
  throw ZipError("damaged entry " + e.name + ": " + why);
}

using Sink = std::function<void(std::span<const uint8_t>)>;

// Inflates from positioned reads, one output piece at a time, and refuses a stream that
// would produce more than the declared size: a lying directory can make us hand over no
// more than it declares, however far the stream goes on.
uint32_t inflateEntry(const Archive::Source& src, const Entry& e, uint64_t start, const Sink& sink) {
  z_stream zs{};
  int rc = inflateInit2(&zs, -MAX_WBITS);
  if (rc == Z_MEM_ERROR) outOfMemory();
  if (rc != Z_OK) damaged(e, "cannot start inflating");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  auto in = buffer(kInputPiece);
  auto out = buffer(Archive::kPieceSize);
  uint64_t inPos = start;
  uint64_t inLeft = e.compressedSize;
  uint64_t delivered = 0;
  size_t filled = 0;
  uint32_t crc = crcUpdate(0, nullptr, 0);
  uint8_t probe = 0;  // one byte past the declared size: any output here is too much
  auto hand = [&] {
    crc = crcUpdate(crc, out.get(), filled);
    delivered += filled;
    size_t n = std::exchange(filled, 0);
    sink(std::span<const uint8_t>(out.get(), n));
  };
  for (;;) {
    if (zs.avail_in == 0 && inLeft > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(inLeft, kInputPiece));
      src.readAt(inPos, in.get(), n);
      zs.next_in = in.get();
      zs.avail_in = static_cast<uInt>(n);
      inPos += n;
      inLeft -= n;
    }
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(Archive::kPieceSize, e.size - delivered));
    const bool probing = piece == 0;
    if (probing) {
      zs.next_out = &probe;
      zs.avail_out = 1;
    } else {
      zs.next_out = out.get() + filled;
      zs.avail_out = static_cast<uInt>(piece - filled);
    }
    const uInt before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    const uInt written = before - zs.avail_out;
    if (probing && written > 0) damaged(e, "data longer than its declared size");
    if (!probing) {
      filled += written;
      if (filled == piece) hand();
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      if (inLeft == 0) damaged(e, "compressed data ends early");
      continue;
    }
    if (rc == Z_MEM_ERROR) outOfMemory();
    damaged(e, zs.msg ? zs.msg : "invalid deflate data");
  }
  if (filled > 0) hand();
  if (delivered != e.size) damaged(e, "data shorter than its declared size");
  return crc;
}

uint32_t copyStored(const Archive::Source& src, const Entry& e, uint64_t start, const Sink& sink) {
  if (e.compressedSize != e.size) damaged(e, "stored data differs from its declared size");
  auto piece = buffer(static_cast<size_t>(std::min<uint64_t>(Archive::kPieceSize, std::max<uint64_t>(e.size, 1))));
  uint32_t crc = crcUpdate(0, nullptr, 0);
  for (uint64_t done = 0; done < e.size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(Archive::kPieceSize, e.size - done));
    src.readAt(start + done, piece.get(), n);
    crc = crcUpdate(crc, piece.get(), n);
    done += n;
    sink(std::span<const uint8_t>(piece.get(), n));
  }
  return crc;
}

}  // namespace

Archive::Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Archive Archive::open(const std::string& path) try {
  std::wstring wide = fs::win32Path(path);
  io::UniqueFile file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw ZipError("cannot open " + path + ": " + io::systemMessage(GetLastError()));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size))
    throw ZipError("cannot read the size of " + path + ": " + io::systemMessage(GetLastError()));
  std::unique_ptr<Source> source(new (std::nothrow)
                                     FileSource(std::move(file), static_cast<uint64_t>(size.QuadPart), path));
  if (!source) outOfMemory();
  return readFrom(std::move(source));
} catch (const std::bad_alloc&) {
  outOfMemory();
}

Archive Archive::read(std::span<const uint8_t> data) {
  std::unique_ptr<Source> source(new (std::nothrow) MemorySource(data));
  if (!source) outOfMemory();
  return readFrom(std::move(source));
}

Archive Archive::readFrom(std::unique_ptr<Source> source) try {
  Archive archive;
  archive.source_ = std::move(source);
  const Source& s = *archive.source_;
  const auto candidates = endRecordCandidates(s);
  if (candidates.empty()) return archive;  // not a ZIP archive at all: no entries
  // The first record that checks out is the archive's. When none does, the data was
  // meant as an archive and is damaged: the preferred record's fault is the one to tell.
  std::optional<Located> located;
  std::optional<ZipError> firstFault;
  for (uint64_t pos : candidates) {
    try {
      located = checkEndRecord(s, pos);
      break;
    } catch (const ZipError& e) {
      if (!firstFault) firstFault = e;
    }
  }
  if (!located) throw *firstFault;
  const Directory& dir = located->dir;
  const uint64_t dirStart = located->start;
  const uint64_t shift = located->shift;

  struct Kept {
    uint64_t offset;
    uint64_t minEnd;  // the local header, the name and the compressed data at the least
    size_t index;
  };
  std::vector<Kept> kept;
  std::unordered_set<std::string> seen;
  archive.entries_.reserve(static_cast<size_t>(std::min<uint64_t>(dir.count, dir.size / kCentralHeaderSize)));
  Window w(s);
  uint64_t records = 0;
  for (uint64_t pos = dirStart; pos < dir.end;) {
    if (dir.end - pos < kCentralHeaderSize) throw ZipError("a central directory record runs past the end of the directory");
    const uint8_t* h = w.at(pos, kCentralHeaderSize);
    if (le32(h) == kDigitalSignatureSig && dir.end - pos == 6 + uint64_t{le16(h + 4)}) break;
    if (le32(h) != kCentralHeaderSig) throw ZipError("central directory record not found where declared");
    const uint16_t nameLen = le16(h + 28);
    const uint16_t extraLen = le16(h + 30);
    const uint16_t commentLen = le16(h + 32);
    const uint64_t recordLen = kCentralHeaderSize + nameLen + extraLen + commentLen;
    if (recordLen > dir.end - pos) throw ZipError("a central directory record runs past the end of the directory");
    if (++records > dir.count) break;
    h = w.at(pos, static_cast<size_t>(recordLen));
    Entry e;
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc32 = le32(h + 16);
    e.compressedSize = le32(h + 20);
    e.size = le32(h + 24);
    e.localHeaderOffset = le32(h + 42);
    const uint8_t* rawName = h + kCentralHeaderSize;
    e.name = decodeName(rawName, nameLen, (e.flags & kFlagUtf8) != 0);
    applyExtraFields(rawName + nameLen, extraLen, rawName, nameLen, e);
    e.isFolder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    pos += recordLen;
    if (!seen.insert(e.name).second) continue;
    if (e.localHeaderOffset > dirStart - shift || e.compressedSize > dirStart)
      throw ZipError("the data of " + e.name + " lies beyond the central directory");
    e.localHeaderOffset += shift;
    kept.push_back({e.localHeaderOffset, e.localHeaderOffset + kLocalHeaderSize + nameLen + e.compressedSize,
                    archive.entries_.size()});
    if (!e.isFolder) archive.totalSize_ = e.size > UINT64_MAX - archive.totalSize_ ? UINT64_MAX : archive.totalSize_ + e.size;
    archive.entries_.push_back(std::move(e));
  }
  // An incomplete directory must not pass for a smaller package.
  if (records != dir.count)
    throw ZipError("the end record counts " + std::to_string(dir.count) + " entries, the directory holds " +
                   (records > dir.count ? "more" : std::to_string(records)));

  // Each entry's data must have room of its own: many names over one shared stream
  // would multiply what a small file unpacks to.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.offset < b.offset; });
  archive.spans_.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    const Entry& e = archive.entries_[kept[i].index];
    const uint64_t limit = i + 1 < kept.size() ? kept[i + 1].offset : dirStart;
    if (kept[i].minEnd > dirStart) throw ZipError("the data of " + e.name + " runs into the central directory");
    if (kept[i].minEnd > limit)
      throw ZipError("the data of " + e.name + " overlaps " + archive.entries_[kept[i + 1].index].name);
    archive.spans_.push_back({kept[i].offset, limit});
  }
  return archive;
} catch (const std::bad_alloc&) {
  outOfMemory();
}

void Archive::extract(const Entry& e, const Sink& sink) const {
  if (e.flags & (kFlagEncrypted | kFlagStrongEncryption)) damaged(e, "encrypted");
  if (e.method != kMethodStored && e.method != kMethodDeflate)
    damaged(e, "compression method " + std::to_string(e.method) + " is not supported");
  auto span = std::lower_bound(spans_.begin(), spans_.end(), e.localHeaderOffset,
                               [](const Span& s, uint64_t offset) { return s.localHeaderOffset < offset; });
  if (!source_ || span == spans_.end() || span->localHeaderOffset != e.localHeaderOffset)
    damaged(e, "not an entry of this archive");
  const Source& s = *source_;
  const uint64_t header = e.localHeaderOffset;
  if (span->limit - header < kLocalHeaderSize) damaged(e, "local header not found");
  uint8_t local[kLocalHeaderSize];
  s.readAt(header, local, sizeof local);
  if (le32(local) != kLocalHeaderSig) damaged(e, "local header not found");
  // The local header may carry other extra fields than the directory; its own lengths
  // place the data, which must still end before the next entry's header.
  const uint64_t start = header + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
  if (start > span->limit || e.compressedSize > span->limit - start) damaged(e, "data runs past its place in the archive");

  const uint32_t crc = e.method == kMethodStored ? copyStored(s, e, start, sink) : inflateEntry(s, e, start, sink);
  if (crc != e.crc32) damaged(e, "CRC-32 mismatch");
}

std::vector<uint8_t> Archive::content(const Entry& e) const {
  try {
    std::vector<uint8_t> out;
    extract(e, [&out](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

void setNameCodePageForTesting(unsigned codePage) { g_nameCodePage.store(codePage); }

}  // namespace qv::zip
