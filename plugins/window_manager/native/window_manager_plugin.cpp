#include "window_manager_plugin.h"

#include <dwmapi.h>
#include <windowsx.h>

#include <cmath>

#include "qv/channel_codec.h"
#include "qv/utf.h"

namespace qv::window_manager {
namespace {

using nlohmann::json;

using plugin::MethodError;

constexpr int kReadyPollMs = 15;
constexpr int kReadyAttempts = 10'000 / kReadyPollMs;

bool flag(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) throw MethodError("bad-request", std::string("missing flag ") + key);
  return it->get<bool>();
}

std::optional<double> optionalNumber(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw MethodError("bad-request", std::string("not a number: ") + key);
  return it->get<double>();
}

int physical(double logical, double ratio) { return static_cast<int>(std::lround(logical * ratio)); }

// A title must be UTF-8: text that does not survive the round trip had invalid sequences
// replaced, and the window would show something the caller never sent.
std::wstring widenTitle(const std::string& utf8) {
  std::wstring out = utf::widen(utf8);
  if (utf::narrow(out) != utf8) throw MethodError("bad-request", "the title is not UTF-8");
  return out;
}

// Changes nothing when the window already has the style asked for.
void setExStyle(HWND window, LONG_PTR add, LONG_PTR remove) {
  LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  LONG_PTR wanted = (ex & ~remove) | add;
  if (wanted != ex) SetWindowLongPtrW(window, GWL_EXSTYLE, wanted);
}

// Whether the task bar shows a button for a window with this extended style: an app
// window always, a tool window never, any other window when nothing owns it.
bool inTaskbar(LONG_PTR ex, bool owned) {
  if (ex & WS_EX_APPWINDOW) return true;
  if (ex & WS_EX_TOOLWINDOW) return false;
  return !owned;
}

// A hidden maximised window goes back to its normal rectangle without being shown
// (ShowWindow(SW_RESTORE) would show it).
void unmaximizeHidden(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(window, &placement);
  SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_MAXIMIZE));
  // The normal rectangle is in work-area coordinates of its display, except for tool
  // windows, whose placement is in screen coordinates.
  RECT r = placement.rcNormalPosition;
  if (!(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &monitor);
    OffsetRect(&r, monitor.rcWork.left - monitor.rcMonitor.left, monitor.rcWork.top - monitor.rcMonitor.top);
  }
  SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// A hidden minimised window keeps its minimised state until it is shown (its style bit
// cannot be cleared, and it cannot be moved or sized), so it is shown without
// activation and hidden again at once.
void restoreHidden(HWND window) {
  ShowWindow(window, SW_SHOWNOACTIVATE);
  ShowWindow(window, SW_HIDE);
  if (IsZoomed(window)) unmaximizeHidden(window);
}

// The button state as of the input this thread has read: a press that the view took
// and whose release is still queued counts as down (the drag then reads the release and
// ends at once), so a drag never starts without a release to end it.
bool primaryButtonDown() {
  int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetKeyState(button) & 0x8000) != 0;
}

}  // namespace

