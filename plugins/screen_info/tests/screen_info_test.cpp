// The screen-information plugin and its client on the real display of the test run
// (Xvfb under Wine: one display, 96 DPI).
#include <gtest/gtest.h>
#include <windows.h>

#include "qv/channel.h"
#include "qv/plugin_registration.h"
#include "qv/screen_info_client.h"
#include "qv/test_loop.h"
#include "screen_info_plugin.h"

namespace {

class ScreenInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routes each request on the channel straight to the plugin in this process, so client calls
    // reach handle() with no DLL loaded and no registrar.
    loop.setChannelHandler("qv/screen_info", [this](std::string m, auto reply) { plugin.handle(m, reply); });
  }
  template <class T>
  T run(qv::Task<T> task) {
    // Pumps the virtual loop until the task is done, with 10'000 as the limit; if the limit is
    // reached first, the expectation fails.
    EXPECT_TRUE(loop.runUntil([&] { return task.done(); }, 10'000));
    return task.result();
  }
  qv::VirtualLoop loop;
  qv::screen_info::ScreenInfoPlugin plugin;
};

TEST_F(ScreenInfoTest, DisplaysMatchWhatWindowsReports) {
  auto displays = run(qv::screen::getAllDisplays());
  // Expects one entry for each monitor Windows counts; the test run has exactly one.
  ASSERT_EQ(displays.size(), static_cast<size_t>(GetSystemMetrics(SM_CMONITORS)));
  const auto& first = displays.front();
  EXPECT_TRUE(first.primary);
  // Windows puts the primary display's origin at 0,0 of the virtual screen, and getAllDisplays
  // lists the primary display first.
  EXPECT_DOUBLE_EQ(first.position.x, 0);
  EXPECT_DOUBLE_EQ(first.position.y, 0);
  EXPECT_DOUBLE_EQ(first.size.width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_DOUBLE_EQ(first.size.height, GetSystemMetrics(SM_CYSCREEN));
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_DOUBLE_EQ(first.visiblePosition.x, work.left);
  EXPECT_DOUBLE_EQ(first.visiblePosition.y, work.top);
  EXPECT_DOUBLE_EQ(first.visibleSize.width, work.right - work.left);
  EXPECT_DOUBLE_EQ(first.visibleSize.height, work.bottom - work.top);
  HDC screen = GetDC(nullptr);
  // The scale factor is DPI / 96, so the 96 DPI test display gives 1.0.
  EXPECT_DOUBLE_EQ(first.scaleFactor, GetDeviceCaps(screen, LOGPIXELSX) / 96.0);
  ReleaseDC(nullptr, screen);
  EXPECT_FALSE(first.id.empty());

  auto primary = run(qv::screen::getPrimaryDisplay());
  EXPECT_EQ(primary.id, first.id);
  EXPECT_DOUBLE_EQ(primary.visibleSize.height, first.visibleSize.height);
}

TEST_F(ScreenInfoTest, CursorPositionAndTheDisplayThatHoldsIt) {
  ASSERT_TRUE(SetCursorPos(123, 456));
  auto cursor = run(qv::screen::getCursorScreenPoint());
  EXPECT_DOUBLE_EQ(cursor.x, 123);
  EXPECT_DOUBLE_EQ(cursor.y, 456);
  auto displays = run(qv::screen::getAllDisplays());
  // The point 123,456 lies inside the only display, so displayAt returns the address of that
  // element of this same vector, not of a copy.
  EXPECT_EQ(qv::screen::displayAt(displays, cursor), &displays.front());
  // The right and bottom edges belong to the next display, not this one.
  EXPECT_EQ(qv::screen::displayAt(displays, {displays[0].size.width, 0}), nullptr);
  // A point left of the origin is on no display when the single display starts at 0,0.
  EXPECT_EQ(qv::screen::displayAt(displays, {-1, 0}), nullptr);
}

TEST_F(ScreenInfoTest, UnknownMethod) {
  try {
    // The plugin has no such method, so it answers with the error code, and the client throws that
    // as ChannelError.
    run(qv::invokeMethod("qv/screen_info", "getDisplayColour"));
    ADD_FAILURE() << "no error";
  } catch (const qv::ChannelError& e) {
    EXPECT_EQ(e.code, "not-implemented");
  }
}

TEST(ScreenInfoRegistration, TheDllExportsItsEntry) {
  HMODULE dll = LoadLibraryW(L"screen_info_plugin.dll");
  ASSERT_NE(dll, nullptr);
  auto entry = reinterpret_cast<void (*)(QvRegistrar*)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "QvScreenInfoPluginRegister")));
  ASSERT_NE(entry, nullptr);
  // A null registrar takes the entry's early return, so the test checks only that the name is
  // exported and that the call returns.
  entry(nullptr);  // no registrar: nothing to do, and no crash
}

}  // namespace
