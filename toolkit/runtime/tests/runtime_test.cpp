// Task<T>, timers and worker completion on the virtual-time loop.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "qv/task.h"
#include "qv/task_window.h"
#include "qv/test_loop.h"
#include "qv/worker.h"

using namespace qv;

namespace {

// Logs "A" plus the value before its first suspension and "B" plus the value once waitMs of
// virtual time has passed, so the log order shows where each task paused and resumed.
Task<int> stepThenValue(std::vector<std::string>& log, int64_t waitMs, int value) {
  log.push_back("A" + std::to_string(value));
  co_await delay(waitMs);
  log.push_back("B" + std::to_string(value));
  co_return value;
}

TEST(Task, RunsEagerlyToFirstWaitBeforeCallerContinues) {
  VirtualLoop vl;
  std::vector<std::string> log;
  auto t = stepThenValue(log, 10, 1);
  log.push_back("caller");
  // The task runs eagerly up to its first co_await, so "A1" is logged before the caller goes on.
  EXPECT_EQ(log, (std::vector<std::string>{"A1", "caller"}));
  EXPECT_FALSE(t.done());
  vl.runUntil([&] { return t.done(); });
  EXPECT_EQ(log, (std::vector<std::string>{"A1", "caller", "B1"}));
  EXPECT_EQ(t.result(), 1);
  // fireNextTimer moves the clock to the due time of the timer it fires, which is 0 + 10 here.
  EXPECT_EQ(vl.nowMs(), 10);
}

TEST(Task, OverlappingWaitsCompleteInTimeOrder) {
  VirtualLoop vl;
  std::vector<std::string> log;
  auto slow = stepThenValue(log, 300, 1);
  auto fast = stepThenValue(log, 100, 2);
  auto mid = stepThenValue(log, 200, 3);
  // All three timers start at virtual 0 and are due at 300, 100 and 200. The time-keyed multimap
  // fires them as 100, 200, 300, giving B2, B3, B1.
  vl.runUntil([&] { return slow.done() && fast.done() && mid.done(); });
  EXPECT_EQ(log, (std::vector<std::string>{"A1", "A2", "A3", "B2", "B3", "B1"}));
}

Task<void> failing() {
  co_await delay(5);
  throw std::runtime_error("boom");
}

Task<std::string> catcher() {
  try {
    // The exception thrown after failing()'s 5 ms delay is rethrown here, at the co_await, in the
    // awaiting task.
    co_await failing();
  } catch (const std::exception& e) {
    co_return std::string("caught ") + e.what();
  }
  co_return "no error";
}

TEST(Task, ErrorsPropagateToTheAwaiter) {
  VirtualLoop vl;
  auto t = catcher();
  vl.runUntil([&] { return t.done(); });
  EXPECT_EQ(t.result(), "caught boom");
}

TEST(Task, SpawnedWorkRunsToItsEndWithoutAnOwner) {
  VirtualLoop vl;
  std::vector<std::string> log;
  spawn([](std::vector<std::string>& log) -> Task<void> {
    co_await stepThenValue(log, 50, 7);
    log.push_back("end");
  }(log));
  // The spawned task has no owner; the 50 ms timer inside it still fires within the 100 ms run.
  vl.runFor(100);
  EXPECT_EQ(log, (std::vector<std::string>{"A7", "B7", "end"}));
}

TEST(PeriodicTimer, TicksEveryPeriodAndNeverAfterCancel) {
  VirtualLoop vl;
  std::vector<int64_t> ticks;
  PeriodicTimer timer(2000, [&] { ticks.push_back(vl.nowMs()); });
  // Ticks fall at start + n × 2000. The next one, at 8000, is armed but lies past the 6500 limit.
  // Cancelling then removes that pending timer.
  vl.runFor(6500);
  EXPECT_EQ(ticks, (std::vector<int64_t>{2000, 4000, 6000}));
  timer.cancel();
  vl.runFor(10000);
  EXPECT_EQ(ticks.size(), 3u);
}

TEST(PeriodicTimer, AStalledLoopGetsOneLateTickNotABurst) {
  VirtualLoop vl;
  std::vector<int64_t> ticks;
  PeriodicTimer timer(2000, [&] { ticks.push_back(vl.nowMs()); });
  vl.runFor(4000);
  vl.jumpClock(9000);  // the loop could not run from 4000 to 13000: four periods missed
  // The timer due at 6000 fires at 13000, since now_ stays at max(13000, 6000). armNext then skips
  // ahead: count = 13000 / 2000 + 1 = 7, so the next tick is due at 14000, then 16000. The one
  // after, at 18000, lies past the 16500 limit.
  vl.runFor(3500);
  // One tick when the loop runs again, then the schedule goes on at start + n * period.
  EXPECT_EQ(ticks, (std::vector<int64_t>{2000, 4000, 13000, 14000, 16000}));
}

TEST(PeriodicTimer, CancelInsideATickStopsTheNextOne) {
  VirtualLoop vl;
  int count = 0;
  std::unique_ptr<PeriodicTimer> timer;
  timer = std::make_unique<PeriodicTimer>(100, [&] {
    // The second tick, at 200, cancels the timer. armNext has already armed 300, so cancel()
    // removes that pending timer.
    if (++count == 2) timer->cancel();
  });
  vl.runFor(1000);
  EXPECT_EQ(count, 2);
}

TEST(PeriodicTimer, ReplacingATimerLeavesOnlyTheNewOneTicking) {
  VirtualLoop vl;
  std::vector<std::string> log;
  auto a = std::make_unique<PeriodicTimer>(2000, [&] { log.push_back("a"); });
  vl.runFor(1000);
  a->cancel();
  auto b = std::make_unique<PeriodicTimer>(2000, [&] { log.push_back("b"); });
  // a is cancelled at 1000, before its first tick at 2000. b starts at 1000 and ticks at 3000 and
  // 5000 before the 5500 limit.
  vl.runFor(4500);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "b"}));
}

