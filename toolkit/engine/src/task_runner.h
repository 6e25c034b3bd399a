// The engine's task runner: posted tasks and one-shot timers, run on the thread that
// created it (the UI thread) from its Win32 message loop. A message-only window receives
// the wake-ups; one WM_TIMER for the earliest deadline drives every timer.
#pragma once
#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace qv::engine {

// Monotonic milliseconds (QueryPerformanceCounter), the same clock for every engine.
int64_t MonotonicMs();

class TaskRunner {
 public:
  // Creates the message-only window on the calling thread, which becomes the UI thread.
  TaskRunner();
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  bool ok() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }

  // Runs fn on the UI thread soon, after the tasks posted before it. Any thread.
  // After Stop() the task is dropped without running.
  void Post(std::function<void()> fn);
  // One-shot timer; the id is > 0. Timers with the same deadline fire in start order.
  uint64_t StartTimer(int64_t delayMs, std::function<void()> fn);
  // Unknown, fired or cancelled ids are ignored.
  void CancelTimer(uint64_t id);
  int64_t NowMs() const { return MonotonicMs(); }

  // Ends the runner for good: queued tasks and pending timers are dropped, the window is
  // destroyed and nothing posted later runs. UI thread; may be called from inside a task.
  void Stop();
  bool stopped() const;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void RunTasks();
  void RunDueTimers();
  void ArmTimer();

  struct Timer {
    int64_t deadline;
    std::function<void()> fn;
  };

  HWND hwnd_ = nullptr;
  mutable std::mutex mutex_;  // guards queue_, wakePosted_ and stopped_
  std::deque<std::function<void()>> queue_;
  bool wakePosted_ = false;
  bool stopped_ = false;

  // UI thread only.
  uint64_t nextTimerId_ = 1;
  std::map<uint64_t, Timer> timers_;
  std::set<std::pair<int64_t, uint64_t>> byDeadline_;  // (deadline, id)
  bool timerWakePosted_ = false;
};

}  // namespace qv::engine
