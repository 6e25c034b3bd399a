/*
 * Creates and runs one native top-level window per object: Open registers the window class once,
 * creates the window hidden at a DPI-scaled position and passes the object's address, which the
 * window procedure binds to the window on WM_NCCREATE so that every later message reaches that
 * object's OnWindowMessage. Teardown and WM_DESTROY both lead to OnClosing, and WM_DESTROY clears
 * the handle before tearing down so the window is not destroyed twice. A static count of live
 * objects decides when the class is unregistered. The title bar's dark mode follows the user's app
 * theme, read from the registry at creation and again on colorization changes.
 */
#include "win32_window.h"

#include <dwmapi.h>

#include "qv/engine_api.h"

namespace quorvi {
namespace {

constexpr DWORD kDarkModeAttribute = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr int kIconResource = 101;

// Whether the window class is registered. Made on first use, kept to the process's end.
bool& WindowClassFlag() {
  static bool registered = false;
  return registered;
}

// Scales a logical value, cutting toward zero: at 120 DPI the origin 10 is 12, not 13.
int32_t Scale(int32_t logical, double scale) { return static_cast<int32_t>(logical * scale); }

// Lets Windows scale the frame of a per-monitor aware window where the system offers it.
void EnableFrameScaling(HWND window) {
  HMODULE user32 = LoadLibraryA("User32.dll");
  if (!user32) return;
  using Fn = BOOL(WINAPI*)(HWND);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (fn) fn(window);
  FreeLibrary(user32);
}

}  // namespace

// Counts window objects that exist, not open windows: it rises in the constructor and falls in the
// destructor.
uint32_t Win32Window::liveWindowCount_ = 0;

Win32Window::Win32Window() { ++liveWindowCount_; }

Win32Window::~Win32Window() {
  // Counted out before Teardown, so the last object's Teardown sees zero and unregisters the
  // class.
  --liveWindowCount_;
  Teardown();
}

bool Win32Window::Open(const std::wstring& title, const Point& origin, const Size& size) {
  // Here the object is complete, so a derived OnClosing runs before a previous window is
  // destroyed.
  Teardown();

  if (!WindowClassFlag()) {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &DispatchWindowMessage;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kIconResource));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kWindowClassName;
    // A failed registration is not checked.
    RegisterClassW(&wc);
    // Set even when registration failed: creation then fails and Open says so.
    WindowClassFlag() = true;
  }

  // The monitor of the origin as given (logical), the nearest if it is on none.
  HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  // At 144 DPI the scale is 1.5, so a width of 801 becomes 1201 (1201.5 cut toward zero).
  double scale = QvGetDpiForMonitor(monitor) / 96.0;

  // Without WS_VISIBLE the window is created hidden; `this` comes back as lpCreateParams in
  // WM_NCCREATE.
  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
                                Scale(origin.y, scale), Scale(size.width, scale), Scale(size.height, scale), nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
  // A failed creation skips OnOpened.
  if (!window) return false;

  ApplySystemTheme(window);
  return OnOpened();
}

void Win32Window::Teardown() {
  OnClosing();
  if (window_) {
    // Sends WM_DESTROY, whose handling runs OnClosing once more.
    DestroyWindow(window_);
    window_ = nullptr;
  }
  // The count is zero only during the last object's destruction; clearing the flag lets a later
  // Open register the class again.
  if (liveWindowCount_ == 0) {
    bool& registered = WindowClassFlag();
    UnregisterClassW(kWindowClassName, nullptr);
    registered = false;
  }
}

RECT Win32Window::ClientBounds() {
  RECT frame{};
  // The client rectangle starts at (0, 0), so right and bottom are the width and height.
  GetClientRect(window_, &frame);
  return frame;
}

void Win32Window::AdoptChild(HWND content) {
  child_ = content;
  SetParent(content, window_);
  RECT frame = ClientBounds();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  SetFocus(child_);
}

void Win32Window::QuitWhenDestroyed(bool quit) { quit_ = quit; }

bool Win32Window::Reveal() { return ShowWindow(window_, SW_SHOWNORMAL) != 0; }

bool Win32Window::OnOpened() { return true; }

void Win32Window::OnClosing() {}

LRESULT Win32Window::OnWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // Cleared first so the Teardown below skips DestroyWindow on a window already being
      // destroyed; OnClosing still runs.
      window_ = nullptr;
      Teardown();
      if (quit_) PostQuitMessage(0);
      return 0;

    case WM_SIZE: {
      // Keeps the child filling the client area at every resize.
      RECT frame = ClientBounds();
      if (child_)
        MoveWindow(child_, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
      return 0;
    }

    case WM_ACTIVATE:
      // Returning 0 here keeps the default handling out, and the focus goes back to the child on
      // each activation.
      if (child_) SetFocus(child_);
      return 0;

    case WM_DPICHANGED: {
      // For WM_DPICHANGED, lparam points to the rectangle Windows suggests for the new DPI;
      // applying it sends WM_SIZE, which resizes the child.
      auto* suggested = reinterpret_cast<RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(window);
      return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT CALLBACK DispatchWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The object is bound here, before any other message it handles; setting window_ now lets
  // handlers during creation use the handle before CreateWindowExW returns.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* object = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
    EnableFrameScaling(window);
    object->window_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Messages that arrive before WM_NCCREATE find no bound object and get the default handling.
  if (auto* object = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
    return object->OnWindowMessage(window, message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

void ApplySystemTheme(HWND window) { ApplySystemTheme(window, &DwmSetWindowAttribute); }

void ApplySystemTheme(HWND window, SetWindowAttributeFn setAttribute) {
  DWORD lightTheme = 0;
  DWORD size = sizeof(lightTheme);
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
  if (status != ERROR_SUCCESS) return;
  // A stored 0 (apps use the dark theme) gives TRUE, so the title bar is made dark.
  BOOL dark = lightTheme == 0 ? TRUE : FALSE;
  setAttribute(window, kDarkModeAttribute, &dark, sizeof(dark));
}

}  // namespace quorvi
