// Companion process control on real folders and real processes: the install folder in
// a temporary LOCALAPPDATA, the stand-in companion, System32's tasklist (our stand-in in
// the test prefix) and taskkill.
#include <gtest/gtest.h>

#include "companion.h"
#include "launcher_state.h"
#include "qv/test/companion.h"
#include "qv/test/files.h"
#include "qv/test/run_task.h"
#include "qv/test/scoped_env.h"
#include "qv/test/temp_folder.h"
#include "qv/test/user_folders.h"
#include "system_programs.h"

namespace {

using qv::test::installCompanion;
using qv::test::runTask;
using qv::test::TempFolder;
using qv::test::writeText;
using quorvi::LauncherScreenState;

TEST(WinInstallDir, IsLocalAppDataPlusPlimsyAsPlainText) {
  for (const char* base : {"C:\\Users\\someone\\AppData\\Local", "C:\\trailing\\", "D:/forward/slashes",
                           "\\\\server\\share\\local"}) {
    // Each ScopedEnv lives only inside one loop pass, so every base value is checked on its own.
    qv::test::ScopedEnv env("LOCALAPPDATA", base);
    // The folder name is appended after one backslash to the text exactly as given, with no
    // normalising. For example, "C:\\trailing\\" becomes "C:\\trailing\\\\Plimsy", and forward
    // slashes or a share prefix are kept unchanged.
    EXPECT_EQ(quorvi::winInstallDir(), std::string(base) + "\\Plimsy");
  }
}

TEST(WinInstallDir, FallsBackToTheProfilesFolderWithoutAnAbsoluteLocalAppData) {
  std::string fallback;
  {
    // The fallback is first taken with LOCALAPPDATA absent. Every unusable value below must then
    // give this same path.
    qv::test::ScopedEnv env("LOCALAPPDATA", std::nullopt);
    fallback = quorvi::winInstallDir();
  }
  // Absolute, in the local application-data area, never beside the current folder.
  ASSERT_GE(fallback.size(), 3u);
  // Characters 1 and 2 must be ":\\", as after a drive letter in "C:\\...", which makes the
  // fallback an absolute path.
  EXPECT_EQ(fallback.substr(1, 2), ":\\") << fallback;
  EXPECT_NE(fallback.find("\\Local\\Plimsy"), std::string::npos) << fallback;
  // An empty value, a relative value, a drive-relative value like "C:drive-relative" and a
  // root-relative value like "\\root-relative" are each treated as if LOCALAPPDATA were not set.
  for (const char* unusable : {"", "relative", "C:drive-relative", "\\root-relative"}) {
    qv::test::ScopedEnv env("LOCALAPPDATA", unusable);
    EXPECT_EQ(quorvi::winInstallDir(), fallback) << "LOCALAPPDATA=" << unusable;
  }
}

// The one executable test, used both to find the installed companion and to accept a
// package: the last path part is the image name in any case of its ASCII letters.
TEST(CompanionExecutable, IsAFileWhoseLastPartIsTheImageNameInAnyCase) {
  using Kind = qv::fs::EntryKind;
  struct Row {
    Kind kind;
    const char* path;
    bool accepted;
  };
  for (const Row& r : std::vector<Row>{
           {Kind::File, "C:\\L\\Plimsy\\plimsy.exe", true},
           {Kind::File, "C:\\L\\Plimsy\\bin\\PLIMSY.EXE", true},
           {Kind::File, "C:\\L\\Plimsy\\PlImSy.ExE", true},
           {Kind::Folder, "C:\\L\\Plimsy\\plimsy.exe", false},
           {Kind::File, "C:\\L\\Plimsy\\xplimsy.exe", false},
           {Kind::File, "C:\\L\\Plimsy\\plimsy.exe.bak", false},
           {Kind::File, "plimsy.exe", false},                         // no separator before it
           {Kind::File, "C:\\L\\Plimsy\\PL\xC4\xB0MSY.EXE", false},  // a dotted capital I is no "I"
       }) {
    // None of these paths exist on disk. A folder row at the same path as an accepted file row is
    // rejected, so the result depends on the kind passed in.
    EXPECT_EQ(quorvi::companion::isExecutable(r.kind, r.path), r.accepted) << r.path;
  }
}

// Members are built in declaration order, so the lock exists before the loop, the user folders and
// the state.
class ProcessControlTest : public ::testing::Test {
 protected:
  std::string installDir() const { return folders.local() + "\\Plimsy"; }

