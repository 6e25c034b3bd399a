// The application shell and its binding to the engine's view.
//
// An app root describes a shell: its theme colours and its one page, whose body is a
// stateful screen. runApp() mounts it for the rest of the run and binds it to the
// engine's view: frames are built and painted when the engine calls back after
// schedule_frame(), presented as premultiplied BGRA at the view's device pixel ratio;
// pointer events (physical pixels) become taps and drag starts; the cursor follows the
// widgets under the pointer. Fonts and images come from the engine's assets folder.
#pragma once
#include <memory>

#include "qv/ui/screen_host.h"

struct QvEngineApi;
struct QvPointerEvent;
struct QvViewCallbacks;

namespace qv::ui {

struct AppShell {
  Color canvasColor{0xFFFAFAFA};          // the theme's canvas, painted under the page
  Color pageBackground{0xFFFAFAFA};       // the page's own background
  bool debugBanner = false;               // (there is no debug banner to show)
  ScreenHost::StateFactory home;          // the page's body
};

// Binds a mounted screen to the engine's view through its function table. Lives as long
// as the binding should; the destructor detaches the view callbacks.
class EngineView {
 public:
  EngineView(const QvEngineApi* api, ScreenHost& host);
  ~EngineView();
  EngineView(const EngineView&) = delete;
  EngineView& operator=(const EngineView&) = delete;

  int presentedFrames() const { return presented_; }

 private:
  static void onFrame(void* user);
  static void onPointer(void* user, const QvPointerEvent* event);
  static void onMetrics(void* user, int width, int height, double dpr);

  const QvEngineApi* api_;
  ScreenHost& host_;
  double dpr_ = 1;
  int presented_ = 0;
  std::unique_ptr<QvViewCallbacks> callbacks_;
};

// Takes the engine's view before anything is mounted, for a snapshot that mounts its app
// later (after shaping its window, say): the engine's frame requests until then, its
// first forced redraw among them, present nothing, so the host does not show the window
// before the app's first frame, nor at a size the app has not laid out. runApp() takes
// the view over. Call it on the engine's loop, once the snapshot has its function table.
void holdView(const QvEngineApi* api);

// Mounts the shell's page for the rest of the run. On the engine's loop it binds to the
// engine's view; on any other loop (tests) frames are run on 16 ms timers of the loop's
// clock with no view (builds and layout only). Mounting a second time replaces nothing:
// the first app stays. Returns the mounted screen.
ScreenHost& runApp(AppShell shell);
// An app root: anything whose build() gives an AppShell.
template <class App>
ScreenHost& runApp(const App& app) {
  return runApp(app.build());
}
// The screen that runApp() mounted, or nullptr.
ScreenHost* runningApp();

}  // namespace qv::ui
