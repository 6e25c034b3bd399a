// File-system services on real folders in a temporary folder.
#include "qv/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "qv/test/files.h"
#include "qv/test/run_task.h"
#include "qv/test/temp_folder.h"
#include "qv/test_loop.h"
#include "qv/utf.h"

namespace {

using qv::fs::EntryKind;
using qv::test::exists;
using qv::test::fsPath;
using qv::test::readText;
using qv::test::runTask;
using qv::test::TempFolder;
using qv::test::writeText;

struct Offered {
  EntryKind kind;
  std::string path;
};

// Lists root with findFirst, recording every entry offered, accepting the entry whose
// path ends with `stopAt` (none when empty).
std::optional<std::string> list(qv::VirtualLoop& loop, const std::string& root, std::vector<Offered>& offered,
                                const std::string& stopAt = "") {
  return runTask(loop, qv::fs::findFirst(root, [&offered, stopAt](EntryKind kind, const std::string& path) {
                   offered.push_back({kind, path});
                   return !stopAt.empty() && path.size() >= stopAt.size() &&
                          path.compare(path.size() - stopAt.size(), stopAt.size(), stopAt) == 0;
                 }));
}

size_t indexOf(const std::vector<Offered>& offered, const std::string& path) {
  for (size_t i = 0; i < offered.size(); ++i)
    if (offered[i].path == path) return i;
  return offered.size();
}

TEST(FindFirst, OffersEveryEntryDepthFirstWithFullBackslashPaths) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  writeText(tmp / "a\\b\\deep.txt", "x");
  writeText(tmp / "a\\one.txt", "x");
  writeText(tmp / "top.txt", "x");
  std::filesystem::create_directories(fsPath(tmp / "empty"));

  std::vector<Offered> offered;
  EXPECT_EQ(list(loop, tmp.path(), offered), std::nullopt);

  ASSERT_EQ(offered.size(), 6u);
  for (const char* rel : {"a", "a\\b", "a\\b\\deep.txt", "a\\one.txt", "top.txt", "empty"})
    ASSERT_LT(indexOf(offered, tmp / rel), offered.size()) << rel;
  // A folder is offered before what it holds, and its contents follow before its
  // siblings' (depth first).
  EXPECT_LT(indexOf(offered, tmp / "a"), indexOf(offered, tmp / "a\\b"));
  EXPECT_LT(indexOf(offered, tmp / "a\\b"), indexOf(offered, tmp / "a\\b\\deep.txt"));
  EXPECT_EQ(offered[indexOf(offered, tmp / "a")].kind, EntryKind::Folder);
  EXPECT_EQ(offered[indexOf(offered, tmp / "a\\one.txt")].kind, EntryKind::File);
  // Everything under a is offered in one run, without entries from elsewhere between.
  size_t a = indexOf(offered, tmp / "a");
  for (size_t i = a + 1; i < a + 4; ++i) EXPECT_EQ(offered[i].path.rfind(tmp / "a\\", 0), 0u) << offered[i].path;
}

TEST(FindFirst, StopsAtTheFirstAcceptedEntryAndKeepsItsLetterCase) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  for (int i = 0; i < 20; ++i) writeText(tmp / ("other" + std::to_string(i) + "\\f.txt"), "x");
  std::vector<Offered> offered;
  auto found = list(loop, tmp.path(), offered, "f.txt");
  ASSERT_TRUE(found);
  // Depth first, the first file lies in the first folder offered: nothing after it.
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].kind, EntryKind::Folder);
  EXPECT_EQ(*found, offered[0].path + "\\f.txt");

  TempFolder cased;
  writeText(cased / "Sub\\Deeper\\Target.TXT", "x");
  offered.clear();
  EXPECT_EQ(list(loop, cased.path(), offered, "\\Target.TXT"), cased / "Sub\\Deeper\\Target.TXT");
}

