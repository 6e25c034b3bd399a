/*
 * Runs posted tasks and one-shot timers on the creating thread through a message-only window.
 * Post, from any thread, queues a task and sends at most one kRunTasks wake-up; RunTasks drains
 * the queue and then the due timers. ArmTimer keeps a single WM_TIMER for the earliest deadline,
 * or posts kRunTimers when one is already due. Stop clears all of it and destroys the window.
 */
#include "task_runner.h"

#include "qv/monotonic_ms.h"

#include <limits>

namespace qv::engine {
namespace {

constexpr wchar_t kClassName[] = L"QvEngineTaskRunner";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kRunTimers = WM_APP + 2;
constexpr UINT_PTR kTimerId = 1;

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  // Looks up the module that contains this function, by an address in it and without adding a
  // reference, so the window class belongs to that module.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

int64_t MonotonicMs() { return qv::monotonicMs(); }

TaskRunner::TaskRunner() {
  HINSTANCE instance = ThisModule();
  WNDCLASSW wc{};
  wc.lpfnWndProc = &TaskRunner::WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);  // fails harmlessly once the class exists
  // this goes in as the creation parameter; WM_NCCREATE stores it in GWLP_USERDATA, where
  // WindowProc finds it for every later message.
  hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
}

TaskRunner::~TaskRunner() { Stop(); }

LRESULT CALLBACK TaskRunner::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  // Messages before WM_NCCREATE, and every message after Stop cleared the pointer, go to
  // DefWindowProcW.
  auto* self = reinterpret_cast<TaskRunner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self) {
    switch (message) {
      case kRunTasks:
        self->RunTasks();
        return 0;
      case kRunTimers:
        // Cleared before running, so that ArmTimer inside RunDueTimers can post a fresh wake-up if
        // another timer is due.
        self->timerWakePosted_ = false;
        self->RunDueTimers();
        return 0;
      case WM_TIMER:
        if (wparam == kTimerId) {
          KillTimer(hwnd, kTimerId);
          self->RunDueTimers();
          return 0;
        }
        break;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void TaskRunner::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ || !hwnd_) return;
  queue_.push_back(std::move(fn));
  if (!wakePosted_) {
    // One wake-up message for any number of queued tasks; RunTasks drains them all.
    wakePosted_ = PostMessageW(hwnd_, kRunTasks, 0, 0) != 0;
  }
}

void TaskRunner::RunTasks() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped under the lock and run outside it, so tasks posted while the batch runs wait for the
    // next wake-up instead of extending this loop.
    batch.swap(queue_);
    wakePosted_ = false;
  }
  for (auto& fn : batch) {
    if (stopped()) return;
    fn();
  }
  // Posted messages come before WM_TIMER, so a steady stream of tasks would starve the
  // timers; look at them here as well.
  if (!stopped()) RunDueTimers();
}

uint64_t TaskRunner::StartTimer(int64_t delayMs, std::function<void()> fn) {
  uint64_t id = nextTimerId_++;
  if (stopped()) return id;
  if (delayMs < 0) delayMs = 0;
  int64_t deadline = NowMs() + delayMs;
  timers_.emplace(id, Timer{deadline, std::move(fn)});
  // The (deadline, id) key breaks ties by id, which grows with each start: timers 3 and 4, both
  // due at 500 ms, fire 3 first.
  byDeadline_.emplace(deadline, id);
  ArmTimer();
  return id;
}

void TaskRunner::CancelTimer(uint64_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  byDeadline_.erase({it->second.deadline, id});
  timers_.erase(it);
  ArmTimer();
}

void TaskRunner::RunDueTimers() {
  // One timer at a time: a callback may start or cancel others.
  while (!stopped() && !byDeadline_.empty()) {
    auto first = *byDeadline_.begin();
    if (first.first > NowMs()) break;
    byDeadline_.erase(byDeadline_.begin());
    auto it = timers_.find(first.second);
    // The callback is moved out and its entry erased before the call, so a callback that cancels
    // its own id finds nothing to erase.
    std::function<void()> fn = std::move(it->second.fn);
    timers_.erase(it);
    fn();
  }
  ArmTimer();
}

void TaskRunner::ArmTimer() {
  if (stopped() || !hwnd_) return;
  if (byDeadline_.empty()) {
    KillTimer(hwnd_, kTimerId);
    return;
  }
  int64_t remaining = byDeadline_.begin()->first - NowMs();
  if (remaining <= 0) {
    KillTimer(hwnd_, kTimerId);
    if (!timerWakePosted_) timerWakePosted_ = PostMessageW(hwnd_, kRunTimers, 0, 0) != 0;
    return;
  }
  // SetTimer takes a UINT; capping at the int32 maximum stops the cast from wrapping, and a capped
  // timer only wakes early, finds nothing due and rearms.
  if (remaining > std::numeric_limits<int32_t>::max()) remaining = std::numeric_limits<int32_t>::max();
  // SetTimer replaces the earlier setting of the same id: one WM_TIMER for the earliest.
  SetTimer(hwnd_, kTimerId, static_cast<UINT>(remaining), nullptr);
}

void TaskRunner::Stop() {
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    queue_.clear();
    hwnd = hwnd_;
    hwnd_ = nullptr;
  }
  timers_.clear();
  byDeadline_.clear();
  if (hwnd) {
    KillTimer(hwnd, kTimerId);
    // Clearing GWLP_USERDATA first keeps messages sent during DestroyWindow from reaching this
    // runner.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
}

bool TaskRunner::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

}  // namespace qv::engine
