// The engine's C entry points: view controller, engine, registrars and replies, and the
// function table that the snapshot receives.
#include "engine.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "output.h"
#include "qv/utf.h"
#include "text.h"

namespace {

QvEngine* Ctx(void* ctx) { return static_cast<QvEngine*>(ctx); }

// Controllers handed out and not yet released. Releasing one twice would end an engine
// twice and free the controller twice; that is a caller's bug, so it stops the process.
std::set<QvViewController*>& LiveControllers() {
  static std::set<QvViewController*> live;
  return live;
}

void ApiPostTask(void* ctx, QvTaskFn fn, void* user) {
  if (!fn) return;
  Ctx(ctx)->runner.Post([fn, user] { fn(user); });
}

uint64_t ApiStartTimer(void* ctx, int64_t delayMs, QvTaskFn fn, void* user) {
  return Ctx(ctx)->runner.StartTimer(delayMs, [fn, user] {
    if (fn) fn(user);
  });
}

void ApiCancelTimer(void* ctx, uint64_t id) { Ctx(ctx)->runner.CancelTimer(id); }

int64_t ApiNowMs(void* ctx) { return Ctx(ctx)->runner.NowMs(); }

void ApiSendMessage(void* ctx, const char* channel, const uint8_t* data, size_t len, QvReplyFn reply, void* user) {
  QvEngine* engine = Ctx(ctx);
  if (!engine->running) return;
  std::string name = channel ? channel : "";
  std::vector<uint8_t> bytes;
  if (data && len) bytes.assign(data, data + len);
  // Dispatched from the loop, never inside this call: the sender may not expect its
  // handler (or its reply) to run before send_message returns.
  engine->runner.Post([engine, name = std::move(name), bytes = std::move(bytes), reply, user] {
    auto it = engine->handlers.find(name);
    if (it == engine->handlers.end()) {
      if (reply) reply(user, nullptr, 0, 0);
      return;
    }
    auto* pending = new QvReply{engine, reply, user};
    QvEngine::Handler handler = it->second;  // the map may change during the call
    ++engine->dispatching;
    handler.fn(handler.user, bytes.data(), bytes.size(), pending);
    --engine->dispatching;
    engine->RunDeferredReleases();
  });
}

void ApiDebugLine(void*, const char* utf8) { qv::engine::WriteDebugLine(utf8 ? utf8 : ""); }

void ApiSetViewCallbacks(void* ctx, const QvViewCallbacks* callbacks) {
  QvEngine* engine = Ctx(ctx);
  if (engine->running && engine->view) engine->view->SetCallbacks(callbacks);
}

void ApiScheduleFrame(void* ctx) {
  QvEngine* engine = Ctx(ctx);
  if (engine->running && engine->view) engine->view->ScheduleFrame();
}

void ApiPresent(void* ctx, const uint8_t* bgra, int width, int height, int stride) {
  QvEngine* engine = Ctx(ctx);
  if (engine->running && engine->view) engine->view->Present(bgra, width, height, stride);
}

void ApiSetCursor(void* ctx, int cursor) {
  QvEngine* engine = Ctx(ctx);
  if (engine->running && engine->view) engine->view->SetCursor(cursor);
}

const char* ApiAssetsPath(void* ctx) { return Ctx(ctx)->assetsPathUtf8.c_str(); }

void ApiExitProcess(void*, int code) { qv::engine::ExitProcessNow(code); }

void RequestRedraw(QvEngine* engine) {
  if (!engine || !engine->running || !engine->view || !engine->view->hwnd()) return;
  // What was on screen may be gone (a new window style): the next picture goes up anyway.
  engine->view->ForceNextPresent();
  if (engine->view->drawsFrames()) {
    engine->view->ScheduleFrame();
  } else {
    // Nobody draws: an empty frame still counts as the next frame for whoever waits on it.
    engine->view->PresentEmpty();
  }
}

// Loads the snapshot and makes a running engine for it, or gives NULL.
QvEngine* StartEngine(const QvProjectDesc* project, QvEntryFn* entry) {
  if (!project) return nullptr;
  std::wstring snapshotPath = qv::engine::ResolveAgainstExeFolder(project->aot_library_path);
  if (snapshotPath.empty()) {
    std::fputs("No application snapshot was given.\n", stderr);
    return nullptr;
  }
  // An absolute path: never a search along PATH or the current folder.
  HMODULE module = LoadLibraryExW(snapshotPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    std::fprintf(stderr, "Cannot load the application snapshot %s (error %lu).\n",
                 qv::utf::narrow(snapshotPath).c_str(), GetLastError());
    return nullptr;
  }
  const char* name = project->entrypoint && *project->entrypoint ? project->entrypoint : "main";
  *entry = reinterpret_cast<QvEntryFn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!*entry) {
    std::fprintf(stderr, "The application snapshot has no entry point \"%s\".\n", name);
    FreeLibrary(module);
    return nullptr;
  }

