// The engine's internal records behind the opaque handles of qv/engine_api.h.
//
// Lifetime: a QvEngine is never freed. The snapshot keeps the QvEngineApi table (whose
// ctx is the engine) and plugins keep registrars, possibly on other threads, so after the
// controller is released the engine stays in memory but inert: nothing posted runs, no
// timer fires, no message is dispatched and no view callback is called again.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame_log.h"
#include "qv/engine_api.h"
#include "task_runner.h"
#include "view.h"  // struct QvView

struct QvRegistrar {
  QvEngine* engine;
  std::string pluginName;
};

struct QvReply {
  QvEngine* engine;
  QvReplyFn fn;
  void* user;
};

struct QvEngine {
  QvEngineApi api{};
  qv::engine::TaskRunner runner;
  bool running = false;

  HMODULE snapshot = nullptr;
  std::string assetsPathUtf8;

  struct Handler {
    QvChannelHandler fn;
    void* user;
    QvReleaseFn release;
  };
  std::map<std::string, Handler> handlers;

  struct Release {
    QvReleaseFn fn;
    void* user;
  };
  std::vector<Release> releaseCallbacks;  // registrars' end-of-engine callbacks, in adding order
  // Handlers run one at a time on the UI thread; while one runs, releases wait here, so
  // a handler that replaces itself (or ends the engine) still has its state until it returns.
  int dispatching = 0;
  std::vector<Release> deferredReleases;
  void ReleaseLater(Release r);  // now, unless a handler is running
  void RunDeferredReleases();
  std::map<std::string, std::unique_ptr<QvRegistrar>> registrars;

  struct Delegate {
    QvWindowProcDelegate fn;
    void* user;
  };
  std::vector<Delegate> windowProcDelegates;

  struct NextFrame {
    void (*callback)(void*) = nullptr;
    void* user = nullptr;
    void (*destroy)(void*) = nullptr;
  };
  NextFrame nextFrame;                    // waits for the next present
  std::vector<NextFrame> readyNextFrames;  // presented; their task has not run yet

  std::unique_ptr<QvView> view;  // kept after Shutdown (closed), like the engine

  qv::engine::FrameLog frameLog;  // QV_FRAME_LOG; opened when the engine starts

  // Called by the view after every present: hands the next-frame callback to a task.
  void FramePresented();
  // Called by the view when a picture reached the screen (not for a skipped, unchanged one).
  void FrameShown() { frameLog.Record(runner.NowMs()); }
  // Ends the engine (see the lifetime note above).
  void Shutdown();
};

struct QvViewController {
  QvEngine* engine = nullptr;
};