WindowManagerPlugin::WindowManagerPlugin(plugin::PluginContext& context)
    : context_(context), methods_(plugin::MethodTable::Args::Object) {
  context_.addWindowProcDelegate(
      [this](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) { return onMessage(hwnd, message, wparam, lparam); });

  // The window hook is in place since construction.
  methods_.addValue("ensureInitialized", [](const json&) { return nullptr; });
  methods_.add("waitUntilReadyToShow", [this](const json&, const plugin::Reply& reply) {
    waitForWindow(reply, kReadyAttempts);
  });
  // Answered at once: the drag then runs while the caller goes on.
  methods_.add("startDragging", [this](const json&, const plugin::Reply& reply) {
    HWND window = requireWindow();
    reply(encodeSuccess(nullptr));
    beginDrag(window);
  });
  // Every other method acts on the top-level window, so none is carried out (and no
  // unknown one refused as such) before there is one.
  using Method = json (WindowManagerPlugin::*)(const json&, HWND);
  auto onWindow = [this](const char* name, Method method) {
    methods_.addValue(name, [this, method](const json& args) { return (this->*method)(args, requireWindow()); });
  };
  onWindow("isFullScreen", &WindowManagerPlugin::isFullScreen);
  onWindow("isMaximized", &WindowManagerPlugin::isMaximized);
  onWindow("isMinimized", &WindowManagerPlugin::isMinimized);
  onWindow("isVisible", &WindowManagerPlugin::isVisible);
  onWindow("setFullScreen", &WindowManagerPlugin::setFullScreen);
  onWindow("unmaximize", &WindowManagerPlugin::unmaximize);
  onWindow("restore", &WindowManagerPlugin::restore);
  onWindow("getBounds", &WindowManagerPlugin::getBounds);
  onWindow("setBounds", &WindowManagerPlugin::setBounds);
  onWindow("setMinimumSize", &WindowManagerPlugin::setMinimumSize);
  onWindow("setMaximumSize", &WindowManagerPlugin::setMaximumSize);
  onWindow("setTitleBarStyle", &WindowManagerPlugin::setTitleBarStyle);
  onWindow("setAlwaysOnTop", &WindowManagerPlugin::setAlwaysOnTop);
  onWindow("setBackgroundColor", &WindowManagerPlugin::setBackgroundColor);
  onWindow("setSkipTaskbar", &WindowManagerPlugin::setSkipTaskbar);
  onWindow("setTitle", &WindowManagerPlugin::setTitle);
  onWindow("setAsFrameless", &WindowManagerPlugin::setAsFrameless);
  onWindow("setHasShadow", &WindowManagerPlugin::setHasShadow);
  onWindow("show", &WindowManagerPlugin::show);
  onWindow("focus", &WindowManagerPlugin::focus);
  methods_.onUnknown([this](const std::string&) { requireWindow(); });
}

HWND WindowManagerPlugin::topLevel() const {
  HWND view = context_.view();
  if (!view || !IsWindow(view)) return nullptr;
  HWND root = GetAncestor(view, GA_ROOT);
  // Before the host adopts the view, the view is its own root (or sits under a window
  // that is not on the desktop, such as a message-only one).
  if (!root || root == view || GetAncestor(root, GA_PARENT) != GetDesktopWindow()) return nullptr;
  return root;
}

double WindowManagerPlugin::ratio(const json& args) const {
  if (auto given = optionalNumber(args, "devicePixelRatio"); given && *given > 0) return *given;
  double r = context_.devicePixelRatio();
  return r > 0 ? r : 1.0;
}

void WindowManagerPlugin::handle(const std::string& message, const plugin::Reply& reply) {
  methods_.handle(message, reply);
}

HWND WindowManagerPlugin::requireWindow() const {
  HWND window = topLevel();
  if (!window) throw MethodError("no-window", "the view has no top-level window yet");
  return window;
}

void WindowManagerPlugin::waitForWindow(plugin::Reply reply, int attemptsLeft) {
  if (topLevel()) {
    reply(encodeSuccess(true));
    return;
  }
  if (attemptsLeft <= 0) {
    reply(encodeError("no-window", "the view was not placed in a top-level window"));
    return;
  }
  context_.startTimer(kReadyPollMs, [this, reply, attemptsLeft] { waitForWindow(reply, attemptsLeft - 1); });
}

json WindowManagerPlugin::isFullScreen(const json&, HWND) { return fullScreen_.has_value(); }
json WindowManagerPlugin::isMaximized(const json&, HWND window) { return IsZoomed(window) != 0; }
json WindowManagerPlugin::isMinimized(const json&, HWND window) { return IsIconic(window) != 0; }
json WindowManagerPlugin::isVisible(const json&, HWND window) { return IsWindowVisible(window) != 0; }

json WindowManagerPlugin::setFullScreen(const json& args, HWND window) {
  applyFullScreen(window, flag(args, "fullScreen"));
  return nullptr;
}

