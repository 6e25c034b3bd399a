// What a native plugin needs from the engine, as one small interface. The plugins' logic
// is written against it, so it runs in a test with a window of the test's own and a
// virtual-time loop as well as in quorvi with the engine's registrar behind it
// (registrar_context.h).
//
// Threads: everything runs on the UI thread except postTask(), workStarted() and
// workFinished(), which any thread may call.
#pragma once
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace qv::plugin {

// Answers one channel message. Called exactly once, on the UI thread, with the encoded
// reply (qv/channel.h codec).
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
};

}  // namespace qv::plugin
