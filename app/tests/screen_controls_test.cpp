// The card's controls, pressed through the framework's pointer input on the laid-out
// card, with services that hold every call: the main button starts the operation of its
// action (seen by the first service it calls), the reinstall link starts the reinstall, the close disc ends the process, and the title row (close disc
// included) starts a window drag when a press moves.
#include <gtest/gtest.h>

#include "qv/channel.h"
#include "qv/test_loop.h"
#include "qv/ui/screen_host.h"
#include "screen_test_support.h"

namespace quorvi {
namespace {

using qv::ui::Node;
using qv::ui::Point;

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    useTestAssets();
    startedOperations().clear();
    loop.echoDebugLines = false;
    loop.setChannelHandler("qv/window_manager", [this](std::string message, auto reply) {
      std::string method;
      nlohmann::json args;
      if (qv::decodeRequest(message, method, args)) windowCalls.push_back(method);
      reply(qv::encodeSuccess(nullptr));
    });
  }

  // Mounts the card with the given fields and lays it out.
  void show(const std::function<void(LauncherScreenState&)>& fields) {
    host = std::make_unique<qv::ui::ScreenHost>([fields] {
      auto s = heldState();
      fields(*s);
      return s;
    });
    host->setViewport(300, 195, 1.0);
    host->mount();
    host->drawFrame(0);
    startedOperations().clear();  // the version check, started by the mounting
  }
  LauncherScreenState& state() { return *static_cast<LauncherScreenState*>(host->state()); }

  Point centreOf(const std::string& key) {
    const Node* n = qv::ui::findKey(host->tree(), key);
    EXPECT_NE(n, nullptr) << key;
    if (!n) return {};
    return {n->rect.x + n->rect.w / 2, n->rect.y + n->rect.h / 2};
  }
  // A point on the link "재설치하기" (the second span of the reinstall line).
  Point onLink(int span = 1) {
    const Node* line = qv::ui::findKey(host->tree(), "reinstall-line");
    EXPECT_NE(line, nullptr);
    if (!line) return {};
    const Node& text = line->children.at(0);
    const auto& l = text.paragraph->lines.at(0);
    const double off = (text.rect.w - l.width) / 2;
    for (const auto& g : l.glyphs)
      if (g.span == span) return {text.rect.x + off + g.x + g.advance / 2, text.rect.y + l.height / 2};
    ADD_FAILURE() << "no glyph of span " << span;
    return {};
  }
  void click(Point p) {
    host->pointerMove(p);
    host->pointerDown(p);
    host->pointerUp(p);
    loop.runUntilIdle();
  }
  void drag(Point from, Point to) {
    host->pointerDown(from);
    host->pointerMove(to);
    loop.runUntilIdle();
  }

  qv::VirtualLoop loop;
  std::vector<std::string> windowCalls;
  std::unique_ptr<qv::ui::ScreenHost> host;
};

TEST_F(Controls, MainButtonStartsTheOperationOfItsAction) {
  struct Row {
    const char* name;
    std::function<void(LauncherScreenState&)> fields;
    std::vector<std::string> started;
  };
  // An update first ends the companion, a launch first asks whether it already runs.
  const std::vector<Row> rows{
      {"update offered", updateOffered, {"stopCompanion"}},
      {"install offered",
       [](LauncherScreenState& s) {
         updateOffered(s);
         s._installMissing = true;
       },
       {"stopCompanion"}},
      {"nothing offered", upToDate, {"isCompanionRunning"}},
      {"too old while running",
       [](LauncherScreenState& s) {
         s._checkingVersion = false;
         s._launcherTooOld = true;
         s._companionRunning = true;
         s._launcherPageUrl = "https://launcher.example/new";
       },
       {"openPage https://launcher.example/new"}},
      {"running",
       [](LauncherScreenState& s) {
         upToDate(s);
         s._companionRunning = true;
       },
       {}},
      {"checking", [](LauncherScreenState&) {}, {}},
      {"updating",
       [](LauncherScreenState& s) {
         updateOffered(s);
         s._updateInProgress = true;
       },
       {}},
  };
  for (const Row& r : rows) {
    show(r.fields);
    click(centreOf("main-button"));
    EXPECT_EQ(startedOperations(), r.started) << r.name;
  }
}

TEST_F(Controls, MainButtonFollowsFieldsChangedSinceTheLastBuild) {
  show(updateOffered);
  // An update began and set its flag; its rebuild has not been drawn yet.
  state()._updateInProgress = true;
  click(centreOf("main-button"));
  EXPECT_TRUE(startedOperations().empty());
}

TEST_F(Controls, ReinstallLinkStartsTheReinstallOnlyFromTheLinkText) {
  show([](LauncherScreenState& s) {
    upToDate(s);
    s._packageUrl = "https://downloads.example/p.zip";
  });
  click(onLink(0));  // the question
  EXPECT_TRUE(startedOperations().empty());
  EXPECT_EQ(host->cursor(), qv::ui::Cursor::Arrow);
  host->pointerMove(onLink());
  EXPECT_EQ(host->cursor(), qv::ui::Cursor::Hand);
  click(onLink());
  // The reinstall offers the install and starts the update, which ends the companion first.
  EXPECT_EQ(startedOperations(), std::vector<std::string>{"stopCompanion"});
  EXPECT_TRUE(state()._installMissing);
  EXPECT_TRUE(state()._updateAvailable);
  EXPECT_TRUE(state()._updateInProgress);
}

TEST_F(Controls, CloseDiscEndsTheProcessAtOnceAlsoDuringAnUpdate) {
  show([](LauncherScreenState& s) {
    updateOffered(s);
    s._updateInProgress = true;
  });
  const Point close = centreOf("close-button");
  host->pointerMove(close);
  EXPECT_EQ(host->cursor(), qv::ui::Cursor::Arrow);
  host->pointerDown(close);
  try {
    host->pointerUp(close);
    FAIL() << "the process did not end";
  } catch (const qv::VirtualLoop::ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_TRUE(windowCalls.empty());
}

TEST_F(Controls, TitleRowStartsAWindowDragAndAPressOnTheCloseDiscThatMovesDoesNotClose) {
  show(upToDate);
  const Point close = centreOf("close-button");
  const Node* title = qv::ui::findKey(host->tree(), "title-row");
  ASSERT_NE(title, nullptr);
  const Point middle{title->rect.x + title->rect.w * 0.6, close.y};

  drag(close, {close.x - 30, close.y + 5});
  EXPECT_EQ(windowCalls, std::vector<std::string>{"startDragging"});
  host->pointerUp({close.x - 30, close.y + 5});  // no exit

  click(middle);
  EXPECT_EQ(windowCalls.size(), 1u) << "a click on the empty middle does nothing";
  drag(middle, {middle.x + 10, middle.y});
  EXPECT_EQ(windowCalls.size(), 2u);
  host->pointerUp({middle.x + 10, middle.y});
  EXPECT_TRUE(startedOperations().empty());
}

}  // namespace
}  // namespace quorvi
