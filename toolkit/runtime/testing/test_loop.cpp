#include "qv/test_loop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv {

VirtualLoop::VirtualLoop() { setLoop(this); }
VirtualLoop::~VirtualLoop() {
  // Wait for worker threads that still report back to this loop: one that outlived it
  // would post into freed memory, so that is a fault worth stopping for.
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(realLimitMs), [this] { return outstanding_ == 0; })) {
    std::fprintf(stderr, "VirtualLoop: %d operation(s) on worker threads still running at its end\n", outstanding_);
    std::fflush(stderr);
    std::abort();
  }
  lock.unlock();
  setLoop(nullptr);
}

void VirtualLoop::post(std::function<void()> fn) {
  // Notify under the lock: once it is released, the test may destroy the loop.
  std::lock_guard lock(mu_);
  posted_.push_back(std::move(fn));
  cv_.notify_all();
}

uint64_t VirtualLoop::startTimer(int64_t delayMs, std::function<void()> fn) {
  uint64_t id = nextId_++;
  timers_.emplace(now_ + (delayMs < 0 ? 0 : delayMs), std::make_pair(id, std::move(fn)));
  return id;
}

void VirtualLoop::cancelTimer(uint64_t id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it)
    if (it->second.first == id) { timers_.erase(it); return; }
}

void VirtualLoop::sendMessage(const std::string& channel, std::string message,
                              std::function<void(std::optional<std::string>)> reply) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) {
    post([reply] { reply(std::nullopt); });
    return;
  }
  auto handler = it->second;
  post([this, handler, message = std::move(message), reply]() mutable {
    handler(std::move(message), [this, reply](std::string answer) {
      post([reply, answer = std::move(answer)] { reply(answer); });
    });
  });
}

void VirtualLoop::debugLine(const std::string& utf8) {
  debugLines.push_back(utf8);
  if (echoDebugLines) std::fprintf(stderr, "[debug] %s\n", utf8.c_str());
}

void VirtualLoop::exitProcess(int code) { throw ProcessExit{code}; }

void VirtualLoop::workStarted() {
  std::lock_guard lock(mu_);
  outstanding_++;
}
void VirtualLoop::workFinished() {
  std::lock_guard lock(mu_);
  outstanding_--;
  cv_.notify_all();
}

void VirtualLoop::setChannelHandler(const std::string& channel, ChannelHandler handler) {
  channels_[channel] = std::move(handler);
}

bool VirtualLoop::runReady() {
  bool ran = false;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (posted_.empty()) return ran;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ran = true;
  }
}

bool VirtualLoop::fireNextTimer(int64_t limit) {
  if (timers_.empty() || timers_.begin()->first > limit) return false;
  auto it = timers_.begin();
  now_ = std::max(now_, it->first);
  auto fn = std::move(it->second.second);
  timers_.erase(it);
  fn();
  return true;
}

bool VirtualLoop::waitForWork(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point started,
                              int64_t idleMs, const std::function<bool()>& pred) {
  using namespace std::chrono;
  const auto hasPosted = [this] { return !posted_.empty(); };
  const auto deadline = started + milliseconds(realLimitMs);
  // Without an idle allowance, wait until the work reports back or the real limit.
  const auto idleEnd = idleMs < 0 ? deadline : std::min(deadline, steady_clock::now() + milliseconds(idleMs));
  while (outstanding_ > 0 && posted_.empty()) {
    if (cv_.wait_until(lock, std::min(idleEnd, steady_clock::now() + milliseconds(50)), hasPosted)) return true;
    if (pred) {
      // The condition may watch the outside world (a child process's log), not only
      // what the loop runs: look at it while the work is under way.
      lock.unlock();
      const bool holds = pred();
      lock.lock();
      if (holds) return true;
    }
    if (steady_clock::now() >= deadline)
      throw StallError("VirtualLoop: " + std::to_string(outstanding_) + " operation(s) on worker threads did not report back within " +
                       std::to_string(realLimitMs / 1000) + " s of real time (virtual time " + std::to_string(now_) + " ms)");
    if (steady_clock::now() >= idleEnd) return false;
  }
  return true;
}

bool VirtualLoop::runUntil(const std::function<bool()>& pred, int64_t limitMs) {
  const int64_t limit = now_ + limitMs;
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (runReady()) {
      started = std::chrono::steady_clock::now();  // progress: the real limit starts again
      continue;
    }
    if (pred()) return true;
    {
      std::unique_lock lock(mu_);
      if (outstanding_ > 0 && waitForWork(lock, started, realIdleMs, pred)) continue;
    }
    if (!fireNextTimer(limit)) {
      std::unique_lock lock(mu_);
      if (outstanding_ > 0) {
        waitForWork(lock, started, realIdleMs, pred);
        continue;  // keep waiting for the worker
      }
      if (!posted_.empty()) continue;
      now_ = std::max(now_, limit);
      return pred();
    }
  }
}

void VirtualLoop::runFor(int64_t ms) { runUntil([] { return false; }, ms); }

void VirtualLoop::runUntilIdle() {
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (runReady()) {
      started = std::chrono::steady_clock::now();
      continue;
    }
    std::unique_lock lock(mu_);
    if (outstanding_ == 0 && posted_.empty()) return;
    waitForWork(lock, started, -1, nullptr);  // idle means no outstanding work: wait for all of it
  }
}

}  // namespace qv
