// Task<T>: the coroutine type of every asynchronous operation of the application.
//
// Tasks start EAGERLY: calling a coroutine runs its body at once, up to its first
// suspension, before the caller continues. Awaiting a task resumes the awaiter when the
// task completes (directly, on the loop's thread). A task must be awaited, or handed to
// spawn(); destroying a task that is still pending is a bug and asserts.
#pragma once
#include <cassert>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qv {

namespace detail {
void reportDetachedError(std::exception_ptr error);

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool done = false;
  bool detached = false;

  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  template <class Promise>
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
      auto& p = h.promise();
      p.done = true;
      if (p.continuation) return p.continuation;
      if (p.detached) {
        if (p.error) reportDetachedError(p.error);
        h.destroy();
      }
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
};
}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase {
    std::optional<T> value;
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    detail::PromiseBase::FinalAwaiter<promise_type> final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) { release(); h_ = std::exchange(o.h_, {}); }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  bool done() const { return h_ && h_.promise().done; }

  bool await_ready() const noexcept { return h_.promise().done; }
  void await_suspend(std::coroutine_handle<> awaiter) noexcept { h_.promise().continuation = awaiter; }
  T await_resume() {
    auto& p = h_.promise();
    if (p.error) std::rethrow_exception(p.error);
    return std::move(*p.value);
  }
  // The result of a completed task (rethrows its error). For tests and synchronous callers.
  T result() { assert(done()); return await_resume(); }

  // Hands the task to the loop: it runs to its end on its own (fire and forget).
  void detach() {
    if (!h_) return;
    if (h_.promise().done) { if (h_.promise().error) detail::reportDetachedError(h_.promise().error); h_.destroy(); }
    else h_.promise().detached = true;
    h_ = {};
  }

 private:
  explicit Task(Handle h) : h_(h) {}
  void release() {
    if (!h_) return;
    assert(h_.promise().done && "a pending Task was dropped; await it or detach() it");
    if (h_.promise().done) h_.destroy(); else h_.promise().detached = true;
    h_ = {};
  }
  Handle h_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : detail::PromiseBase {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    detail::PromiseBase::FinalAwaiter<promise_type> final_suspend() noexcept { return {}; }
    void return_void() {}
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) { release(); h_ = std::exchange(o.h_, {}); }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  bool done() const { return h_ && h_.promise().done; }
  bool await_ready() const noexcept { return h_.promise().done; }
  void await_suspend(std::coroutine_handle<> awaiter) noexcept { h_.promise().continuation = awaiter; }
  void await_resume() {
    if (h_.promise().error) std::rethrow_exception(h_.promise().error);
  }
  void result() { assert(done()); await_resume(); }
  void detach() {
    if (!h_) return;
    if (h_.promise().done) { if (h_.promise().error) detail::reportDetachedError(h_.promise().error); h_.destroy(); }
    else h_.promise().detached = true;
    h_ = {};
  }

 private:
  explicit Task(Handle h) : h_(h) {}
  void release() {
    if (!h_) return;
    assert(h_.promise().done && "a pending Task was dropped; await it or detach() it");
    if (h_.promise().done) h_.destroy(); else h_.promise().detached = true;
    h_ = {};
  }
  Handle h_;
};

// Starts work without waiting for it: the loop owns it until it ends.
inline void spawn(Task<void> task) { task.detach(); }

// A callback-completed operation as an awaitable: start(resolve) is called on suspension
// and resolve(value) resumes the awaiter (on the loop's thread). Used to wrap loop timers,
// channel replies and worker results.
template <class T>
class Completion {
 public:
  using Resolve = std::function<void(T)>;
  explicit Completion(std::function<void(Resolve)> start) : start_(std::move(start)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    start_([this, h](T v) { value_.emplace(std::move(v)); h.resume(); });
  }
  T await_resume() { return std::move(*value_); }

 private:
  std::function<void(Resolve)> start_;
  std::optional<T> value_;
};

// Waits ms milliseconds on the loop's clock.
Task<void> delay(int64_t ms);

// A periodic timer: tick() every period, the first one period after start, until
// cancel(). No tick runs after cancel() (also when cancelled from inside a tick). Ticks
// keep their schedule (start + n * period) and do not wait for each other; periods that
// passed while the loop could not run are skipped, so a late loop gets one tick, not a
// burst.
class PeriodicTimer {
 public:
  PeriodicTimer(int64_t periodMs, std::function<void()> tick);
  ~PeriodicTimer();  // cancels
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  void cancel();
  bool active() const;

  struct State;  // shared with the pending timer callback

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv
