// App-side client of the window-manager plugin (channel "qv/window_manager"). Every
// operation completes when the native side has done it; failures are thrown as
// ChannelError (see qv/channel.h). Sizes and positions are logical pixels.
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
// Waits until the window is ready, applies the options in a fixed order (title-bar
// style; leave full screen, unmaximise, restore; size; centre on the cursor's display;
// always on top; background colour; task bar; title), each waited for, then calls
// `readyToShow` without waiting for it.
Task<void> waitUntilReadyToShow(const WindowOptions& options, std::function<Task<void>()> readyToShow);

Task<bool> isFullScreen();
Task<void> setFullScreen(bool on);
Task<bool> isMaximized();
Task<void> unmaximize();
Task<bool> isMinimized();
Task<void> restore();
Task<Rect> getBounds();
Task<void> setBounds(std::optional<Point> position, std::optional<Size> size, bool animate = false);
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

}  // namespace qv::wm
