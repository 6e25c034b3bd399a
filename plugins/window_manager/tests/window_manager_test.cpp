// The window-manager plugin on a real window under Wine: a top-level window of the
// test's own, made like the host's (hidden, overlapped, 1280 x 720 at (10, 10)), with a
// child "view" window. The app-side client talks to the plugin over the virtual loop's
// channels, each call recorded, and the screen-information plugin answers for the
// displays (the real one, or a fake layout where a test needs several displays).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/channel.h"
#include "qv/plugin_registration.h"
#include "qv/test_plugin_context.h"
#include "qv/window_manager_client.h"
#include "screen_info_plugin.h"
#include "window_manager_plugin.h"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

const wchar_t* kTitle = L"누비온 런처";

class TestHost {
 public:
  explicit TestHost(qv::test::TestPluginContext& context) : context_(context) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &TestHost::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvTestHost";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);  // again for every test: fails harmlessly once registered
    WNDCLASSW view = wc;
    view.lpfnWndProc = DefWindowProcW;
    view.lpszClassName = L"QvTestView";
    RegisterClassW(&view);
    top = CreateWindowExW(0, L"QvTestHost", L"quorvi", WS_OVERLAPPEDWINDOW, 10, 10, 1280, 720, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
    RECT client{};
    GetClientRect(top, &client);
    this->view = CreateWindowExW(0, L"QvTestView", L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right, client.bottom, top,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    context_.setView(this->view);
  }
  ~TestHost() { DestroyWindow(top); }

  HWND top = nullptr;
  HWND view = nullptr;
  int hides = 0;  // times the top-level window was asked to hide

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    auto* self = reinterpret_cast<TestHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && ((message == WM_SHOWWINDOW && !wparam) ||
                 (message == WM_WINDOWPOSCHANGING &&
                  (reinterpret_cast<const WINDOWPOS*>(lparam)->flags & SWP_HIDEWINDOW))))
      ++self->hides;
    if (self)
      if (auto handled = self->context_.offerToDelegates(hwnd, message, wparam, lparam)) return *handled;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  qv::test::TestPluginContext& context_;
};

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

