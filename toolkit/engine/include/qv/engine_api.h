// The engine's C ABI. Everything that crosses a DLL boundary between the engine
// (qvengine.dll), the host (quorvi.exe), the plugins and the application snapshot
// (data/app.so) is declared here: plain C types and byte messages only; no C++ type,
// allocator or exception crosses. All functions must be called on the UI thread (the
// thread that runs the host's message loop) unless a comment says otherwise.
//
// Frame log, for benchmarks: when the environment variable QV_FRAME_LOG names a file
// as the engine starts, the engine appends one line to it for every picture that reaches
// the screen: "<count> <ms>\n", count running from 1 and ms the milliseconds since the
// engine started. The file is opened once, shared (it can be read, and deleted, while
// the program runs), and each line is a single unbuffered write, so a process polling it
// sees whole lines, also after the program was killed. Unset, it costs nothing.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#ifdef QV_ENGINE_BUILD
#define QV_ENGINE_EXPORT __declspec(dllexport)
#else
#define QV_ENGINE_EXPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------
// The snapshot's view of the engine: a function table handed to its entry point.
// ---------------------------------------------------------------------------------

#define QV_ENGINE_API_VERSION 1

typedef void (*QvTaskFn)(void* user);

// Reply to a channel message. `handled` is 0 when no handler is set on the channel
// (then data is NULL and len 0). The bytes are only valid during the call.
typedef void (*QvReplyFn)(void* user, const uint8_t* data, size_t len, int handled);

enum QvPointerKind { QV_POINTER_MOVE = 0, QV_POINTER_DOWN = 1, QV_POINTER_UP = 2, QV_POINTER_LEAVE = 3 };
typedef struct QvPointerEvent {
  int kind;       // QvPointerKind
  double x, y;    // physical pixels, relative to the view's top-left corner
} QvPointerEvent;

enum QvCursor { QV_CURSOR_ARROW = 0, QV_CURSOR_HAND = 1 };

typedef struct QvViewCallbacks {
  void* user;
  // The engine wants a frame: the snapshot builds, paints and calls present().
  void (*frame)(void* user);
  void (*pointer)(void* user, const QvPointerEvent* event);
  // The view's size in physical pixels and its device pixel ratio (DPI / 96) changed.
  void (*metrics)(void* user, int width, int height, double device_pixel_ratio);
} QvViewCallbacks;

typedef struct QvEngineApi {
  uint32_t version;  // QV_ENGINE_API_VERSION
  uint32_t size;     // sizeof(QvEngineApi)
  void* ctx;         // first argument of every function below

  // Runs fn(user) on the UI thread soon. The only function here that may be called from
  // any thread.
  void (*post_task)(void* ctx, QvTaskFn fn, void* user);
  // One-shot timer on the engine's clock; returns an id > 0. fn runs on the UI thread.
  uint64_t (*start_timer)(void* ctx, int64_t delay_ms, QvTaskFn fn, void* user);
  // Cancels a timer that has not fired; unknown or fired ids are ignored.
  void (*cancel_timer)(void* ctx, uint64_t id);
  // Monotonic engine clock in milliseconds.
  int64_t (*now_ms)(void* ctx);

  // Sends one message on a named channel. The reply arrives later on the UI thread,
  // never inside this call.
  void (*send_message)(void* ctx, const char* channel, const uint8_t* data, size_t len,
                       QvReplyFn reply, void* user);
  // One UTF-8 line to the debug console (stdout and OutputDebugStringW).
  void (*debug_line)(void* ctx, const char* utf8);

  // The view: callbacks for frames, pointer input and metrics (the metrics callback is
  // called once at once with the current values).
  void (*set_view_callbacks)(void* ctx, const QvViewCallbacks* callbacks);
  // Asks for one frame callback at the next frame slot; several requests give one frame.
  void (*schedule_frame)(void* ctx);
  // Presents a premultiplied BGRA picture of the view's size (physical pixels). Copied.
  // A picture equal to the one on screen is not shown again (nothing is redrawn), unless
  // the size, the DPI or the window style changed since.
  void (*present)(void* ctx, const uint8_t* bgra, int width, int height, int stride);
  void (*set_cursor)(void* ctx, int cursor);  // QvCursor

  // Absolute UTF-8 path of the assets folder, without a trailing backslash.
  const char* (*assets_path)(void* ctx);
  // Ends the process at once with the exit code; does not return.
  void (*exit_process)(void* ctx, int code);
} QvEngineApi;

// The snapshot's entry point: exported from app.so under the entry-point name (the
// default name is "main"). It runs on the UI thread, returns promptly and keeps `api`
// (valid until the engine ends).
typedef void (*QvEntryFn)(const QvEngineApi* api, int argc, const char* const* argv);

// ---------------------------------------------------------------------------------
// Plugins: registrars and channel handlers (exported by qvengine.dll).
// ---------------------------------------------------------------------------------

typedef struct QvRegistrar QvRegistrar;  // owned by the engine
typedef struct QvReply QvReply;          // one pending reply

// A handler answers each message exactly once with QvReplySend, now or later.
typedef void (*QvChannelHandler)(void* user, const uint8_t* data, size_t len, QvReply* reply);
// Frees what a plugin handed the engine as `user`, once the engine no longer uses it.
typedef void (*QvReleaseFn)(void* user);