TEST(Worker, ResultResumesOnTheLoopThread) {
  VirtualLoop vl;
  // The loop thread is the one calling runUntil, since runReady runs posted tasks on its caller.
  const DWORD uiThread = GetCurrentThreadId();
  DWORD workerThread = 0, resumedOn = 0;
  // The closure must outlive the coroutine that refers to its captures.
  auto body = [&]() -> Task<int> {
    int v = co_await runBlocking([&] {
      workerThread = GetCurrentThreadId();
      Sleep(20);
      return 42;
    });
    resumedOn = GetCurrentThreadId();
    co_return v;
  };
  auto t = body();
  vl.runUntil([&] { return t.done(); });
  EXPECT_EQ(t.result(), 42);
  EXPECT_NE(workerThread, uiThread);
  EXPECT_EQ(resumedOn, uiThread);
}

TEST(Worker, ExceptionIsRethrownOnTheLoopThread) {
  VirtualLoop vl;
  auto body = []() -> Task<std::string> {
    try {
      co_await runBlocking([]() -> void { throw std::runtime_error("disk gone"); });
    } catch (const std::exception& e) {
      co_return e.what();
    }
    co_return "";
  };
  auto t = body();
  vl.runUntil([&] { return t.done(); });
  EXPECT_EQ(t.result(), "disk gone");
}

TEST(Worker, StalledWorkLetsVirtualTimersFire) {
  VirtualLoop vl;
  // With realIdleMs at 50, a wait on outstanding work gives up after 50 ms of real time with
  // nothing posted. runUntil then moves virtual time to the 30000 ms timer, whose task signals the
  // event the worker is blocked on.
  vl.realIdleMs = 50;
  bool timedOut = false;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto work = runBlocking([release] { WaitForSingleObject(release, 10000); return 1; });
  auto limitBody = [&]() -> Task<void> {
    co_await delay(30000);
    timedOut = true;
    SetEvent(release);
  };
  auto limit = limitBody();
  vl.runUntil([&] { return work.done() && limit.done(); });
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(vl.nowMs(), 30000);
  CloseHandle(release);
}

// Logs its name when it fails, then throws with that name as the message, so the test can tell
// which failure was reported.
Task<void> failAfter(std::vector<std::string>& log, int64_t waitMs, std::string name) {
  co_await delay(waitMs);
  log.push_back(name);
  throw std::runtime_error(name);
}

// At most `limit` tasks in flight; the first failure in the order added wins, and it is
// reported only once every task has settled.
TEST(TaskWindow, BoundsTasksInFlightAndReportsTheFirstFailureInOrderAfterAllSettle) {
  VirtualLoop vl;
  std::vector<std::string> log;
  auto run = [&]() -> Task<void> {
    TaskWindow window(2);
    auto first = failAfter(log, 300, "first");
    auto adding1 = window.add(std::move(first));
    co_await adding1;
    auto second = failAfter(log, 100, "second");
    auto adding2 = window.add(std::move(second));
    co_await adding2;
    auto third = stepThenValue(log, 500, 3);
    auto adding3 = window.add([](Task<int> t) -> Task<void> { co_await t; }(std::move(third)));
    co_await adding3;
    // adding3 returns only when the window has room, which is at 300, when the oldest task
    // settles.
    log.push_back("third in at " + std::to_string(vl.nowMs()));
    log.push_back(window.failed() ? "failed" : "not failed");
    auto finishing = window.finish();
    co_await finishing;
  };
  auto t = run();
  vl.runUntil([&] { return t.done(); });
  try {
    t.result();
    ADD_FAILURE() << "no failure reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  // The window stayed full until its oldest task settled at 300, though the second one
  // had failed at 100; the failure waited for the last task to end at 500.
  EXPECT_EQ(log, (std::vector<std::string>{"A3", "second", "first", "third in at 300", "failed", "B3"}));
  // The third task's 500 ms delay began at virtual 0, when it was created and ran eagerly, not
  // when the window admitted it at 300. It therefore ends at 500.
  EXPECT_EQ(vl.nowMs(), 500);
}

}  // namespace
