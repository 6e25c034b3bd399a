// The card's derived values and what it shows, as tables over the state fields: the
// main button's action, label, icon and colour, the status line and its overrides, the
// version row and the reinstall line.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "qv/ui/widgets.h"
#include "screen_test_support.h"

namespace quorvi {
namespace {

using qv::ui::IconId;
using qv::ui::Node;
using Action = LauncherScreenState::Action;

// Flags of a case, in the order: checking, updating, too old, running, update
// available, install missing.
struct Flags {
  // All six flags start false, so Flags() is the idle case, and apply writes each one onto the
  // state field of the same position.
  bool checking = false, updating = false, tooOld = false, running = false, update = false, missing = false;
  Flags() = default;
  // The flags that hold, by name: "checking updating tooOld running update missing".
  explicit Flags(const std::string& names) {
    // Names are split on whitespace, so their order is free, extra spaces are harmless and a
    // repeated name only sets its flag again; an empty string leaves every flag false.
    std::istringstream in(names);
    for (std::string n; in >> n;) {
      // Chooses the member to set by comparing the word against each name in turn; a word matching
      // none yields nullptr.
      bool* f = n == "checking" ? &checking : n == "updating" ? &updating : n == "tooOld" ? &tooOld
              : n == "running" ? &running : n == "update" ? &update : n == "missing" ? &missing : nullptr;
      // An unknown word, such as a misspelt name in a table row, throws with that word, so the row
      // fails loudly instead of silently meaning idle.
      if (!f) throw std::invalid_argument(n);
      *f = true;
    }
  }
  // Writes all six fields, false ones included, so whatever the state's constructor left in them
  // is replaced and each case starts from exactly its flags.
  void apply(LauncherScreenState& s) const {
    s._checkingVersion = checking;
    s._updateInProgress = updating;
    s._launcherTooOld = tooOld;
    s._companionRunning = running;
    s._updateAvailable = update;
    s._installMissing = missing;
  }
};

// Besides the flags, fixes installed 1.1.0, newest 1.2.0 and a status text, so the tables below
// can expect "v1.2.0 로 업데이트하기", "현재 버전: v1.1.0" and "상세 정보" wherever no override applies.
std::unique_ptr<LauncherScreenState> stateWith(const Flags& f) {
  auto s = std::make_unique<LauncherScreenState>();
  f.apply(*s);
  s->_installedVersion = "1.1.0";
  s->_newestVersion = "1.2.0";
  s->_statusText = "상세 정보";
  return s;
}

// Points assets at the test folder before every build, then lays the card out at 300 by 195; the
// pixel tests render at the same size with scale 2, so a node's rect times 2 gives its device
// pixels.
Node layoutCard(const LauncherScreenState& s) {
  useTestAssets();
  return qv::ui::layoutTree(s.build(), {300, 195});
}

// An absent key yields an empty list, so a comparison with an expected text fails rather than
// dereferencing null.
std::vector<std::string> textsAt(const Node& root, const std::string& key) {
  const Node* n = qv::ui::findKey(root, key);
  return n ? qv::ui::textsBelow(*n) : std::vector<std::string>{};
}

// Traced on the rows: highlight is true when too old, whatever the rest ({true,true,true}), or
// when an update is offered and the companion is not running ({false,true,false}); the offer while
// running ({false,true,true}) gives false.
TEST(CardState, HighlightHoldsWhenTooOldOrAnUpdateIsOfferedAndTheCompanionIsNotRunning) {
  struct Row {
    bool tooOld, update, running, highlight;
  };
  for (const Row& r : std::vector<Row>{{true, false, false, true},  {true, true, true, true},
                                       {true, false, true, true},   {false, true, false, true},
                                       {false, true, true, false},  {false, false, false, false},
                                       {false, false, true, false}}) {
    // Builds the names by concatenation, e.g. "tooOld running " for tooOld and running; the
    // trailing space is skipped by the stream.
    const auto owned = stateWith(Flags(std::string(r.tooOld ? "tooOld " : "") + (r.running ? "running " : "") +
                                  (r.update ? "update" : "")));
    auto& s = *owned;
    // The three flags print as digits in the order tooOld, update, running, e.g. "101", to name
    // the failing row.
    EXPECT_EQ(s.highlight(), r.highlight) << r.tooOld << r.update << r.running;
  }
}

TEST(CardState, ButtonActionTakesTheFirstMatchingRow) {
  struct Row {
    const char* name;
    Flags flags;
    Action action;
  };
  // Rows go from highest to lowest priority, and each pairs a rule with a flag of a lower one, so
  // a reordering of the checks in buttonAction breaks a named row.
  const std::vector<Row> rows{
      {"checking beats too old", Flags("checking tooOld"), Action::None},
      {"updating beats too old", Flags("updating tooOld update"), Action::None},
      {"too old beats running", Flags("tooOld running"), Action::OpenLauncherDownload},
      {"too old beats update", Flags("tooOld update"), Action::OpenLauncherDownload},
      {"running beats update", Flags("running update"), Action::None},
      {"install", Flags("update missing"), Action::StartUpdate},
      {"update", Flags("update"), Action::StartUpdate},
      {"otherwise launch", Flags(), Action::LaunchPetApp},
  };
  // The unique_ptr from stateWith is a temporary that lives until the end of this full expression,
  // long enough for the call.
  for (const Row& r : rows) EXPECT_EQ(stateWith(r.flags)->buttonAction(), r.action) << r.name;
}

TEST(CardState, ReinstallLinkNeedsAPackageAndNothingElseGoingOn) {
  struct Row {
    const char* name;
    Flags flags;
    bool url;
    bool shown;
  };
  // Apart from the idle pair, each row sets one flag with a package present, so any activity or
  // offer alone hides the link.
  const std::vector<Row> rows{
      {"idle with a package", Flags(), true, true},       {"idle without a package", Flags(), false, false},
      {"checking", Flags("checking"), true, false}, {"updating", Flags("updating"), true, false},
      {"running", Flags("running"), true, false},   {"update offered", Flags("update"), true, false},
      {"too old", Flags("tooOld"), true, false},
  };
  for (const Row& r : rows) {
    const auto owned = stateWith(r.flags);
    auto& s = *owned;
    // An empty URL stands for no package.
    s._packageUrl = r.url ? "https://downloads.example/p.zip" : "";
    EXPECT_EQ(s.showReinstallLink(), r.shown) << r.name;
    const Node card = layoutCard(s);
    // The predicate and the built tree must agree: the reinstall line is in the layout exactly
    // when showReinstallLink says so.
    EXPECT_EQ(qv::ui::findKey(card, "reinstall-line") != nullptr, r.shown) << r.name;
    if (r.shown) {
      EXPECT_EQ(textsAt(card, "reinstall-line"), std::vector<std::string>{"차루가 동작하지 않나요? 재설치하기"});
    }
  }
}

TEST(CardState, LabelAndIconFollowTheirOwnTables) {
  struct Row {
    const char* name;
    Flags flags;
    std::string label;
    IconId icon;
  };
  // The label and the icon choose their case separately, so the same flags can give the install
  // label with the play icon, and updating keeps showing the update's label and icon.
  const std::vector<Row> rows{
      {"too old, running", Flags("tooOld running update"), "새 런처 받으러 가기", IconId::OpenInNew},
      {"running with update", Flags("running update missing"), "차루네 실행 중", IconId::CheckCircle},
      {"install", Flags("update missing"), "차루네 설치하기", IconId::Download},
      {"update", Flags("update"), "v1.2.0 로 업데이트하기", IconId::SystemUpdate},
      // The label tests "install missing" first, the icon tests "update available" first.
      {"install missing alone", Flags("missing"), "차루네 설치하기", IconId::PlayArrow},
      {"updating keeps the update's content", Flags("updating update"), "v1.2.0 로 업데이트하기", IconId::SystemUpdate},
      {"otherwise", Flags(), "차루네 실행하기", IconId::PlayArrow},
  };
  for (const Row& r : rows) {
    const Node card = layoutCard(*stateWith(r.flags));
    const Node* button = qv::ui::findKey(card, "main-button");
    // ASSERT ends this test at once instead of dereferencing a null button below.
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(qv::ui::textsBelow(*button), std::vector<std::string>{r.label}) << r.name;
    EXPECT_EQ(qv::ui::iconsBelow(*button), std::vector<IconId>{r.icon}) << r.name;
  }
}

TEST(CardState, StatusLineAndVersionRow) {
  struct Row {
    const char* name;
    Flags flags;
    std::string status;
    std::vector<std::string> versionRow;
  };
  // The status override comes first for running: with an update it asks to close the companion,
  // alone it says it is running; too old replaces the whole version row with one text; missing
  // replaces the current version with "설치 필요"; the newest badge appears only with an update.
  const std::vector<Row> rows{
      {"too old while running", Flags("tooOld running update"), "상세 정보", {"런처 업데이트 필요"}},
      {"running with update", Flags("running update"), "업데이트하려면 차루를 먼저 꺼주세요",
       {"현재 버전: v1.1.0", "최신: v1.2.0"}},
      {"running", Flags("running"), "차루가 화면에서 실행 중이에요", {"현재 버전: v1.1.0"}},
      {"install", Flags("update missing"), "상세 정보", {"설치 필요", "최신: v1.2.0"}},
      {"update", Flags("update"), "상세 정보", {"현재 버전: v1.1.0", "최신: v1.2.0"}},
      {"checking", Flags("checking"), "상세 정보", {"현재 버전: v1.1.0"}},
  };
  for (const Row& r : rows) {
    const auto owned = stateWith(r.flags);
    auto& s = *owned;
    const Node card = layoutCard(s);
    EXPECT_EQ(textsAt(card, "status-line"), std::vector<std::string>{r.status}) << r.name;
    EXPECT_EQ(textsAt(card, "version-row"), r.versionRow) << r.name;
    // The field itself keeps "상세 정보": each override is chosen when building and never written
    // back.
    EXPECT_EQ(s._statusText, "상세 정보") << "the override changes only what is shown";
  }
}

TEST(CardState, FirstDisplayShowsTheDefaults) {
  // Built directly rather than through stateWith, so every field holds its constructor default:
  // checking, with version 1.0.0.
  const LauncherScreenState s;  // as state creation leaves it
  const Node card = layoutCard(s);
  EXPECT_EQ(textsAt(card, "status-line"), std::vector<std::string>{"서버 연결 확인 중..."});
  EXPECT_EQ(textsAt(card, "version-row"), std::vector<std::string>{"현재 버전: v1.0.0"});
  // While checking, the button holds only a spinner, so it has no text and no icon.
  EXPECT_TRUE(textsAt(card, "main-button").empty()) << "only the spinner";
  EXPECT_TRUE(qv::ui::iconsBelow(*qv::ui::findKey(card, "main-button")).empty());
  // None, in line with the rule that checking beats every other case.
  EXPECT_EQ(s.buttonAction(), Action::None);
  EXPECT_EQ(qv::ui::findKey(card, "reinstall-line"), nullptr);
  EXPECT_EQ(qv::ui::textsBelow(*qv::ui::findKey(card, "title-row")), std::vector<std::string>{"누비온 런처"});
}

TEST(CardState, LongStatusTextIsCutAfterTwoLinesWithAnEllipsis) {
  const auto owned = stateWith(Flags());
  auto& s = *owned;
  s._statusText = "업데이트 실패 상세: 서버가 응답하지 않아요. 네트워크 연결을 확인하고 잠시 뒤에 다시 시도해주세요. "
                  "문제가 계속되면 런처를 다시 설치해주세요.";
  const Node card = layoutCard(s);
  const Node* line = qv::ui::findKey(card, "status-line");
  ASSERT_NE(line, nullptr);
  // The status text is the paragraph of the line's first child.
  const auto& p = *line->children.at(0).paragraph;
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_TRUE(p.ellipsized);
  const std::string second = p.lineText(1);
  // "…" takes three bytes in UTF-8, so the last three bytes of the line are exactly that
  // character.
  EXPECT_EQ(second.substr(second.size() - 3), "…");
  const Node* cardNode = qv::ui::findKey(card, "card");
  // The cut line still ends at or before the card's right edge.
  EXPECT_LE(line->rect.right(), cardNode->rect.right());
}

// The status texts that the launcher's operations leave, at the status line's width, in
// both of its styles: a line breaks only between words (each line but the last ends in
// a space), and no text is lost.
TEST(CardState, StatusLinesBreakBetweenWords) {
  const std::vector<std::string> texts{
      "기존 파일을 지우지 못했어요. 차루를 끄고 다시 시도해주세요",
      "인터넷 연결이 불안정해요. 다시 시도해주세요",
      "다운로드가 중간에 끊겼어요. 다시 시도해주세요",
      "압축을 풀지 못했어요. 파일이 손상됐을 수 있어요",
      "업데이트하려면 차루를 먼저 꺼주세요",
  };
  // With no flags the status is drawn regular in grey; "update" lights the highlight, which draws
  // it semi-bold, and the wider glyphs can move the breaks, so both styles are checked.
  for (const Flags& flags : {Flags(), Flags("update")}) {  // regular grey; semi-bold when lit
    for (const std::string& text : texts) {
      const auto owned = stateWith(flags);
      owned->_statusText = text;
      const Node card = layoutCard(*owned);
      const Node* line = qv::ui::findKey(card, "status-line");
      ASSERT_NE(line, nullptr);
      const auto& p = *line->children.at(0).paragraph;
      EXPECT_FALSE(p.ellipsized) << text;
      std::string joined;
      // A break keeps its space at the end of the line, so every line but the last ends in ' ' and
      // joining the lines rebuilds the text byte for byte.
      for (size_t i = 0; i < p.lines.size(); ++i) {
        const std::string l = p.lineText(i);
        if (i + 1 < p.lines.size()) {
          EXPECT_EQ(l.back(), ' ') << "line " << i << " of " << text << ": " << l;
        }
        joined += l;
      }
      EXPECT_EQ(joined, text);
    }
    // The longest one needs two lines at this width: the break is really tested.
    const auto owned = stateWith(flags);
    owned->_statusText = texts[0];
    const Node card = layoutCard(*owned);
    // Without this check, texts that all fit on one line would pass the break rule trivially.
    EXPECT_EQ(qv::ui::findKey(card, "status-line")->children.at(0).paragraph->lines.size(), 2u);
  }
}

// Versions come from the cloud document and may be long: the version label, the badge
// and the button label then end in "…" inside their own space; a short version is
// shown whole.
TEST(CardState, LongVersionsEndInAnEllipsisWithinTheirSpace) {
  struct Row {
    const char* key;
    const char* space;  // the node that the text must stay inside
    std::string prefix, suffix;
  };
  const std::vector<Row> rows{
      {"version-label", "version-row", "현재 버전: v", ""},
      {"version-badge", "version-row", "최신: v", ""},
      {"button-label", "main-button", "v", " 로 업데이트하기"},
  };
  // The 1e-9 margin absorbs floating error in rect edges that meet exactly.
  auto inside = [](const qv::ui::Rect& in, const qv::ui::Rect& out) {
    return in.x >= out.x - 1e-9 && in.right() <= out.right() + 1e-9;
  };
  // "1.2.0" has 5 characters and counts as short; the 22-character version is long enough to be
  // cut in all three places.
  for (const std::string version : {"1.10.12+build.20240611", "1.2.0"}) {
    const bool isLong = version.size() > 5;
    // "update" is set so that the badge and the update label of the button both appear.
    const auto owned = stateWith(Flags("update"));
    owned->_installedVersion = version;
    owned->_newestVersion = version;
    const Node card = layoutCard(*owned);
    for (const Row& r : rows) {
      const Node* node = qv::ui::findKey(card, r.key);
      const Node* space = qv::ui::findKey(card, r.space);
      ASSERT_TRUE(node && space) << r.key;
      EXPECT_TRUE(inside(node->rect, space->rect)) << r.key << " with " << version;
      const auto texts = qv::ui::textsBelow(*node);
      ASSERT_EQ(texts.size(), 1u) << r.key;
      if (isLong) {
        EXPECT_EQ(texts[0].substr(texts[0].size() - 3), "…") << r.key << ": " << texts[0];
        // rfind with position 0 is a starts-with test: the prefix stays whole and only the tail is
        // cut.
        EXPECT_EQ(texts[0].rfind(r.prefix, 0), 0u) << r.key << ": " << texts[0];
      } else {
        EXPECT_EQ(texts[0], r.prefix + version + r.suffix) << r.key;
      }
      // The painted text stays inside the text's own box.
      const Node* text = node;
      while (!text->paragraph && !text->children.empty()) text = &text->children.front();
      // The loop follows first children down to the node that holds the paragraph.
      ASSERT_TRUE(text->paragraph) << r.key;
      // The paragraph's measured width must fit its box, so the painted glyphs do not spill past
      // it.
      EXPECT_LE(text->paragraph->width, text->rect.w + 1e-9) << r.key;
      EXPECT_TRUE(inside(text->rect, node->rect)) << r.key;
    }
    const Node* label = qv::ui::findKey(card, "version-label");
    const Node* badge = qv::ui::findKey(card, "version-badge");
    // The label's right edge must be at or before the badge's left edge.
    EXPECT_LE(label->rect.right(), badge->rect.x) << "label and badge do not overlap";
  }
}

TEST(CardState, UpdateRunningShowsOnlyTheProgressBarFilledToItsValue) {
  const auto owned = stateWith(Flags("updating update"));
  auto& s = *owned;
  s._packageUrl = "https://downloads.example/p.zip";
  s._updateProgress = 0.42;
  useTestAssets();
  // Rendered at scale 2: a logical coordinate doubled gives a device pixel.
  const auto canvas = qv::ui::renderToCanvas(s.build(), {300, 195}, 2.0);
  const Node card = layoutCard(s);
  EXPECT_EQ(qv::ui::findKey(card, "status-line"), nullptr);
  EXPECT_EQ(qv::ui::findKey(card, "reinstall-line"), nullptr);
  const Node* bar = qv::ui::findKey(card, "progress-bar");
  ASSERT_NE(bar, nullptr);
  // The bar is 6 high, so rect.y + 3 is its middle row.
  EXPECT_DOUBLE_EQ(bar->rect.h, 6);
  const Node* column = qv::ui::findKey(card, "version-row");
  EXPECT_DOUBLE_EQ(bar->rect.w, column->rect.w) << "full width";
  const int y = static_cast<int>((bar->rect.y + 3) * 2);
  auto at = [&](double fraction) { return canvas.pixel(static_cast<int>((bar->rect.x + bar->rect.w * fraction) * 2), y); };
  // 0.40 lies below the progress value 0.42, so it falls in the filled part; 0.44, sampled below,
  // lies in the track.
  EXPECT_EQ(at(0.40), 0xFFFFB4A2u) << "filled in the accent";
  // The track: the accent at 20 % over the card's surface.
  qv::ui::Canvas expected(1, 1, 1.0);
  expected.blend(0, 0, qv::ui::Color{0xFFFFF9F2}, 1.0f);
  expected.blend(0, 0, qv::ui::Color{0xFFFFB4A2}.withOpacity(0.20), 1.0f);
  EXPECT_EQ(at(0.44), expected.pixel(0, 0));
}

// The main button's background, sampled beside its content, composited on the card.
TEST(CardState, MainButtonColours) {
  struct Row {
    const char* name;
    Flags flags;
    qv::ui::Color background;
  };
  // In the rows, disabled states use grey at 35 %, running uses the accent at 45 %, and too old
  // gives yellow even while running.
  const qv::ui::Color accent{0xFFFFB4A2}, yellow{0xFFFFE1A8}, grey{0xFFB5B3BE};
  const std::vector<Row> rows{
      {"checking", Flags("checking"), grey.withOpacity(0.35)},
      {"updating", Flags("updating update"), grey.withOpacity(0.35)},
      {"running", Flags("running update"), accent.withOpacity(0.45)},
      {"too old while running", Flags("tooOld running"), yellow},
      {"update", Flags("update"), yellow},
      {"launch", Flags(), accent},
  };
  useTestAssets();
  for (const Row& r : rows) {
    const auto owned = stateWith(r.flags);
    auto& s = *owned;
    const auto canvas = qv::ui::renderToCanvas(s.build(), {300, 195}, 2.0);
    const Node* button = qv::ui::findKey(layoutCard(s), "main-button");
    ASSERT_NE(button, nullptr);
    qv::ui::Canvas expected(1, 1, 1.0);
    expected.blend(0, 0, qv::ui::Color{0xFFFFF9F2}, 1.0f);
    expected.blend(0, 0, r.background, 1.0f);
    // 14 logical pixels in from the left edge at half height, a point of plain background beside
    // the content.
    const int x = static_cast<int>((button->rect.x + 14) * 2);
    const int y = static_cast<int>((button->rect.y + button->rect.h / 2) * 2);
    EXPECT_EQ(canvas.pixel(x, y), expected.pixel(0, 0)) << r.name;
  }
}

// Text colours: the darkest pixel of the status line and of the button's content.
TEST(CardState, StatusAndContentColoursFollowHighlight) {
  // A status of 0 means no check: while updating the status line is absent, as the progress-bar
  // test shows.
  const uint32_t dark = 0xFF6D6875, muted = 0xFFB5B3BE, white = 0xFFFFFFFF;
  struct Row {
    const char* name;
    Flags flags;
    uint32_t status, content;
  };
  const std::vector<Row> rows{
      {"highlighted update", Flags("update"), dark, dark},
      {"too old", Flags("tooOld"), dark, dark},
      {"running with update", Flags("running update"), muted, white},
      {"nothing offered", Flags(), muted, white},
      {"updating (disabled)", Flags("updating update"), 0, dark},
  };
  useTestAssets();
  for (const Row& r : rows) {
    const auto owned = stateWith(r.flags);
    auto& s = *owned;
    const auto canvas = qv::ui::renderToCanvas(s.build(), {300, 195}, 2.0);
    const Node card = layoutCard(s);
    // Counts pixels of exactly this colour inside a node's box.
    auto count = [&](const char* key, uint32_t colour) {
      const Node* n = qv::ui::findKey(card, key);
      // -1 for an absent node makes the EXPECT_GT below fail.
      if (!n) return -1;
      int hits = 0;
      // The node's box is doubled into device pixels and truncated to whole pixels.
      for (int y = static_cast<int>(n->rect.y * 2); y < static_cast<int>(n->rect.bottom() * 2); ++y)
        for (int x = static_cast<int>(n->rect.x * 2); x < static_cast<int>(n->rect.right() * 2); ++x)
          hits += canvas.pixel(x, y) == colour;
      return hits;
    };
    if (r.status) {
      EXPECT_GT(count("status-line", r.status), 10) << r.name;
      // The other of dark and muted must not appear at all, so the line uses one text colour
      // throughout.
      EXPECT_EQ(count("status-line", r.status == dark ? muted : dark), 0) << r.name;
    }
    EXPECT_GT(count("main-button", r.content), 10) << r.name;
    // The same for the button: dark content excludes white and white excludes dark.
    EXPECT_EQ(count("main-button", r.content == dark ? white : dark), 0) << r.name;
  }
}

}  // namespace
}  // namespace quorvi