// Sets the channel's handler (NULL removes it). `release` (may be NULL) is called exactly
// once with `user`, on the UI thread, when the engine stops calling this handler: when
// the channel gets another handler or none, or when the engine ends. A handler replaced
// from inside its own call is released once that call has returned. An engine that is
// not running keeps nothing: it releases `user` at once.
QV_ENGINE_EXPORT void QvRegistrarSetHandler(QvRegistrar* registrar, const char* channel,
                                            QvChannelHandler handler, void* user,
                                            QvReleaseFn release);
// Calls release(user) once when the engine ends, on the UI thread, after its handlers
// have been released and when no window hook or handler will be called again. Callbacks
// run in the reverse order of their adding. On an engine that is not running, at once.
// This is where a plugin frees what its registration made (its window hooks' state, its
// own objects): a worker thread of the plugin must not reach the registrar's plugin
// objects after it.
QV_ENGINE_EXPORT void QvRegistrarAddReleaseCallback(QvRegistrar* registrar, QvReleaseFn release,
                                                    void* user);
// Sends the reply and releases it. UI thread only.
QV_ENGINE_EXPORT void QvReplySend(QvReply* reply, const uint8_t* data, size_t len);
// The view's child window; its root (GetAncestor GA_ROOT) is the top-level window.
QV_ENGINE_EXPORT HWND QvRegistrarGetView(QvRegistrar* registrar);
// Runs fn(user) on the UI thread; callable from any thread.
QV_ENGINE_EXPORT void QvRegistrarPostTask(QvRegistrar* registrar, QvTaskFn fn, void* user);
// Asks the engine to render and present a new frame (after a change of window style).
QV_ENGINE_EXPORT void QvRegistrarRequestRedraw(QvRegistrar* registrar);
// A top-level window message hook: return nonzero and set *result when handled.
typedef int (*QvWindowProcDelegate)(void* user, HWND hwnd, UINT message, WPARAM wparam,
                                    LPARAM lparam, LRESULT* result);
QV_ENGINE_EXPORT void QvRegistrarAddWindowProcDelegate(QvRegistrar* registrar,
                                                       QvWindowProcDelegate fn, void* user);
// The device pixel ratio of the view (DPI / 96).
QV_ENGINE_EXPORT double QvRegistrarDevicePixelRatio(QvRegistrar* registrar);

// ---------------------------------------------------------------------------------
// The host's side (exported by qvengine.dll).
// ---------------------------------------------------------------------------------

typedef struct QvProjectDesc {
  const wchar_t* assets_path;    // relative paths are resolved against the exe's folder
  const wchar_t* icu_data_path;  // accepted for compatibility; not required to exist
  const wchar_t* aot_library_path;
  const char* entrypoint;        // NULL or empty: "main"
  int entrypoint_argc;
  const char* const* entrypoint_argv;
  uint32_t options[4];
  uint8_t option_flag;
} QvProjectDesc;

typedef struct QvEngine QvEngine;
typedef struct QvView QvView;
typedef struct QvViewController QvViewController;

// Starts an engine on the project and makes its view of the given physical size.
// Never NULL. Without a loadable snapshot the controller has no engine; without an
// engine or view it has no view and "Failed to create view controller." goes to stderr.
QV_ENGINE_EXPORT QvViewController* QvViewControllerCreate(int width, int height,
                                                          const QvProjectDesc* project);
// Ends the engine and its view and releases the controller.
QV_ENGINE_EXPORT void QvViewControllerDestroy(QvViewController* controller);
QV_ENGINE_EXPORT QvEngine* QvViewControllerGetEngine(QvViewController* controller);
QV_ENGINE_EXPORT QvView* QvViewControllerGetView(QvViewController* controller);
QV_ENGINE_EXPORT void QvViewControllerForceRedraw(QvViewController* controller);
// Offers a top-level window message to the engine; nonzero when handled (*result set).
QV_ENGINE_EXPORT int QvViewControllerHandleTopLevelWindowProc(QvViewController* controller,
                                                              HWND hwnd, UINT message,
                                                              WPARAM wparam, LPARAM lparam,
                                                              LRESULT* result);
QV_ENGINE_EXPORT HWND QvViewGetHwnd(QvView* view);
QV_ENGINE_EXPORT void QvEngineReloadSystemFonts(QvEngine* engine);
// Runs callback(user) once after the next rendered frame, then destroy(user) (if set).
// A later call replaces an earlier, unrun callback (whose destroy is called).
QV_ENGINE_EXPORT void QvEngineSetNextFrameCallback(QvEngine* engine, void (*callback)(void*),
                                                   void* user, void (*destroy)(void*));
// NULL engine or an engine that is not running: writes "Cannot get plugin registrar on an
// engine that isn't running; call Run first." to stderr and returns NULL.
QV_ENGINE_EXPORT QvRegistrar* QvEngineGetRegistrarForPlugin(QvEngine* engine,
                                                            const char* plugin_name);
QV_ENGINE_EXPORT UINT QvGetDpiForMonitor(HMONITOR monitor);
QV_ENGINE_EXPORT void QvResyncOutputStreams(void);

#ifdef __cplusplus
}
#endif
