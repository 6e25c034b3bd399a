// The screen state's life cycle and the running poll on virtual time, with the real
// running test (our tasklist stand-in in the test prefix, which logs each run to
// QV_TASKLIST_LOG and can be slowed down with QV_TASKLIST_DELAY_MS) and real companion
// processes; then the start-up against a recording window-manager channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "companion.h"
#include "launcher_app.h"
#include "startup.h"
#include "qv/channel.h"
#include "qv/test/companion.h"
#include "qv/test/files.h"
#include "qv/test/run_task.h"
#include "qv/test/scoped_env.h"
#include "qv/test/temp_folder.h"
#include "qv/test/user_folders.h"
#include "qv/ui/app_shell.h"
#include "qv/ui/screen_host.h"
#include "qv/worker.h"
#include "qv/window_manager_client.h"

namespace {

using nlohmann::json;
using quorvi::LauncherScreenState;

// The running tests that tasklist logged: "start <pid>", "snap <pid>", "end <pid>".
struct TasklistLog {
  std::vector<std::pair<std::string, std::string>> lines;
  int count(const std::string& what) const {
    int n = 0;
    for (const auto& l : lines) n += l.first == what;
    return n;
  }
};

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cloud answers at once that it cannot be reached: the check ends offline.
    setCloud([](std::string, std::function<void(std::string)> reply) {
      reply(qv::encodeError("unavailable", "no cloud in this test"));
    });
  }
  void TearDown() override {
    if (host) {
      host->unmount();
      loop.runUntilIdle();  // let waiting running tests end before the state goes
    }
    host.reset();
  }

  void setCloud(qv::VirtualLoop::ChannelHandler handler) {
    loop.setChannelHandler("qv/cloud_core", handler);
    loop.setChannelHandler("qv/document_store", handler);
  }

  // Mounts the launcher's screen. Frames are drawn only by settle(), so a rebuild
  // request stays visible as frameRequested() until then.
  void mount(std::function<std::unique_ptr<LauncherScreenState>()> create = [] {
    return std::unique_ptr<LauncherScreenState>(quorvi::LauncherScreen{}.createState());
  }) {
    host = std::make_unique<qv::ui::ScreenHost>([create] { return std::unique_ptr<qv::ui::StateBase>(create()); });
    host->mount();
    mountedAt = loop.nowMs();
  }
  LauncherScreenState& state() { return *static_cast<LauncherScreenState*>(host->state()); }
  void settle() { host->drawFrame(loop.nowMs()); }
  // Runs until the version check has ended (well before the first tick).
  void finishCheck() {
    ASSERT_TRUE(loop.runUntil([&] { return !state()._checkingVersion; }, 1000));
    settle();
  }
  // Runs virtual time up to `ms` after mounting; running tests under way are waited for.
  void runTo(int64_t ms) { loop.runFor(mountedAt + ms - loop.nowMs()); }

  TasklistLog log() const {
    TasklistLog out;
    std::istringstream in(qv::test::readText(logFile).value_or(""));
    std::string what, pid;
    while (in >> what >> pid) out.lines.emplace_back(what, pid);
    return out;
  }

  qv::test::CompanionLock lock;
  qv::VirtualLoop& loop = qv::test::testLoop();
  qv::test::TempFolder tmp;
  std::string logFile = tmp / "tasklist.log";
  qv::test::UserFolders folders;
  qv::test::ScopedEnv tasklistLog{"QV_TASKLIST_LOG", logFile};
  qv::test::ScopedEnv tasklistDelay{"QV_TASKLIST_DELAY_MS", std::nullopt};
  std::unique_ptr<qv::ui::ScreenHost> host;
  int64_t mountedAt = 0;
};

TEST_F(LifecycleTest, InitialisationStartsTheCheckThenTheFirstTickComesAfter2Seconds) {
  std::vector<std::string> cloudCalls;
  setCloud([&](std::string message, std::function<void(std::string)>) {  // never answers
    std::string method;
    json args;
    qv::decodeRequest(message, method, args);
    cloudCalls.push_back(method);
  });
  mount();
  // The check ran to its first wait inside initialisation (its message is delivered on
  // the loop's next turn); the poll timer is running.
  loop.runFor(0);
  EXPECT_EQ(cloudCalls, std::vector<std::string>{"initializeCore"});
  ASSERT_TRUE(state()._runningPoll && state()._runningPoll->active());
  EXPECT_TRUE(state()._checkingVersion);
  EXPECT_EQ(state()._statusText, "서버 연결 확인 중...");

  runTo(1999);
  EXPECT_EQ(log().count("start"), 0);
  runTo(2000);
  EXPECT_EQ(log().count("end"), 1);
  EXPECT_FALSE(state()._companionRunning);
}

