// A bounded number of tasks in flight at once, for work split into many worker jobs
// (the files of a package): a handful of jobs run side by side, the rest wait to be
// started, so memory stays bounded whatever the number of jobs.
//
// Runs on the loop's thread only. Tasks settle in the order they were added; the first
// failure in that order is the one reported, however the jobs interleave.
#pragma once
#include <cassert>
#include <cstddef>
#include <deque>
#include <exception>
#include <utility>

#include "qv/task.h"

namespace qv {

class TaskWindow {
 public:
  explicit TaskWindow(size_t limit) : limit_(limit < 1 ? 1 : limit) {}
  TaskWindow(const TaskWindow&) = delete;
  TaskWindow& operator=(const TaskWindow&) = delete;
  // Every task must have been awaited through finish() by now.
  ~TaskWindow() { assert(inFlight_.empty() && "a TaskWindow was left with tasks in flight"); }

  // Takes a started task. While the window is full, first waits for the oldest task in
  // it; a failure of that task is kept for finish() and makes failed() true. Never throws
  // a task's failure itself.
  Task<void> add(Task<void> task) {
    while (inFlight_.size() >= limit_) {
      auto settling = settleOldest();
      co_await settling;
    }
    inFlight_.push_back(std::move(task));
  }

  // True once a task that has settled failed: the caller should add no more work.
  bool failed() const { return firstError_ != nullptr; }

  // Waits for every task still in flight, then rethrows the first failure in the order
  // the tasks were added. Nothing added is still running when this completes.
  Task<void> finish() {
    while (!inFlight_.empty()) {
      auto settling = settleOldest();
      co_await settling;
    }
    if (firstError_) std::rethrow_exception(std::exchange(firstError_, nullptr));
  }

 private:
  Task<void> settleOldest() {
    Task<void> oldest = std::move(inFlight_.front());
    inFlight_.pop_front();
    try {
      co_await oldest;
    } catch (...) {
      if (!firstError_) firstError_ = std::current_exception();
    }
  }

  size_t limit_;
  std::deque<Task<void>> inFlight_;
  std::exception_ptr firstError_;
};

}  // namespace qv
