/*
 * Implements the engine-backed loop by forwarding each call to the engine's function table, and
 * holds the module's loop pointer. Callbacks cross the C interface boxed in heap thunks that the
 * engine hands back once, and each thunk frees itself when run. Timers pass a numeric key instead,
 * with two maps, key to callback and engine id to key, so a cancel drops the callback and a late
 * fire finds nothing.
 */
#include "qv/loop.h"

#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "qv/engine_api.h"

namespace qv {
namespace {
Loop* g_loop = nullptr;

struct Thunk {
  std::function<void()> fn;
  static void run(void* user) {
    // Owns the thunk from here, so it is freed after fn even if fn throws.
    std::unique_ptr<Thunk> t(static_cast<Thunk*>(user));
    t->fn();
  }
};

struct ReplyThunk {
  std::function<void(std::optional<std::string>)> fn;
  static void run(void* user, const uint8_t* data, size_t len, int handled) {
    std::unique_ptr<ReplyThunk> t(static_cast<ReplyThunk*>(user));
    // A zero handled flag becomes nullopt, which invokeMethod turns into MissingPluginError.
    if (!handled) t->fn(std::nullopt);
    else t->fn(std::string(reinterpret_cast<const char*>(data), len));
  }
};
}  // namespace

Loop& loop() {
  if (!g_loop) std::abort();
  return *g_loop;
}
void setLoop(Loop* l) { g_loop = l; }

void EngineLoop::post(std::function<void()> fn) {
  api_->post_task(api_->ctx, &Thunk::run, new Thunk{std::move(fn)});
}

// The engine never hands back the user data of a cancelled timer, so timer callbacks
// live here, keyed by the engine's id, and a cancel drops them.
namespace {
std::unordered_map<uint64_t, std::function<void()>>& timerCallbacks() {
  static std::unordered_map<uint64_t, std::function<void()>> map;
  return map;
}
void runTimer(void* user) {
  auto& map = timerCallbacks();
  auto it = map.find(reinterpret_cast<uintptr_t>(user));
  if (it == map.end()) return;
  // Moved out and erased before the call, so fn may start or cancel timers and change the map
  // freely.
  auto fn = std::move(it->second);
  map.erase(it);
  fn();
}
uint64_t g_nextTimerKey = 1;
std::unordered_map<uint64_t, uint64_t>& engineIds() {  // engine id -> key
  static std::unordered_map<uint64_t, uint64_t> map;
  return map;
}
}  // namespace

uint64_t EngineLoop::startTimer(int64_t delayMs, std::function<void()> fn) {
  uint64_t key = g_nextTimerKey++;
  timerCallbacks().emplace(key, [key, fn = std::move(fn)] {
    // Drops the id mapping by linear scan, so a later cancelTimer with this id finds nothing.
    for (auto it = engineIds().begin(); it != engineIds().end(); ++it)
      if (it->second == key) { engineIds().erase(it); break; }
    fn();
  });
  uint64_t id = api_->start_timer(api_->ctx, delayMs, &runTimer, reinterpret_cast<void*>(static_cast<uintptr_t>(key)));
  engineIds()[id] = key;
  return id;
}

void EngineLoop::cancelTimer(uint64_t id) {
  api_->cancel_timer(api_->ctx, id);
  auto it = engineIds().find(id);
  if (it == engineIds().end()) return;
  timerCallbacks().erase(it->second);
  engineIds().erase(it);
}

int64_t EngineLoop::nowMs() { return api_->now_ms(api_->ctx); }

void EngineLoop::sendMessage(const std::string& channel, std::string message,
                             std::function<void(std::optional<std::string>)> reply) {
  api_->send_message(api_->ctx, channel.c_str(), reinterpret_cast<const uint8_t*>(message.data()),
                     message.size(), &ReplyThunk::run, new ReplyThunk{std::move(reply)});
}

void EngineLoop::debugLine(const std::string& utf8) { api_->debug_line(api_->ctx, utf8.c_str()); }

void EngineLoop::exitProcess(int code) {
  api_->exit_process(api_->ctx, code);
  // Ends the process here too if the engine call returns, keeping the noreturn promise.
  std::_Exit(code);
}

}  // namespace qv