TEST_F(LifecycleTest, TheCheckRebuildsAtItsEndOnlyWhileTheScreenIsShown) {
  std::vector<std::function<void(std::string)>> pending;
  setCloud([&](std::string, std::function<void(std::string)> reply) { pending.push_back(reply); });

  mount();
  settle();
  loop.runFor(0);
  ASSERT_EQ(pending.size(), 1u);
  pending[0](qv::encodeError("unavailable", "offline"));
  ASSERT_TRUE(loop.runUntil([&] { return !state()._checkingVersion; }, 1000));
  EXPECT_TRUE(host->frameRequested());
  EXPECT_EQ(state()._statusText, "오프라인 모드 (네트워크 확인 필요)");

  // Taken down before the check ends: the running test still runs, nothing rebuilds.
  host->unmount();
  host.reset();
  pending.clear();
  mount();
  loop.runFor(0);
  ASSERT_EQ(pending.size(), 1u);
  host->unmount();
  const int before = log().count("end");
  pending[0](qv::encodeError("unavailable", "offline"));
  loop.runUntilIdle();
  EXPECT_EQ(log().count("end"), before + 1);
  EXPECT_TRUE(state()._checkingVersion);
}

TEST_F(LifecycleTest, APollTickRebuildsOnlyWhenTheRunningStateChanged) {
  mount();
  finishCheck();
  const int builds = host->buildCount();

  runTo(2000);  // nothing runs: no change
  EXPECT_EQ(log().count("end"), 2);  // the check's closing test and this tick
  EXPECT_FALSE(host->frameRequested());

  qv::test::installCompanion(tmp / "elsewhere\\plimsy.exe");
  {
    qv::test::RunningCompanion companion(tmp / "elsewhere\\plimsy.exe");
    ASSERT_TRUE(companion.started());
    runTo(4000);
    EXPECT_TRUE(state()._companionRunning);
    EXPECT_TRUE(host->frameRequested());
    settle();
    runTo(6000);  // still running: no change
    EXPECT_FALSE(host->frameRequested());
  }
  runTo(8000);
  EXPECT_FALSE(state()._companionRunning);
  settle();
  EXPECT_EQ(host->buildCount(), builds + 2);
}

TEST_F(LifecycleTest, NoRunningTestWhileAnUpdateRuns) {
  mount();
  finishCheck();
  const int before = log().count("start");
  state()._updateInProgress = true;
  runTo(6000);  // three ticks
  EXPECT_EQ(log().count("start"), before);
  state()._updateInProgress = false;
  runTo(8000);
  EXPECT_EQ(log().count("start"), before + 1);
}

TEST_F(LifecycleTest, RestartingThePollLeavesOnlyTheNewTimer) {
  mount();
  finishCheck();
  const int before = log().count("start");
  runTo(1000);
  state()._startRunningPoll();
  runTo(2500);  // the old timer's tick at 2000 does not come
  EXPECT_EQ(log().count("start"), before);
  runTo(3000);
  EXPECT_EQ(log().count("start"), before + 1);
  runTo(7000);
  EXPECT_EQ(log().count("start"), before + 3);
}

