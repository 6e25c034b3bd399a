// A virtual-time loop for tests. Timers fire in time order without real waiting; work on
// worker threads (counted through workStarted/workFinished) is waited for in real time,
// but when nothing has arrived for `realIdleMs`, virtual time moves on to the next timer,
// so a 30-second limit against a stalled server costs a fraction of a second.
#pragma once
#include <condition_variable>
#include <deque>
#include <map>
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

  // Channel handlers of this test (the handler replies through its callback, now or later).
  void setChannelHandler(const std::string& channel, ChannelHandler handler);

  // Runs until pred() holds or virtual time would pass `limitMs` from now. Returns pred().
  bool runUntil(const std::function<bool()>& pred, int64_t limitMs = 600'000);
  // Runs everything due within the next ms milliseconds of virtual time.
  void runFor(int64_t ms);
  // Runs until no task is ready and no work is outstanding (timers may remain).
  void runUntilIdle();

  std::vector<std::string> debugLines;
  int64_t realIdleMs = 300;
  bool echoDebugLines = true;

 private:
  bool runReady();             // runs posted tasks; true when any ran
  bool fireNextTimer(int64_t limit);  // advances to and fires the next timer up to limit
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
