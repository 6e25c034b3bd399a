// The card through the app root on a stand-in engine view: a transparent shell around
// the card, frames while the spinner turns and none once nothing changes.
#include <gtest/gtest.h>

#include "qv/test_loop.h"
#include "qv/ui/app_shell.h"
#include "qv/ui/test_view.h"
#include "screen_test_support.h"

namespace quorvi {
namespace {

uint32_t pixelAt(const qv::ui::FakeEngineView& e, int x, int y) {
  const uint8_t* p = &e.lastFrame[(static_cast<size_t>(y) * e.lastWidth + x) * 4];
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

TEST(CardFrames, SpinnerAnimatesWhileCheckingAndFramesStopAfterwards) {
  qv::VirtualLoop loop;
  loop.echoDebugLines = false;
  startedOperations().clear();
  qv::ui::FakeEngineView engine(450, 293, 1.5, QV_TEST_ASSETS_DIR);
  qv::ui::ScreenHost host(heldApp().build().home);
  qv::ui::EngineView view(engine.api(), host);
  host.mount();
  EXPECT_EQ(startedOperations(), std::vector<std::string>{"recoverInstall"}) << "the version check began";
  auto& state = *static_cast<LauncherScreenState*>(host.state());

  loop.runFor(1000);
  EXPECT_GE(engine.presented, 55) << "the checking spinner turns";
  EXPECT_EQ(host.buildCount(), 1);
  EXPECT_EQ(pixelAt(engine, 0, 0), 0u) << "nothing outside the card's rounded corner";
  EXPECT_EQ(pixelAt(engine, 225, 20) >> 24, 255u) << "the card itself is opaque";

  // The version check ends: fields set directly, then one rebuild.
  state._checkingVersion = false;
  upToDate(state);
  state.setState([] {});
  loop.runFor(100);
  const int settled = engine.presented;
  loop.runFor(20'000);
  EXPECT_EQ(engine.presented, settled) << "no frames while nothing changes";
  EXPECT_EQ(host.buildCount(), 2);

  // A poll that sees the companion start: one rebuild, one frame.
  state.setState([&] { state._companionRunning = true; });
  state.setState([&] { state._statusText = "차루가 화면에서 실행 중이에요"; });
  loop.runFor(20'000);
  EXPECT_EQ(engine.presented, settled + 1);
  EXPECT_EQ(host.buildCount(), 3);
}

TEST(CardFrames, AppShellIsTransparentAroundTheCard) {
  const qv::ui::AppShell shell = LauncherApp().build();
  EXPECT_EQ(shell.canvasColor.a(), 0);
  EXPECT_EQ(shell.pageBackground.a(), 0);
  EXPECT_FALSE(shell.debugBanner);
}

}  // namespace
}  // namespace quorvi
