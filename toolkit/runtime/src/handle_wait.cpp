#include "qv/handle_wait.h"

#include <windows.h>

#include <memory>
#include <system_error>

#include "qv/loop.h"

namespace qv {
namespace {

struct RegisteredWait {
  Loop& loop;
  Completion<bool>::Resolve resolve;
  HANDLE wait = nullptr;

  // Runs on the wait service's own thread (WT_EXECUTEINWAITTHREAD), so it only hands
  // the completion to the loop. The completion is queued before the wait stops
  // counting, so a loop that waits for outstanding work always finds it.
  static void CALLBACK fired(void* self, BOOLEAN) {
    auto* w = static_cast<RegisteredWait*>(self);
    Loop& l = w->loop;  // after post() the loop may already have freed w
    l.post([w] {
      std::unique_ptr<RegisteredWait> own(w);
      // A once-only wait must still be unregistered to free it. Non-blocking: this
      // callback may not have returned yet, and it touches nothing of ours any more.
      UnregisterWaitEx(own->wait, nullptr);
      own->resolve(true);
    });
    l.workFinished();
  }
};

}  // namespace

Task<void> whenSignalled(void* handle) {
  Completion<bool> signalled([handle](Completion<bool>::Resolve resolve) {
    Loop& l = loop();
    auto w = std::make_unique<RegisteredWait>(RegisteredWait{l, std::move(resolve)});
    l.workStarted();
    // The callback cannot free w before this returns: it only posts to this thread's
    // loop, which runs the post after we are back in it (w->wait is set by then).
    if (!RegisterWaitForSingleObject(&w->wait, handle, &RegisteredWait::fired, w.get(), INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
      const DWORD code = GetLastError();
      l.workFinished();
      throw std::system_error(static_cast<int>(code), std::system_category(), "cannot wait for a handle");
    }
    w.release();
  });
  co_await signalled;
}

}  // namespace qv
