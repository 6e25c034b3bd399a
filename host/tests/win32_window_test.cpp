// Win32Window against real windows: class registration, hidden creation and Reveal,
// message binding, the child, WM_DESTROY and the quit message, and the theme.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "qv/engine_test_support.h"
#include "win32_window.h"

namespace quorvi {
namespace {

using qv::test::PumpFor;

// Looks the class up under the executable's module handle. The result is true only while the class
// is registered there.
bool ClassRegistered() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  return GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &wc) != 0;
}

// Takes the quit message if one was posted; its exit code goes to *code.
bool TakeQuit(WPARAM* code = nullptr) {
  MSG msg;
  // Only WM_QUIT is removed. Every other queued message stays in the queue.
  if (!PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
  // The exit code given to the quit message travels in wParam.
  if (code) *code = msg.wParam;
  return true;
}

// Records every message that reaches the object and counts OnClosing calls. Setting openResult to
// false makes OnOpened fail, and with it Open.
class RecordingWindow : public Win32Window {
 public:
  using Win32Window::OnClosing;
  std::vector<UINT> messages;
  int closings = 0;
  bool openResult = true;

 protected:
  // Forwarding to the base handler keeps its behaviour, so recording changes no result.
  LRESULT OnWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    messages.push_back(message);
    return Win32Window::OnWindowMessage(window, message, wparam, lparam);
  }
  bool OnOpened() override { return openResult; }
  void OnClosing() override { ++closings; }
};

const Win32Window::Point kOrigin{10, 10};
const Win32Window::Size kSize{400, 300};

TEST(Win32Window, ClassIsSharedAndUnregisteredWithTheLastObject) {
  // Requires that no earlier test in this process left the class registered.
  ASSERT_FALSE(ClassRegistered());
  auto first = std::make_unique<Win32Window>();
  auto second = std::make_unique<Win32Window>();
  EXPECT_FALSE(ClassRegistered());  // not before the first Open
  ASSERT_TRUE(first->Open(L"first", kOrigin, kSize));
  ASSERT_TRUE(second->Open(L"second", kOrigin, kSize));
  EXPECT_TRUE(ClassRegistered());
  first.reset();
  EXPECT_TRUE(ClassRegistered());
  // The last object's window goes first; the class stays while the object lives...
  DestroyWindow(second->GetHandle());
  // The object's handle is cleared when its window is destroyed from outside.
  EXPECT_EQ(second->GetHandle(), nullptr);
  EXPECT_TRUE(ClassRegistered());
  // ...and goes with the object.
  second.reset();
  EXPECT_FALSE(ClassRegistered());
  // A later Open registers it again.
  Win32Window third;
  EXPECT_TRUE(third.Open(L"third", kOrigin, kSize));
  EXPECT_TRUE(ClassRegistered());
}

TEST(Win32Window, OpensHiddenAndRevealShowsItNormally) {
  Win32Window window;
  ASSERT_TRUE(window.Open(L"reveal", kOrigin, kSize));
  HWND hwnd = window.GetHandle();
  wchar_t title[32];
  GetWindowTextW(hwnd, title, 32);
  EXPECT_STREQ(title, L"reveal");
  // The mask checks that every overlapped-window style bit is set. Other style bits may be present
  // as well.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  // Reveal returns whether the window was visible before the call.
  EXPECT_FALSE(window.Reveal());  // was hidden
  EXPECT_TRUE(IsWindowVisible(hwnd));
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(hwnd, &placement);
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  EXPECT_TRUE(window.Reveal());  // was visible
}

TEST(Win32Window, MessagesReachTheObjectFromCreationOnButNotNcCreate) {
  RecordingWindow window;
  ASSERT_TRUE(window.Open(L"messages", kOrigin, kSize));
  // WM_NCCREATE comes before the object is bound to the window, so the override never sees it.
  // WM_CREATE arrives exactly once.
  EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), WM_NCCREATE), 0);
  EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), WM_CREATE), 1);
  // The object's address is stored in the window's GWLP_USERDATA.
  EXPECT_EQ(GetWindowLongPtrW(window.GetHandle(), GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&window));
}

TEST(Win32Window, FailingCreationHookLeavesTheWindowHiddenUntilTeardown) {
  RecordingWindow window;
  window.openResult = false;
  // Open returns false yet keeps the window.
  EXPECT_FALSE(window.Open(L"failing", kOrigin, kSize));
  HWND hwnd = window.GetHandle();
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  int before = window.closings;
  window.Teardown();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(window.GetHandle(), nullptr);
  // Once by Teardown, once more by WM_DESTROY inside DestroyWindow.
  EXPECT_EQ(window.closings - before, 2);
}

TEST(Win32Window, DestroyPostsOneQuitMessageOnlyWithTheFlag) {
  // Drains any quit messages left over, so the checks below see only this test's own.
  while (TakeQuit()) {
  }
  {
    Win32Window window;
    ASSERT_TRUE(window.Open(L"no quit", kOrigin, kSize));
    // Without the flag, destroying the window posts no quit message.
    DestroyWindow(window.GetHandle());
    EXPECT_FALSE(TakeQuit());
  }
  Win32Window window;
  ASSERT_TRUE(window.Open(L"quit", kOrigin, kSize));
  window.QuitWhenDestroyed(true);
  SendMessageW(window.GetHandle(), WM_CLOSE, 0, 0);  // the default procedure destroys it
  EXPECT_EQ(window.GetHandle(), nullptr);
  WPARAM code = 99;
  EXPECT_TRUE(TakeQuit(&code));
  // The quit message carries exit code 0.
  EXPECT_EQ(code, 0u);
  // Exactly one quit message was posted.
  EXPECT_FALSE(TakeQuit());
  // A second Open destroys the first window first, which (flag set) posts the quit.
  ASSERT_TRUE(window.Open(L"again", kOrigin, kSize));
  HWND again = window.GetHandle();
  ASSERT_TRUE(window.Open(L"third", kOrigin, kSize));
  EXPECT_FALSE(IsWindow(again));
  EXPECT_TRUE(TakeQuit());
  // Clearing the flag means destroying this window at the end of the scope posts no quit message
  // into later tests.
  window.QuitWhenDestroyed(false);
}

