// The native side of channel "qv/window_manager": the top-level window that holds the
// engine's view (the root of the view window), found anew for every request, because
// the host makes the view its child only after the plugins are registered.
//
// Sizes and positions on the channel are LOGICAL pixels: physical pixels divided by a
// device pixel ratio, which a request may give as "devicePixelRatio" and which is
// otherwise the view's (PluginContext::devicePixelRatio). Bounds are the window's outer
// rectangle.
//
// Methods (args -> result; a result not named is null):
//   ensureInitialized
//   waitUntilReadyToShow        -> true once the view sits in a top-level window (polled;
//                                  "no-window" after 10 s)
//   isFullScreen | isMaximized | isMinimized | isVisible -> bool
//   setFullScreen {"fullScreen": bool}   covers the display, without frame; false goes
//                                        back to the style and bounds from before
//   unmaximize | restore        back to the normal state; a hidden window stays hidden
//   getBounds                   -> {"x","y","width","height","devicePixelRatio"}
//   setBounds {"x"?,"y"?,"width"?,"height"?,"devicePixelRatio"?,"animate"?}
//                               position and size are each optional; no animation
//   setMinimumSize | setMaximumSize {"width","height","devicePixelRatio"?}
//   setTitleBarStyle {"titleBarStyle": "hidden"|"normal", "windowButtonVisibility": bool}
//                               hidden: the client area takes the caption's place, the
//                               side and bottom borders stay (window buttons are drawn by
//                               the app, so windowButtonVisibility changes nothing here)
//   setAlwaysOnTop {"alwaysOnTop": bool}
//   setBackgroundColor {"argb": uint32}  alpha below 255: the top-level window becomes
//                               layered, so the engine presents it with per-pixel alpha;
//                               alpha 255: not layered. A redraw is requested when
//                               that changes.
//   setSkipTaskbar {"skipTaskbar": bool}  WS_EX_TOOLWINDOW vs WS_EX_APPWINDOW
//   setTitle {"title": UTF-8 text}
//   setAsFrameless              no caption or border: the client area is the whole window
//   setHasShadow {"hasShadow": bool}     DWM; best effort (a system without DWM keeps
//                               the call successful)
//   show                        restores a minimised window first, then shows it activated
//   focus                       brings the window to the foreground, keyboard focus to the view
//   startDragging               the window follows the pointer until the button is released,
//                               keeping the point grabbed at the press under the pointer; it
//                               first catches up with the movement since the press (replied
//                               at once; nothing when no button is down)
//
// A step that would change nothing does nothing: in particular no hide and show when the
// task-bar presence, the style or the bounds are already what is asked.
// Errors: "bad-request" (malformed request or arguments), "no-window" (the view has no
// top-level window yet), "not-implemented" (unknown method).
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "qv/method_table.h"
#include "qv/plugin_context.h"

namespace qv::window_manager {

inline constexpr const char* kChannel = "qv/window_manager";

class WindowManagerPlugin {
 public:
  // Adds the plugin's window hook to the context at once. The context must outlive it.
  explicit WindowManagerPlugin(plugin::PluginContext& context);
  // Its window hook and method table hold this object's address.
  WindowManagerPlugin(const WindowManagerPlugin&) = delete;
  WindowManagerPlugin& operator=(const WindowManagerPlugin&) = delete;

  // Answers one request on the UI thread (now, or later for waitUntilReadyToShow).
  void handle(const std::string& message, const plugin::Reply& reply);

  // The top-level window that holds the view, or nullptr while there is none.
  HWND topLevel() const;

 private:
  struct Saved {  // what setFullScreen(true) replaced
    LONG_PTR style = 0;
    RECT bounds{};
  };

  // The methods that act on the top-level window, one each (see above), given the
  // window by the table once there is one.
  using json = nlohmann::json;
  json isFullScreen(const json& args, HWND window);
  json isMaximized(const json& args, HWND window);
  json isMinimized(const json& args, HWND window);
  json isVisible(const json& args, HWND window);
  json setFullScreen(const json& args, HWND window);
  json unmaximize(const json& args, HWND window);
  json restore(const json& args, HWND window);
  json getBounds(const json& args, HWND window);
  json setBounds(const json& args, HWND window);
  json setMinimumSize(const json& args, HWND window);
  json setMaximumSize(const json& args, HWND window);
  json setTitleBarStyle(const json& args, HWND window);
  json setAlwaysOnTop(const json& args, HWND window);
  json setBackgroundColor(const json& args, HWND window);
  json setSkipTaskbar(const json& args, HWND window);
  json setTitle(const json& args, HWND window);
  json setAsFrameless(const json& args, HWND window);
  json setHasShadow(const json& args, HWND window);
  json show(const json& args, HWND window);
  json focus(const json& args, HWND window);

  // The top-level window, or a "no-window" error.
  HWND requireWindow() const;
  void waitForWindow(plugin::Reply reply, int attemptsLeft);
  std::optional<LRESULT> onMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  double ratio(const json& args) const;
  SIZE sizeLimit(const json& args) const;  // physical
  void applyFullScreen(HWND window, bool on);
  void refreshFrame(HWND window);
  void beginDrag(HWND window);
  void follow(POINT cursor);
  void endDrag();
  void rememberPress(HWND window, POINT client);

  plugin::PluginContext& context_;
  plugin::MethodTable methods_;
  bool titleBarHidden_ = false;
  bool frameless_ = false;
  std::optional<Saved> fullScreen_;
  std::optional<SIZE> minimumSize_, maximumSize_;  // physical

  // Where in the window (physical pixels from its top-left corner) the last press landed.
  struct Press {
    HWND window;
    POINT grab;
  };
  std::optional<Press> lastPress_;
  using Drag = Press;
  std::optional<Drag> drag_;  // while the window follows the pointer
};

}  // namespace qv::window_manager
