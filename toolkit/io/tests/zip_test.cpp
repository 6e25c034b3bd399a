// ZIP reading: directory order and kinds, lazy content, where the directory is found
// (comments, bytes in front, ZIP64 only when asked for), the directories and entries
// that are refused, names in the OEM code page, and streaming extraction from files.
#include "qv/zip.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qv/test/temp_folder.h"
#include "qv/test_package.h"
#include "qv/utf.h"

using qv::test::ZipItem;
using qv::test::ZipWriter;
using qv::zip::Archive;
using qv::zip::ZipError;

namespace {

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string bigText(size_t n) {
  std::string s;
  uint32_t x = 12345;
  while (s.size() < n) {  // a mix that deflate can only partly compress
    x = x * 1103515245 + 12345;
    s += static_cast<char>('a' + (x >> 16) % 7);
  }
  return s;
}

uint16_t getU16(const std::vector<uint8_t>& b, size_t pos) { return static_cast<uint16_t>(b[pos] | b[pos + 1] << 8); }
uint32_t getU32(const std::vector<uint8_t>& b, size_t pos) { return getU16(b, pos) | uint32_t{getU16(b, pos + 2)} << 16; }
void setU16(std::vector<uint8_t>& b, size_t pos, uint16_t v) {
  for (int i = 0; i < 2; ++i) b[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}
void setU32(std::vector<uint8_t>& b, size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Positions inside an archive from ZipWriter without a comment: its end record, and the
// central record of entry i (names without extra fields in plain archives).
size_t endRecord(const std::vector<uint8_t>& b) { return b.size() - 22; }
size_t centralRecord(const std::vector<uint8_t>& b, int i) {
  size_t pos = getU32(b, endRecord(b) + 16);
  while (i-- > 0) pos += 46 + getU16(b, pos + 28) + getU16(b, pos + 30) + getU16(b, pos + 32);
  return pos;
}

std::vector<std::string> namesOf(const Archive& a) {
  std::vector<std::string> names;
  for (const auto& e : a.entries()) names.push_back(e.name);
  return names;
}

class ZipRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(ZipRoundTrip, EntriesInDirectoryOrderWithKindsAndContent) {
  const std::string big = bigText(300'000);
  const std::string zeros(2'000'000, '\0');
  auto bytes = ZipWriter()
                   .file("b.txt", "second letter", true)
                   .folder("app/")
                   .file("app/plimsy.exe", "MZ", false)
                   .file("app/big.bin", big, true)
                   .file("app/zeros.bin", zeros, true)
                   .file("empty.txt", "", true)
                   .file("stored-empty", "", false)
                   .add(ZipItem("win\\folder\\").stored())
                   .bytes(/*zip64=*/GetParam());
  Archive a = Archive::read(bytes);
  std::vector<bool> folders;
  for (const auto& e : a.entries()) folders.push_back(e.isFolder);
  EXPECT_EQ(namesOf(a), (std::vector<std::string>{"b.txt", "app/", "app/plimsy.exe", "app/big.bin", "app/zeros.bin",
                                                  "empty.txt", "stored-empty", "win\\folder\\"}));
  EXPECT_EQ(folders, (std::vector<bool>{false, true, false, false, false, false, false, true}));
  EXPECT_EQ(a.totalSize(), 13u + 2u + big.size() + zeros.size());
  EXPECT_EQ(text(a.content(a.entries()[0])), "second letter");
  EXPECT_EQ(text(a.content(a.entries()[2])), "MZ");
  EXPECT_EQ(text(a.content(a.entries()[3])), big);
  EXPECT_EQ(text(a.content(a.entries()[4])), zeros);
  EXPECT_TRUE(a.content(a.entries()[5]).empty());
  EXPECT_TRUE(a.content(a.entries()[6]).empty());
}

// A self-extractor's stub in front: every offset in the directory falls short by its
// length, the ZIP64 locator's too.
TEST_P(ZipRoundTrip, BytesInFrontOfTheArchiveAreSkipped) {
  auto archive = ZipWriter().file("a.txt", "alpha").folder("d/").file("d/b.bin", bigText(70'000)).bytes(GetParam());
  std::vector<uint8_t> bytes(5000, 0x90);
  std::string stub = "MZ self-extractor stub PK\x03\x04 PK\x01\x02";
  std::copy(stub.begin(), stub.end(), bytes.begin());
  bytes.insert(bytes.end(), archive.begin(), archive.end());

  Archive a = Archive::read(bytes);
  ASSERT_EQ(namesOf(a), (std::vector<std::string>{"a.txt", "d/", "d/b.bin"}));
  EXPECT_EQ(a.entries()[0].localHeaderOffset, 5000u);
  EXPECT_EQ(text(a.content(a.entries()[0])), "alpha");
  EXPECT_EQ(text(a.content(a.entries()[2])), bigText(70'000));
}

// Bytes after the archive (a newline, padding from a transfer, a signature block) leave
// the end record short of the end of the data; the archive still opens whole, also when
// those bytes hold something that looks like an end record.
TEST_P(ZipRoundTrip, BytesAfterTheArchiveAreIgnored) {
  const auto archive = ZipWriter().file("a.txt", "alpha").file("app/plimsy.exe", "MZ", false).bytes(GetParam());
  auto withComment = [&](const std::string& comment, uint16_t declared) {
    auto b = archive;
    setU16(b, endRecord(b) + 20, declared);
    b.insert(b.end(), comment.begin(), comment.end());
    return b;
  };
  const std::string emptyRecord = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  std::string badRecord = emptyRecord;  // counts 2 entries in 4096 bytes at offset 1
  badRecord[8] = badRecord[10] = 2;
  badRecord[13] = 0x10;
  badRecord[16] = 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> front;  // the archive, its comment included
    std::string after;
  };
  const std::vector<Case> cases = {
      {"one byte", archive, "x"},
      {"a newline", archive, "\r\n"},
      {"1 KiB of zeros", archive, std::string(1024, '\0')},
      {"the start of an end record", archive, std::string("PK\x05\x06\x00\x00\x01", 7)},
      {"an end record that checks out for nothing", archive, badRecord},
      {"a stray empty end record", archive, emptyRecord},
      {"a comment, then a newline", withComment("made by hand", 12), "\n"},
      {"a comment holding an empty end record, then a newline", withComment(emptyRecord, 22), "\n"},
      {"a comment declared longer than what follows", withComment("cut", 40), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = c.front;
    bytes.insert(bytes.end(), c.after.begin(), c.after.end());
    Archive a = Archive::read(bytes);
    ASSERT_EQ(namesOf(a), (std::vector<std::string>{"a.txt", "app/plimsy.exe"}));
    EXPECT_EQ(text(a.content(a.entries()[0])), "alpha");
    EXPECT_EQ(text(a.content(a.entries()[1])), "MZ");
  }

  // Bytes in front and after at once: both are skipped.
  std::vector<uint8_t> both(3000, 0x90);
  both.insert(both.end(), archive.begin(), archive.end());
  both.insert(both.end(), {'\n'});
  Archive a = Archive::read(both);
  ASSERT_EQ(namesOf(a), (std::vector<std::string>{"a.txt", "app/plimsy.exe"}));
  EXPECT_EQ(text(a.content(a.entries()[1])), "MZ");
}

// An end record followed by bytes is taken only when its directory checks out; a
// damaged one is a damaged archive, never an empty one.
TEST_P(ZipRoundTrip, DamagedArchiveFollowedByBytesFails) {
  const auto archive = ZipWriter().file("a.txt", "alpha").file("b.txt", "beta").bytes(GetParam());
  const size_t end = endRecord(archive);
  // The fields that count: the ZIP64 record's in a ZIP64 archive, the end record's else.
  const size_t count = GetParam() ? end - 20 - 56 + 32 : end + 10;
  const size_t size = GetParam() ? end - 20 - 56 + 40 : end + 12;
  const size_t offset = GetParam() ? end - 20 - 56 + 48 : end + 16;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto b = archive;  // the directory would start a byte early, inside the last entry
    setU32(b, size, getU32(b, size) + 1);
    cases.push_back({"directory not where declared", b});
  }
  {
    auto b = archive;  // the directory reads, but holds fewer records than counted
    setU16(b, count, 3);
    if (!GetParam()) setU16(b, end + 8, 3);
    cases.push_back({"more entries counted than recorded", b});
  }
  {
    // The directory's first record cut out: the end record reads into the local data.
    const size_t cd = getU32(archive, offset);
    const size_t first = 46 + getU16(archive, cd + 28) + getU16(archive, cd + 30) + getU16(archive, cd + 32);
    std::vector<uint8_t> b(archive.begin(), archive.begin() + cd);
    b.insert(b.end(), archive.begin() + cd + first, archive.end());
    cases.push_back({"directory record missing", b});
  }
  for (auto& c : cases) {
    c.bytes.insert(c.bytes.end(), {'\n'});
    EXPECT_THROW(Archive::read(c.bytes), ZipError) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndZip64, ZipRoundTrip, ::testing::Bool());

TEST(Zip, FirstOfDuplicateNamesStands) {
  auto bytes = ZipWriter().file("x.txt", "first").file("y.txt", "y").file("x.txt", "second").bytes();
  Archive a = Archive::read(bytes);
  ASSERT_EQ(namesOf(a), (std::vector<std::string>{"x.txt", "y.txt"}));
  EXPECT_EQ(text(a.content(a.entries()[0])), "first");
  EXPECT_EQ(a.totalSize(), 6u);
}

TEST(Zip, NamesWithoutUtf8FlagUseTheOemCodePage) {
  struct Case {
    unsigned codePage;
    ZipItem item;
    std::string expected;
  };
  const std::string hangulCp949 = "\xC7\xD1\xB1\xDB.txt";       // 한글.txt in CP949
  const std::string hangulUtf8 = "\xED\x95\x9C\xEA\xB8\x80.txt";  // 한글.txt in UTF-8
  const std::vector<Case> cases = {
      {437, ZipItem("caf\x82.txt", "x").withoutUtf8Flag(), "caf\xC3\xA9.txt"},  // café
      {949, ZipItem(hangulCp949, "x").withoutUtf8Flag(), hangulUtf8},
      {949, ZipItem(hangulUtf8, "x"), hangulUtf8},  // the UTF-8 flag wins over the code page
      {949, ZipItem("plain.txt", "x").withoutUtf8Flag(), "plain.txt"},
  };
  for (const auto& c : cases) {
    qv::zip::setNameCodePageForTesting(c.codePage);
    auto bytes = ZipWriter().add(c.item).bytes();
    Archive a = Archive::read(bytes);
    ASSERT_EQ(a.entries().size(), 1u);
    EXPECT_EQ(a.entries()[0].name, c.expected) << c.codePage;
  }
  qv::zip::setNameCodePageForTesting(0);
}

TEST(Zip, BytesWithoutEndRecordAreAnArchiveWithNoEntries) {
  std::string page = "<!doctype html><html><body>Not found</body></html>";
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>(page.begin(), page.end()), std::vector<uint8_t>{}, std::vector<uint8_t>(21, 'P')}) {
    EXPECT_TRUE(Archive::read(bytes).entries().empty());
  }
  EXPECT_TRUE(Archive::read(ZipWriter().bytes()).entries().empty());  // a valid empty archive
  auto commented = ZipWriter().bytes();  // ... with a comment and bytes after it
  setU16(commented, 20, 4);
  commented.insert(commented.end(), {'n', 'o', 't', 'e', '\n'});
  EXPECT_TRUE(Archive::read(commented).entries().empty());
}

// Something that looks like an end record but whose directory cannot be there is a
// damaged archive, not "no archive".
TEST(Zip, EndRecordsThatAllFailTheChecksAreAnError) {
  auto page = [](const std::string& record, const std::string& after) {
    std::string body = "<html>" + std::string(200, '.') + record + after;
    return std::vector<uint8_t>(body.begin(), body.end());
  };
  std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  std::string counting = empty;  // one entry, a directory of 46 bytes at offset 0
  counting[8] = counting[10] = 1;
  counting[12] = 46;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"an empty record that is not where it says", page(empty, "")},
      {"the same, bytes after it", page(empty, "</html>\n")},
      {"a directory of text", page(counting, "\n")},
      {"a directory longer than the data in front", page(std::string("PK\x05\x06\0\0\0\0\1\0\1\0\xff\xff\0\0\0\0\0\0\0\0", 22), "")},
  };
  for (const auto& [what, bytes] : cases) EXPECT_THROW(Archive::read(bytes), ZipError) << what;
}

// Only the record whose comment ends exactly at the end of the data counts, so a
// comment holding an end signature of its own does not hide the real record.
TEST(Zip, CommentHoldingAnEndSignatureDoesNotHideTheRecord) {
  auto bytes = ZipWriter().file("a.txt", "alpha").bytes();
  std::string comment = std::string("see PK\x05\x06", 8) + std::string(18, '\0') + " end of comment";
  setU16(bytes, endRecord(bytes) + 20, static_cast<uint16_t>(comment.size()));
  bytes.insert(bytes.end(), comment.begin(), comment.end());
  Archive a = Archive::read(bytes);
  ASSERT_EQ(namesOf(a), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(text(a.content(a.entries()[0])), "alpha");
}

// The last directory record's name puts a locator signature exactly where a ZIP64
// locator would stand; the end record asks for nothing of ZIP64, so it is only a name.
TEST(Zip, Zip64OnlyWhenTheEndRecordAsksForIt) {
  const std::string name = std::string("dir/PK\x06\x07", 8) + "0123456789abcdef";  // the 4 bytes + 16 after
  auto bytes = ZipWriter().file("a.txt", "alpha").file(name, "beta").bytes();
  ASSERT_EQ(getU32(bytes, endRecord(bytes) - 20), 0x07064b50u);
  Archive a = Archive::read(bytes);
  ASSERT_EQ(namesOf(a), (std::vector<std::string>{"a.txt", name}));
  EXPECT_EQ(text(a.content(a.entries()[1])), "beta");
}

// Some writers always add the ZIP64 records, repeating values that fit the end record;
// the directory then ends at the ZIP64 record, not at the end record.
TEST(Zip, Zip64RecordsThatRepeatTheEndRecordStillBoundTheDirectory) {
  auto bytes = ZipWriter().file("a.txt", "alpha").file("b.txt", "beta").bytes(/*zip64=*/true);
  const size_t end = endRecord(bytes), zip64End = end - 20 - 56;
  setU16(bytes, end + 8, 2);
  setU16(bytes, end + 10, 2);
  setU32(bytes, end + 12, getU32(bytes, zip64End + 40));
  setU32(bytes, end + 16, getU32(bytes, zip64End + 48));
  Archive a = Archive::read(bytes);
  ASSERT_EQ(namesOf(a), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(a.entries()[0].localHeaderOffset, 0u);
  EXPECT_EQ(text(a.content(a.entries()[1])), "beta");
}

TEST(Zip, UnreadableDirectoryFailsTheRead) {
  auto good = ZipWriter().file("a.txt", "alpha").file("b.txt", "beta").bytes();
  const size_t end = endRecord(good);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto b = good;  // the directory starts so late that its first record runs past the end
    setU32(b, end + 16, static_cast<uint32_t>(b.size() - 30));
    cases.push_back({"record past the end", b});
  }
  {
    auto b = good;
    b[end + 8] = b[end + 10] = 3;
    cases.push_back({"more entries than records", b});
  }
  {
    auto b = good;  // an incomplete package must not pass for a smaller one
    b[end + 8] = b[end + 10] = 1;
    cases.push_back({"fewer entries than records", b});
  }
  {
    // The directory's last record cut off: the archive ends inside it.
    size_t cd = getU32(good, end + 16);
    std::vector<uint8_t> b(good.begin(), good.begin() + cd + 46 + 5 + 20);
    b.insert(b.end(), good.begin() + end, good.end());
    cases.push_back({"truncated directory", b});
  }
  {
    auto b = ZipWriter().file("a.txt", "alpha").bytes(/*zip64=*/true);
    setU32(b, b.size() - 22 - 20 + 8, 0x7FFFFFF0);  // ZIP64 record offset out of range
    cases.push_back({"ZIP64 record out of range", b});
  }
  {
    auto b = ZipWriter().file("a.txt", "alpha").file("b.txt", "beta").bytes(/*zip64=*/true);
    setU32(b, b.size() - 22 - 20 - 56 + 32, 1);  // the ZIP64 record's count
    cases.push_back({"ZIP64 count short of the records", b});
  }
  for (const auto& c : cases) EXPECT_THROW(Archive::read(c.bytes), ZipError) << c.what;
}

// Many names over one shared stream would unpack a small file into gigabytes; each
// entry's data must have room of its own before the directory.
TEST(Zip, EntriesWhoseDataOverlapAreRefused) {
  auto good = ZipWriter().file("a.txt", bigText(5000)).file("b.txt", "beta").file("c.txt", "gamma").bytes();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto b = good;  // every record points at the first entry's local header and stream
    setU32(b, centralRecord(b, 1) + 42, 0);
    setU32(b, centralRecord(b, 2) + 42, 0);
    cases.push_back({"three names over one stream", b});
  }
  {
    auto b = good;  // the second entry's header inside the first entry's data
    setU32(b, centralRecord(b, 1) + 42, 100);
    cases.push_back({"header inside another entry's data", b});
  }
  {
    auto b = good;  // the last entry's data would reach into the directory
    setU32(b, centralRecord(b, 2) + 20, getU32(b, centralRecord(b, 2) + 20) + 50);
    cases.push_back({"data into the directory", b});
  }
  for (const auto& c : cases) EXPECT_THROW(Archive::read(c.bytes), ZipError) << c.what;

  // A dropped duplicate takes no room: the kept entries alone are checked.
  auto dup = ZipWriter().file("a.txt", "alpha").file("b.txt", "beta").file("a.txt", "again").bytes();
  setU32(dup, centralRecord(dup, 2) + 42, 0);
  EXPECT_EQ(Archive::read(dup).entries().size(), 2u);
}

TEST(Zip, UndecodableDataFailsOnlyWhenItsContentIsAsked) {
  const std::string data = "the quick brown fox jumps over the lazy dog, again and again and again";
  struct Case {
    const char* what;
    ZipItem item;
  };
  const ZipItem f("f", data);
  const uint32_t crcOfPrefix = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size() - 1)));
  const std::vector<Case> cases = {
      {"invalid deflate stream", f.withInvalidDeflate()},
      {"unknown method", f.withMethod(12)},
      {"encrypted", f.encrypted()},
      // The header is consistent with a shorter content; only the size shows the excess.
      {"deflate longer than declared", f.withDeclaredSize(data.size() - 1).withCrc(crcOfPrefix)},
      {"stored longer than declared", f.stored().withDeclaredSize(data.size() - 1).withCrc(crcOfPrefix)},
      {"deflate shorter than declared", f.withDeclaredSize(data.size() + 1)},
      {"CRC-32 mismatch", f.withCrc(0xDEADBEEF)},
  };
  for (const auto& c : cases) {
    auto bytes = ZipWriter().file("ok.txt", "fine").add(c.item).bytes();
    Archive a = Archive::read(bytes);  // the directory itself is fine
    ASSERT_EQ(a.entries().size(), 2u) << c.what;
    EXPECT_EQ(text(a.content(a.entries()[0])), "fine") << c.what;
    EXPECT_THROW(a.content(a.entries()[1]), ZipError) << c.what;
  }
}

TEST(Zip, EntryWhoseLocalHeaderIsMissingOrMisplacedIsDamaged) {
  auto bytes = ZipWriter().file("a.txt", "same content").file("b.txt", "same content").bytes();
  Archive a = Archive::read(bytes);
  bytes[0] = 'X';  // the local header's signature; the directory was already read
  EXPECT_THROW(a.content(a.entries()[0]), ZipError);
  bytes[0] = 'P';
  // The local header's own extra length moves the first entry's data onto the second
  // entry's identical stream: a shared stream the directory check could not see.
  setU16(bytes, 28, static_cast<uint16_t>(getU32(bytes, centralRecord(bytes, 1) + 42)));
  EXPECT_THROW(a.content(a.entries()[0]), ZipError);
  EXPECT_EQ(text(a.content(a.entries()[1])), "same content");
}

TEST(Zip, SinkExceptionPassesThroughUnchanged) {
  struct Stop {
    int code;
  };
  auto bytes = ZipWriter().file("a.txt", bigText(600'000)).bytes();
  Archive a = Archive::read(bytes);
  int pieces = 0;
  try {
    a.extract(a.entries()[0], [&](std::span<const uint8_t>) {
      if (++pieces == 2) throw Stop{7};
    });
    ADD_FAILURE() << "the sink's exception was swallowed";
  } catch (const Stop& s) {
    EXPECT_EQ(s.code, 7);
  }
  EXPECT_EQ(pieces, 2);
  EXPECT_EQ(text(a.content(a.entries()[0])), bigText(600'000));  // the archive is still usable
}

// ---- Archives in files ----

// One deflate entry whose stream and sizes are given as they are, around a raw stream
// made without holding the content in memory.
std::vector<uint8_t> singleEntryArchive(const std::string& name, const std::vector<uint8_t>& stream, uint32_t crc,
                                        uint32_t size) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  auto header = [&](bool central) {
    u32(central ? 0x02014b50 : 0x04034b50);
    if (central) u16(20);
    u16(20); u16(0x0800); u16(8); u16(0); u16(0x21);
    u32(crc); u32(static_cast<uint32_t>(stream.size())); u32(size);
    u16(static_cast<uint16_t>(name.size())); u16(0);
    if (central) { u16(0); u16(0); u16(0); u32(0); u32(0); }
    b.insert(b.end(), name.begin(), name.end());
  };
  header(false);
  b.insert(b.end(), stream.begin(), stream.end());
  const uint32_t cd = static_cast<uint32_t>(b.size());
  header(true);
  const uint32_t cdSize = static_cast<uint32_t>(b.size()) - cd;
  u32(0x06054b50); u16(0); u16(0); u16(1); u16(1); u32(cdSize); u32(cd); u16(0);
  return b;
}

// n MiB of zeros as a raw deflate stream, made a MiB at a time.
std::vector<uint8_t> deflatedZeros(size_t mebibytes, uint32_t& crc) {
  const std::vector<uint8_t> mib(1 << 20, 0);
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(1 << 16);
  crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  for (size_t i = 0; i <= mebibytes; ++i) {
    const bool last = i == mebibytes;
    zs.next_in = const_cast<Bytef*>(mib.data());
    zs.avail_in = last ? 0 : static_cast<uInt>(mib.size());
    if (!last) crc = static_cast<uint32_t>(crc32(crc, mib.data(), static_cast<uInt>(mib.size())));
    int rc;
    do {
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
    } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&zs);
  return out;
}

void writeBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  CloseHandle(h);
}

struct Received {
  uint64_t total = 0;
  size_t largestPiece = 0;
  size_t pieces = 0;
};

TEST(ZipFile, LargeEntryStreamsInBoundedPiecesAndNeverPastItsSize) {
  constexpr size_t kMiB = 1 << 20;
  uint32_t crc = 0;
  const auto stream = deflatedZeros(64, crc);
  const uint32_t crcOfOneMiB = static_cast<uint32_t>(crc32(0, std::vector<uint8_t>(kMiB).data(), kMiB));
  qv::test::TempFolder dir("qvzip");
  writeBytes(qv::utf::widen(dir / "big.zip"), singleEntryArchive("zeros.bin", stream, crc, 64 * kMiB));
  writeBytes(qv::utf::widen(dir / "bomb.zip"), singleEntryArchive("zeros.bin", stream, crcOfOneMiB, kMiB));

  Archive big = Archive::open(dir / "big.zip");
  ASSERT_EQ(big.entries().size(), 1u);
  EXPECT_EQ(big.totalSize(), 64 * kMiB);
  // Several extractions at once on one archive: each sees its own whole, correct stream.
  std::vector<Received> got(3);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (auto& r : got) {
    threads.emplace_back([&big, &r, &failures] {
      try {
        big.extract(big.entries()[0], [&r](std::span<const uint8_t> piece) {
          r.total += piece.size();
          r.largestPiece = std::max(r.largestPiece, piece.size());
          ++r.pieces;
          if (std::any_of(piece.begin(), piece.end(), [](uint8_t b) { return b != 0; })) throw ZipError("not zeros");
        });
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (const auto& r : got) {
    EXPECT_EQ(r.total, 64 * kMiB);
    EXPECT_LE(r.largestPiece, Archive::kPieceSize);
    EXPECT_GE(r.pieces, 64 * kMiB / Archive::kPieceSize);
  }

  // The same stream declared as one MiB: the excess is refused, and never handed over.
  Archive bomb = Archive::open(dir / "bomb.zip");
  Received r;
  EXPECT_THROW(bomb.extract(bomb.entries()[0], [&r](std::span<const uint8_t> piece) { r.total += piece.size(); }),
               ZipError);
  EXPECT_LE(r.total, kMiB);
  EXPECT_THROW(bomb.content(bomb.entries()[0]), ZipError);
}

TEST(ZipFile, OpensLongUtf8PathsAndKeepsTheFileOpenForReadersOnly) {
  qv::test::TempFolder dir("qvzip");
  // Folders with Hangul names, nested until the file's path is far past 260 characters.
  std::wstring folder = L"\\\\?\\" + qv::utf::widen(dir.path());
  std::vector<std::wstring> made;
  std::string path = dir.path();
  while (path.size() < 400) {
    const std::string part = "\xEC\x95\x95\xEC\xB6\x95-folder-with-a-long-name-0123456789";  // 압축-...
    folder += L"\\" + qv::utf::widen(part);
    path += "\\" + part;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    made.push_back(folder);
  }
  const std::wstring file = folder + L"\\package.zip";
  path += "\\package.zip";
  writeBytes(file, ZipWriter().file("app/plimsy.exe", "MZ").bytes());

  {
    Archive a = Archive::open(path);
    ASSERT_EQ(namesOf(a), std::vector<std::string>{"app/plimsy.exe"});
    EXPECT_EQ(text(a.content(a.entries()[0])), "MZ");
    EXPECT_NO_THROW(Archive::open(path));  // shared for reading
    HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "the archive must not change under the reader";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    Archive moved = std::move(a);
    EXPECT_EQ(text(moved.content(moved.entries()[0])), "MZ");
  }
  EXPECT_TRUE(DeleteFileW(file.c_str())) << "the file stays open after the Archive is gone";
  for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(it->c_str());

  EXPECT_THROW(Archive::open(dir / "missing.zip"), ZipError);
}

}  // namespace
