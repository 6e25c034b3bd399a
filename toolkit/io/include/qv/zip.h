// ZIP archives (the format of PKWARE's APPNOTE, ZIP64 included), read from a file or from
// bytes in memory.
//
// Opening reads the central directory only; an entry's data is decoded when extract() or
// content() asks for it, so a damaged entry fails then and not before. Stored and deflate
// entries are decoded; everything else fails when its content is asked for.
//
// Who owns what: Archive::open() keeps the file open (read-only, others may read it too)
// until the Archive is destroyed. Archive::read() does not copy the bytes: they must
// outlive the Archive and stay unchanged. Entries are plain values.
//
// Threads: a read Archive is immutable. extract() and content() may run on any thread,
// also several at once on one Archive: every read of the file is positioned, no shared
// file pointer is involved. Moving or destroying the Archive must wait for them.
//
// Errors: every failure of this module is a ZipError, out-of-memory included (never a
// std::bad_alloc); only an exception thrown by a caller's sink passes through unchanged.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::zip {

// The archive cannot be opened or its directory read, or an entry's data cannot be
// decoded (damaged data, an unknown method, an encrypted entry, more or less data than
// declared, a CRC-32 mismatch, a read error, not enough memory).
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Entry {
  std::string name;       // the stored path with "/" between its parts, as UTF-8
  bool isFolder = false;  // the name ends with "/" or "\"; the attributes play no part

  // As the central directory declares them (ZIP64 values where the directory gives them).
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  // Where the entry's local header lies in the file or bytes: the declared offset plus
  // the length of anything in front of the archive (the stub of a self-extracting one).
  uint64_t localHeaderOffset = 0;
};

class Archive {
 public:
  // Reads the central directory of the archive file at path (UTF-8; an absolute path is
  // used in its \\?\ form, so paths longer than 260 characters work). The file stays
  // open for the Archive's lifetime. Throws ZipError when the file cannot be opened or
  // read, and for everything that makes read() throw.
  static Archive open(const std::string& path);

  // Reads the central directory of the archive in data, keeping the directory's order;
  // of several entries with the same name only the first is kept. The end-of-central-
  // directory record is looked for in the last 22 + 64 KiB bytes, and the first one
  // whose directory checks out (fits in front of it, starts with a directory record)
  // stands: a record whose comment ends exactly at the end of the data first, then the
  // others from the end backward. Bytes after the record and its comment are ignored.
  // Bytes without an end signature there give an archive with no entries. Bytes in
  // front of an archive with entries are allowed. Throws ZipError when end signatures
  // were found but none checks out, and when the directory cannot be read: a record runs
  // past the end or is not where the directory says, the end record's entry count
  // differs from the records in the directory, or the data of two kept entries overlap
  // (one shared stream behind many names) or run into the directory.
  static Archive read(std::span<const uint8_t> data);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  const std::vector<Entry>& entries() const { return entries_; }

  // The sum of the declared uncompressed sizes of the kept file entries (saturates at
  // the largest uint64_t rather than wrapping).
  uint64_t totalSize() const { return totalSize_; }

  // Decodes the entry's content (entry is one of entries()) and hands it to sink in
  // order, in pieces of at most kPieceSize bytes; memory use stays bounded whatever the
  // entry's size. The pieces are valid only during the call. Never hands over more than
  // the declared size, and checks the CRC-32 once all data is through, so a sink may
  // have received data of an entry that then fails. Throws ZipError for every failure
  // of its own; an exception thrown by sink passes through unchanged and ends the call.
  void extract(const Entry& entry, const std::function<void(std::span<const uint8_t>)>& sink) const;

  // extract() collected into memory; for small entries and tests. Empty for an entry
  // without data.
  std::vector<uint8_t> content(const Entry& entry) const;

  static constexpr size_t kPieceSize = 256 * 1024;

  class Source;  // where the archive's bytes come from (a file or memory)

 private:
  Archive();
  static Archive readFrom(std::unique_ptr<Source> source);

  // For each kept entry, sorted by local header offset: how far its data may reach (the
  // next entry's local header, or the directory).
  struct Span {
    uint64_t localHeaderOffset;
    uint64_t limit;
  };

  std::unique_ptr<Source> source_;
  std::vector<Entry> entries_;
  std::vector<Span> spans_;
  uint64_t totalSize_ = 0;
};

// Code page used for names without the UTF-8 flag (bit 11): the system's OEM code page
// (GetOEMCP()), as Windows' own extractor does -- 949 on a Korean system. Tests override
// it; 0 goes back to GetOEMCP(). Takes effect for archives read afterwards.
void setNameCodePageForTesting(unsigned codePage);

}  // namespace qv::zip
