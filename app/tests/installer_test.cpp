// The package installer on real folders: what a package leaves in the install folder,
// which packages it refuses and what each refusal leaves on disk, zip-slip names, a
// locked install folder, a new executable held during the swap, what an interrupted
// install left, a package larger than the room on a real small drive, names Windows takes
// for one file, large packages written by several jobs at once, and long paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher_state.h"
#include "package_installer.h"
#include "small_drive.h"
#include "update_error.h"
#include "qv/fs.h"
#include "qv/test/files.h"
#include "qv/test/scoped_env.h"
#include "qv/test/temp_folder.h"
#include "qv/test/user_folders.h"
#include "qv/test_loop.h"
#include "qv/test_package.h"

using namespace quorvi;
using qv::test::folderExists;
using qv::test::listTree;
using qv::test::readText;
using qv::test::writeText;
using qv::test::ZipItem;
using qv::test::ZipWriter;

namespace {

const std::string kUnreadable = "압축을 풀지 못했어요. 파일이 손상됐을 수 있어요";
const std::string kInvalid = "설치 파일이 올바르지 않아요";
const std::string kStuck = "기존 파일을 지우지 못했어요. 차루를 끄고 다시 시도해주세요";
const std::string kExe = qv::test::kStandInExe;

using Tree = std::vector<std::string>;

// The installer needs no mounted screen: a bare state object without start-up serves.
struct InstallerState : LauncherScreenState {
  void initState() override {}
  void dispose() override {}
  qv::Task<void> install(std::string archivePath) { co_await _installWindows(std::move(archivePath), "1.2.0"); }
};

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    install = folders.local() + "\\Plimsy";
    staging = folders.local() + "\\Plimsy_new";
    aside = folders.local() + "\\Plimsy_old";
  }
  void TearDown() override {
    qv::fs::setFreeSpaceForTesting(std::nullopt);
    setInstallStepHookForTesting(nullptr);
  }

  // The installer reads the package from a file, as the update flow leaves it.
  qv::Task<void> start(const std::vector<uint8_t>& bytes) {
    const std::string path = downloads.path() + "\\package.zip";
    writeText(path, std::string(bytes.begin(), bytes.end()));
    return state.install(path);
  }

  // The failure's message, "" for success, "no room: <what>" for a drive without room,
  // "other: <what>" for a failure of another type.
  static std::string outcome(qv::Task<void>& t) {
    try {
      t.result();
      return "";
    } catch (const UpdateError& e) {
      return e.userMessage;
    } catch (const NoRoomError& e) {
      return std::string("no room: ") + e.what();
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
  }

  std::string runInstall(const std::vector<uint8_t>& bytes) {
    auto t = start(bytes);
    vl.runUntil([&] { return t.done(); });
    return outcome(t);
  }

  void makeOldInstall() {
    writeText(install + "\\plimsy.exe", "old exe");
    writeText(install + "\\old-only.dat", "gone after an update");
  }
  const Tree kOldInstall{"old-only.dat", "plimsy.exe"};
  static constexpr const char* kMarker = ".quorvi-version";  // names the version of the files beside it

  qv::VirtualLoop vl;
  qv::test::UserFolders folders;
  qv::test::TempFolder downloads;
  std::string install, staging, aside;
  InstallerState state;
};