  qv::test::CompanionLock lock;
  // This is a reference to the shared test loop, not a loop owned by the fixture.
  qv::VirtualLoop& loop = qv::test::testLoop();
  qv::test::UserFolders folders;
  LauncherScreenState state;
};

TEST_F(ProcessControlTest, ExecutableSearch) {
  struct Case {
    const char* name;
    std::vector<const char*> files;    // below the install folder
    std::vector<const char*> folders;  // below the install folder
    std::optional<const char*> found;  // below the install folder
  };
  const Case cases[] = {
      {"no install folder", {}, {}, std::nullopt},
      {"nothing named plimsy.exe",
       {"myplimsy.exe", "plimsy.exe.old", "plimsy.exe\\inside.txt", "sub\\plimsy.exe.bak"},
       {},
       std::nullopt},
      {"directly in the install folder", {"readme.txt", "plimsy.exe"}, {}, "plimsy.exe"},
      {"upper case two folders down", {"app\\bin\\PLIMSY.EXE"}, {}, "app\\bin\\PLIMSY.EXE"},
      {"a folder of that name is passed over", {"x\\y\\plimsy.exe"}, {"plimsy.exe"}, "x\\y\\plimsy.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh user folders, so files from an earlier case are gone when this one
    // runs.
    qv::test::UserFolders caseFolders;
    const std::string root = caseFolders.local() + "\\Plimsy";
    // The install folder is created only when the case puts something in it. This leaves the first
    // case with no install folder at all.
    if (!c.files.empty() || !c.folders.empty()) std::filesystem::create_directories(qv::test::fsPath(root));
    for (const char* f : c.files) writeText(root + "\\" + f, "x");
    for (const char* d : c.folders) std::filesystem::create_directories(qv::test::fsPath(root + "\\" + d));

    // runTask drives the loop until the task finishes and returns its result.
    auto found = runTask(loop, state._findWinPetExe());
    if (c.found) {
      EXPECT_EQ(found, root + "\\" + *c.found);
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
    // The installed check must agree with the search: true exactly when a path was found.
    EXPECT_EQ(runTask(loop, state._isPetInstalled()), c.found.has_value());
  }
}

TEST_F(ProcessControlTest, ExecutableSearchFollowsALinkedFolder) {
  TempFolder elsewhere;
  writeText(elsewhere / "plimsy.exe", "x");
  std::filesystem::create_directories(qv::test::fsPath(installDir()));
  // The search must reach the file through the link, and it reports the path through "current"
  // rather than the link target.
  ASSERT_TRUE(qv::test::makeFolderLink(installDir() + "\\current", elsewhere.path()));
  EXPECT_EQ(runTask(loop, state._findWinPetExe()), installDir() + "\\current\\plimsy.exe");
}

TEST_F(ProcessControlTest, RunningTestSeesTheCompanionByImageNameInAnyCase) {
  EXPECT_FALSE(runTask(loop, state._isPetRunning()));

  installCompanion(folders.local() + "\\one\\plimsy.exe");
  {
    qv::test::RunningCompanion companion(folders.local() + "\\one\\plimsy.exe");
    ASSERT_TRUE(companion.started());
    EXPECT_TRUE(runTask(loop, state._isPetRunning()));
  }
  EXPECT_FALSE(runTask(loop, state._isPetRunning()));

  installCompanion(folders.local() + "\\two\\PLIMSY.EXE");
  qv::test::RunningCompanion upper(folders.local() + "\\two\\PLIMSY.EXE");
  ASSERT_TRUE(upper.started());
  EXPECT_TRUE(runTask(loop, state._isPetRunning()));
}

TEST_F(ProcessControlTest, RunningTestIsFalseWhenTasklistCannotStart) {
  installCompanion(folders.local() + "\\plimsy.exe");
  qv::test::RunningCompanion companion(folders.local() + "\\plimsy.exe");
  ASSERT_TRUE(companion.started());
  // tasklist is pointed at a file that does not exist. The running check must then answer false
  // without writing any debug line.
  quorvi::setSystemProgramForTesting("tasklist", folders.local() + "\\no-such-tasklist.exe");
  const bool running = runTask(loop, state._isPetRunning());
  // The override is cleared before the checks, so it never outlasts this test.
  quorvi::setSystemProgramForTesting("tasklist", std::nullopt);
  EXPECT_FALSE(running);
  EXPECT_TRUE(loop.debugLines.empty());
}

TEST_F(ProcessControlTest, ForcedStopEndsTheCompanionThenWaits800Ms) {
  installCompanion(folders.local() + "\\plimsy.exe");
  qv::test::RunningCompanion companion(folders.local() + "\\plimsy.exe");
  ASSERT_TRUE(companion.started());

  int64_t start = loop.nowMs();
  runTask(loop, state._killPetApp());
  // Loop time is virtual, so the wait adds exactly 800 ms. The process ending is polled separately
  // in real time for up to 5000 ms.
  EXPECT_EQ(loop.nowMs() - start, 800);
  EXPECT_TRUE(qv::test::waitFor([&] { return !companion.running(); }, 5000));

  // Nothing to end: taskkill reports failure, which is no failure; the wait follows.
  start = loop.nowMs();
  runTask(loop, state._killPetApp());
  // A second stop with nothing left to end still waits the full 800 ms.
  EXPECT_EQ(loop.nowMs() - start, 800);
}

TEST_F(ProcessControlTest, ForcedStopWithoutTaskkillCompletesAtOnce) {
  quorvi::setSystemProgramForTesting("taskkill", folders.local() + "\\no-such-taskkill.exe");
  int64_t start = loop.nowMs();
  // When taskkill cannot start, the stop neither throws nor waits: zero virtual milliseconds pass.
  EXPECT_NO_THROW(runTask(loop, state._killPetApp()));
  quorvi::setSystemProgramForTesting("taskkill", std::nullopt);
  EXPECT_EQ(loop.nowMs() - start, 0);
}

}  // namespace
