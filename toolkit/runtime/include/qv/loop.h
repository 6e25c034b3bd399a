// The one event loop, as the application sees it. There are two backends: the engine's
// (EngineLoop, on the Win32 message loop of the UI thread) and a virtual-time loop for
// tests (VirtualLoop, in test_loop.h). Everything here runs on the loop's thread except
// post(), which any thread may call.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct QvEngineApi;

namespace qv {

class Loop {
 public:
  virtual ~Loop() = default;
  // Runs fn on the loop's thread soon. Thread-safe.
  virtual void post(std::function<void()> fn) = 0;
  // One-shot timer; returns an id > 0. fn runs on the loop's thread.
  virtual uint64_t startTimer(int64_t delayMs, std::function<void()> fn) = 0;
  // Cancels a pending timer; unknown or fired ids are ignored.
  virtual void cancelTimer(uint64_t id) = 0;
  virtual int64_t nowMs() = 0;
  // Sends a message on a named channel; the reply (nullopt: no handler on the channel)
  // arrives later on the loop's thread.
  virtual void sendMessage(const std::string& channel, std::string message,
                           std::function<void(std::optional<std::string>)> reply) = 0;
  // One UTF-8 line to the debug console.
  virtual void debugLine(const std::string& utf8) = 0;
  // Ends the process at once. Does not return.
  [[noreturn]] virtual void exitProcess(int code) = 0;
  // Blocking work on worker threads is counted, so a virtual-time loop knows when
  // waiting for real time is needed. Thread-safe.
  virtual void workStarted() {}
  virtual void workFinished() {}
};

// The loop of this module (the snapshot, or a test). Set once before anything runs.
Loop& loop();
void setLoop(Loop* loop);

// The engine-backed loop of the snapshot.
class EngineLoop final : public Loop {
 public:
  explicit EngineLoop(const QvEngineApi* api) : api_(api) {}
  void post(std::function<void()> fn) override;
  uint64_t startTimer(int64_t delayMs, std::function<void()> fn) override;
  void cancelTimer(uint64_t id) override;
  int64_t nowMs() override;
  void sendMessage(const std::string& channel, std::string message,
                   std::function<void(std::optional<std::string>)> reply) override;
  void debugLine(const std::string& utf8) override;
  [[noreturn]] void exitProcess(int code) override;
  const QvEngineApi* api() const { return api_; }

 private:
  const QvEngineApi* api_;
};

}  // namespace qv