RECT windowRect(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

RECT workAreaUnderCursor() {
  POINT p{};
  GetCursorPos(&p);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(MonitorFromPoint(p, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcWork;
}

// The launcher's window options and its ready-to-show callback.
qv::wm::WindowOptions launcherOptions() {
  qv::wm::WindowOptions o;
  o.titleBarStyle = qv::wm::TitleBarStyle::Hidden;
  o.windowButtonVisibility = true;
  o.size = qv::wm::Size{300, 195};
  o.center = true;
  o.alwaysOnTop = true;
  o.backgroundColor = 0x00000000;
  o.skipTaskbar = false;
  o.title = "누비온 런처";
  return o;
}

qv::Task<void> launcherCallback(Strings* trace) {
  trace->push_back("callback");
  co_await qv::delay(1000);  // something the set-up must not wait for
  co_await qv::wm::setAsFrameless();
  co_await qv::wm::setHasShadow(false);
  co_await qv::wm::setBackgroundColor(0x00000000);
  co_await qv::wm::show();
  co_await qv::wm::focus();
  trace->push_back("callback done");
}

class WindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.setChannelHandler("qv/window_manager", [this](std::string m, auto reply) {
      std::string method;
      json args;
      qv::decodeRequest(m, method, args);
      calls.push_back(method);
      wm.handle(m, reply);
    });
    loop.setChannelHandler("qv/screen_info", [this](std::string m, auto reply) {
      std::string method;
      json args;
      qv::decodeRequest(m, method, args);
      calls.push_back("screen." + method);
      if (fakeScreen.is_null()) return screen.handle(m, reply);
      if (method == "getAllDisplays") return reply(qv::encodeSuccess({{"displays", fakeScreen["displays"]}}));
      if (method == "getPrimaryDisplay") return reply(qv::encodeSuccess(fakeScreen["displays"][0]));
      reply(qv::encodeSuccess(fakeScreen["cursor"]));
    });
  }

  template <class T>
  T run(qv::Task<T> task) {
    EXPECT_TRUE(loop.runUntil([&] { pump(); return task.done(); }, 60'000)) << "the task did not complete";
    pump();
    return task.result();
  }

  // The code of the ChannelError the task fails with, "" when it succeeds.
  std::string failureOf(qv::Task<void> task) {
    try {
      run(std::move(task));
    } catch (const qv::ChannelError& e) {
      return e.code;
    }
    return "";
  }

  // The window-manager calls made since the last look, screen calls included.
  Strings takeCalls() { return std::exchange(calls, {}); }

  qv::VirtualLoop loop;
  qv::test::TestPluginContext context{loop};
  TestHost host{context};
  qv::window_manager::WindowManagerPlugin wm{context};
  qv::screen_info::ScreenInfoPlugin screen;
  json fakeScreen;  // null: the real displays
  Strings calls;
};

class StartUp : public WindowManagerTest, public ::testing::WithParamInterface<double> {};

TEST_P(StartUp, TheLauncherWindowStepsInOrder) {
  const double ratio = GetParam();
  context.ratio = ratio;
  SetCursorPos(400, 300);
  Strings trace;
  run(qv::wm::ensureInitialized());
  auto ready = qv::wm::waitUntilReadyToShow(launcherOptions(), [&] { return launcherCallback(&trace); });
  run(std::move(ready));
  EXPECT_EQ(takeCalls(), (Strings{"ensureInitialized", "waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen",
                                  "isMaximized", "isMinimized", "setBounds", "getBounds", "screen.getAllDisplays",
                                  "screen.getCursorScreenPoint", "setBounds", "setAlwaysOnTop", "setBackgroundColor",
                                  "setSkipTaskbar", "setTitle"}));
  // The set-up has completed while the callback still waits: it was not waited for.
  EXPECT_EQ(trace, (Strings{"callback"}));

  RECT r = windowRect(host.top);
  EXPECT_EQ(r.right - r.left, std::lround(300 * ratio));
  EXPECT_EQ(r.bottom - r.top, std::lround(195 * ratio));
  RECT work = workAreaUnderCursor();
  EXPECT_NEAR((r.left + r.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
  EXPECT_NEAR((r.top + r.bottom) / 2.0, (work.top + work.bottom) / 2.0, 1.0);
  LONG_PTR ex = GetWindowLongPtrW(host.top, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_LAYERED);
  EXPECT_TRUE(ex & WS_EX_APPWINDOW);
  EXPECT_FALSE(ex & WS_EX_TOOLWINDOW);
  EXPECT_GE(context.redraws, 1);
  wchar_t title[64] = {};
  GetWindowTextW(host.top, title, 64);
  EXPECT_STREQ(title, kTitle);
  EXPECT_FALSE(IsWindowVisible(host.top));  // only the callback shows it

  EXPECT_TRUE(loop.runUntil([&] { pump(); return trace.size() == 2; }, 5'000));
  EXPECT_EQ(takeCalls(), (Strings{"setAsFrameless", "setHasShadow", "setBackgroundColor", "show", "focus"}));
  EXPECT_TRUE(IsWindowVisible(host.top));
  RECT client{}, after = windowRect(host.top);
  GetClientRect(host.top, &client);
  EXPECT_EQ(client.right, after.right - after.left);  // frameless: the client area is the whole window
  EXPECT_EQ(client.bottom, after.bottom - after.top);
  EXPECT_EQ(after.left, r.left);
  EXPECT_EQ(after.top, r.top);
  EXPECT_EQ(GetFocus(), host.view);
}

INSTANTIATE_TEST_SUITE_P(DevicePixelRatios, StartUp, ::testing::Values(1.0, 1.5, 2.0));

TEST_F(WindowManagerTest, FullScreenMaximisedAndMinimisedAreUndoneInOrderBeforeSizing) {
  // Maximised states are made while the window is hidden, as the host's window is at
  // start. (A window maximised while shown cannot be brought back under Wine on a display
  // without a window manager: nobody applies Wine's request to drop the X window's
  // maximised state, and Wine maximises the window again from it.)
  struct Row {
    const char* state;
    Strings undo;  // between waitUntilReadyToShow and the sizing setBounds
    bool shown;
  };
  const Row rows[] = {
      {"full screen", {"isFullScreen", "setFullScreen", "isMaximized", "isMinimized"}, false},
      {"maximised", {"isFullScreen", "isMaximized", "unmaximize", "isMinimized"}, false},
      {"minimised", {"isFullScreen", "isMaximized", "isMinimized", "restore"}, true},
      {"minimised, hidden", {"isFullScreen", "isMaximized", "isMinimized", "restore"}, false},
      {"full screen and maximised", {"isFullScreen", "setFullScreen", "isMaximized", "isMinimized"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    std::string state = row.state;
    SetWindowPos(host.top, nullptr, 10, 10, 1280, 720, SWP_NOZORDER | SWP_NOACTIVATE);
    if (state.find("maximised") != std::string::npos) {
      SetWindowLongPtrW(host.top, GWL_STYLE, GetWindowLongPtrW(host.top, GWL_STYLE) | WS_MAXIMIZE);
      ASSERT_TRUE(IsZoomed(host.top));
    }
    if (state.rfind("full screen", 0) == 0) {
      run(qv::wm::setFullScreen(true));
      ASSERT_TRUE(run(qv::wm::isFullScreen()));
      RECT r = windowRect(host.top);
      EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
    }
    if (state.rfind("minimised", 0) == 0) {
      ShowWindow(host.top, SW_MINIMIZE);
      if (!row.shown) ShowWindow(host.top, SW_HIDE);
      ASSERT_TRUE(IsIconic(host.top));
    }
    pump();
    takeCalls();
    qv::wm::WindowOptions options;
    options.size = qv::wm::Size{300, 195};
    options.center = true;
    run(qv::wm::waitUntilReadyToShow(options, nullptr));
    Strings made = takeCalls();
    Strings expected = {"waitUntilReadyToShow"};
    expected.insert(expected.end(), row.undo.begin(), row.undo.end());
    expected.push_back("setBounds");
    made.resize(std::min(made.size(), expected.size()));
    EXPECT_EQ(made, expected);
    EXPECT_FALSE(IsZoomed(host.top));
    EXPECT_FALSE(IsIconic(host.top));
    EXPECT_FALSE(run(qv::wm::isFullScreen()));
    EXPECT_TRUE(GetWindowLongPtrW(host.top, GWL_STYLE) & WS_CAPTION);  // the frame is back
    RECT r = windowRect(host.top);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 195);
    RECT work = workAreaUnderCursor();
    EXPECT_NEAR((r.left + r.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
    EXPECT_EQ(IsWindowVisible(host.top) != 0, row.shown);
    ShowWindow(host.top, SW_HIDE);
  }
}

TEST_F(WindowManagerTest, CentresOnTheDisplayUnderTheCursorElseThePrimary) {
  // Two displays side by side, the secondary one at a larger scale and with its task bar
  // on the left; positions are physical pixels throughout.
  json primary = {{"id", "1"}, {"name", "1"}, {"position", {{"x", 0}, {"y", 0}}},
                  {"size", {{"width", 640}, {"height", 800}}}, {"visiblePosition", {{"x", 0}, {"y", 0}}},
                  {"visibleSize", {{"width", 640}, {"height", 760}}}, {"scaleFactor", 1.0}, {"primary", true}};
  json secondary = {{"id", "2"}, {"name", "2"}, {"position", {{"x", 640}, {"y", -100}}},
                    {"size", {{"width", 640}, {"height", 900}}}, {"visiblePosition", {{"x", 700}, {"y", -100}}},
                    {"visibleSize", {{"width", 580}, {"height", 900}}}, {"scaleFactor", 2.0}, {"primary", false}};
  struct Row { const char* where; json cursor; json work; };
  const Row rows[] = {
      {"on the primary display", {{"x", 100}, {"y", 100}}, primary},
      {"on the secondary display", {{"x", 900}, {"y", -50}}, secondary},
      {"on its left edge", {{"x", 640}, {"y", 700}}, secondary},
      {"on no display", {{"x", 2000}, {"y", 2000}}, primary},
  };
  context.ratio = 1.25;
  run(qv::wm::setBounds(std::nullopt, qv::wm::Size{300, 195}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    fakeScreen = {{"displays", {primary, secondary}}, {"cursor", row.cursor}};
    run(qv::wm::centerOnCursorDisplay());
    RECT r = windowRect(host.top);
    EXPECT_EQ(r.right - r.left, 375);
    double left = row.work["visiblePosition"]["x"].get<double>(), top = row.work["visiblePosition"]["y"].get<double>();
    double width = row.work["visibleSize"]["width"].get<double>(), height = row.work["visibleSize"]["height"].get<double>();
    EXPECT_NEAR((r.left + r.right) / 2.0, left + width / 2, 1.0);
    EXPECT_NEAR((r.top + r.bottom) / 2.0, top + height / 2, 1.0);
  }
}

TEST_F(WindowManagerTest, BoundsAreLogicalAtTheViewsRatioOrTheOneGiven) {
  context.ratio = 2.0;
  run(qv::wm::setBounds(qv::wm::Point{50, 60}, qv::wm::Size{300, 195}));
  RECT r = windowRect(host.top);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 120);
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ(r.bottom - r.top, 390);
  auto b = run(qv::wm::getBounds());
  EXPECT_DOUBLE_EQ(b.x, 50);
  EXPECT_DOUBLE_EQ(b.width, 300);
  EXPECT_DOUBLE_EQ(b.height, 195);
  run(qv::wm::setBounds(qv::wm::Point{30, 40}, std::nullopt, false, 1.0));  // position only
  r = windowRect(host.top);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 600);
}

TEST_F(WindowManagerTest, AHiddenTitleBarGivesTheCaptionToTheClientArea) {
  RECT before{};
  GetClientRect(host.top, &before);
  run(qv::wm::setTitleBarStyle(qv::wm::TitleBarStyle::Hidden, true));
  RECT r = windowRect(host.top), client{};
  GetClientRect(host.top, &client);
  POINT origin{0, 0};
  ClientToScreen(host.top, &origin);
  EXPECT_EQ(origin.y, r.top);
  EXPECT_GT(client.bottom, before.bottom);
  run(qv::wm::setTitleBarStyle(qv::wm::TitleBarStyle::Normal, true));
  GetClientRect(host.top, &client);
  EXPECT_EQ(client.bottom, before.bottom);
}

TEST_F(WindowManagerTest, StyleSwitchesGoBothWays) {
  auto ex = [&] { return GetWindowLongPtrW(host.top, GWL_EXSTYLE); };
  run(qv::wm::setAlwaysOnTop(true));
  EXPECT_TRUE(ex() & WS_EX_TOPMOST);
  run(qv::wm::setAlwaysOnTop(false));
  EXPECT_FALSE(ex() & WS_EX_TOPMOST);
  run(qv::wm::setSkipTaskbar(true));
  EXPECT_TRUE(ex() & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(ex() & WS_EX_APPWINDOW);
  run(qv::wm::setSkipTaskbar(false));
  EXPECT_FALSE(ex() & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex() & WS_EX_APPWINDOW);
  run(qv::wm::setBackgroundColor(0x80FFFFFF));  // translucent
  EXPECT_TRUE(ex() & WS_EX_LAYERED);
  run(qv::wm::setBackgroundColor(0xFFFFFFFF));  // opaque
  EXPECT_FALSE(ex() & WS_EX_LAYERED);
  EXPECT_EQ(context.redraws, 2);
}

TEST_F(WindowManagerTest, TheSetUpOfAShownWindowNeverHidesIt) {
  // The host shows its window with the first frame, which may come before the set-up.
  ShowWindow(host.top, SW_SHOWNORMAL);
  pump();
  Strings trace;
  run(qv::wm::waitUntilReadyToShow(launcherOptions(), [&] { return launcherCallback(&trace); }));
  EXPECT_TRUE(loop.runUntil([&] { pump(); return trace.size() == 2; }, 5'000));
  EXPECT_EQ(host.hides, 0);
  EXPECT_TRUE(IsWindowVisible(host.top));
  LONG_PTR ex = GetWindowLongPtrW(host.top, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_APPWINDOW);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_LAYERED);
  RECT r = windowRect(host.top);
  EXPECT_EQ(r.right - r.left, 300);
}

TEST_F(WindowManagerTest, AStepOnAShownWindowHidesItOnlyForATaskBarChange) {
  auto ex = [&] { return GetWindowLongPtrW(host.top, GWL_EXSTYLE); };
  auto setEx = [&](LONG_PTR v) { SetWindowLongPtrW(host.top, GWL_EXSTYLE, v); };
  struct Row {
    const char* what;
    std::function<void()> before;  // the state the window is in
    std::function<qv::Task<void>()> step;
    std::function<bool()> after;   // the state asked for
    bool mayHide;
  };
  const Row rows[] = {
      {"in the task bar without being an app window", [&] { setEx(ex() & ~(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW)); },
       [] { return qv::wm::setSkipTaskbar(false); }, [&] { return (ex() & WS_EX_APPWINDOW) != 0; }, false},
      {"an app window stays in the task bar", [&] { setEx((ex() | WS_EX_APPWINDOW) & ~WS_EX_TOOLWINDOW); },
       [] { return qv::wm::setSkipTaskbar(false); }, [&] { return (ex() & WS_EX_APPWINDOW) != 0; }, false},
      {"a tool window stays out of it", [&] { setEx((ex() | WS_EX_TOOLWINDOW) & ~WS_EX_APPWINDOW); },
       [] { return qv::wm::setSkipTaskbar(true); }, [&] { return (ex() & WS_EX_TOOLWINDOW) != 0; }, false},
      {"always on top again", [&] { SetWindowPos(host.top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); },
       [] { return qv::wm::setAlwaysOnTop(true); }, [&] { return (ex() & WS_EX_TOPMOST) != 0; }, false},
      {"transparent again", [&] { setEx(ex() | WS_EX_LAYERED); },
       [] { return qv::wm::setBackgroundColor(0); }, [&] { return (ex() & WS_EX_LAYERED) != 0; }, false},
      {"title bar hidden again", [&] { run(qv::wm::setTitleBarStyle(qv::wm::TitleBarStyle::Hidden, true)); },
       [] { return qv::wm::setTitleBarStyle(qv::wm::TitleBarStyle::Hidden, true); },
       [&] { POINT o{0, 0}; ClientToScreen(host.top, &o); return o.y == windowRect(host.top).top; }, false},
      {"the same bounds", [&] { SetWindowPos(host.top, nullptr, 40, 50, 300, 195, SWP_NOZORDER | SWP_NOACTIVATE); },
       [] { return qv::wm::setBounds(qv::wm::Point{40, 50}, qv::wm::Size{300, 195}); },
       [&] { RECT r = windowRect(host.top); return r.left == 40 && r.right - r.left == 300; }, false},
      {"the same title", [&] { SetWindowTextW(host.top, kTitle); },
       [] { return qv::wm::setTitle("누비온 런처"); },
       [&] { wchar_t t[64] = {}; GetWindowTextW(host.top, t, 64); return std::wstring(t) == kTitle; }, false},
      {"frameless again", [&] { run(qv::wm::setAsFrameless()); },
       [] { return qv::wm::setAsFrameless(); }, [&] { return !(GetWindowLongPtrW(host.top, GWL_STYLE) & WS_CAPTION); }, false},
      {"shown again", [] {}, [] { return qv::wm::show(); }, [&] { return IsWindowVisible(host.top) != 0; }, false},
      // Real changes of the task-bar presence still take effect on a shown window.
      {"an app window leaves the task bar", [&] { setEx((ex() | WS_EX_APPWINDOW) & ~WS_EX_TOOLWINDOW); },
       [] { return qv::wm::setSkipTaskbar(true); },
       [&] { return (ex() & WS_EX_TOOLWINDOW) && !(ex() & WS_EX_APPWINDOW); }, true},
      {"a tool window comes into the task bar", [&] { setEx((ex() | WS_EX_TOOLWINDOW) & ~WS_EX_APPWINDOW); },
       [] { return qv::wm::setSkipTaskbar(false); },
       [&] { return (ex() & WS_EX_APPWINDOW) && !(ex() & WS_EX_TOOLWINDOW); }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ShowWindow(host.top, SW_SHOWNORMAL);
    row.before();
    pump();
    host.hides = 0;
    run(row.step());
    EXPECT_TRUE(row.after());
    EXPECT_TRUE(IsWindowVisible(host.top));
    if (!row.mayHide) {
      EXPECT_EQ(host.hides, 0);
    }
  }
}

TEST_F(WindowManagerTest, ShowRestoresAMinimisedWindowAndFocusReachesTheView) {
  ShowWindow(host.top, SW_MINIMIZE);
  pump();
  run(qv::wm::show());
  EXPECT_TRUE(IsWindowVisible(host.top));
  EXPECT_FALSE(IsIconic(host.top));
  run(qv::wm::focus());
  EXPECT_EQ(GetFocus(), host.view);
  EXPECT_TRUE(run(qv::wm::isVisible()));
}

TEST_F(WindowManagerTest, WaitsForTheViewToBeAdoptedAndRefusesOtherCallsUntilThen) {
  // As the host does it: the plugins are registered while the view has no parent yet.
  SetParent(host.view, nullptr);
  SetWindowLongPtrW(host.view, GWL_STYLE, WS_POPUP);
  EXPECT_EQ(failureOf(qv::wm::setTitle("x")), "no-window");
  auto ready = qv::wm::ensureInitialized();
  run(std::move(ready));
  loop.startTimer(500, [&] {
    SetWindowLongPtrW(host.view, GWL_STYLE, WS_CHILD | WS_VISIBLE);
    SetParent(host.view, host.top);
  });
  auto wait = qv::wm::waitUntilReadyToShow({}, nullptr);
  EXPECT_FALSE(loop.runUntil([&] { return wait.done(); }, 400));
  run(std::move(wait));
  EXPECT_EQ(loop.nowMs(), 500 + 15 - (500 % 15));  // the first poll after the adoption
  EXPECT_EQ(failureOf(qv::wm::setTitle("x")), "");
}

TEST_F(WindowManagerTest, UnknownMethodsAndBadArguments) {
  auto call = [&](const char* method, json args) -> std::string {
    try {
      run(qv::invokeMethod("qv/window_manager", method, std::move(args)));
    } catch (const qv::ChannelError& e) {
      return e.code;
    }
    return "";
  };
  EXPECT_EQ(call("maximizeEverything", json::object()), "not-implemented");
  EXPECT_EQ(call("setAlwaysOnTop", json::object()), "bad-request");
  EXPECT_EQ(call("setBounds", {{"x", 1}}), "bad-request");
  EXPECT_EQ(call("setBackgroundColor", {{"argb", -1}}), "bad-request");
  EXPECT_EQ(call("setTitleBarStyle", {{"titleBarStyle", "sideways"}}), "bad-request");
}

// Pointer input as the user makes it, in screen pixels. Absolute positions: relative
// moves would be scaled by the pointer speed.
INPUT pointerTo(int x, int y) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
  in.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
  return in;
}

INPUT button(bool down) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  return in;
}

void send(std::vector<INPUT> input) { SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)); }

POINT topLeft(HWND w) {
  RECT r = windowRect(w);
  return POINT{r.left, r.top};
}

class Dragging : public WindowManagerTest {
 protected:
  void SetUp() override {
    WindowManagerTest::SetUp();
    run(qv::wm::setAsFrameless());
    SetWindowPos(host.top, nullptr, 100, 100, 300, 195, SWP_NOZORDER);
    run(qv::wm::show());
    SetCursorPos(150, 120);
    // Let Wine take in the X events of the pointer's move first: it sets the button state
    // from them, which would release the button pressed next.
    settle();
  }
  void TearDown() override {
    if (GetKeyState(VK_LBUTTON) & 0x8000) send({button(false)});
    settle();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      Sleep(20);
      pump();
    }
  }
};

TEST_F(Dragging, TheGrabbedPointStaysUnderThePointerFromThePressOn) {
  // Without a pressed button there is nothing to follow.
  run(qv::wm::startDragging());
  EXPECT_EQ(topLeft(host.top).x, 100);

  // The view takes the press and the first moves, as the card's gesture does before it
  // knows that the press is a drag: 2 px, then 100 px further.
  send({button(true)});
  settle();
  send({pointerTo(152, 121)});
  settle();
  send({pointerTo(252, 171)});
  settle();
  EXPECT_EQ(topLeft(host.top).x, 100);
  run(qv::wm::startDragging());
  // The window has caught up with the whole movement since the press.
  EXPECT_EQ(topLeft(host.top).x, 202);
  EXPECT_EQ(topLeft(host.top).y, 151);
  send({pointerTo(262, 191)});
  settle();
  EXPECT_EQ(topLeft(host.top).x, 212);
  EXPECT_EQ(topLeft(host.top).y, 171);
  send({pointerTo(270, 200), button(false)});
  settle();
  EXPECT_EQ(topLeft(host.top).x, 220);
  EXPECT_EQ(topLeft(host.top).y, 180);
  EXPECT_EQ(GetCapture(), nullptr);
  // Released: the window stays where it is.
  send({pointerTo(300, 250)});
  settle();
  EXPECT_EQ(topLeft(host.top).x, 220);
  EXPECT_EQ(topLeft(host.top).y, 180);
}

TEST_F(Dragging, AReleaseThatWaitsInTheQueueEndsTheDrag) {
  send({button(true)});
  pump();  // the view takes the press; the moves and the release are still queued
  send({pointerTo(190, 150), pointerTo(230, 180), button(false)});
  run(qv::wm::startDragging());
  settle();
  EXPECT_EQ(topLeft(host.top).x, 180);
  EXPECT_EQ(topLeft(host.top).y, 160);
  EXPECT_EQ(GetCapture(), nullptr);
  send({pointerTo(260, 260)});
  settle();
  EXPECT_EQ(topLeft(host.top).x, 180);
}

TEST_F(Dragging, APressReleasedBeforeTheRequestMovesNothing) {
  send({button(true)});
  settle();
  send({pointerTo(200, 160), button(false)});
  settle();  // the view has seen the release before the request arrives
  run(qv::wm::startDragging());
  send({pointerTo(260, 200)});
  settle();
  EXPECT_EQ(topLeft(host.top).x, 100);
  EXPECT_EQ(topLeft(host.top).y, 100);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST(WindowManagerRegistration, TheDllExportsItsEntry) {
  HMODULE dll = LoadLibraryW(L"window_manager_plugin.dll");
  ASSERT_NE(dll, nullptr);
  auto entry = reinterpret_cast<void (*)(QvRegistrar*)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "QvWindowManagerPluginRegister")));
  ASSERT_NE(entry, nullptr);
  entry(nullptr);  // no registrar: nothing to do, and no crash
}

}  // namespace
