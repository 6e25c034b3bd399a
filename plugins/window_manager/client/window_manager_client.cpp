/*
 * Turns each window-manager operation into a coroutine task that sends one named method with JSON
 * arguments on the "qv/window_manager" channel. call forwards to invokeMethod, callVoid drops the
 * reply, and callBool rejects any reply that is not a boolean. centerOnCursorDisplay combines the
 * window bounds with the screen-information client, and waitUntilReadyToShow applies window
 * options once the native side has a window. Each request is awaited before the next one is sent,
 * so requests reach the native side in the order the code issues them.
 */
#include "qv/window_manager_client.h"

#include "qv/channel.h"
#include "qv/screen_info_client.h"

namespace qv::wm {
namespace {

using nlohmann::json;
constexpr const char* kChannel = "qv/window_manager";

Task<json> call(std::string method, json args = json::object()) {
  return invokeMethod(kChannel, std::move(method), std::move(args));
}

Task<void> callVoid(std::string method, json args = json::object()) {
  co_await call(std::move(method), std::move(args));
}

Task<bool> callBool(std::string method) {
  json result = co_await call(std::move(method));
  // A reply such as null becomes a "bad-reply" ChannelError instead of a JSON type exception from
  // get<bool>().
  if (!result.is_boolean()) throw channelError("bad-reply", "expected a flag");
  co_return result.get<bool>();
}

json sizeArgs(Size s) { return {{"width", s.width}, {"height", s.height}}; }

// Keeps the callback alive for as long as the coroutine it made runs.
Task<void> runDetached(std::function<Task<void>()> fn) { co_await fn(); }

}  // namespace

Task<void> ensureInitialized() { return callVoid("ensureInitialized"); }

Task<bool> isFullScreen() { return callBool("isFullScreen"); }
Task<void> setFullScreen(bool on) { return callVoid("setFullScreen", {{"fullScreen", on}}); }
Task<bool> isMaximized() { return callBool("isMaximized"); }
Task<void> unmaximize() { return callVoid("unmaximize"); }
Task<bool> isMinimized() { return callBool("isMinimized"); }
Task<void> restore() { return callVoid("restore"); }
Task<bool> isVisible() { return callBool("isVisible"); }

Task<Rect> getBounds() {
  json b = co_await call("getBounds");
  // The reply's devicePixelRatio is dropped, so the values stay in the ratio the native side
  // chose.
  co_return Rect{b.at("x").get<double>(), b.at("y").get<double>(), b.at("width").get<double>(),
                 b.at("height").get<double>()};
}

Task<void> setBounds(std::optional<Point> position, std::optional<Size> size, bool animate,
                     std::optional<double> devicePixelRatio) {
  // x/y and width/height are each added as a pair, because the native side rejects a position or
  // size that has only one of its two values.
  json args = {{"animate", animate}};
  if (position) { args["x"] = position->x; args["y"] = position->y; }
  if (size) { args["width"] = size->width; args["height"] = size->height; }
  if (devicePixelRatio) args["devicePixelRatio"] = *devicePixelRatio;
  return callVoid("setBounds", std::move(args));
}

Task<void> setMinimumSize(Size size) { return callVoid("setMinimumSize", sizeArgs(size)); }
Task<void> setMaximumSize(Size size) { return callVoid("setMaximumSize", sizeArgs(size)); }

Task<void> setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility) {
  // Any style other than Hidden is sent as "normal".
  return callVoid("setTitleBarStyle", {{"titleBarStyle", style == TitleBarStyle::Hidden ? "hidden" : "normal"},
                                       {"windowButtonVisibility", windowButtonVisibility}});
}
Task<void> setAlwaysOnTop(bool on) { return callVoid("setAlwaysOnTop", {{"alwaysOnTop", on}}); }
Task<void> setBackgroundColor(uint32_t argb) { return callVoid("setBackgroundColor", {{"argb", argb}}); }
Task<void> setSkipTaskbar(bool skip) { return callVoid("setSkipTaskbar", {{"skipTaskbar", skip}}); }
Task<void> setTitle(std::string title) { return callVoid("setTitle", {{"title", std::move(title)}}); }
Task<void> setAsFrameless() { return callVoid("setAsFrameless"); }
Task<void> setHasShadow(bool on) { return callVoid("setHasShadow", {{"hasShadow", on}}); }
Task<void> show() { return callVoid("show"); }
Task<void> focus() { return callVoid("focus"); }
Task<void> startDragging() { return callVoid("startDragging"); }