json WindowManagerPlugin::unmaximize(const json&, HWND window) {
  if (!IsZoomed(window)) return nullptr;
  if (IsWindowVisible(window)) ShowWindow(window, SW_RESTORE);
  else unmaximizeHidden(window);
  return nullptr;
}

json WindowManagerPlugin::restore(const json&, HWND window) {
  if (!IsIconic(window)) return nullptr;
  if (!IsWindowVisible(window)) {
    restoreHidden(window);
    return nullptr;
  }
  ShowWindow(window, SW_RESTORE);
  // A window minimised from the maximised state comes back maximised; restore means
  // the normal state.
  if (IsZoomed(window)) ShowWindow(window, SW_RESTORE);
  return nullptr;
}

json WindowManagerPlugin::getBounds(const json& args, HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  double k = ratio(args);
  return {{"x", r.left / k}, {"y", r.top / k}, {"width", (r.right - r.left) / k},
          {"height", (r.bottom - r.top) / k}, {"devicePixelRatio", k}};
}

json WindowManagerPlugin::setBounds(const json& args, HWND window) {
  double k = ratio(args);
  auto x = optionalNumber(args, "x"), y = optionalNumber(args, "y");
  auto width = optionalNumber(args, "width"), height = optionalNumber(args, "height");
  if (x.has_value() != y.has_value() || width.has_value() != height.has_value())
    throw MethodError("bad-request", "a position needs x and y, a size width and height");
  if (width && (*width < 0 || *height < 0)) throw MethodError("bad-request", "negative size");
  RECT now{};
  GetWindowRect(window, &now);
  int left = x ? physical(*x, k) : now.left, top = y ? physical(*y, k) : now.top;
  int w = width ? physical(*width, k) : now.right - now.left, h = height ? physical(*height, k) : now.bottom - now.top;
  if (left == now.left && top == now.top && w == now.right - now.left && h == now.bottom - now.top) return nullptr;
  UINT flags = SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE;
  if (!x) flags |= SWP_NOMOVE;
  if (!width) flags |= SWP_NOSIZE;
  SetWindowPos(window, nullptr, left, top, w, h, flags);
  return nullptr;
}

json WindowManagerPlugin::setMinimumSize(const json& args, HWND) {
  minimumSize_ = sizeLimit(args);
  return nullptr;
}

json WindowManagerPlugin::setMaximumSize(const json& args, HWND) {
  maximumSize_ = sizeLimit(args);
  return nullptr;
}

SIZE WindowManagerPlugin::sizeLimit(const json& args) const {
  double k = ratio(args);
  auto width = optionalNumber(args, "width"), height = optionalNumber(args, "height");
  if (!width || !height) throw MethodError("bad-request", "a size needs width and height");
  return SIZE{physical(*width, k), physical(*height, k)};
}

json WindowManagerPlugin::setTitleBarStyle(const json& args, HWND window) {
  auto style = args.value("titleBarStyle", std::string());
  if (style != "hidden" && style != "normal") throw MethodError("bad-request", "unknown title bar style");
  if (titleBarHidden_ == (style == "hidden")) return nullptr;
  titleBarHidden_ = style == "hidden";
  refreshFrame(window);
  return nullptr;
}

json WindowManagerPlugin::setAlwaysOnTop(const json& args, HWND window) {
  bool on = flag(args, "alwaysOnTop");
  if (on == ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0)) return nullptr;
  SetWindowPos(window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return nullptr;
}

json WindowManagerPlugin::setBackgroundColor(const json& args, HWND window) {
  auto it = args.find("argb");
  if (it == args.end() || !it->is_number_unsigned() || it->get<uint64_t>() > 0xFFFFFFFFu)
    throw MethodError("bad-request", "argb must be a 32-bit colour");
  uint32_t argb = it->get<uint32_t>();
  bool translucent = (argb >> 24) < 0xFF;
  if (translucent == ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED) != 0)) return nullptr;
  if (translucent) setExStyle(window, WS_EX_LAYERED, 0);
  else setExStyle(window, 0, WS_EX_LAYERED);
  context_.requestRedraw();  // the engine presents differently to a layered window
  return nullptr;
}