TEST(FindFirst, FailsWhenAFolderCannotBeListed) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  std::vector<Offered> offered;
  try {
    list(loop, tmp / "missing", offered);
    FAIL() << "listing a missing folder succeeded";
  } catch (const qv::fs::FsError& e) {
    EXPECT_EQ(e.code, static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_NE(std::string(e.what()).find(tmp / "missing"), std::string::npos) << e.what();
  }
}

TEST(FindFirst, FollowsLinksAndDoesNotLoop) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp, outside;
  writeText(outside / "linked.txt", "x");
  writeText(tmp / "real\\file.txt", "x");
  ASSERT_TRUE(qv::test::makeFolderLink(tmp / "link", outside.path()));
  ASSERT_TRUE(qv::test::makeFolderLink(tmp / "real\\up", tmp.path()));

  std::vector<Offered> offered;
  EXPECT_EQ(list(loop, tmp.path(), offered), std::nullopt);
  // The link is offered as the folder it points to, and it is entered.
  ASSERT_LT(indexOf(offered, tmp / "link"), offered.size());
  EXPECT_EQ(offered[indexOf(offered, tmp / "link")].kind, EntryKind::Folder);
  EXPECT_LT(indexOf(offered, tmp / "link\\linked.txt"), offered.size());
  // A link back to an enclosing folder is offered but not entered again.
  EXPECT_LT(indexOf(offered, tmp / "real\\up"), offered.size());
  EXPECT_EQ(indexOf(offered, tmp / "real\\up\\real"), offered.size());
}

TEST(DirectoryExists, TellsFoldersFromFilesAndMissingPaths) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  writeText(tmp / "file", "x");
  EXPECT_TRUE(runTask(loop, qv::fs::directoryExists(tmp.path())));
  EXPECT_FALSE(runTask(loop, qv::fs::directoryExists(tmp / "file")));
  EXPECT_FALSE(runTask(loop, qv::fs::directoryExists(tmp / "missing")));
  EXPECT_FALSE(runTask(loop, qv::fs::directoryExists(tmp / "missing\\deeper")));
}

TEST(RemoveRecursive, RemovesTheWholeTreeReadOnlyFilesIncluded) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  writeText(tmp / "tree\\a\\b\\c.txt", "x");
  writeText(tmp / "tree\\ro.txt", "x");
  SetFileAttributesW(qv::utf::widen(tmp / "tree\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  runTask(loop, qv::fs::removeRecursive(tmp / "tree"));
  EXPECT_FALSE(exists(tmp / "tree"));
  EXPECT_TRUE(exists(tmp.path()));
  EXPECT_THROW(runTask(loop, qv::fs::removeRecursive(tmp / "tree")), qv::fs::FsError);
}

TEST(RemoveRecursive, NeverEmptiesWhatALinkPointsTo) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp, outside;
  writeText(tmp / "tree\\file.txt", "x");
  writeText(outside / "keep.txt", "x");
  ASSERT_TRUE(qv::test::makeFolderLink(tmp / "tree\\link", outside.path()));
  // Windows removes the link itself; Wine cannot unlink a Unix link to a folder from a
  // Windows program and reports the removal as failed. Either way the target stays.
  try {
    runTask(loop, qv::fs::removeRecursive(tmp / "tree"));
  } catch (const qv::fs::FsError&) {
  }
  EXPECT_EQ(readText(outside / "keep.txt"), "x");
}

TEST(CreateAndWrite, MakeParentsKeepExistingFilesAndTruncateOnWrite) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  // Entry names from archives use forward slashes; the system's path rules apply.
  runTask(loop, qv::fs::createFile(tmp / "stage\\a/b/c.txt"));
  EXPECT_EQ(readText(tmp / "stage\\a\\b\\c.txt"), "");

  writeText(tmp / "kept.txt", "old content");
  runTask(loop, qv::fs::createFile(tmp / "kept.txt"));
  EXPECT_EQ(readText(tmp / "kept.txt"), "old content");

  runTask(loop, qv::fs::writeFile(tmp / "kept.txt", {'n', 'e', 'w'}));
  EXPECT_EQ(readText(tmp / "kept.txt"), "new");

  runTask(loop, qv::fs::createDirectories(tmp / "d1\\d2\\d3"));
  runTask(loop, qv::fs::createDirectories(tmp / "d1\\d2\\d3"));  // existing: no failure
  EXPECT_TRUE(std::filesystem::is_directory(fsPath(tmp / "d1\\d2\\d3")));

  // A file in the way of a folder, or a folder in the way of a file, is a failure.
  EXPECT_THROW(runTask(loop, qv::fs::createDirectories(tmp / "kept.txt\\sub")), qv::fs::FsError);
  EXPECT_THROW(runTask(loop, qv::fs::createDirectories(tmp / "kept.txt")), qv::fs::FsError);
  EXPECT_THROW(runTask(loop, qv::fs::createFile(tmp / "d1")), qv::fs::FsError);
  EXPECT_THROW(runTask(loop, qv::fs::writeFile(tmp / "d1", {'x'})), qv::fs::FsError);
}

TEST(RenameFolder, MovesTheTreeAndRefusesAnExistingTarget) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  writeText(tmp / "Plimsy_new\\sub\\plimsy.exe", "exe");
  writeText(tmp / "taken\\x.txt", "x");

  EXPECT_THROW(runTask(loop, qv::fs::renameFolder(tmp / "Plimsy_new", tmp / "taken")), qv::fs::FsError);
  EXPECT_TRUE(exists(tmp / "Plimsy_new\\sub\\plimsy.exe"));

  runTask(loop, qv::fs::renameFolder(tmp / "Plimsy_new", tmp / "Plimsy"));
  EXPECT_EQ(readText(tmp / "Plimsy\\sub\\plimsy.exe"), "exe");
  EXPECT_FALSE(exists(tmp / "Plimsy_new"));
}

