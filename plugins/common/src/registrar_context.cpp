/*
 * Puts PluginContext on the engine's C registrar. Each std::function is moved to the heap and
 * passed with a plain thunk that the engine calls back with that pointer. Posted tasks free
 * themselves when run, and the engine frees delegates and channel handlers through the release
 * callbacks given with them. Timers are thread timers whose callbacks sit in a process-wide map
 * keyed by timer id, and a context's destructor kills and removes its own. handlerThunk lets only
 * the first reply through and turns escaping exceptions into "internal" errors.
 */
#include "qv/registrar_context.h"

#include <atomic>
#include <map>
#include <string>

#include "qv/channel_codec.h"

namespace qv::plugin {
namespace {

struct TaskThunk {
  std::function<void()> fn;
  static void run(void* user) {
    // Ownership is taken before fn runs, so the thunk is freed even when fn throws.
    std::unique_ptr<TaskThunk> t(static_cast<TaskThunk*>(user));
    t->fn();
  }
};

// Thread timers (no window): their callbacks are keyed by the id that SetTimer gives,
// with the context that started them. UI thread only.
struct ThreadTimer {
  const RegistrarContext* owner;
  std::function<void()> fn;
};
std::map<UINT_PTR, ThreadTimer>& timers() {
  static std::map<UINT_PTR, ThreadTimer> map;
  return map;
}

void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
  // A thread timer repeats until killed; killing it on its first tick makes it one-shot.
  KillTimer(nullptr, id);
  auto it = timers().find(id);
  if (it == timers().end()) return;
  // fn is moved out and its entry erased before the call, so fn may start timers or destroy its
  // context while it runs.
  auto fn = std::move(it->second.fn);
  timers().erase(it);
  fn();
}

std::atomic<int> g_instances{0};

void deleteDelegate(void* user) { delete static_cast<WindowProcDelegate*>(user); }
void deleteHandler(void* user) { delete static_cast<MessageHandler*>(user); }

// Returns 1 with *result set when the delegate handled the message, and 0 otherwise. An exception
// is swallowed, so none crosses into the engine, and the message then counts as unhandled.
int delegateThunk(void* user, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  auto& fn = *static_cast<WindowProcDelegate*>(user);
  try {
    if (auto handled = fn(hwnd, message, wparam, lparam)) {
      *result = *handled;
      return 1;
    }
  } catch (...) {
  }
  return 0;
}

void handlerThunk(void* user, const uint8_t* data, size_t len, QvReply* reply) {
  auto& handler = *static_cast<MessageHandler*>(user);
  std::string message(reinterpret_cast<const char*>(data), len);
  // The reply may be sent only once; a handler that throws after replying is ignored.
  auto sent = std::make_shared<bool>(false);
  Reply send = [reply, sent](std::string bytes) {
    if (*sent) return;
    *sent = true;
    QvReplySend(reply, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  try {
    handler(message, send);
  } catch (const std::exception& e) {
    // If the handler had already replied, this error is dropped by the flag.
    send(encodeError("internal", e.what()));
  } catch (...) {
    send(encodeError("internal", "unexpected failure"));
  }
}

}  // namespace

RegistrarContext::RegistrarContext(QvRegistrar* registrar) : registrar_(registrar) { ++g_instances; }

RegistrarContext::~RegistrarContext() {
  endLifeline();
  // Only timers started by this context are killed and removed; timers of other contexts stay in
  // the map.
  for (auto it = timers().begin(); it != timers().end();) {
    if (it->second.owner == this) {
      KillTimer(nullptr, it->first);
      it = timers().erase(it);
    } else {
      ++it;
    }
  }
  --g_instances;
}

int RegistrarContext::instances() { return g_instances.load(); }

HWND RegistrarContext::view() { return QvRegistrarGetView(registrar_); }

void RegistrarContext::postTask(std::function<void()> fn) {
  QvRegistrarPostTask(registrar_, &TaskThunk::run, new TaskThunk{std::move(fn)});
}

void RegistrarContext::startTimer(int delayMs, std::function<void()> fn) {
  // Delays below 1 ms, including zero and negative values, become 1 ms.
  UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(delayMs < 1 ? 1 : delayMs), &onTimer);
  if (id == 0) {  // no timer left: run it as a task rather than never
    postTask(std::move(fn));
    return;
  }
  // The entry is stored after SetTimer returns. The callback is dispatched from this thread's
  // message loop, so it cannot fire before the entry exists.
  timers()[id] = ThreadTimer{this, std::move(fn)};
}

void RegistrarContext::requestRedraw() { QvRegistrarRequestRedraw(registrar_); }

void RegistrarContext::addWindowProcDelegate(WindowProcDelegate fn) {
  // Lives as long as the engine may call it: until the engine ends.
  auto* delegate = new WindowProcDelegate(std::move(fn));
  QvRegistrarAddWindowProcDelegate(registrar_, &delegateThunk, delegate);
  // The engine frees the delegate through this release callback; the context's destructor does not
  // free it.
  QvRegistrarAddReleaseCallback(registrar_, &deleteDelegate, delegate);
}

double RegistrarContext::devicePixelRatio() { return QvRegistrarDevicePixelRatio(registrar_); }

void setChannelHandler(QvRegistrar* registrar, const char* channel, MessageHandler handler) {
  // The engine owns the heap copy from here and frees it through deleteHandler.
  QvRegistrarSetHandler(registrar, channel, &handlerThunk, new MessageHandler(std::move(handler)), &deleteHandler);
}

}  // namespace qv::plugin