json WindowManagerPlugin::setSkipTaskbar(const json& args, HWND window) {
  bool skip = flag(args, "skipTaskbar");
  LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  LONG_PTR wanted = skip ? (ex | WS_EX_TOOLWINDOW) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)
                         : (ex | WS_EX_APPWINDOW) & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW);
  if (wanted == ex) return nullptr;
  // The task bar reads the style when a window is shown, so a visible window whose
  // button comes or goes is shown again. Only then: hiding a window makes it flicker,
  // and under Wine it waits up to two seconds for the window to be withdrawn.
  bool owned = GetWindow(window, GW_OWNER) != nullptr;
  bool reshow = IsWindowVisible(window) && inTaskbar(ex, owned) != inTaskbar(wanted, owned);
  if (reshow) ShowWindow(window, SW_HIDE);
  SetWindowLongPtrW(window, GWL_EXSTYLE, wanted);
  if (reshow) ShowWindow(window, SW_SHOWNA);
  return nullptr;
}

json WindowManagerPlugin::setTitle(const json& args, HWND window) {
  auto it = args.find("title");
  if (it == args.end() || !it->is_string()) throw MethodError("bad-request", "missing title");
  std::wstring title = widenTitle(it->get<std::string>());
  int length = GetWindowTextLengthW(window);
  std::wstring current(static_cast<size_t>(length) + 1, L'\0');
  current.resize(static_cast<size_t>(GetWindowTextW(window, current.data(), length + 1)));
  if (current != title) SetWindowTextW(window, title.c_str());
  return nullptr;
}

json WindowManagerPlugin::setAsFrameless(const json&, HWND window) {
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  LONG_PTR wanted = (style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX)) | WS_POPUP;
  if (frameless_ && wanted == style) return nullptr;
  frameless_ = true;
  if (wanted != style) SetWindowLongPtrW(window, GWL_STYLE, wanted);
  refreshFrame(window);
  return nullptr;
}

json WindowManagerPlugin::setHasShadow(const json& args, HWND window) {
  bool on = flag(args, "hasShadow");
  // Best effort: without desktop composition there is no shadow to switch.
  DWMNCRENDERINGPOLICY policy = on ? DWMNCRP_ENABLED : DWMNCRP_DISABLED;
  DwmSetWindowAttribute(window, DWMWA_NCRENDERING_POLICY, &policy, sizeof(policy));
  MARGINS margins = on ? MARGINS{1, 1, 1, 1} : MARGINS{0, 0, 0, 0};
  DwmExtendFrameIntoClientArea(window, &margins);
  return nullptr;
}

json WindowManagerPlugin::show(const json&, HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  ShowWindow(window, SW_SHOW);
  return nullptr;
}

json WindowManagerPlugin::focus(const json&, HWND window) {
  SetForegroundWindow(window);
  HWND view = context_.view();
  SetFocus(view && IsChild(window, view) ? view : window);
  return nullptr;
}