TEST(RenameFolder, AFileInUseWithoutDeleteSharingKeepsTheWholeFolderInPlace) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  writeText(tmp / "Plimsy\\a.txt", "a");
  writeText(tmp / "Plimsy\\deep\\plimsy.exe", "exe");
  HANDLE held = CreateFileW(qv::utf::widen(tmp / "Plimsy\\deep\\plimsy.exe").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(runTask(loop, qv::fs::renameFolder(tmp / "Plimsy", tmp / "Plimsy_old")), qv::fs::FsError);
  EXPECT_EQ(readText(tmp / "Plimsy\\a.txt"), "a");
  EXPECT_FALSE(exists(tmp / "Plimsy_old"));
  CloseHandle(held);

  // Shared for deletion, the file does not hold the folder back.
  held = CreateFileW(qv::utf::widen(tmp / "Plimsy\\a.txt").c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  runTask(loop, qv::fs::renameFolder(tmp / "Plimsy", tmp / "Plimsy_old"));
  EXPECT_EQ(readText(tmp / "Plimsy_old\\deep\\plimsy.exe"), "exe");
  CloseHandle(held);
}

TEST(LongPaths, AbsolutePathsBeyondTheShortLimitWork) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  std::string deep = tmp.path();
  for (int i = 0; i < 6; ++i) deep += "\\" + std::string(50, static_cast<char>('a' + i));
  const std::string file = deep + "/sub/../file.txt";  // "/" and ".." resolved before the \\?\ form
  ASSERT_GT(file.size(), 300u);
  runTask(loop, qv::fs::writeFiles({{file, [](const qv::fs::ByteSink& sink) {
                                       const std::string text = "long";
                                       sink(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
                                     }}}));
  EXPECT_EQ(readText("\\\\?\\" + deep + "\\file.txt"), "long");
  EXPECT_TRUE(runTask(loop, qv::fs::directoryExists(deep)));
  auto found = runTask(loop, qv::fs::findFirst(tmp.path(), [](qv::fs::EntryKind kind, const std::string&) {
    return kind == qv::fs::EntryKind::File;
  }));
  EXPECT_EQ(found, deep + "\\file.txt");  // reported from the root as given
  runTask(loop, qv::fs::removeRecursive(tmp / std::string(50, 'a')));
  EXPECT_FALSE(exists(tmp / std::string(50, 'a')));
}

// Folders named by environment variables are trusted only when absolute; anything that
// resolves against the current drive or folder is refused.
TEST(IsAbsolute, DrivePathsAndSharesOnly) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\Users\\a", true}, {"c:/Users/a", true},  {"\\\\server\\share", true}, {"//server/share", true},
      {"", false},            {"Users\\a", false},  {"C:Users", false},          {"\\Users", false},
      {"\\\\\\x", false},     {"1:\\x", false},     {"C:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::fs::isAbsolute(c.path), c.absolute) << c.path;
}

TEST(WriteFiles, EachFileIsCreatedBeforeItsContentAndAFailureStopsTheRun) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  auto text = [](std::string s) {
    return [s](const qv::fs::ByteSink& sink) {
      sink(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size() / 2));
      sink(std::span(reinterpret_cast<const uint8_t*>(s.data()) + s.size() / 2, s.size() - s.size() / 2));
    };
  };
  writeText(tmp / "b.txt", "old content, truncated");
  std::vector<qv::fs::FileFromProducer> files;
  files.push_back({tmp / "a\\b\\a.txt", text("first")});
  files.push_back({tmp / "b.txt", text("second")});
  files.push_back({tmp / "bad.bin", [&](const qv::fs::ByteSink& sink) {
                     EXPECT_TRUE(exists(tmp / "bad.bin"));  // created before its content is asked for
                     sink(std::span(reinterpret_cast<const uint8_t*>("part"), 4));
                     throw std::runtime_error("decoder failure");
                   }});
  files.push_back({tmp / "never.txt", text("never")});
  EXPECT_THROW(runTask(loop, qv::fs::writeFiles(std::move(files))), std::runtime_error);
  EXPECT_EQ(readText(tmp / "a\\b\\a.txt"), "first");
  EXPECT_EQ(readText(tmp / "b.txt"), "second");
  EXPECT_EQ(readText(tmp / "bad.bin"), "part");
  EXPECT_FALSE(exists(tmp / "never.txt"));
}

// Files written unflushed are flushed by path afterwards; a file that cannot be opened
// again for writing fails the flush, the first such file in path order being reported.
TEST(FlushFiles, FlushesWrittenFilesAndReportsTheFirstFileThatCannotBeOpened) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  TempFolder tmp;
  std::vector<qv::fs::FileFromProducer> files;
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) {
    paths.push_back(tmp / ("d\\f" + std::to_string(i) + ".txt"));
    files.push_back({paths.back(), [i](const qv::fs::ByteSink& sink) {
                       const std::string text = "file " + std::to_string(i);
                       sink(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
                     }});
  }
  runTask(loop, qv::fs::writeFiles(std::move(files), qv::fs::Flush::Later));
  runTask(loop, qv::fs::flushFiles(paths, 3));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(readText(paths[i]), "file " + std::to_string(i));

  // Held open without write sharing (f4), and gone (f8): each in its own job.
  HANDLE held = CreateFileW(qv::utf::widen(paths[4]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(DeleteFileW(qv::utf::widen(paths[8]).c_str()));
  try {
    runTask(loop, qv::fs::flushFiles(paths, 3));
    ADD_FAILURE() << "the flush succeeded";
  } catch (const qv::fs::FsError& e) {
    EXPECT_NE(std::string(e.what()).find("f4.txt"), std::string::npos) << e.what();
    EXPECT_EQ(e.code, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  }
  CloseHandle(held);
  try {
    runTask(loop, qv::fs::flushFiles(paths, 3));
    ADD_FAILURE() << "the flush succeeded";
  } catch (const qv::fs::FsError& e) {
    EXPECT_NE(std::string(e.what()).find("f8.txt"), std::string::npos) << e.what();
  }
}

}  // namespace
