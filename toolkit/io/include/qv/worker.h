// Blocking work off the UI thread. runBlocking(fn) runs fn on a worker thread and
// completes on the loop's thread with fn's result, or rethrows fn's exception there.
// The task starts eagerly: the worker is started before runBlocking returns.
#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

#include "qv/loop.h"
#include "qv/task.h"

namespace qv {

namespace detail {
template <class T>
struct Outcome {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
};
}  // namespace detail

template <class F>
auto runBlocking(F fn) -> Task<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  // The awaitable is a named local, not a temporary of the co_await expression: GCC 12
  // destroys such a temporary wrongly when it holds captures with destructors (here the
  // callable), which corrupts the heap once the callable owns memory.
  Completion<detail::Outcome<T>> work(
      [fn = std::move(fn)](typename Completion<detail::Outcome<T>>::Resolve resolve) mutable {
        Loop& l = loop();
        l.workStarted();
        // A worker that cannot be started must not leave the work counted forever.
        struct Uncount {
          Loop& l;
          bool armed = true;
          ~Uncount() { if (armed) l.workFinished(); }
        } uncount{l};
        std::thread([&l, fn = std::move(fn), resolve = std::move(resolve)]() mutable {
          detail::Outcome<T> out;
          try {
            if constexpr (std::is_void_v<T>) { fn(); out.value = true; }
            else out.value.emplace(fn());
          } catch (...) {
            out.error = std::current_exception();
          }
          l.post([resolve = std::move(resolve), out = std::move(out)]() mutable { resolve(std::move(out)); });
          l.workFinished();
        }).detach();
        uncount.armed = false;
      });
  auto outcome = co_await work;
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome.value);
}

}  // namespace qv
