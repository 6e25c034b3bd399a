// App-side client of the window-manager plugin (channel "qv/window_manager"). Every
// operation completes when the native side has done it; failures are thrown as
// ChannelError (see qv/channel.h). Sizes and positions are logical pixels: the window's
// physical pixels divided by the device pixel ratio of the launcher's view, unless a
// call passes a ratio of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "qv/task.h"

namespace qv::wm {

struct Size { double width = 0, height = 0; };
struct Point { double x = 0, y = 0; };
struct Rect { double x = 0, y = 0, width = 0, height = 0; };

enum class TitleBarStyle { Normal, Hidden };

struct WindowOptions {
  std::optional<Size> size;
  bool center = false;
  std::optional<bool> alwaysOnTop;
  std::optional<uint32_t> backgroundColor;  // ARGB
  std::optional<bool> skipTaskbar;
  std::optional<std::string> title;
  std::optional<TitleBarStyle> titleBarStyle;
  bool windowButtonVisibility = true;
  std::optional<Size> minimumSize, maximumSize;
  std::optional<bool> fullScreen;
};

Task<void> ensureInitialized();
// Waits until the window is ready, then applies the options in this order, each waited
// for: title-bar style; leave full screen, unmaximise, restore (each only when the
// window is in that state); minimum and maximum size; size (no position, no animation);
// centre in the work area of the display under the mouse cursor (else the primary
// display); always on top; background colour; task bar; title; full screen. Options
// that are not given are left alone. Then calls `readyToShow` without waiting for it (it
// runs on as detached work; a failure in it goes to the debug console) and completes.
// The options are copied before the first wait.
Task<void> waitUntilReadyToShow(const WindowOptions& options, std::function<Task<void>()> readyToShow);

Task<bool> isFullScreen();
Task<void> setFullScreen(bool on);
Task<bool> isMaximized();
Task<void> unmaximize();
Task<bool> isMinimized();
Task<void> restore();
Task<bool> isVisible();
Task<Rect> getBounds();
// `devicePixelRatio`: the ratio the logical values are given in; none means the view's.
Task<void> setBounds(std::optional<Point> position, std::optional<Size> size, bool animate = false,
                     std::optional<double> devicePixelRatio = std::nullopt);
Task<void> setMinimumSize(Size size);
Task<void> setMaximumSize(Size size);
Task<void> setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility);
Task<void> setAlwaysOnTop(bool on);
Task<void> setBackgroundColor(uint32_t argb);
Task<void> setSkipTaskbar(bool skip);
Task<void> setTitle(std::string title);
Task<void> setAsFrameless();
Task<void> setHasShadow(bool on);
Task<void> show();   // restores first if minimised, then shows activated
Task<void> focus();
Task<void> startDragging();

// Moves the window so that it is centred in the work area of the display that holds the
// mouse cursor, or of the primary display when none does (screen-information plugin).
Task<void> centerOnCursorDisplay();

}  // namespace qv::wm