  auto* engine = new QvEngine;
  if (!engine->runner.ok()) {
    delete engine;  // nothing has seen it yet
    FreeLibrary(module);
    return nullptr;
  }
  engine->snapshot = module;
  std::wstring assets = qv::engine::ResolveAgainstExeFolder(project->assets_path);
  while (!assets.empty() && (assets.back() == L'\\' || assets.back() == L'/')) assets.pop_back();
  engine->assetsPathUtf8 = qv::utf::narrow(assets);

  QvEngineApi& api = engine->api;
  api.version = QV_ENGINE_API_VERSION;
  api.size = sizeof(QvEngineApi);
  api.ctx = engine;
  api.post_task = &ApiPostTask;
  api.start_timer = &ApiStartTimer;
  api.cancel_timer = &ApiCancelTimer;
  api.now_ms = &ApiNowMs;
  api.send_message = &ApiSendMessage;
  api.debug_line = &ApiDebugLine;
  api.set_view_callbacks = &ApiSetViewCallbacks;
  api.schedule_frame = &ApiScheduleFrame;
  api.present = &ApiPresent;
  api.set_cursor = &ApiSetCursor;
  api.assets_path = &ApiAssetsPath;
  api.exit_process = &ApiExitProcess;
  engine->frameLog.OpenFromEnvironment(engine->runner.NowMs());
  engine->running = true;
  return engine;
}

}  // namespace

void QvEngine::FramePresented() {
  if (!nextFrame.callback) return;
  readyNextFrames.push_back(nextFrame);
  nextFrame = {};
  // Run after present() has returned: the callback may show the window, which sends
  // messages that should not reach the snapshot in the middle of its frame.
  runner.Post([this] {
    std::vector<NextFrame> ready;
    ready.swap(readyNextFrames);
    for (const NextFrame& f : ready) {
      f.callback(f.user);
      if (f.destroy) f.destroy(f.user);
    }
  });
}

void QvEngine::ReleaseLater(Release r) {
  if (!r.fn) return;
  if (dispatching > 0) {
    deferredReleases.push_back(r);
    return;
  }
  r.fn(r.user);
}

void QvEngine::RunDeferredReleases() {
  if (dispatching > 0) return;
  // A release may set another handler, which may be released in turn.
  while (!deferredReleases.empty()) {
    std::vector<Release> due;
    due.swap(deferredReleases);
    for (const Release& r : due) r.fn(r.user);
  }
}

void QvEngine::Shutdown() {
  if (!running) return;
  running = false;
  if (view) view->Close();
  frameLog.Close();
  std::map<std::string, Handler> ended;
  ended.swap(handlers);
  windowProcDelegates.clear();
  runner.Stop();
  // Nothing calls the plugins any more: what they registered can go, handlers first,
  // then the registrars' own callbacks, last added first.
  for (const auto& [channel, h] : ended) ReleaseLater({h.release, h.user});
  std::vector<Release> callbacks;
  callbacks.swap(releaseCallbacks);
  for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) ReleaseLater(*it);
  // Callbacks that will never run are still released.
  std::vector<NextFrame> unrun;
  unrun.swap(readyNextFrames);
  if (nextFrame.callback) unrun.push_back(nextFrame);
  nextFrame = {};
  for (const NextFrame& f : unrun)
    if (f.destroy) f.destroy(f.user);
}

