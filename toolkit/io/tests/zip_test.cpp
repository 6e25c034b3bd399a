// ZIP reading: directory order and kinds, lazy content, and every way a directory or an
// entry's data can be refused.
#include "qv/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "qv/test_package.h"

using qv::testpkg::ZipItem;
using qv::testpkg::ZipWriter;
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

void setU32(std::vector<uint8_t>& b, size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<uint8_t>(v >> (8 * i));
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
  std::vector<std::string> names;
  std::vector<bool> folders;
  for (const auto& e : a.entries()) {
    names.push_back(e.name);
    folders.push_back(e.isFolder);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "app/", "app/plimsy.exe", "app/big.bin", "app/zeros.bin",
                                             "empty.txt", "stored-empty", "win\\folder\\"}));
  EXPECT_EQ(folders, (std::vector<bool>{false, true, false, false, false, false, false, true}));
  EXPECT_EQ(text(a.content(a.entries()[0])), "second letter");
  EXPECT_EQ(text(a.content(a.entries()[2])), "MZ");
  EXPECT_EQ(text(a.content(a.entries()[3])), big);
  EXPECT_EQ(text(a.content(a.entries()[4])), zeros);
  EXPECT_TRUE(a.content(a.entries()[5]).empty());
  EXPECT_TRUE(a.content(a.entries()[6]).empty());
}

INSTANTIATE_TEST_SUITE_P(PlainAndZip64, ZipRoundTrip, ::testing::Bool());

TEST(Zip, FirstOfDuplicateNamesStands) {
  auto bytes = ZipWriter().file("x.txt", "first").file("y.txt", "y").file("x.txt", "second").bytes();
  Archive a = Archive::read(bytes);
  ASSERT_EQ(a.entries().size(), 2u);
  EXPECT_EQ(a.entries()[0].name, "x.txt");
  EXPECT_EQ(text(a.content(a.entries()[0])), "first");
  EXPECT_EQ(a.entries()[1].name, "y.txt");
}

TEST(Zip, NameWithoutUtf8FlagIsCodePage437) {
  auto bytes = ZipWriter().add(ZipItem("caf\x82.txt", "x").withoutUtf8Flag()).bytes();
  Archive a = Archive::read(bytes);
  ASSERT_EQ(a.entries().size(), 1u);
  EXPECT_EQ(a.entries()[0].name, "caf\xC3\xA9.txt");  // é
}

TEST(Zip, BytesWithoutEndRecordAreAnArchiveWithNoEntries) {
  std::string page = "<!doctype html><html><body>Not found</body></html>";
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>(page.begin(), page.end()), std::vector<uint8_t>{}, std::vector<uint8_t>(21, 'P')}) {
    EXPECT_TRUE(Archive::read(bytes).entries().empty());
  }
  EXPECT_TRUE(Archive::read(ZipWriter().bytes()).entries().empty());  // a valid empty archive
}

TEST(Zip, UnreadableDirectoryFailsTheRead) {
  auto good = ZipWriter().file("a.txt", "alpha").file("b.txt", "beta").bytes();
  const size_t end = good.size() - 22;  // the end record (no comment)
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
    auto b = good;  // one entry more than there are records
    b[end + 10] = 3;
    cases.push_back({"more entries than records", b});
  }
  {
    // The directory's last record cut off: the archive ends inside it.
    size_t cd = good[end + 16] | good[end + 17] << 8;
    std::vector<uint8_t> b(good.begin(), good.begin() + cd + 46 + 5 + 20);
    b.insert(b.end(), good.begin() + end, good.end());
    cases.push_back({"truncated directory", b});
  }
  {
    auto b = ZipWriter().file("a.txt", "alpha").bytes(/*zip64=*/true);
    setU32(b, b.size() - 22 - 20 + 8, 0x7FFFFFF0);  // ZIP64 record offset out of range
    cases.push_back({"ZIP64 record out of range", b});
  }
  for (const auto& c : cases) EXPECT_THROW(Archive::read(c.bytes), ZipError) << c.what;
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

TEST(Zip, EntryWhoseLocalHeaderIsMissingIsDamaged) {
  auto bytes = ZipWriter().file("a.txt", "alpha").bytes();
  Archive a = Archive::read(bytes);
  bytes[0] = 'X';  // the local header's signature; the directory was already read
  EXPECT_THROW(a.content(a.entries()[0]), ZipError);
}

}  // namespace
