// The companion launch and the launcher page with real processes: the stand-in
// companion in a temporary install folder, the running test through System32's
// tasklist (our stand-in in the test prefix), the real cloud bridges behind the
// document-store release, and a copy of the stand-in in place of rundll32 that records
// the arguments it is given. The launcher's end is seen as VirtualLoop::ProcessExit.
#include <gtest/gtest.h>

#include "launcher_state.h"
#include "qv/process.h"
#include "qv/test/cloud_bridges.h"
#include "qv/test/companion.h"
#include "qv/test/files.h"
#include "qv/test/run_task.h"
#include "qv/test/temp_folder.h"
#include "qv/test/user_folders.h"
#include "system_programs.h"

namespace {

using quorvi::LauncherScreenState;
using qv::test::runTask;

class LaunchTest : public ::testing::Test {
 protected:
  // The loop is shared across tests, so its debug lines are cleared here; checks that expect no
  // debug lines then see only this test's output.
  void SetUp() override { loop.debugLines.clear(); }
  void TearDown() override {
    quorvi::setSystemProgramForTesting("tasklist", std::nullopt);
    quorvi::setSystemProgramForTesting("rundll32", std::nullopt);
    // Ends any companion a test left running, such as the one the first test leaves alive;
    // otherwise the next test's running check would find it and report it as already running.
    qv::test::endProcessesBelow(tmp.path());
    qv::test::endProcessesBelow(folders.profile());
  }

  // The install folder the tests put the companion in, either directly or under bin.
  std::string installDir() const { return folders.local() + "\\Plimsy"; }

  // A default cloud app with its document-store instance, as a version check leaves it.
  void createCloudApp() {
    runTask(loop, qv::cloud::initializeDefaultApp(
                      {"AIzaTest-0123456789abcdefghijklmnopqrstu", "1:1:windows:1", "1", "launch-test",
                       "launch-test.firebaseapp.com", "launch-test.appspot.com", "G-1"}));
    qv::cloud::setDocumentStoreSettings(false);
  }

  // Runs the launch; the exit code when it ended the launcher, else nullopt. The wait
  // for the companion runs on virtual time; before it ends, the started companion gets
  // the real time it needs to start (or to end at once), as 1.5 s would give it.
  std::optional<int> launch(LauncherScreenState& s, const std::string& startedFolder = "") {
    // The task is created before any time runs. When startedFolder is given, the companion must
    // start within the first 1000 ms of virtual time, or the real-time wait for its cwd file never
    // ends. The remaining wait then runs in runTask. In the first test, that gives the 1000 + 500
    // = 1500 ms checked there.
    auto t = s._launchPetApp();
    if (!startedFolder.empty()) {
      loop.runFor(1000);
      qv::test::waitFor([&] { return qv::test::exists(startedFolder + "\\plimsy-cwd.txt"); });
      // The marker makes the companion end at once. Waiting here until no process is left under
      // the folder ensures the running test after the launch's wait finds nothing.
      if (qv::test::exists(startedFolder + "\\exit-at-once"))
        qv::test::waitFor([&] { return qv::test::processesBelow(startedFolder).empty(); });
    }
    try {
      runTask(loop, std::move(t));
    } catch (const qv::VirtualLoop::ProcessExit& e) {
      return e.code;
    }
    // A launch that returns normally left the launcher running, usually with an error status.
    return std::nullopt;
  }

