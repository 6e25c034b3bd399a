// Taps, drag starts and cursors on a small tree shaped like a title bar: a row that
// starts drags, with a tappable disc inside it, a link span in a line of text and an
// enabled and a disabled button.
#include <gtest/gtest.h>

#include "qv/ui/screen_host.h"
#include "qv/ui/text.h"

namespace qv::ui {
namespace {

// Collects the label of each callback that fires, in firing order.
struct Events {
  std::vector<std::string> log;
};

class BarState : public StateBase {
 public:
  explicit BarState(Events* e) : e_(e) {}
  WidgetRef build() const override {
    // Each call makes a callback that appends its label.
    auto record = [e = e_](std::string what) { return [e, what] { e->log.push_back(what); }; };
    auto disc = sizedBox(20, 20, gestures(record("disc"), nullptr, nullptr));
    // The drag handler covers the whole bar, disc included, so a press on the disc that moves
    // becomes the bar's drag.
    auto bar = gestures(nullptr, record("drag"), sizedBox(kInfinity, 20, row({spacer(), disc})));
    const TextStyle plain(10, FontWeight::Regular, Color{0xFF000000});
    auto line = richText({Span{"Ask ", plain, nullptr, std::nullopt},
                          Span{"link", plain.underlined(Color{0xFF000000}), record("link"), Cursor::Hand}});
    // The two buttons share a row at y 40..60, the enabled one at x 0..40 and the disabled one at
    // x 40..80.
    auto enabled = sizedBox(40, 20, button(ButtonStyle(Color{0xFFFF0000}, Color{0xFF888888}, 4), record("button"), nullptr));
    auto disabled = sizedBox(40, 20, button(ButtonStyle(Color{0xFFFF0000}, Color{0xFF888888}, 4), nullptr, nullptr));
    // Bar at y 0..20, the line at y 20.., the buttons at y 40..60.
    return column({bar, box(BoxStyle().size(kInfinity, 20), line),
                   row({enabled, disabled}), spacer()},
                  FlexStyle(MainAlign::Start, CrossAlign::Start));
  }

 private:
  Events* e_;
};

class Gestures : public ::testing::Test {
 protected:
  // Fonts must be present for the text line. The first frame builds the tree that the hit tests
  // below read.
  void SetUp() override {
    setAssetsDir(QV_TEST_ASSETS_DIR);
    ASSERT_TRUE(fontsAvailable());
    host.setViewport(100, 100, 1.0);
    host.mount();
    host.drawFrame(0);
  }
  Events events;
  ScreenHost host{[this] { return std::make_unique<BarState>(&events); }};
};

struct Press {
  const char* name;
  Point down;
  Point moveTo;  // the pointer moves here before it is released there
  std::vector<std::string> expected;
};

TEST_F(Gestures, APressIsATapUnlessItMovesBeyondTheSlop) {
  const std::vector<Press> cases{
      {"click on the disc", {90, 10}, {90, 10}, {"disc"}},
      {"jitter within the slop", {90, 10}, {92, 12}, {"disc"}},
      {"press on the disc that moves", {90, 10}, {70, 10}, {"drag"}},
      {"press on the empty bar that moves", {30, 10}, {30, 40}, {"drag"}},
      {"click on the empty bar", {30, 10}, {30, 10}, {}},
      {"click on the enabled button", {20, 50}, {20, 50}, {"button"}},
      {"click on the disabled button", {60, 50}, {60, 50}, {}},
      {"press on the button that moves away", {20, 50}, {20, 90}, {}},
  };
  // Each case is a down, a move and an up at the move's point. Moving 2 units stays a tap, while
  // moving 20 or 30 units turns the press into a drag or cancels it.
  for (const Press& p : cases) {
    events.log.clear();
    host.pointerDown(p.down);
    host.pointerMove(p.moveTo);
    host.pointerUp(p.moveTo);
    EXPECT_EQ(events.log, p.expected) << p.name;
  }
}

TEST_F(Gestures, OnlyTheLinkSpanIsTappableAndShowsTheHand) {
  const Node* line = nullptr;
  // The text line is at y 20..40, so y 25 hits its paragraph node.
  for (const Node* n : hitTest(host.tree(), {2, 25}))
    if (n->paragraph) line = n;
  ASSERT_NE(line, nullptr);
  const auto& glyphs = line->paragraph->lines.at(0).glyphs;
  // Adding 1 to the last glyph's x lands inside the "link" span.
  const double linkX = line->rect.x + glyphs.back().x;  // inside the last glyph of "link"
  const double askX = line->rect.x + glyphs.front().x + 1;

  host.pointerMove({askX, 25});
  EXPECT_EQ(host.cursor(), Cursor::Arrow);
  host.pointerDown({askX, 25});
  host.pointerUp({askX, 25});
  EXPECT_TRUE(events.log.empty());

  host.pointerMove({linkX + 1, 25});
  EXPECT_EQ(host.cursor(), Cursor::Hand);
  host.pointerDown({linkX + 1, 25});
  host.pointerUp({linkX + 1, 25});
  EXPECT_EQ(events.log, std::vector<std::string>{"link"});

  host.pointerMove({90, 10});
  EXPECT_EQ(host.cursor(), Cursor::Arrow) << "the disc and the bar keep the normal pointer";
}

// Once the pointer leaves the view, the later up at the same point is not a tap.
TEST_F(Gestures, LeavingTheViewEndsThePress) {
  host.pointerDown({90, 10});
  host.pointerLeave();
  host.pointerUp({90, 10});
  EXPECT_TRUE(events.log.empty());
}

}  // namespace
}  // namespace qv::ui