extern "C" {

QvViewController* QvViewControllerCreate(int width, int height, const QvProjectDesc* project) {
  auto* controller = new QvViewController;
  QvEntryFn entry = nullptr;
  controller->engine = StartEngine(project, &entry);
  QvEngine* engine = controller->engine;
  if (engine) {
    engine->view = std::make_unique<QvView>(engine, width, height);
    if (!engine->view->hwnd()) engine->Shutdown();  // an engine without a view: not running
  }
  LiveControllers().insert(controller);
  if (!engine || !engine->view->hwnd()) {
    std::fputs("Failed to create view controller.\n", stderr);
    std::fflush(stderr);
    return controller;
  }
  // The snapshot starts here, on the UI thread, with its view in place. What it sends
  // is dispatched from the message loop, after the host has registered its plugins.
  std::vector<const char*> argv;
  for (int i = 0; i < project->entrypoint_argc; ++i) argv.push_back(project->entrypoint_argv[i]);
  argv.push_back(nullptr);
  entry(&engine->api, project->entrypoint_argc, argv.data());
  return controller;
}

void QvViewControllerDestroy(QvViewController* controller) {
  if (!controller) return;
  if (LiveControllers().erase(controller) == 0) {
    std::fputs("QvViewControllerDestroy: the controller was already released.\n", stderr);
    std::abort();
  }
  if (controller->engine) controller->engine->Shutdown();
  delete controller;
}

QvEngine* QvViewControllerGetEngine(QvViewController* controller) {
  return controller ? controller->engine : nullptr;
}

QvView* QvViewControllerGetView(QvViewController* controller) {
  if (!controller || !controller->engine || !controller->engine->view || !controller->engine->view->hwnd())
    return nullptr;
  return controller->engine->view.get();
}

void QvViewControllerForceRedraw(QvViewController* controller) {
  if (controller) RequestRedraw(controller->engine);
}

int QvViewControllerHandleTopLevelWindowProc(QvViewController* controller, HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam, LRESULT* result) {
  if (!controller || !controller->engine || !controller->engine->running) return 0;
  QvEngine* engine = controller->engine;
  if (message == WM_DPICHANGED && engine->view) {
    // The host resizes the window for the new DPI after this; read the metrics then.
    engine->runner.Post([engine] {
      if (engine->running && engine->view) engine->view->RefreshMetrics();
    });
  }
  // A copy: a delegate may add another while it runs.
  std::vector<QvEngine::Delegate> delegates = engine->windowProcDelegates;
  for (const auto& d : delegates) {
    LRESULT r = 0;
    if (d.fn(d.user, hwnd, message, wparam, lparam, &r)) {
      if (result) *result = r;
      return 1;
    }
  }
  return 0;
}

HWND QvViewGetHwnd(QvView* view) { return view ? view->hwnd() : nullptr; }

void QvEngineReloadSystemFonts(QvEngine* engine) {
  // The snapshot's text comes from its own font files; what changes is the layout it
  // may want to redo, so it is told that the metrics hold and asked for a new frame.
  if (!engine || !engine->running || !engine->view || !engine->view->hasCallbacks()) return;
  engine->view->RefreshMetrics(true);
  engine->view->ScheduleFrame();
}

void QvEngineSetNextFrameCallback(QvEngine* engine, void (*callback)(void*), void* user, void (*destroy)(void*)) {
  if (!engine || !engine->running || !callback) {
    if (destroy) destroy(user);
    return;
  }
  QvEngine::NextFrame old = engine->nextFrame;
  engine->nextFrame = {callback, user, destroy};
  if (old.callback && old.destroy) old.destroy(old.user);
}

QvRegistrar* QvEngineGetRegistrarForPlugin(QvEngine* engine, const char* plugin_name) {
  if (!engine || !engine->running) {
    std::fputs("Cannot get plugin registrar on an engine that isn't running; call Run first.\n", stderr);
    std::fflush(stderr);
    return nullptr;
  }
  std::string name = plugin_name ? plugin_name : "";
  auto& slot = engine->registrars[name];
  if (!slot) slot.reset(new QvRegistrar{engine, name});
  return slot.get();
}

void QvRegistrarSetHandler(QvRegistrar* registrar, const char* channel, QvChannelHandler handler, void* user,
                           QvReleaseFn release) {
  if (!registrar || !channel || !registrar->engine->running) {
    if (handler && release) release(user);
    return;
  }
  QvEngine* engine = registrar->engine;
  QvEngine::Handler old{};
  if (auto it = engine->handlers.find(channel); it != engine->handlers.end()) {
    old = it->second;
    engine->handlers.erase(it);
  }
  if (handler) engine->handlers[channel] = {handler, user, release};
  // Setting the same user again keeps it: it is still in use.
  if (old.fn && !(handler && old.user == user && old.release == release)) engine->ReleaseLater({old.release, old.user});
}

void QvRegistrarAddReleaseCallback(QvRegistrar* registrar, QvReleaseFn release, void* user) {
  if (!release) return;
  if (!registrar || !registrar->engine->running) {
    release(user);
    return;
  }
  registrar->engine->releaseCallbacks.push_back({release, user});
}

void QvReplySend(QvReply* reply, const uint8_t* data, size_t len) {
  if (!reply) return;
  QvEngine* engine = reply->engine;
  QvReplyFn fn = reply->fn;
  void* user = reply->user;
  delete reply;
  if (!engine->running || !fn) return;
  std::vector<uint8_t> bytes;
  if (data && len) bytes.assign(data, data + len);
  engine->runner.Post([fn, user, bytes = std::move(bytes)] { fn(user, bytes.data(), bytes.size(), 1); });
}

HWND QvRegistrarGetView(QvRegistrar* registrar) {
  if (!registrar || !registrar->engine->view) return nullptr;
  return registrar->engine->view->hwnd();
}

void QvRegistrarPostTask(QvRegistrar* registrar, QvTaskFn fn, void* user) {
  if (!registrar || !fn) return;
  registrar->engine->runner.Post([fn, user] { fn(user); });
}

void QvRegistrarRequestRedraw(QvRegistrar* registrar) {
  if (registrar) RequestRedraw(registrar->engine);
}

void QvRegistrarAddWindowProcDelegate(QvRegistrar* registrar, QvWindowProcDelegate fn, void* user) {
  if (!registrar || !fn || !registrar->engine->running) return;
  registrar->engine->windowProcDelegates.push_back({fn, user});
}

double QvRegistrarDevicePixelRatio(QvRegistrar* registrar) {
  if (!registrar || !registrar->engine->view) return 1.0;
  return registrar->engine->view->DevicePixelRatio();
}

}  // extern "C"
