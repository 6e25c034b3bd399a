// Win32Window: the host's base class for one native top-level window.
//
// The window class is registered by the first Open of the process and unregistered when
// the last window object is gone. Open creates the window hidden, at a position and size
// in logical pixels scaled by the DPI of the monitor nearest to the position. Every
// message but WM_NCCREATE reaches OnWindowMessage of the object bound to the window.
// One child window (the content) fills the client area and holds the focus. Everything
// here runs on the thread that runs the message loop; nothing is locked.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace quorvi {

class Win32Window {
 public:
  struct Point {
    int32_t x;
    int32_t y;
  };
  struct Size {
    int32_t width;
    int32_t height;
  };

  Win32Window();
  // Counts this object out, then runs Teardown (reaching this class's hooks only).
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window (hidden) after tearing down one this object already has. True
  // when the window was created and OnOpened returned true; when OnOpened fails, the
  // window stays created and hidden until the next Teardown.
  bool Open(const std::wstring& title, const Point& origin, const Size& size);
  // Runs OnClosing, destroys the window if there is one and unregisters the window
  // class when no window object is left.
  void Teardown();
  // The client rectangle of the window.
  RECT ClientBounds();
  // Makes `content` the child that fills the client area and gives it the focus.
  void AdoptChild(HWND content);
  // Whether WM_DESTROY posts the quit message (with code 0).
  void QuitWhenDestroyed(bool quit);
  // ShowWindow with SW_SHOWNORMAL; true when the window was visible before.
  bool Reveal();

  HWND GetHandle() const { return window_; }

 protected:
  // The message handler; see the .cpp for what the base does.
  virtual LRESULT OnWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Run by Open once the window exists; its result is Open's. The base returns true.
  virtual bool OnOpened();
  // Run by Teardown and by the handling of WM_DESTROY, possibly twice in a row.
  virtual void OnClosing();

 private:
  friend LRESULT CALLBACK DispatchWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  bool quit_ = false;
  HWND window_ = nullptr;
  HWND child_ = nullptr;

  static uint32_t liveWindowCount_;
};

// The window procedure of the host's window class.
LRESULT CALLBACK DispatchWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Sets the title bar's dark mode from the user's app theme ("AppsUseLightTheme"): a value
// of 0 sets it, any other value clears it, a missing value leaves the window alone.
// `setAttribute` is DwmSetWindowAttribute unless a test records the call instead.
using SetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
void ApplySystemTheme(HWND window);
void ApplySystemTheme(HWND window, SetWindowAttributeFn setAttribute);

// The text of the host's window-class name.
inline constexpr wchar_t kWindowClassName[] = L"QUORVI_HOST_WINDOW";

}  // namespace quorvi
