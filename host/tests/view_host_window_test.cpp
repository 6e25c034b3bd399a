// ViewHostWindow with the real engine and the test snapshot: shown after the first
// frame, the failure path, OnClosing, the top-level hook and the plugin registrations.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "view_host_window.h"

namespace quorvi {
namespace {

using qv::test::PumpFor;
using qv::test::PumpUntil;

class TestHostWindow : public ViewHostWindow {
 public:
  using ViewHostWindow::controller;
  using ViewHostWindow::OnClosing;
  using ViewHostWindow::project;
  using ViewHostWindow::ViewHostWindow;
};

EngineProject TestProject(const wchar_t* snapshot = qv::test::kTestSnapshotName) {
  EngineProject project(L"data");
  project.snapshotPath = snapshot;
  project.entrypointArgs = {"first", "second arg"};
  return project;
}

const Win32Window::Point kOrigin{10, 10};
const Win32Window::Size kSize{400, 300};

// Plugin entries that record the order, their registrar and whether the view was
// already the window's child when they ran.
struct Registration {
  std::string name;
  QvRegistrar* registrar;
  bool viewAdopted;
};
std::vector<Registration> g_registrations;
template <int I>
void FakeEntry(QvRegistrar* registrar) {
  HWND view = QvRegistrarGetView(registrar);
  bool adopted = qv::test::ClassOf(GetAncestor(view, GA_ROOT)) == kWindowClassName;
  g_registrations.push_back({HostPlugins()[I].name, registrar, adopted});
}
const PluginRegistration kFakePlugins[] = {
    {HostPlugins()[0].name, &FakeEntry<0>},
    {HostPlugins()[1].name, &FakeEntry<1>},
    {HostPlugins()[2].name, &FakeEntry<2>},
    {HostPlugins()[3].name, &FakeEntry<3>},
};

class ViewHost : public ::testing::Test {
 protected:
  void SetUp() override {
    snapshot.reset();
    g_registrations.clear();
  }
  qv::test::Snapshot snapshot;
  SnapshotProbe& probe() { return *snapshot.probe(); }
};

TEST_F(ViewHost, HiddenUntilTheEngineHasPresentedAFrameThenShownOnce) {
  probe().presentOnFrame = 0;  // frames are asked for, but nothing is presented yet
  TestHostWindow window(TestProject());
  ASSERT_TRUE(window.Open(L"host", kOrigin, kSize));
  HWND top = window.GetHandle();
  EXPECT_FALSE(IsWindowVisible(top));

  // The engine's view is the only child, filling the client area.
  HWND view = GetWindow(top, GW_CHILD);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view, QvViewGetHwnd(QvViewControllerGetView(window.controller())));
  EXPECT_EQ(GetWindow(view, GW_HWNDNEXT), nullptr);
  RECT client = window.ClientBounds(), inner;
  GetClientRect(view, &inner);
  EXPECT_TRUE(EqualRect(&client, &inner));
  EXPECT_EQ(probe().width, client.right);
  EXPECT_EQ(probe().height, client.bottom);

  // The forced redraw asked the snapshot for a frame; without a present, no show.
  ASSERT_TRUE(PumpUntil([&] { return probe().frames >= 1; }));
  PumpFor(100);
  EXPECT_FALSE(IsWindowVisible(top));

  probe().presentOnFrame = 1;
  probe().api->schedule_frame(probe().api->ctx);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(top) != 0; }));
  EXPECT_EQ(probe().presents, 1);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(top, &placement);
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));

  // Once only: hidden again, a later frame does not show it.
  ShowWindow(top, SW_HIDE);
  probe().api->schedule_frame(probe().api->ctx);
  ASSERT_TRUE(PumpUntil([&] { return probe().presents == 2; }));
  PumpFor(50);
  EXPECT_FALSE(IsWindowVisible(top));
}

TEST_F(ViewHost, WithoutASnapshotOpenFailsAndNothingIsSetUp) {
  qv::test::StreamCapture err(stderr);
  TestHostWindow window(TestProject(L"data\\missing.so"), kFakePlugins);
  EXPECT_FALSE(window.Open(L"host", kOrigin, kSize));
  EXPECT_NE(err.Text().find("Failed to create view controller."), std::string::npos);
  HWND top = window.GetHandle();
  ASSERT_TRUE(IsWindow(top));  // created, hidden, kept until teardown
  EXPECT_EQ(GetWindow(top, GW_CHILD), nullptr);
  EXPECT_TRUE(g_registrations.empty());
  EXPECT_NE(window.controller(), nullptr);  // kept, without engine, until released
  PumpFor(100);
  EXPECT_FALSE(IsWindowVisible(top));
}

TEST_F(ViewHost, PluginsRegisterInOrderBeforeTheViewBecomesTheChild) {
  TestHostWindow window(TestProject(), kFakePlugins);
  ASSERT_TRUE(window.Open(L"host", kOrigin, kSize));
  QvEngine* engine = QvViewControllerGetEngine(window.controller());
  ASSERT_EQ(g_registrations.size(), 4u);
  const char* expected[] = {"DocumentStorePlugin", "CloudCorePlugin", "ScreenInfoPlugin", "WindowManagerPlugin"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(g_registrations[i].name, expected[i]);
    EXPECT_EQ(g_registrations[i].registrar, QvEngineGetRegistrarForPlugin(engine, expected[i]));
    EXPECT_FALSE(g_registrations[i].viewAdopted);
  }
}