TEST_F(LifecycleTest, NothingRunsAfterDisposalAndAWaitingTickChangesNothing) {
  mount();
  finishCheck();
  ASSERT_FALSE(state()._companionRunning);
  qv::test::installCompanion(tmp / "elsewhere\\plimsy.exe");
  qv::test::RunningCompanion companion(tmp / "elsewhere\\plimsy.exe");
  ASSERT_TRUE(companion.started());

  // The next tick's test sees the companion but answers only after the screen is gone.
  qv::test::ScopedEnv slow("QV_TASKLIST_DELAY_MS", "1000");
  const int snaps = log().count("snap");
  ASSERT_TRUE(loop.runUntil([&] { return log().count("snap") > snaps; }, 10'000));
  host->unmount();
  loop.runUntilIdle();
  EXPECT_FALSE(state()._companionRunning);
  EXPECT_FALSE(host->frameRequested());
  EXPECT_FALSE(state()._runningPoll->active());

  const int starts = log().count("start");
  loop.runFor(10'000);
  EXPECT_EQ(log().count("start"), starts);  // no tick after disposal
}

// The real services, counting the running tests that have started and completed.
class CountingServices final : public quorvi::LauncherServices {
 public:
  int runningTestsStarted = 0;
  int runningTestsCompleted = 0;
  int runningTestsUnderWay() const { return runningTestsStarted - runningTestsCompleted; }
  qv::Task<std::optional<std::string>> findCompanion() override { return real().findCompanion(); }
  qv::Task<bool> isCompanionRunning() override {
    ++runningTestsStarted;
    auto testing = real().isCompanionRunning();
    const bool running = co_await testing;
    ++runningTestsCompleted;
    co_return running;
  }
  qv::Task<void> stopCompanion() override { return real().stopCompanion(); }
  qv::Task<void> startCompanion(std::string exe) override { return real().startCompanion(exe); }
  qv::Task<void> installPackage(std::string archive, std::string version) override {
    return real().installPackage(archive, version);
  }
  qv::Task<void> recoverInstall() override { return real().recoverInstall(); }
  qv::Task<void> connectConfigStore() override { return real().connectConfigStore(); }
  qv::Task<qv::cloud::DocumentSnapshot> readConfigDocument() override { return real().readConfigDocument(); }
  qv::Task<void> releaseConfigStore() override { return real().releaseConfigStore(); }
  qv::Task<std::optional<std::string>> storedVersion() override { return real().storedVersion(); }
  qv::Task<void> storeVersion(std::string version) override { return real().storeVersion(version); }
  qv::Task<std::string> launcherVersion() override { return real().launcherVersion(); }
  qv::Task<void> openPage(std::string address) override { return real().openPage(address); }

 private:
  static quorvi::LauncherServices& real() { return quorvi::realLauncherServices(); }
};

// The order of completions is made, not left to the machine's speed: the first tick's
// test is held until the test lets it go, so the tests of later ticks surely run inside
// it and surely complete before it.
TEST_F(LifecycleTest, SlowRunningTestsOverlapAndTheLastToCompleteDecides) {
  CountingServices services;
  mount([&] { return std::make_unique<LauncherScreenState>(services); });
  finishCheck();
  qv::test::installCompanion(tmp / "elsewhere\\plimsy.exe");
  auto companion = std::make_unique<qv::test::RunningCompanion>(tmp / "elsewhere\\plimsy.exe");
  ASSERT_TRUE(companion->started());

  // The first tick's test sees the companion and then holds its answer. Virtual time
  // stands still while it is under way, so no other tick starts before its snapshot.
  const std::string release = tmp / "release";
  struct LetGo {  // a failed assertion must not leave tasklist held for the tear-down
    std::string file;
    ~LetGo() { qv::test::writeText(file, ""); }
  } letGo{release};
  std::optional<qv::test::ScopedEnv> held;
  held.emplace("QV_TASKLIST_HOLD", release);
  const int snaps = log().count("snap");
  ASSERT_TRUE(loop.runUntil([&] { return log().count("snap") > snaps; }, 10'000));
  held.reset();
  companion.reset();

  // Now ticks go on while the held test is under way (virtual time moves after 200 ms
  // without news), and their tests answer "not running": no change.
  struct IdleAllowance {
    qv::VirtualLoop& l;
    ~IdleAllowance() { l.realIdleMs = -1; }  // the loop is shared by the tests that follow
  } allowance{loop};
  loop.realIdleMs = 200;
  const int completed = services.runningTestsCompleted;
  ASSERT_TRUE(loop.runUntil([&] { return services.runningTestsCompleted >= completed + 2; }, 60'000));
  EXPECT_FALSE(state()._companionRunning);
  EXPECT_FALSE(host->frameRequested());
  // No more ticks: virtual time stands still again while the held test is under way.
  // The tests already started complete, and then the held one is let go.
  loop.realIdleMs = -1;
  ASSERT_TRUE(loop.runUntil([&] { return services.runningTestsUnderWay() == 1; }, 0));
  EXPECT_FALSE(state()._companionRunning);
  qv::test::writeText(release, "");
  loop.runUntilIdle();
  EXPECT_EQ(services.runningTestsUnderWay(), 0);
  EXPECT_TRUE(state()._companionRunning);  // the last to complete saw the companion
  host->unmount();
}

// A tasklist that never ends (a stuck system service) is met every 2 s by another one:
// with more of them running than the pool has workers, the launcher's file operations
// and its other programs still run.
TEST_F(LifecycleTest, HungRunningTestsPileUpWithoutStoppingOtherOperations) {
  mount();
  finishCheck();
  const std::string release = tmp / "release";
  struct LetGo {
    std::string file;
    ~LetGo() { qv::test::writeText(file, ""); }
  } letGo{release};
  std::optional<qv::test::ScopedEnv> hung;
  hung.emplace("QV_TASKLIST_HOLD", release);
  struct IdleAllowance {
    qv::VirtualLoop& l;
    ~IdleAllowance() { l.realIdleMs = -1; }
  } allowance{loop};
  // Virtual time moves on while the hung tests are under way: ticks go on, and so
  // does the 800 ms wait of the forced stop.
  loop.realIdleMs = 200;
  const int snaps = log().count("snap");
  const int piled = static_cast<int>(qv::WorkerPool::maxThreads()) + 4;
  ASSERT_TRUE(loop.runUntil([&] { return log().count("snap") - snaps >= piled; }, 600'000));

  qv::test::installCompanion(quorvi::winInstallDir() + "\\sub\\plimsy.exe");
  const int ends = log().count("end");
  auto searching = state()._isPetInstalled();  // lists the install folder on a worker
  auto stopping = state()._killPetApp();       // runs taskkill, then waits 800 ms
  ASSERT_TRUE(loop.runUntil([&] { return searching.done() && stopping.done(); }, 10'000));
  EXPECT_TRUE(searching.result());
  stopping.result();
  EXPECT_EQ(log().count("end"), ends);  // every tasklist is still hung, later ticks' too

  hung.reset();
  qv::test::writeText(release, "");
  loop.runUntilIdle();
  host->unmount();
}

// A cursor that cannot be read (a locked workstation) does not stop the window from
// opening: it is centred in the primary display's work area.
TEST(Startup, CentresOnThePrimaryWorkAreaWhenTheCursorCannotBeRead) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  std::vector<json> bounds;
  loop.setChannelHandler("qv/window_manager", [&](std::string message, std::function<void(std::string)> reply) {
    std::string method;
    json a;
    qv::decodeRequest(message, method, a);
    if (method == "getBounds") return reply(qv::encodeSuccess({{"x", 5}, {"y", 5}, {"width", 300}, {"height", 195}}));
    if (method == "setBounds") bounds.push_back(a);
    reply(qv::encodeSuccess(nullptr));
  });
  auto display = [](double x, double y, bool primary) {
    return json{{"id", primary ? "1" : "2"}, {"position", {{"x", x}, {"y", y}}},
                {"size", {{"width", 1000}, {"height", 800}}}, {"visiblePosition", {{"x", x + 40}, {"y", y}}},
                {"visibleSize", {{"width", 960}, {"height", 760}}}, {"scaleFactor", 1.0}, {"primary", primary}};
  };
  const json secondary = display(-1000, 0, false), primary = display(0, 0, true);
  std::vector<std::string> screenCalls;
  loop.setChannelHandler("qv/screen_info", [&](std::string message, std::function<void(std::string)> reply) {
    std::string method;
    json a;
    qv::decodeRequest(message, method, a);
    screenCalls.push_back(method);
    if (method == "getCursorScreenPoint") return reply(qv::encodeError("no-cursor", "the cursor position is not available"));
    if (method == "getAllDisplays") return reply(qv::encodeSuccess({{"displays", json::array({secondary, primary})}}));
    reply(qv::encodeSuccess(primary));
  });

  qv::test::runTask(loop, qv::wm::centerOnCursorDisplay());
  EXPECT_EQ(screenCalls, (std::vector<std::string>{"getAllDisplays", "getCursorScreenPoint", "getPrimaryDisplay"}));
  ASSERT_EQ(bounds.size(), 1u);
  EXPECT_EQ(bounds[0]["x"], 40 + (960 - 300) / 2);
  EXPECT_EQ(bounds[0]["y"], (760 - 195) / 2.0);

  // Leave no handler behind that points into this test.
  auto none = [](std::string, std::function<void(std::string)> reply) { reply(qv::encodeError("unavailable", "")); };
  loop.setChannelHandler("qv/window_manager", none);
  loop.setChannelHandler("qv/screen_info", none);
}

// Start-up, against a window-manager and screen-information channel that record every
// call and answer as a plain window on one display would. The app root can be mounted
// only once per process, so the failing start-up comes first, in the same test.
TEST(Startup, ShapesTheWindowThenMountsWithoutWaitingForTheCallback) {
  qv::VirtualLoop& loop = qv::test::testLoop();
  loop.setChannelHandler("qv/cloud_core", [](std::string, std::function<void(std::string)> reply) {
    reply(qv::encodeError("unavailable", "no cloud in this test"));
  });
  std::vector<std::string> calls;
  std::vector<json> args;
  std::function<void(std::string)> heldFrameless;
  bool failEnsure = true;
  loop.setChannelHandler("qv/window_manager", [&](std::string message, std::function<void(std::string)> reply) {
    std::string method;
    json a;
    qv::decodeRequest(message, method, a);
    calls.push_back(method);
    args.push_back(a);
    if (method == "ensureInitialized" && failEnsure) return reply(qv::encodeError("unavailable", "no window"));
    if (method == "setAsFrameless") { heldFrameless = reply; return; }  // answered later
    if (method.rfind("is", 0) == 0) return reply(qv::encodeSuccess(false));
    if (method == "getBounds") return reply(qv::encodeSuccess({{"x", 0}, {"y", 0}, {"width", 300}, {"height", 195}}));
    reply(qv::encodeSuccess(nullptr));
  });
  const json display = {{"id", "1"}, {"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1280}, {"height", 800}}},
                        {"visiblePosition", {{"x", 0}, {"y", 0}}}, {"visibleSize", {{"width", 1280}, {"height", 760}}},
                        {"scaleFactor", 1.0}, {"primary", true}};
  loop.setChannelHandler("qv/screen_info", [&](std::string message, std::function<void(std::string)> reply) {
    std::string method;
    json a;
    qv::decodeRequest(message, method, a);
    if (method == "getCursorScreenPoint") return reply(qv::encodeSuccess({{"x", 100}, {"y", 100}}));
    if (method == "getAllDisplays") return reply(qv::encodeSuccess({{"displays", json::array({display})}}));
    reply(qv::encodeSuccess(display));
  });

  // A window manager that cannot initialise ends the start-up there, and with it the
  // process: nothing mounted, no window, no process left behind without one.
  loop.debugLines.clear();
  try {
    qv::test::runTask(loop, quorvi::startLauncher());
    ADD_FAILURE() << "the start-up went on without a window";
  } catch (const qv::VirtualLoop::ProcessExit& e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_EQ(calls, std::vector<std::string>{"ensureInitialized"});
  EXPECT_EQ(qv::ui::runningApp(), nullptr);
  ASSERT_EQ(loop.debugLines.size(), 1u);
  EXPECT_EQ(loop.debugLines[0].rfind("시작 실패: ", 0), 0u) << loop.debugLines[0];
  EXPECT_NE(loop.debugLines[0].find("no window"), std::string::npos) << loop.debugLines[0];

  failEnsure = false;
  calls.clear();
  args.clear();
  loop.debugLines.clear();
  qv::test::runTask(loop, quorvi::startLauncher());
  // The app root is mounted although the callback's first step is still unanswered.
  ASSERT_NE(qv::ui::runningApp(), nullptr);
  ASSERT_TRUE(heldFrameless);
  int setupLines = 0;
  for (const auto& l : loop.debugLines) setupLines += l.rfind("자동 시작 셋업 실패: ", 0) == 0;
  EXPECT_EQ(setupLines, 1);  // this test program has no version block

  heldFrameless(qv::encodeSuccess(nullptr));
  loop.runUntil([&] { return !calls.empty() && calls.back() == "focus"; }, 1000);
  const std::vector<std::string> expected = {
      "ensureInitialized", "waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen", "isMaximized",
      "isMinimized", "setBounds", "getBounds", "setBounds", "setAlwaysOnTop", "setBackgroundColor",
      "setSkipTaskbar", "setTitle", "setAsFrameless", "setHasShadow", "setBackgroundColor", "show", "focus"};
  EXPECT_EQ(calls, expected);
  auto argsOf = [&](size_t i) { return i < args.size() ? args[i] : json(); };
  EXPECT_EQ(argsOf(2)["titleBarStyle"], "hidden");
  EXPECT_EQ(argsOf(6)["width"], 300);
  EXPECT_EQ(argsOf(6)["height"], 195);
  EXPECT_EQ(argsOf(8)["x"], 490);  // centred in the visible area: (1280 - 300) / 2
  EXPECT_EQ(argsOf(8)["y"], 282.5);  // (760 - 195) / 2
  EXPECT_EQ(argsOf(9)["alwaysOnTop"], true);
  EXPECT_EQ(argsOf(10)["argb"], 0);
  EXPECT_EQ(argsOf(11)["skipTaskbar"], false);
  EXPECT_EQ(argsOf(12)["title"], "누비온 런처");
  EXPECT_EQ(argsOf(14)["hasShadow"], false);
  EXPECT_EQ(argsOf(15)["argb"], 0);

  // The mounted screen stays for the rest of the run: let its check end and take it
  // down, so nothing of it runs on in later tests.
  auto* launcher = static_cast<LauncherScreenState*>(qv::ui::runningApp()->state());
  loop.runUntil([&] { return !launcher->_checkingVersion; }, 1000);
  qv::ui::runningApp()->unmount();
  loop.runUntilIdle();
}

}  // namespace
