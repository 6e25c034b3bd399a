#include <windows.h>

#include <algorithm>
#include <deque>
#include <system_error>

#include "qv/worker.h"

namespace qv {
namespace {

// Process creation and folder listings block for a while, so a few more threads than
// cores keep short file operations from queueing behind them.
constexpr size_t kMinThreads = 4;
constexpr size_t kMaxThreads = 16;

class Pool {
 public:
  Pool() {
    InitializeSRWLock(&lock_);
    InitializeConditionVariable(&ready_);
  }

  void submit(std::unique_ptr<WorkerJob> job) {
    AcquireSRWLockExclusive(&lock_);
    const bool needThread = idle_ <= queue_.size() && started_ < max_;
    if (needThread && !startThread()) {
      if (started_ == 0) {
        ReleaseSRWLockExclusive(&lock_);
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "no worker thread");
      }
      // The threads that exist will take it: a busy pool only queues.
    }
    queue_.push_back(std::move(job));
    ReleaseSRWLockExclusive(&lock_);
    WakeConditionVariable(&ready_);
  }

  size_t started() {
    AcquireSRWLockShared(&lock_);
    size_t n = started_;
    ReleaseSRWLockShared(&lock_);
    return n;
  }

  size_t max() const { return max_; }

 private:
  // Under the lock.
  bool startThread() {
    HANDLE thread = CreateThread(nullptr, 256 * 1024, &Pool::threadMain, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    ++started_;
    return true;
  }

  static DWORD WINAPI threadMain(void* self) {
    static_cast<Pool*>(self)->work();
    return 0;
  }

  void work() {
    AcquireSRWLockExclusive(&lock_);
    for (;;) {
      ++idle_;
      while (queue_.empty()) SleepConditionVariableSRW(&ready_, &lock_, INFINITE, 0);
      --idle_;
      std::unique_ptr<WorkerJob> job = std::move(queue_.front());
      queue_.pop_front();
      ReleaseSRWLockExclusive(&lock_);
      job->run();
      job.reset();
      AcquireSRWLockExclusive(&lock_);
    }
  }

  SRWLOCK lock_;
  CONDITION_VARIABLE ready_;
  std::deque<std::unique_ptr<WorkerJob>> queue_;
  size_t started_ = 0;
  size_t idle_ = 0;
  const size_t max_ = std::clamp<size_t>(2 * std::max<DWORD>(1, [] {
                                           SYSTEM_INFO info;
                                           GetSystemInfo(&info);
                                           return info.dwNumberOfProcessors;
                                         }()),
                                         kMinThreads, kMaxThreads);
};

// Never destroyed: workers may still be running while the process ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void WorkerPool::submit(std::unique_ptr<WorkerJob> job) { pool().submit(std::move(job)); }
size_t WorkerPool::maxThreads() { return pool().max(); }
size_t WorkerPool::threadsStarted() { return pool().started(); }

}  // namespace qv
