#include "qv/task.h"

#include <string>

#include "qv/loop.h"

namespace qv {

namespace detail {
void reportDetachedError(std::exception_ptr error) {
  std::string what = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  loop().debugLine("unhandled error in detached task: " + what);
}
}  // namespace detail

Task<void> delay(int64_t ms) {
  // A named awaitable: GCC 12 mishandles the destruction of a temporary awaitable that
  // owns a callable in a co_await expression.
  Completion<bool> wait([ms](Completion<bool>::Resolve resolve) {
    loop().startTimer(ms, [resolve] { resolve(true); });
  });
  co_await wait;
}

struct PeriodicTimer::State {
  int64_t period;
  int64_t start;
  int64_t count = 0;
  uint64_t pending = 0;
  bool cancelled = false;
  std::function<void()> tick;
};

namespace {
void armNext(const std::shared_ptr<PeriodicTimer::State>& s);
}

PeriodicTimer::PeriodicTimer(int64_t periodMs, std::function<void()> tick)
    : state_(std::make_shared<State>()) {
  state_->period = periodMs;
  state_->start = loop().nowMs();
  state_->tick = std::move(tick);
  armNext(state_);
}

PeriodicTimer::~PeriodicTimer() { cancel(); }

void PeriodicTimer::cancel() {
  if (state_->cancelled) return;
  state_->cancelled = true;
  if (state_->pending) loop().cancelTimer(state_->pending);
  state_->pending = 0;
}

bool PeriodicTimer::active() const { return !state_->cancelled; }

namespace {
void armNext(const std::shared_ptr<PeriodicTimer::State>& s) {
  s->count++;
  const int64_t now = loop().nowMs();
  // Periods missed while the loop stalled (or the machine slept) are skipped, not
  // replayed back to back: the next tick is the next one on the schedule still ahead.
  if (s->period > 0 && s->start + s->count * s->period <= now) s->count = (now - s->start) / s->period + 1;
  int64_t due = s->start + s->count * s->period;
  int64_t wait = due - now;
  if (wait < 0) wait = 0;
  std::weak_ptr<PeriodicTimer::State> weak = s;
  s->pending = loop().startTimer(wait, [weak] {
    auto st = weak.lock();
    if (!st || st->cancelled) return;
    st->pending = 0;
    armNext(st);  // schedule first, so a tick that cancels also cancels the next one
    auto keep = st;
    keep->tick();
  });
}
}  // namespace

}  // namespace qv