TEST_F(Installer, PackageReplacesTheInstallFolderWhole) {
  struct Case {
    const char* what;
    ZipWriter package;
    Tree expected;
  };
  const std::vector<Case> cases = {
      {"executable at the top", ZipWriter().file("plimsy.exe", kExe).file("readme.txt", "hi"),
       Tree{kMarker, "plimsy.exe", "readme.txt"}},
      {"executable in a subfolder, no folder entries",
       ZipWriter().file("app/plimsy.exe", kExe).file("app/data/x.txt", "x", false),
       Tree{kMarker, "app\\", "app\\data\\", "app\\data\\x.txt", "app\\plimsy.exe"}},
      {"upper-case executable", ZipWriter().file("PLIMSY.EXE", kExe), Tree{kMarker, "PLIMSY.EXE"}},
      {"folder entries, an empty file, a nested file",
       ZipWriter().folder("d/").file("a/b/c.txt", "c").file("empty.txt", "").file("plimsy.exe", kExe),
       Tree{kMarker, "a\\", "a\\b\\", "a\\b\\c.txt", "d\\", "empty.txt", "plimsy.exe"}},
      {"names that resolve inside the staging folder",
       ZipWriter().file("/top.txt", "t").file("a/../b.txt", "b").file("plimsy.exe", kExe),
       Tree{kMarker, "b.txt", "plimsy.exe", "top.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeOldInstall();
    writeText(staging + "\\leftover.txt", "from an interrupted run");
    EXPECT_EQ(runInstall(c.package.bytes()), "");
    // Old files and the leftover staging files are gone; the package's are there.
    EXPECT_EQ(listTree(install), c.expected);
    EXPECT_FALSE(folderExists(staging));
    ASSERT_TRUE(qv::test::removeAll(install));
  }
  makeOldInstall();
  ASSERT_EQ(runInstall(ZipWriter().file("app/plimsy.exe", kExe).file("app/a.txt", "content").bytes()), "");
  EXPECT_EQ(readText(install + "\\app\\plimsy.exe"), kExe);
  EXPECT_EQ(readText(install + "\\app\\a.txt"), "content");
  EXPECT_EQ(readText(install + "\\" + kMarker), "1.2.0");
}

TEST_F(Installer, PackageWithoutTheExecutableIsRefusedAndTheOldInstallStays) {
  const std::string page = "<!doctype html><title>Moved</title>";
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"only a folder named plimsy.exe", ZipWriter().folder("plimsy.exe/").file("a.txt", "a").bytes()},
      {"only myplimsy.exe", ZipWriter().file("myplimsy.exe", kExe).bytes()},
      {"a valid archive with no entries", ZipWriter().bytes()},
      {"no ZIP archive at all", std::vector<uint8_t>(page.begin(), page.end())},
  };
  makeOldInstall();
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(runInstall(bytes), kInvalid);
    EXPECT_FALSE(folderExists(staging));
    EXPECT_EQ(listTree(install), kOldInstall);
  }
}

TEST_F(Installer, NamesOutsideTheStagingFolderAreRefusedWithNothingWrittenOutside) {
  for (const char* name : {"../x.txt", "a/../../x.txt", "..\\x.txt", "a\\..\\..\\x.txt",
                          "ok/../../Plimsy/plimsy.exe", "../Plimsy_new2/x.txt"}) {
    SCOPED_TRACE(name);
    makeOldInstall();
    // Earlier entries are written before the bad one is met; all of it goes.
    auto package = ZipWriter().file("plimsy.exe", kExe).file("first.txt", "1").file(name, "escaped").bytes();
    EXPECT_EQ(runInstall(package), kInvalid);
    EXPECT_EQ(listTree(folders.local()), (Tree{"Plimsy\\", "Plimsy\\old-only.dat", "Plimsy\\plimsy.exe"}));
    EXPECT_EQ(readText(install + "\\plimsy.exe"), "old exe");
  }
}

TEST_F(Installer, UnreadableDirectoryTouchesNothing) {
  auto good = ZipWriter().file("plimsy.exe", kExe).file("b.txt", "b").bytes();
  // Cut the archive inside its central directory, keeping the end record: the last
  // directory record runs past the end of what is left.
  const size_t end = good.size() - 22;
  const size_t cd = good[end + 16] | good[end + 17] << 8;
  std::vector<uint8_t> truncated(good.begin(), good.begin() + cd + 60);
  truncated.insert(truncated.end(), good.begin() + end, good.end());
  makeOldInstall();
  writeText(staging + "\\leftover.txt", "stays: nothing is touched");
  EXPECT_EQ(runInstall(truncated), kUnreadable);
  EXPECT_EQ(listTree(install), kOldInstall);
  EXPECT_EQ(listTree(staging), Tree{"leftover.txt"});
}

// Many files, so that several jobs write at once: the install still yields exactly the
// package, byte for byte, whichever job wrote what.
TEST_F(Installer, LargePackageYieldsExactlyItsFilesAndBytes) {
  std::mt19937 random(11);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  std::vector<std::pair<std::string, std::string>> files = {
      {"app/plimsy.exe", kExe},
      {"app/big.bin", bytes(5 << 20)},  // beyond one job's share of bytes and one decoded piece
      {"empty.txt", ""},
  };
  for (int i = 0; i < 400; ++i)
    files.push_back({"app/data/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin", bytes(1 + i * 37)});
  ZipWriter package;
  for (size_t i = 0; i < files.size(); ++i) package.file(files[i].first, files[i].second, i % 2 == 0);
  package.folder("app/logs/");

  makeOldInstall();
  ASSERT_EQ(runInstall(package.bytes()), "");
  Tree expected = {kMarker, "app\\", "app\\data\\", "app\\logs\\"};
  for (int i = 0; i < 7; ++i) expected.push_back("app\\data\\" + std::to_string(i) + "\\");
  for (const auto& [name, content] : files) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '/', '\\');
    expected.push_back(path);
    EXPECT_EQ(readText(install + "\\" + path), content) << name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listTree(install), expected);
}