Task<void> centerOnCursorDisplay() {
  // The centring works in physical pixels, the one system in which the cursor, every
  // display and the window agree whatever the displays' scale factors.
  json bounds = co_await call("getBounds");
  // The native reply includes the ratio it used; a reply without one counts as 1.0. For example, a
  // logical width of 800 at ratio 1.5 is 1200 physical pixels.
  double ratio = bounds.value("devicePixelRatio", 1.0);
  double width = bounds.at("width").get<double>() * ratio;
  double height = bounds.at("height").get<double>() * ratio;

  auto displays = co_await screen::getAllDisplays();
  // A cursor that cannot be read (a locked workstation, for one) counts as being on no
  // display: the window still opens, on the primary display.
  std::optional<screen::Point> cursor;
  try {
    // An error thrown either when the reading starts or while awaiting it leaves cursor empty.
    auto reading = screen::getCursorScreenPoint();
    cursor = co_await reading;
  } catch (const std::exception&) {
  }
  std::optional<screen::Display> target;
  // displayAt returns null for a point outside every display (right and bottom edges excluded);
  // only then is the primary display requested.
  if (const screen::Display* d = cursor ? screen::displayAt(displays, *cursor) : nullptr) target = *d;
  else target = co_await screen::getPrimaryDisplay();

  // Example: a work area at x 0 and 1920 wide, and a window 1200 wide, give x = 0 + 360 = 360
  // physical pixels.
  double x = target->visiblePosition.x + (target->visibleSize.width - width) / 2;
  double y = target->visiblePosition.y + (target->visibleSize.height - height) / 2;
  // Dividing by the ratio and also passing that ratio lets the native side multiply back to the
  // same physical pixels; 360 / 1.5 = 240 goes out and becomes 360 again.
  co_await setBounds(Point{x / ratio, y / ratio}, std::nullopt, false, ratio);
}

Task<void> waitUntilReadyToShow(const WindowOptions& given, std::function<Task<void>()> readyToShow) {
  const WindowOptions options = given;  // the caller's object may be gone after the first wait
  // The native side polls until the view has a top-level window; if it never gets one, it answers
  // "no-window", which is thrown here, and no option is applied.
  co_await callVoid("waitUntilReadyToShow");
  if (options.titleBarStyle) co_await setTitleBarStyle(*options.titleBarStyle, options.windowButtonVisibility);
  if (co_await isFullScreen()) co_await setFullScreen(false);
  if (co_await isMaximized()) co_await unmaximize();
  if (co_await isMinimized()) co_await restore();
  if (options.minimumSize) co_await setMinimumSize(*options.minimumSize);
  if (options.maximumSize) co_await setMaximumSize(*options.maximumSize);
  // The size is set before centring, because centring reads the current bounds to work out the
  // offset.
  if (options.size) co_await setBounds(std::nullopt, *options.size, false);
  if (options.center) co_await centerOnCursorDisplay();
  if (options.alwaysOnTop) co_await setAlwaysOnTop(*options.alwaysOnTop);
  if (options.backgroundColor) co_await setBackgroundColor(*options.backgroundColor);
  if (options.skipTaskbar) co_await setSkipTaskbar(*options.skipTaskbar);
  if (options.title) co_await setTitle(*options.title);
  // Full screen comes last, so the native side saves the already sized and placed bounds and
  // returns to them on leaving full screen.
  if (options.fullScreen && *options.fullScreen) co_await setFullScreen(true);
  // The callback is moved into runDetached, which keeps it alive while it runs; spawn lets this
  // task complete without waiting for it.
  if (readyToShow) spawn(runDetached(std::move(readyToShow)));
}

}  // namespace qv::wm
