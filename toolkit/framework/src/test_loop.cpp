/*
 * Provides a test loop whose clock moves only when a timer fires or a run reaches its limit.
 * Posted tasks are guarded by a mutex because worker threads may post, while timers and channel
 * handlers are touched only on the test's thread. The run functions drain posted tasks first, then
 * check the predicate, then give outstanding worker work real time, and only then jump virtual
 * time to the next due timer. Channel replies always arrive as later posted tasks, never inside
 * sendMessage.
 */
#include "qv/test_loop.h"

#include <chrono>
#include <cstdio>

namespace qv {

VirtualLoop::VirtualLoop() { setLoop(this); }
VirtualLoop::~VirtualLoop() {
  // Wait for worker threads that still report back to this loop.
  std::unique_lock lock(mu_);
  // Waits at most 30 s, then uninstalls itself whether or not the workers have finished.
  cv_.wait_for(lock, std::chrono::seconds(30), [this] { return outstanding_ == 0; });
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
  // Negative delays count as zero. The multimap keeps timers with equal due times in start order,
  // so two timers both due at 100 fire in the order they were started.
  timers_.emplace(now_ + (delayMs < 0 ? 0 : delayMs), std::make_pair(id, std::move(fn)));
  return id;
}

void VirtualLoop::cancelTimer(uint64_t id) {
  // A linear search by id. An id that is unknown or already fired is ignored.
  for (auto it = timers_.begin(); it != timers_.end(); ++it)
    if (it->second.first == id) { timers_.erase(it); return; }
}

void VirtualLoop::sendMessage(const std::string& channel, std::string message,
                              std::function<void(std::optional<std::string>)> reply) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) {
    // An unknown channel gets an empty reply, but through the queue, so never inside this call.
    post([reply] { reply(std::nullopt); });
    return;
  }
  // Copied, so replacing the handler later does not change the handling of this message.
  auto handler = it->second;
  post([this, handler, message = std::move(message), reply]() mutable {
    handler(std::move(message), [this, reply](std::string answer) {
      // The answer is posted again, so the reply runs as a later task even when the handler
      // answers at once.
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

// Each task is taken under the lock and run without it, so a task may post more work. Those new
// tasks run in the same call, until the queue is empty.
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
  // Fires only the earliest timer, and only when it is due at or before limit.
  if (timers_.empty() || timers_.begin()->first > limit) return false;
  auto it = timers_.begin();
  now_ = std::max(now_, it->first);
  auto fn = std::move(it->second.second);
  timers_.erase(it);
  fn();
  return true;
}

bool VirtualLoop::runUntil(const std::function<bool()>& pred, int64_t limitMs) {
  const int64_t limit = now_ + limitMs;
  for (;;) {
    // Ready tasks always run before the predicate is checked, so the predicate sees their effects.
    if (runReady()) continue;
    if (pred()) return true;
    {
      std::unique_lock lock(mu_);
      if (outstanding_ > 0) {
        // Real work is under way: give it real time before virtual time moves on.
        if (cv_.wait_for(lock, std::chrono::milliseconds(realIdleMs),
                         [this] { return !posted_.empty(); }))
          continue;
      }
    }
    if (!fireNextTimer(limit)) {
      std::unique_lock lock(mu_);
      if (outstanding_ > 0) {
        cv_.wait_for(lock, std::chrono::milliseconds(realIdleMs), [this] { return !posted_.empty(); });
        if (!posted_.empty()) continue;
        continue;  // keep waiting for the worker
      }
      if (!posted_.empty()) continue;
      // With no timer and no work left, time jumps to the limit. For example, runFor(500) at time
      // 1000 ends with nowMs() at 1500.
      now_ = std::max(now_, limit);
      return pred();
    }
  }
}

// The predicate never holds, so this runs every timer up to the limit.
void VirtualLoop::runFor(int64_t ms) { runUntil([] { return false; }, ms); }

void VirtualLoop::runUntilIdle() {
  for (;;) {
    if (runReady()) continue;
    std::unique_lock lock(mu_);
    // Timers do not count as pending work here, and virtual time does not move.
    if (outstanding_ == 0 && posted_.empty()) return;
    cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !posted_.empty(); });
  }
}

}  // namespace qv
