// Blocking work off the UI thread. runBlocking(fn) runs fn on a worker thread and
// completes on the loop's thread with fn's result, or rethrows fn's exception there.
// The task starts eagerly: the work is queued before runBlocking returns.
//
// The workers are a small pool of long-lived threads shared by the whole module (see
// WorkerPool below): a file operation does not pay for a thread start, and an install of
// a thousand files starts a handful of threads, not thousands. Jobs never wait for each
// other, so a bounded pool cannot deadlock; it only queues. A job must end by itself:
// waiting for something outside the process (a program that may never end) belongs to
// whenSignalled (qv/handle_wait.h), which holds no worker.
#pragma once
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "qv/loop.h"
#include "qv/task.h"

namespace qv {

// One unit of blocking work. run() is called once, on a worker thread.
class WorkerJob {
 public:
  virtual ~WorkerJob() = default;
  virtual void run() noexcept = 0;
};

// The process's worker threads. Thread-safe. Threads are started on demand, up to
// maxThreads(), and stay for the rest of the process; a job waits in a queue while all
// of them are busy. Win32 threads, not std::thread: a thread per job through the
// MinGW pthread layer was the slow part of every file operation under Wine.
class WorkerPool {
 public:
  // Queues the job. Never loses it: if no worker thread exists and none can be started,
  // this throws std::system_error and the job is not queued (the caller still owns the
  // outcome); once a worker exists, a queued job always runs.
  static void submit(std::unique_ptr<WorkerJob> job);
  static size_t maxThreads();
  // Threads started so far (for tests and the stress program).
  static size_t threadsStarted();
};

namespace detail {
template <class T>
struct Outcome {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
};

template <class F, class T>
class BlockingJob final : public WorkerJob {
 public:
  using Resolve = typename Completion<Outcome<T>>::Resolve;
  BlockingJob(Loop& l, F fn, Resolve resolve) : loop_(l), fn_(std::move(fn)), resolve_(std::move(resolve)) {}
  void run() noexcept override {
    Outcome<T> out;
    try {
      if constexpr (std::is_void_v<T>) {
        fn_();
        out.value = true;
      } else {
        out.value.emplace(fn_());
      }
    } catch (...) {
      out.error = std::current_exception();
    }
    // The completion is handed to the loop before the work stops counting, so a loop
    // that waits for outstanding work always finds it queued.
    loop_.post([resolve = std::move(resolve_), out = std::move(out)]() mutable { resolve(std::move(out)); });
    loop_.workFinished();
  }

 private:
  Loop& loop_;
  F fn_;
  Resolve resolve_;
};
}  // namespace detail

template <class F>
auto runBlocking(F fn) -> Task<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  Completion<detail::Outcome<T>> work(
      [fn = std::move(fn)](typename Completion<detail::Outcome<T>>::Resolve resolve) mutable {
        Loop& l = loop();
        l.workStarted();
        try {
          WorkerPool::submit(std::make_unique<detail::BlockingJob<F, T>>(l, std::move(fn), std::move(resolve)));
        } catch (...) {
          l.workFinished();  // nothing was queued: the work must not stay counted
          throw;
        }
      });
  auto outcome = co_await work;
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome.value);
}

}  // namespace qv
