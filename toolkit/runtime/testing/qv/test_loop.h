// A virtual-time loop for tests. Timers fire in time order without real waiting; work on
// worker threads (counted through workStarted/workFinished) is waited for in real time,
// and virtual time stands still while such work is outstanding: a slow machine only
// makes a test slower, never makes a time limit expire early. A test against a server
// that stalls on purpose sets `realIdleMs`: once nothing has arrived for that long,
// virtual time moves on to the next timer, so a 30-second limit costs a fraction of a
// second. No wait is unbounded: a run that waits longer than `realLimitMs` of real time
// for outstanding work throws StallError, naming what it waited for.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <stdexcept>
#include <mutex>
#include <vector>

#include "qv/loop.h"

namespace qv {

class VirtualLoop final : public Loop {
 public:
  using ChannelHandler = std::function<void(std::string message, std::function<void(std::string)> reply)>;

  VirtualLoop();   // installs itself with setLoop()
  ~VirtualLoop() override;  // uninstalls itself

  void post(std::function<void()> fn) override;
  uint64_t startTimer(int64_t delayMs, std::function<void()> fn) override;
  void cancelTimer(uint64_t id) override;
  int64_t nowMs() override { return now_; }
  void sendMessage(const std::string& channel, std::string message,
                   std::function<void(std::optional<std::string>)> reply) override;
  void debugLine(const std::string& utf8) override;
  [[noreturn]] void exitProcess(int code) override;  // throws ProcessExit
  void workStarted() override;
  void workFinished() override;

  struct ProcessExit { int code; };
  class StallError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Channel handlers of this test (the handler replies through its callback, now or later).
  void setChannelHandler(const std::string& channel, ChannelHandler handler);

  // Runs until pred() holds or virtual time would pass `limitMs` from now. Returns pred().
  // Throws StallError when outstanding work keeps it waiting past realLimitMs.
  bool runUntil(const std::function<bool()>& pred, int64_t limitMs = 600'000);
  // Runs everything due within the next ms milliseconds of virtual time.
  void runFor(int64_t ms);
  // Runs until no task is ready and no work is outstanding (timers may remain).
  void runUntilIdle();
  // Moves the clock on by ms without running anything, as a loop that was blocked (or a
  // machine that slept) sees it: timers that fell due meanwhile fire late, at the next run.
  void jumpClock(int64_t ms) { now_ += ms; }

  std::vector<std::string> debugLines;
  int64_t realIdleMs = -1;      // < 0: virtual time never moves while work is outstanding
  int64_t realLimitMs = 120'000;  // real time one run may wait for outstanding work
  bool echoDebugLines = true;

 private:
  bool runReady();             // runs posted tasks; true when any ran
  bool fireNextTimer(int64_t limit);  // advances to and fires the next timer up to limit
  // Waits in real time for a posted task while work is outstanding, or until pred (when
  // given) holds; false when idleMs (< 0: no allowance) ran out first. Throws StallError
  // past realLimitMs.
  bool waitForWork(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point started,
                   int64_t idleMs, const std::function<bool()>& pred);
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
  int outstanding_ = 0;
  int64_t now_ = 0;
  uint64_t nextId_ = 1;
  std::multimap<int64_t, std::pair<uint64_t, std::function<void()>>> timers_;
  std::map<std::string, ChannelHandler> channels_;
};

}  // namespace qv
