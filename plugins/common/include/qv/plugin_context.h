// What a native plugin needs from the engine, as one small interface. The plugins' logic
// is written against it, so it runs in a test with a window of the test's own and a
// virtual-time loop as well as in quorvi with the engine's registrar behind it
// (registrar_context.h).
//
// Threads: everything runs on the UI thread except postTask(), workStarted(),
// workFinished() and the Lifeline, which any thread may call.
//
// Lifetime: a context ends when the engine (or the test) releases the plugin that owns
// it. A worker thread that may finish after that never keeps the context itself: it
// keeps the context's Lifeline, which drops what is handed to it once the context is gone.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv::plugin {

class PluginContext;

// The way back to the UI thread for work that may outlive its context. Shared between
// the context and its workers; cut() by the context as it ends, under the same lock that
// every post takes, so a post either reaches the living context or is dropped whole.
class Lifeline {
 public:
  explicit Lifeline(PluginContext* context) : context_(context) {}
  // Hands fn to the context's postTask(); once the context has ended, destroys fn
  // without running it and returns false. Any thread.
  bool post(std::function<void()> fn);
  // The context's workFinished(), or nothing once it has ended. Any thread.
  void workFinished();
  // Called by the context as it ends; waits for a post under way. UI thread.
  void cut();

 private:
  std::mutex mu_;
  PluginContext* context_;
};

// Answers one channel message. Called exactly once, on the UI thread, with the encoded
// reply (qv/channel_codec.h).
using Reply = std::function<void(std::string)>;

// A top-level window message hook: a value when the message is handled (the window
// procedure returns it), nullopt to let the window handle it.
using WindowProcDelegate = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

class PluginContext {
 public:
  virtual ~PluginContext() = default;
  // The engine's view window (a child of the top-level window once the host adopted it).
  virtual HWND view() = 0;
  // Runs fn on the UI thread soon. Any thread.
  virtual void postTask(std::function<void()> fn) = 0;
  // One-shot timer on the UI thread.
  virtual void startTimer(int delayMs, std::function<void()> fn) = 0;
  // Asks the engine to present a new frame (after a change of window style).
  virtual void requestRedraw() = 0;
  // Adds a hook for the messages of the top-level window; it stays for the context's life.
  virtual void addWindowProcDelegate(WindowProcDelegate fn) = 0;
  // The view's device pixel ratio (DPI / 96).
  virtual double devicePixelRatio() = 0;
  // Blocking work on a worker thread is announced, so a test loop knows to wait for it.
  virtual void workStarted() {}
  virtual void workFinished() {}

  // For worker threads: see Lifeline.
  std::shared_ptr<Lifeline> lifeline() const { return lifeline_; }

 protected:
  // Every concrete context calls this first in its destructor, before its own members
  // go: afterwards no worker reaches it.
  void endLifeline() { lifeline_->cut(); }

 private:
  std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>(this);
};

inline bool Lifeline::post(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (!context_) {
    lock.unlock();  // fn's captures may be anything; destroy them outside the lock
    fn = nullptr;
    return false;
  }
  context_->postTask(std::move(fn));
  return true;
}

inline void Lifeline::workFinished() {
  std::lock_guard lock(mu_);
  if (context_) context_->workFinished();
}

inline void Lifeline::cut() {
  std::lock_guard lock(mu_);
  context_ = nullptr;
}

}  // namespace qv::plugin