TEST(Win32Window, ChildFillsTheClientAreaAndFollowsItsSize) {
  Win32Window window;
  ASSERT_TRUE(window.Open(L"child", kOrigin, kSize));
  HWND top = window.GetHandle();
  // WM_SIZE without a child moves nothing (and does not fail).
  SendMessageW(top, WM_SIZE, 0, 0);
  // The child starts as a message-only window under HWND_MESSAGE, so only AdoptChild can make it a
  // child of top.
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                               nullptr, nullptr);
  window.AdoptChild(child);
  EXPECT_EQ(GetParent(child), top);
  auto expectFills = [&] {
    RECT client = window.ClientBounds(), inner;
    GetClientRect(child, &inner);
    // Only right and bottom are compared, since a client rectangle always starts at (0, 0).
    EXPECT_EQ(inner.right, client.right);
    EXPECT_EQ(inner.bottom, client.bottom);
  };
  expectFills();
  // Resizing sends WM_SIZE, which must refit the child to the new client area.
  SetWindowPos(top, nullptr, 0, 0, 500, 420, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  expectFills();
  // The focus goes to the child on activation and deactivation alike.
  window.Reveal();
  SetForegroundWindow(top);
  // Focus is cleared first, so finding it on the child afterwards shows that the WM_ACTIVATE
  // handler set it.
  SetFocus(nullptr);
  // WA_INACTIVE takes the deactivation path, which must still give the child the focus.
  SendMessageW(top, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(GetFocus(), child);
}

TEST(Win32Window, DpiChangeTakesTheSuggestedRectangle) {
  Win32Window window;
  ASSERT_TRUE(window.Open(L"dpi change", kOrigin, kSize));
  // A 480 x 360 rectangle at (30, 40). WM_DPICHANGED carries this suggested window rectangle in
  // lParam and the new DPI, here 120, in both words of wParam.
  RECT suggested{30, 40, 30 + 480, 40 + 360};
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested)),
            0);
  RECT now;
  GetWindowRect(window.GetHandle(), &now);
  EXPECT_TRUE(EqualRect(&now, &suggested));
  EXPECT_FALSE(IsWindowVisible(window.GetHandle()));  // not shown or activated by it
}

// The theme through a recording stand-in for DwmSetWindowAttribute (Wine's DWM does not
// report the attribute back), with the real registry value.
struct AttributeCall {
  HWND window;
  DWORD attribute;
  BOOL value;
  DWORD size;
};
std::vector<AttributeCall> g_attributeCalls;
// Has the same signature as DwmSetWindowAttribute, so it can be handed to ApplySystemTheme. It
// reads the value as a BOOL and always reports success.
HRESULT WINAPI RecordAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
  g_attributeCalls.push_back({window, attribute, *static_cast<const BOOL*>(value), size});
  return S_OK;
}

class ThemeValue {
 public:
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  static constexpr wchar_t kValue[] = L"AppsUseLightTheme";
  // Saves the current value. If it is missing or not a DWORD, saved_ stays false and the
  // destructor removes the value instead.
  ThemeValue() {
    saved_ = RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_DWORD, nullptr, &value_, &size_) ==
             ERROR_SUCCESS;
  }
  // Puts the registry back as it was before the test.
  ~ThemeValue() {
    if (saved_) SetDword(value_);
    else Remove();
  }
  void SetDword(DWORD value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &value, sizeof(value));
  }
  void SetText(const wchar_t* text) {
    // The size is in bytes and includes the terminating null, at 2 bytes per wchar_t on Windows.
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * 2));
  }
  void Remove() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue); }

 private:
  bool saved_ = false;
  DWORD value_ = 0, size_ = sizeof(DWORD);
};

TEST(Win32Window, TitleBarFollowsTheAppTheme) {
  ThemeValue theme;
  HWND window = reinterpret_cast<HWND>(0x1234);
  struct Case {
    const char* what;
    void (*set)(ThemeValue&);
    bool called;
    BOOL dark;
  } cases[] = {
      {"light theme off: dark", [](ThemeValue& t) { t.SetDword(0); }, true, TRUE},
      {"light theme on: not dark", [](ThemeValue& t) { t.SetDword(1); }, true, FALSE},
      {"any other number: not dark", [](ThemeValue& t) { t.SetDword(2); }, true, FALSE},
      {"missing: untouched", [](ThemeValue& t) { t.Remove(); }, false, FALSE},
      {"not a number: untouched", [](ThemeValue& t) { t.SetText(L"0"); }, false, FALSE},
  };
  // Each case sets the registry value and then expects either exactly one attribute call or none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set(theme);
    g_attributeCalls.clear();
    ApplySystemTheme(window, &RecordAttribute);
    ASSERT_EQ(g_attributeCalls.size(), c.called ? 1u : 0u);
    if (!c.called) continue;
    EXPECT_EQ(g_attributeCalls[0].window, window);
    EXPECT_EQ(g_attributeCalls[0].attribute, 20u);
    EXPECT_EQ(g_attributeCalls[0].value, c.dark);
    // 4 bytes is sizeof(BOOL).
    EXPECT_EQ(g_attributeCalls[0].size, 4u);
  }
}

}  // namespace
}  // namespace quorvi