void WindowManagerPlugin::applyFullScreen(HWND window, bool on) {
  if (on == fullScreen_.has_value()) return;
  if (on) {
    Saved saved;
    saved.style = GetWindowLongPtrW(window, GWL_STYLE);
    if (IsZoomed(window) || IsIconic(window)) {
      if (IsWindowVisible(window)) ShowWindow(window, SW_RESTORE);
      else if (IsIconic(window)) restoreHidden(window);
      else unmaximizeHidden(window);
      saved.style = GetWindowLongPtrW(window, GWL_STYLE);
    }
    GetWindowRect(window, &saved.bounds);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(window, GWL_STYLE, saved.style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME));
    const RECT& m = monitor.rcMonitor;
    fullScreen_ = saved;
    SetWindowPos(window, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  } else {
    Saved saved = *fullScreen_;
    fullScreen_.reset();
    SetWindowLongPtrW(window, GWL_STYLE, saved.style);
    const RECT& r = saved.bounds;
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
}

// The window follows the pointer with the point that was grabbed at the press kept under
// it. The press came before this request (a drag is recognised only once the pointer has
// moved some way), so the window first catches up with the movement so far. The move is
// ours rather than the system's move loop (SC_MOVE): that loop starts from the pointer's
// position at the time it is asked for, which loses the movement made before, and under
// Wine without a window manager it is the same loop.
void WindowManagerPlugin::beginDrag(HWND window) {
  if (!primaryButtonDown()) return;
  RECT r{};
  GetWindowRect(window, &r);
  POINT cursor{};
  GetCursorPos(&cursor);
  POINT grab{cursor.x - r.left, cursor.y - r.top};
  if (lastPress_ && lastPress_->window == window) grab = lastPress_->grab;
  drag_ = Drag{window, grab};
  SetCapture(window);
  follow(cursor);
}

void WindowManagerPlugin::follow(POINT cursor) {
  if (!drag_) return;
  RECT r{};
  GetWindowRect(drag_->window, &r);
  int x = cursor.x - drag_->grab.x, y = cursor.y - drag_->grab.y;
  if (x == r.left && y == r.top) return;
  SetWindowPos(drag_->window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
}

void WindowManagerPlugin::endDrag() {
  if (!drag_) return;
  HWND window = drag_->window;
  drag_.reset();
  if (GetCapture() == window) ReleaseCapture();
}

void WindowManagerPlugin::rememberPress(HWND window, POINT client) {
  ClientToScreen(window, &client);
  RECT r{};
  GetWindowRect(window, &r);
  lastPress_ = Press{window, POINT{client.x - r.left, client.y - r.top}};
}

void WindowManagerPlugin::refreshFrame(HWND window) {
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

std::optional<LRESULT> WindowManagerPlugin::onMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const bool dragging = drag_ && drag_->window == hwnd;
  switch (message) {
    case WM_PARENTNOTIFY:  // a press on the view, in this window's client coordinates
      if (LOWORD(wparam) == WM_LBUTTONDOWN) rememberPress(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return std::nullopt;
    case WM_LBUTTONDOWN:
      if (!dragging) rememberPress(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return std::nullopt;
    case WM_MOUSEMOVE: {
      if (!dragging) return std::nullopt;
      // The message's own screen position: the client coordinates move with the window.
      DWORD at = GetMessagePos();
      if (wparam & MK_LBUTTON) follow(POINT{GET_X_LPARAM(at), GET_Y_LPARAM(at)});
      else endDrag();  // the release went elsewhere
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!dragging) return std::nullopt;
      DWORD at = GetMessagePos();
      follow(POINT{GET_X_LPARAM(at), GET_Y_LPARAM(at)});
      endDrag();
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (dragging && reinterpret_cast<HWND>(lparam) != hwnd) drag_.reset();
      return std::nullopt;
    case WM_NCCALCSIZE: {
      if (frameless_ || fullScreen_) return 0;  // the client area is the whole window
      if (!titleBarHidden_ || !wparam) return std::nullopt;
      auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
      LONG top = params->rgrc[0].top;
      DefWindowProcW(hwnd, message, wparam, lparam);
      // The caption's place goes to the client area; a maximised window reaches past
      // the display by its border, which stays outside.
      int border = IsZoomed(hwnd) ? GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER) : 0;
      params->rgrc[0].top = top + border;
      return 0;
    }
    case WM_GETMINMAXINFO: {
      if (!minimumSize_ && !maximumSize_) return std::nullopt;
      DefWindowProcW(hwnd, message, wparam, lparam);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (minimumSize_) info->ptMinTrackSize = POINT{minimumSize_->cx, minimumSize_->cy};
      if (maximumSize_) info->ptMaxTrackSize = POINT{maximumSize_->cx, maximumSize_->cy};
      return 0;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace qv::window_manager