TEST_F(ViewHost, TheFourPluginsAnswerTheirChannels) {
  TestHostWindow window(TestProject());
  ASSERT_TRUE(window.Open(L"host", kOrigin, kSize));
  for (const char* channel : {"qv/document_store", "qv/cloud_core", "qv/screen_info", "qv/window_manager"}) {
    SCOPED_TRACE(channel);
    int before = probe().replies;
    snapshot.invoke(channel, "noSuchMethod");
    ASSERT_TRUE(PumpUntil([&] { return probe().replies > before; }));
    EXPECT_STRNE(probe().reply, "missing");  // a handler answered
  }
}

// A registry that records each lookup, with entries that record each registration.
std::vector<std::string> g_calls;
struct RecordingRegistry : PluginRegistry {
  QvRegistrar* GetRegistrarForPlugin(const std::string& name) override {
    g_calls.push_back("lookup " + name);
    return reinterpret_cast<QvRegistrar*>(static_cast<uintptr_t>(g_calls.size()));
  }
};
void EntryA(QvRegistrar* r) { g_calls.push_back("entry A " + std::to_string(reinterpret_cast<uintptr_t>(r))); }
void EntryB(QvRegistrar* r) { g_calls.push_back("entry B " + std::to_string(reinterpret_cast<uintptr_t>(r))); }
void Throwing(QvRegistrar*) { throw std::runtime_error("registration failed"); }

TEST(AttachPlugins, EachLookupDirectlyBeforeItsEntryAndAFailureStopsTheRest) {
  RecordingRegistry registry;
  const PluginRegistration plugins[] = {{"A", &EntryA}, {"B", &EntryB}};
  g_calls.clear();
  AttachPlugins(registry, plugins);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"lookup A", "entry A 1", "lookup B", "entry B 3"}));

  const PluginRegistration failing[] = {{"A", &EntryA}, {"X", &Throwing}, {"B", &EntryB}};
  g_calls.clear();
  EXPECT_THROW(AttachPlugins(registry, failing), std::runtime_error);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"lookup A", "entry A 1", "lookup X"}));
}

TEST_F(ViewHost, OnClosingTwiceReleasesTheControllerOnceAndKeepsTheProject) {
  TestHostWindow window(TestProject());
  ASSERT_TRUE(window.Open(L"host", kOrigin, kSize));
  HWND view = GetWindow(window.GetHandle(), GW_CHILD);
  ASSERT_TRUE(IsWindow(view));
  window.OnClosing();
  EXPECT_EQ(window.controller(), nullptr);
  EXPECT_FALSE(IsWindow(view));  // the engine and its view ended
  // A second release would stop the process (the engine checks); this one does nothing.
  window.OnClosing();
  // Messages now go to Win32Window's handler alone.
  SendMessageW(window.GetHandle(), WM_SIZE, 0, 0);
  SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);

  // The project copy is whole: opening again starts the engine on the same arguments.
  EXPECT_EQ(window.project().entrypointArgs, (std::vector<std::string>{"first", "second arg"}));
  ASSERT_TRUE(window.Open(L"host again", kOrigin, kSize));
  EXPECT_EQ(probe().entryCalls, 2);
  ASSERT_EQ(probe().argc, 2);
  EXPECT_STREQ(probe().argv[1], "second arg");
}

// A delegate added through a registrar of the real engine, as a plugin would.
struct Hook {
  bool handleSize = false;
  bool handleFontChange = false;
  static int Handle(void* user, HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
    auto* hook = static_cast<Hook*>(user);
    if ((message == WM_SIZE && hook->handleSize) || (message == WM_FONTCHANGE && hook->handleFontChange)) {
      *result = 1234;
      return 1;
    }
    return 0;
  }
};

TEST_F(ViewHost, TheEngineSeesTopLevelMessagesFirst) {
  TestHostWindow window(TestProject());
  ASSERT_TRUE(window.Open(L"host", kOrigin, kSize));
  HWND top = window.GetHandle();
  HWND view = GetWindow(top, GW_CHILD);
  Hook hook;
  QvRegistrar* registrar =
      QvEngineGetRegistrarForPlugin(QvViewControllerGetEngine(window.controller()), "TestHook");
  QvRegistrarAddWindowProcDelegate(registrar, &Hook::Handle, &hook);

  auto viewWidth = [&] {
    RECT r;
    GetClientRect(view, &r);
    return r.right;
  };
  // Handled by the hook: Win32Window does not resize the child.
  hook.handleSize = true;
  int before = viewWidth();
  SetWindowPos(top, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(SendMessageW(top, WM_SIZE, 0, 0), 1234);
  EXPECT_EQ(viewWidth(), before);
  // Not handled: it does.
  hook.handleSize = false;
  EXPECT_EQ(SendMessageW(top, WM_SIZE, 0, 0), 0);
  EXPECT_EQ(viewWidth(), window.ClientBounds().right);

  // WM_FONTCHANGE: reloading the fonts tells the snapshot its metrics again.
  int metrics = probe().metricsCalls;
  hook.handleFontChange = true;
  EXPECT_EQ(SendMessageW(top, WM_FONTCHANGE, 0, 0), 1234);
  EXPECT_EQ(probe().metricsCalls, metrics);
  hook.handleFontChange = false;
  EXPECT_EQ(SendMessageW(top, WM_FONTCHANGE, 0, 0), 0);
  EXPECT_EQ(probe().metricsCalls, metrics + 1);
}

}  // namespace
}  // namespace quorvi
