// Mounting, the rebuild mark and frames: marks coalesce into one build per frame, a
// mark on a screen that is not shown applies its changes and builds nothing, and a view
// bound to the engine presents frames only while something changes or animates.
#include <gtest/gtest.h>

#include "qv/test_loop.h"
#include "qv/ui/app_shell.h"
#include "qv/ui/screen_host.h"
#include "qv/ui/test_view.h"

namespace qv::ui {
namespace {

class CounterState : public StateBase {
 public:
  int value = 0;
  bool spinning = false;
  mutable int builds = 0;
  std::vector<std::string> lifecycle;

  void initState() override { lifecycle.push_back(mounted() ? "init:mounted" : "init:detached"); }
  void dispose() override { lifecycle.push_back(mounted() ? "dispose:mounted" : "dispose:detached"); }
  WidgetRef build() const override {
    ++builds;
    auto label = text(std::to_string(value), TextStyle(12, FontWeight::Regular, Color{0xFF000000}));
    if (!spinning) return center(label);
    return center(row({label, spinner({18, 2, Color{0xFF0000FF}})}));
  }
};

struct Mounted {
  int requests = 0;
  ScreenHost host{[] { return std::make_unique<CounterState>(); }};
  Mounted() {
    setAssetsDir(QV_TEST_ASSETS_DIR);
    host.setFrameRequester([this] { ++requests; });
    host.setViewport(100, 50, 1.0);
    host.mount();
  }
  CounterState& state() { return *static_cast<CounterState*>(host.state()); }
};

TEST(ScreenHost, SeveralMarksBeforeAFrameGiveOneBuild) {
  Mounted m;
  EXPECT_EQ(m.requests, 1);  // viewport and mount share the first frame
  EXPECT_EQ(m.state().builds, 0) << "building waits for the frame";
  m.host.drawFrame(0);
  EXPECT_EQ(m.state().builds, 1);

  for (int i = 1; i <= 3; ++i) {
    m.state().setState([&] { m.state().value = i; });
    EXPECT_EQ(m.state().value, i) << "changes apply at once";
  }
  EXPECT_EQ(m.requests, 2);
  m.host.drawFrame(16);
  EXPECT_EQ(m.state().builds, 2);
  EXPECT_EQ(textsBelow(m.host.tree()), std::vector<std::string>{"3"}) << "the build sees the last values";

  m.host.drawFrame(32);  // a frame without a mark paints but does not build
  EXPECT_EQ(m.state().builds, 2);
}

TEST(ScreenHost, MountedFromInitStateUntilDispose) {
  Mounted m;
  CounterState& s = m.state();
  EXPECT_TRUE(s.mounted());
  m.host.unmount();
  EXPECT_FALSE(s.mounted());
  EXPECT_EQ(s.lifecycle, (std::vector<std::string>{"init:mounted", "dispose:mounted"}));
}

TEST(ScreenHost, AMarkWhileNotShownAppliesItsChangesAndBuildsNothing) {
  CounterState loose;  // never mounted
  loose.setState([&] { loose.value = 7; });
  EXPECT_EQ(loose.value, 7);
  EXPECT_EQ(loose.builds, 0);

  Mounted m;
  m.host.drawFrame(0);
  m.host.unmount();
  const int requests = m.requests;
  CounterState& s = m.state();  // lives on after unmounting, for pending operations
  s.setState([&] { s.value = 9; });
  EXPECT_EQ(s.value, 9);
  EXPECT_EQ(m.requests, requests) << "no frame for a screen that is not shown";
  m.host.drawFrame(16);
  EXPECT_EQ(s.builds, 1);
}

TEST(EngineView, PresentsFramesOnlyWhileSomethingChangesOrAnimates) {
  VirtualLoop loop;
  FakeEngineView engine(200, 100, 2.0, "");
  ScreenHost host([] { return std::make_unique<CounterState>(); });
  EngineView view(engine.api(), host);
  host.mount();
  auto& s = *static_cast<CounterState*>(host.state());

  loop.runFor(5000);
  EXPECT_EQ(engine.presented, 1);
  EXPECT_EQ(engine.lastWidth, 200) << "physical pixels";
  EXPECT_EQ(s.builds, 1);

  s.setState([&] { s.value = 1; });
  s.setState([&] { s.value = 2; });
  loop.runFor(10'000);
  EXPECT_EQ(engine.presented, 2);
  EXPECT_EQ(s.builds, 2);

  s.setState([&] { s.spinning = true; });
  loop.runFor(1000);
  EXPECT_GE(engine.presented, 2 + 55) << "a spinner animates at the frame rate";
  EXPECT_EQ(s.builds, 3) << "animation frames paint without building";

  s.setState([&] { s.spinning = false; });
  loop.runFor(100);
  const int settled = engine.presented;
  loop.runFor(10'000);
  EXPECT_EQ(engine.presented, settled) << "frames stop with the spinner";
}

TEST(EngineView, AHeldViewPresentsNothingUntilAScreenIsBoundToIt) {
  VirtualLoop loop;
  FakeEngineView engine(200, 100, 2.0, "");
  holdView(engine.api());
  // The engine's own requests (its forced first redraw) run frames that present nothing:
  // the host shows the window only after a present.
  engine.api()->schedule_frame(engine.api()->ctx);
  loop.runFor(100);
  engine.api()->schedule_frame(engine.api()->ctx);
  loop.runFor(100);
  // Taken by a frame callback: an engine presents an empty frame of its own only to a
  // snapshot that draws nothing.
  EXPECT_EQ(engine.frames, 2);
  EXPECT_EQ(engine.presented, 0);

  ScreenHost host([] { return std::make_unique<CounterState>(); });
  EngineView view(engine.api(), host);
  host.mount();
  loop.runFor(100);
  EXPECT_EQ(engine.presented, 1);
  EXPECT_EQ(engine.lastWidth, 200) << "the metrics reach the screen when it is bound";
  EXPECT_EQ(engine.lastHeight, 100);
}

TEST(EngineView, PointerEventsArriveInLogicalPixelsAndCursorChangesAreReported) {
  VirtualLoop loop;
  FakeEngineView engine(200, 100, 2.0, "");  // 100 x 50 logical
  int taps = 0;
  struct ButtonState : StateBase {
    int* taps;
    explicit ButtonState(int* t) : taps(t) {}
    WidgetRef build() const override {
      // A 20 x 20 button at the top left, nothing else.
      auto b = sizedBox(20, 20, button(ButtonStyle(Color{0xFFFF0000}, Color{0xFF888888}, 4),
                                       [t = taps] { ++*t; }, nullptr));
      return box(BoxStyle().aligned(Align::CenterLeft), column({b, spacer()}, FlexStyle(MainAlign::Start, CrossAlign::Start)));
    }
  };
  ScreenHost host([&] { return std::make_unique<ButtonState>(&taps); });
  EngineView view(engine.api(), host);
  host.mount();
  loop.runFor(100);

  engine.pointer(QV_POINTER_MOVE, 30, 30);  // logical (15, 15): on the button
  engine.pointer(QV_POINTER_MOVE, 32, 30);
  EXPECT_EQ(engine.cursors, std::vector<int>{QV_CURSOR_HAND}) << "reported once, on change";
  engine.pointer(QV_POINTER_DOWN, 30, 30);
  engine.pointer(QV_POINTER_UP, 30, 30);
  EXPECT_EQ(taps, 1);
  engine.pointer(QV_POINTER_DOWN, 60, 30);  // logical (30, 15): beside it
  engine.pointer(QV_POINTER_UP, 60, 30);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(engine.cursors, (std::vector<int>{QV_CURSOR_HAND, QV_CURSOR_ARROW}));
  engine.pointer(QV_POINTER_LEAVE, 0, 0);
  EXPECT_EQ(engine.cursors.size(), 2u);
}

}  // namespace
}  // namespace qv::ui
