// The test program's loop, and running a task on it until it completes.
#pragma once
#include <stdexcept>
#include <utility>

#include "qv/task.h"
#include "qv/test_loop.h"

namespace qv::test {

// One virtual-time loop for the whole test program, never destroyed. A worker thread of
// runBlocking() still touches its loop after it has posted its completion: it calls
// workFinished() only then, so that a loop waiting for outstanding work always finds
// the completion queued. By that time the task it served may already have resumed and
// its test ended; a loop that ended with its test would keep that test waiting for the
// thread, or be freed under its feet. Tests clear what they read (debugLines) and leave
// no timers behind.
inline VirtualLoop& testLoop() {
  static VirtualLoop* loop = new VirtualLoop();
  return *loop;
}

// Runs the task until it completes and gives its result, or rethrows its error
// (VirtualLoop::ProcessExit included).
template <class T>
T runTask(VirtualLoop& loop, Task<T> task, int64_t limitMs = 600'000) {
  if (!loop.runUntil([&] { return task.done(); }, limitMs)) {
    // A pending task cannot be dropped: hand it to the loop.
    task.detach();
    throw std::runtime_error("task did not complete within the time limit");
  }
  return task.result();
}

}  // namespace qv::test