  bool debugLineStartsWith(const std::string& prefix) const {
    for (const auto& l : loop.debugLines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  qv::test::CompanionLock lock;
  qv::VirtualLoop& loop = qv::test::testLoop();
  qv::test::CloudBridges bridges{loop};
  qv::test::TempFolder tmp;
  qv::test::UserFolders folders;
  LauncherScreenState state;
};

TEST_F(LaunchTest, StartsTheCompanionInItsOwnFolderAndEndsTheLauncherOnceItRuns) {
  createCloudApp();
  qv::test::installCompanion(installDir() + "\\bin\\plimsy.exe");
  const int64_t start = loop.nowMs();
  EXPECT_EQ(launch(state, installDir() + "\\bin"), 0);
  // The full 1.5 s wait runs after the start before the launcher ends.
  EXPECT_EQ(loop.nowMs() - start, 1500);
  EXPECT_EQ(qv::test::readText(installDir() + "\\bin\\plimsy-cwd.txt"), installDir() + "\\bin");
  // The launcher ends without stopping the companion; TearDown ends it instead.
  EXPECT_EQ(qv::test::processesBelow(installDir()).size(), 1u);  // it keeps running
  EXPECT_TRUE(bridges.called("qv/document_store terminate"));  // released before the start
  EXPECT_EQ(state._statusText, "서버 연결 확인 중...");          // unchanged
}

TEST_F(LaunchTest, AlreadyRunningEndsTheLauncherAfter600MsWithoutASecondCompanion) {
  createCloudApp();
  qv::test::installCompanion(installDir() + "\\plimsy.exe");
  // The companion runs from a folder outside installDir, so the empty process list checked below
  // shows that no second copy was started there.
  qv::test::installCompanion(tmp / "started-elsewhere\\plimsy.exe");
  qv::test::RunningCompanion running(tmp / "started-elsewhere\\plimsy.exe");
  ASSERT_TRUE(running.started());

  const int64_t start = loop.nowMs();
  EXPECT_EQ(launch(state), 0);
  // Finding a running companion ends the launcher after 600 ms, without the 1.5 s wait and without
  // releasing the store.
  EXPECT_EQ(loop.nowMs() - start, 600);
  EXPECT_EQ(state._statusText, "차루네가 이미 켜져 있어요! ✨");
  EXPECT_TRUE(qv::test::processesBelow(installDir()).empty());
  EXPECT_FALSE(bridges.called("qv/document_store terminate"));
}

TEST_F(LaunchTest, ARemovedExecutableIsReportedAndTheStoreStaysReleased) {
  createCloudApp();
  EXPECT_EQ(launch(state), std::nullopt);
  EXPECT_EQ(state._statusText, "plimsy.exe 을(를) 찾을 수 없어요");
  // The store is released even though nothing could be started.
  EXPECT_TRUE(bridges.called("qv/document_store terminate"));
  EXPECT_TRUE(loop.debugLines.empty());
}

TEST_F(LaunchTest, WithoutACloudAppTheReleaseIsSkippedSilently) {
  qv::test::installCompanion(installDir() + "\\plimsy.exe");
  EXPECT_EQ(launch(state, installDir()), 0);
  // With no cloud app, no bridge is called at all, and nothing goes to the debug console.
  EXPECT_TRUE(bridges.calls().empty());
  EXPECT_TRUE(loop.debugLines.empty());
}

TEST_F(LaunchTest, ACompanionThatEndsAtOnceIsReportedAndAFurtherPressLaunchesAgain) {
  qv::test::installCompanion(installDir() + "\\plimsy.exe");
  qv::test::writeText(installDir() + "\\exit-at-once", "");
  EXPECT_EQ(launch(state, installDir()), std::nullopt);
  EXPECT_EQ(state._statusText, "차루네가 켜지자마자 꺼졌어요 😢");

  // The cwd file is removed and the status cleared so the second launch's results cannot be left
  // over from the first.
  std::filesystem::remove(qv::test::fsPath(installDir() + "\\plimsy-cwd.txt"));
  state._statusText.clear();
  EXPECT_EQ(launch(state, installDir()), std::nullopt);
  EXPECT_EQ(state._statusText, "차루네가 켜지자마자 꺼졌어요 😢");
  EXPECT_TRUE(qv::test::exists(installDir() + "\\plimsy-cwd.txt"));  // started again
}

TEST_F(LaunchTest, AStartThatFailsIsReportedWithItsError) {
  qv::test::writeText(installDir() + "\\plimsy.exe", "not a program");
  EXPECT_EQ(launch(state), std::nullopt);
  EXPECT_EQ(state._statusText, "실행에 실패했어요 (다시 시도해주세요)");
  // A start failure writes the error, including the executable's path, to the debug console.
  EXPECT_TRUE(debugLineStartsWith("펫 실행 실패: cannot start " + installDir() + "\\plimsy.exe"));
}

TEST_F(LaunchTest, ARunningTestThatCannotRunCountsAsNotRunning) {
  qv::test::installCompanion(installDir() + "\\plimsy.exe");
  // Points tasklist at a missing program, so every running test fails. The process count below
  // shows the companion does run even though it is reported as ended.
  quorvi::setSystemProgramForTesting("tasklist", tmp / "no-such-tasklist.exe");
  // The running test before the start sees nothing, so the launch starts it; the one
  // after the wait sees nothing either, though it runs.
  EXPECT_EQ(launch(state, installDir()), std::nullopt);
  EXPECT_EQ(state._statusText, "차루네가 켜지자마자 꺼졌어요 😢");
  EXPECT_EQ(qv::test::processesBelow(installDir()).size(), 1u);
}

TEST_F(LaunchTest, APressWhileALaunchWaitsIsIgnored) {
  qv::test::installCompanion(installDir() + "\\plimsy.exe");
  auto first = state._launchPetApp();
  auto second = state._launchPetApp();
  // The second press finds a launch already waiting and finishes at once, having started nothing.
  EXPECT_TRUE(second.done());  // returned at once, having done nothing
  loop.runFor(1000);
  qv::test::waitFor([&] { return qv::test::exists(installDir() + "\\plimsy-cwd.txt"); });
  EXPECT_THROW(runTask(loop, std::move(first)), qv::VirtualLoop::ProcessExit);
  // Only the first press started a companion.
  EXPECT_EQ(qv::test::processesBelow(installDir()).size(), 1u);
}

class LauncherPageTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    // A copy of the companion placed at rundll32.exe records the arguments of each run in
    // plimsy-args.txt in its own folder.
    qv::test::installCompanion(handler);
    quorvi::setSystemProgramForTesting("rundll32", handler);
  }
  // Each run of the URL handler: its arguments.
  std::vector<std::vector<std::string>> handed() const {
    // The parse splits the file into lines and starts a new run at each "--" line. For example,
    // "a\nb\n--\nc\n--\n" gives [[a,b],[c],[]], and the pop below drops the trailing empty run. An
    // empty file gives [[]], which becomes [].
    std::vector<std::vector<std::string>> runs(1);
    std::string all = qv::test::readText(tmp / "handler\\plimsy-args.txt").value_or("");
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = all.substr(start, nl - start);
      if (line == "--") runs.emplace_back();
      else runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
  }
  void open() { runTask(loop, state._openLauncherDownload()); }