// A damaged entry among many: the decoder's error for the first damaged entry in archive
// order is reported, after every job has ended, and the install folder stays as it was.
TEST_F(Installer, DamagedEntryInALargePackageFailsTheInstallAfterEveryJobHasEnded) {
  ZipWriter package;
  package.file("plimsy.exe", kExe);
  std::vector<std::pair<std::string, std::string>> before;
  for (int i = 0; i < 600; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt", content(2000, static_cast<char>('a' + i % 26));
    if (i == 300) package.add(ZipItem("bad-first.bin", std::string(5000, 'q')).withInvalidDeflate());
    if (i == 500) package.add(ZipItem("bad-later.bin", "later").withCrc(1234));
    package.file(name, content);
    if (i < 300) before.push_back({name, content});
  }
  makeOldInstall();
  const std::string result = runInstall(package.bytes());
  EXPECT_EQ(result.rfind("other: ", 0), 0u) << "the decoder's own error passes through: " << result;
  EXPECT_NE(result.find("bad-first.bin"), std::string::npos) << result;
  EXPECT_EQ(listTree(install), kOldInstall);
  EXPECT_EQ(readText(install + "\\plimsy.exe"), "old exe");
  // Everything before the damaged entry was written whole; no job still holds a file of
  // the staging folder open (an exclusive open would fail).
  for (const auto& [name, content] : before) EXPECT_EQ(readText(staging + "\\" + name), content) << name;
  for (const std::string& name : listTree(staging)) {
    HANDLE h = CreateFileW(qv::fs::widen(staging + "\\" + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name << " is still open";
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

// Names that Windows takes for one file (letter case, "/" or "\\", a trailing dot) are
// refused before anything is written; folders meeting folders are no conflict.
TEST_F(Installer, NamesWindowsTakesForOneFileAreRefusedWithNothingWritten) {
  const std::vector<std::pair<const char*, ZipWriter>> refused = {
      {"file/file, letter case", ZipWriter().file("readme.txt", "a").file("README.TXT", "b")},
      {"file/file, separators", ZipWriter().file("docs/a.txt", "a").file("docs\\a.txt", "b")},
      {"file/file, trailing dot", ZipWriter().file("a.txt", "a").file("a.txt.", "b")},
      {"file/folder entry", ZipWriter().file("data", "a").folder("DATA/")},
      {"file/folder of another file", ZipWriter().file("Lib/x.dll", "x").file("lib", "a")},
  };
  for (const auto& [what, package] : refused) {
    SCOPED_TRACE(what);
    makeOldInstall();
    auto bytes = ZipWriter(package).file("plimsy.exe", kExe).bytes();
    EXPECT_EQ(runInstall(bytes), kInvalid);
    EXPECT_EQ(listTree(folders.local()), (Tree{"Plimsy\\", "Plimsy\\old-only.dat", "Plimsy\\plimsy.exe"}));
  }
  EXPECT_EQ(runInstall(ZipWriter().folder("d/").folder("D/").file("d/x.txt", "x").file("plimsy.exe", kExe).bytes()),
            "");
  EXPECT_EQ(listTree(install), (Tree{kMarker, "d\\", "d\\x.txt", "plimsy.exe"}));
}

// A file that another program holds open without FILE_SHARE_DELETE (the running
// companion program's own image, say) keeps the install folder from being moved.
class LockedFile {
 public:
  explicit LockedFile(const std::string& path)
      : h_(CreateFileW(qv::fs::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~LockedFile() { release(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

TEST_F(Installer, LockedInstallFolderGivesSixAttemptsThenTheMessage) {
  makeOldInstall();
  LockedFile lock(install + "\\old-only.dat");
  ASSERT_TRUE(lock.held());
  const int64_t start = vl.nowMs();
  EXPECT_EQ(runInstall(ZipWriter().file("plimsy.exe", kExe).file("new.txt", "n").bytes()), kStuck);
  // Six failed attempts, each followed by a 500 ms wait, and nothing more.
  EXPECT_EQ(vl.nowMs() - start, 6 * 500);
  // The old install is whole and in place, not half removed.
  EXPECT_EQ(listTree(install), kOldInstall);
  EXPECT_EQ(readText(install + "\\plimsy.exe"), "old exe");
  EXPECT_EQ(readText(install + "\\old-only.dat"), "gone after an update");
  EXPECT_FALSE(folderExists(aside));
  EXPECT_EQ(listTree(staging), (Tree{kMarker, "new.txt", "plimsy.exe"}));  // complete, for the next run to clear
}

TEST_F(Installer, LockReleasedAfterTwoAttemptsCompletesTheInstall) {
  makeOldInstall();
  LockedFile lock(install + "\\old-only.dat");
  ASSERT_TRUE(lock.held());
  const int64_t begun = vl.nowMs();
  auto t = start(ZipWriter().file("plimsy.exe", kExe).file("new.txt", "n").bytes());
  // Up to the second attempt, and until it has failed and its wait has begun.
  vl.runUntil([&] { return vl.nowMs() >= begun + 500; });
  vl.runUntilIdle();
  ASSERT_FALSE(t.done());
  lock.release();
  vl.runUntil([&] { return t.done(); });
  EXPECT_EQ(outcome(t), "");
  EXPECT_EQ(vl.nowMs() - begun, 2 * 500);  // the third attempt succeeded
  EXPECT_EQ(listTree(install), (Tree{kMarker, "new.txt", "plimsy.exe"}));
  EXPECT_FALSE(folderExists(staging));
  EXPECT_FALSE(folderExists(aside));
}

TEST_F(Installer, OldFolderLeftAsideByAnEarlierRunIsRemoved) {
  makeOldInstall();
  writeText(aside + "\\stale.txt", "from a run whose clean-up failed");
  EXPECT_EQ(runInstall(ZipWriter().file("plimsy.exe", kExe).bytes()), "");
  EXPECT_EQ(listTree(folders.local()), (Tree{"Plimsy\\", std::string("Plimsy\\") + kMarker, "Plimsy\\plimsy.exe"}));
  EXPECT_TRUE(vl.debugLines.empty()) << ::testing::PrintToString(vl.debugLines);
}

TEST_F(Installer, PackageCountedInWholeClustersIsRefusedBeforeAnythingIsWritten) {
  // 100,000 bytes take 25 clusters of 4 KiB; the executable one, the staging folder one
  // and the version marker one: 28 clusters in all.
  auto package = ZipWriter().file("plimsy.exe", kExe).file("big.bin", std::string(100000, 'b')).bytes();
  const uint64_t cluster = 4096, needed = 28 * cluster;
  makeOldInstall();
  qv::fs::setFreeSpaceForTesting(qv::fs::Room{needed - 1, cluster});
  EXPECT_EQ(runInstall(package).rfind("no room: ", 0), 0u) << "not the package's fault";
  EXPECT_EQ(listTree(install), kOldInstall);
  EXPECT_FALSE(folderExists(staging));

  qv::fs::setFreeSpaceForTesting(qv::fs::Room{needed, cluster});  // exactly enough
  EXPECT_EQ(runInstall(package), "");
  EXPECT_EQ(listTree(install), (Tree{kMarker, "big.bin", "plimsy.exe"}));
}

// A scanner that opens the new executable just as it lands keeps the staging folder from
// being renamed into place for a moment.
TEST_F(Installer, FinalRenameWaitsForAHeldNewExecutable) {
  makeOldInstall();
  std::unique_ptr<LockedFile> scanner;
  setInstallStepHookForTesting([&](InstallStep step) {
    if (step == InstallStep::MovedAside) scanner = std::make_unique<LockedFile>(staging + "\\plimsy.exe");
  });
  auto t = start(ZipWriter().file("plimsy.exe", kExe).bytes());
  vl.runUntil([&] { return scanner != nullptr; });
  ASSERT_TRUE(scanner->held());
  const int64_t moved = vl.nowMs();
  // Up to the second attempt, and until it has failed and its wait has begun.
  vl.runUntil([&] { return vl.nowMs() >= moved + 500; });
  vl.runUntilIdle();
  ASSERT_FALSE(t.done());
  scanner->release();
  vl.runUntil([&] { return t.done(); });
  EXPECT_EQ(outcome(t), "");
  EXPECT_EQ(vl.nowMs() - moved, 2 * 500);
  EXPECT_EQ(listTree(folders.local()), (Tree{"Plimsy\\", std::string("Plimsy\\") + kMarker, "Plimsy\\plimsy.exe"}));
}

// Cut between the two renames, a run left the only whole copy aside; the next install
// puts it back first and never removes it, so a swap that then fails leaves it in place.
TEST_F(Installer, TheOnlyWholeCopySurvivesASwapThatFails) {
  writeText(aside + "\\plimsy.exe", "old exe");
  writeText(aside + "\\old-only.dat", "gone after an update");
  writeText(staging + "\\plimsy.exe", "a whole new copy, never marked");
  std::unique_ptr<LockedFile> scanner;
  setInstallStepHookForTesting([&](InstallStep step) {
    if (step == InstallStep::MarkerWritten) scanner = std::make_unique<LockedFile>(staging + "\\plimsy.exe");
  });
  std::string result = runInstall(ZipWriter().file("plimsy.exe", kExe).file("new.txt", "n").bytes());
  ASSERT_TRUE(scanner && scanner->held());
  EXPECT_EQ(result.rfind("other: ", 0), 0u) << "the last rename's own error: " << result;
  EXPECT_EQ(listTree(install), kOldInstall);
  EXPECT_EQ(readText(install + "\\plimsy.exe"), "old exe");
  EXPECT_FALSE(folderExists(aside));
  EXPECT_EQ(listTree(staging), (Tree{kMarker, "new.txt", "plimsy.exe"}));  // for the next run to clear
}

// On a real drive of 16 MiB: thousands of small files take far more room than their
// bytes, and what an interrupted run left takes room until it is cleared.
TEST_F(Installer, RoomOnARealDriveIsCountedInClustersAfterTheLeftoversAreCleared) {
  quorvi::test::SmallDriveFolder drive("installer-room");
  QV_REQUIRE_SMALL_DRIVE(drive);
  qv::test::ScopedEnv local("LOCALAPPDATA", drive.path());
  const std::string onDrive = drive.path() + "\\Plimsy";
  writeText(onDrive + "\\plimsy.exe", "old exe");

  // Files of 2 KiB, twice as many as the drive has free clusters: their bytes fit in
  // about half the room.
  const uint64_t freeBytes = drive.freeBytes();
  ZipWriter many;
  many.file("plimsy.exe", kExe);
  for (uint64_t i = 0; i < freeBytes / 4096 + 512; ++i)
    many.file("data/f" + std::to_string(i) + ".bin", std::string(2048, 'f'));
  EXPECT_EQ(runInstall(many.bytes()).rfind("no room: ", 0), 0u);
  EXPECT_EQ(listTree(drive.path()), (Tree{"Plimsy\\", "Plimsy\\plimsy.exe"})) << "nothing was written";

  // A staging folder and an old copy left behind fill most of the drive; a package that
  // fits only once they are gone installs.
  writeText(onDrive + "_new\\leftover.bin", std::string(7 << 20, 'n'));
  writeText(onDrive + "_old\\leftover.bin", std::string(5 << 20, 'o'));
  ASSERT_LT(drive.freeBytes(), uint64_t{4} << 20);
  EXPECT_EQ(runInstall(ZipWriter().file("plimsy.exe", kExe).file("big.bin", std::string(6 << 20, 'b')).bytes()), "");
  EXPECT_EQ(listTree(drive.path()),
            (Tree{"Plimsy\\", std::string("Plimsy\\") + kMarker, "Plimsy\\big.bin", "Plimsy\\plimsy.exe"}));
}

TEST_F(Installer, EntriesBeyondTheShortPathLimitInstall) {
  // About 300 characters below the staging folder, in folders of 50.
  std::string nested;
  for (int i = 0; i < 6; ++i) nested += std::string(49, static_cast<char>('a' + i)) + "/";
  const std::string name = nested + "deep.txt";
  ASSERT_GT((staging + "\\" + name).size(), 300u);
  makeOldInstall();
  EXPECT_EQ(runInstall(ZipWriter().file("plimsy.exe", kExe).file(name, "deep content").bytes()), "");
  std::string target = "\\\\?\\" + install + "\\" + name;
  std::replace(target.begin(), target.end(), '/', '\\');
  EXPECT_EQ(readText(target), "deep content");
}

}  // namespace