  std::string handler = tmp / "handler\\rundll32.exe";
};

TEST_F(LauncherPageTest, HandsTheAddressToTheUrlHandlerAsOneArgumentEachTime) {
  state._launcherPageUrl = "https://example.com/launcher?from=quorvi&v=1.0.0 ";
  state._launcherPageUrl.pop_back();
  state._statusText = "새 런처가 나왔어요. 새로 받아주세요";
  open();
  open();
  using Args = std::vector<std::string>;
  // Each open is one run, and the address containing ? and & arrives as a single argument after
  // the handler name.
  EXPECT_EQ(handed(), (std::vector<Args>{{"url.dll,FileProtocolHandler", "https://example.com/launcher?from=quorvi&v=1.0.0"},
                                         {"url.dll,FileProtocolHandler", "https://example.com/launcher?from=quorvi&v=1.0.0"}}));
  // Opening the page leaves the status as it was.
  EXPECT_EQ(state._statusText, "새 런처가 나왔어요. 새로 받아주세요");
  EXPECT_TRUE(loop.debugLines.empty());
}

TEST_F(LauncherPageTest, AnEmptyAddressIsReportedAndNothingRuns) {
  state._launcherPageUrl = "";
  open();
  // An empty address is reported in the status and never reaches the handler.
  EXPECT_EQ(state._statusText, "새 런처 주소를 찾을 수 없어요");
  EXPECT_TRUE(handed().empty());
}

TEST_F(LauncherPageTest, AddressesThatAreNotWebPagesAreNeverHandedOver) {
  for (const char* address : {"   ", "C:\\Windows\\System32\\calc.exe", "file:///C:/Windows/System32/calc.exe",
                              "https://", "https:///path", "javascript:alert(1)", "https://example.com/a b",
                              "\\\\server\\share\\x.exe"}) {
    // Names the address in any failure message from this iteration.
    SCOPED_TRACE(address);
    state._launcherPageUrl = address;
    state._statusText = "새 런처가 나왔어요. 새로 받아주세요";
    // Cleared for each address, so the prefix check below sees only this address's failure line.
    loop.debugLines.clear();
    open();
    EXPECT_EQ(state._statusText, "새 런처가 나왔어요. 새로 받아주세요");
    EXPECT_TRUE(debugLineStartsWith("런처 다운로드 페이지 열기 실패: "));
  }
  // None of these addresses ran the handler.
  EXPECT_TRUE(handed().empty());
}

TEST_F(LauncherPageTest, AUrlHandlerThatCannotStartGoesToTheDebugConsoleOnly) {
  // The handler's path does not exist, so starting it fails. That failure goes only to the debug
  // console and leaves the status unchanged.
  quorvi::setSystemProgramForTesting("rundll32", tmp / "no-such-rundll32.exe");
  state._launcherPageUrl = "https://example.com/launcher";
  state._statusText = "새 런처가 나왔어요. 새로 받아주세요";
  open();
  EXPECT_EQ(state._statusText, "새 런처가 나왔어요. 새로 받아주세요");
  EXPECT_TRUE(debugLineStartsWith("런처 다운로드 페이지 열기 실패: cannot start "));
}

TEST(SystemPrograms, AreTheSystemFolderCopies) {
  // With no override in place, each name resolves to the same path the process library gives for
  // that system program.
  for (const char* name : {"tasklist", "taskkill", "rundll32"})
    EXPECT_EQ(quorvi::systemProgramPath(name), qv::process::systemProgram(name));
}

}  // namespace
