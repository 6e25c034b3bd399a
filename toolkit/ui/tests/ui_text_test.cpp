// Text layout and glyph coverage: line breaks, the two-line limit with its ellipsis,
// invisible code points, every character the launcher shows having a glyph, and small
// text painted at its full colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "qv/ui/text.h"
#include "qv/ui/widgets.h"

namespace qv::ui {
namespace {

// Shared style for lay(): size 11, regular weight, opaque black; tests that need another weight or
// colour build their own TextStyle.
const TextStyle kStyle(11, FontWeight::Regular, Color{0xFF000000});

class Text : public ::testing::Test {
 protected:
  // Points asset lookup at the test assets and stops each test with ASSERT when no font loads, so
  // the glyph and pixel checks below never run against an empty font set.
  void SetUp() override {
    setAssetsDir(QV_TEST_ASSETS_DIR);
    ASSERT_TRUE(fontsAvailable()) << "no fonts under " << QV_TEST_ASSETS_DIR;
  }
  // Lays out one span centred in the given width; maxLines 0 means no limit, which is why the
  // uncut layout of the long text gives more than two lines.
  static Paragraph lay(const std::string& s, double width, int maxLines = 0) {
    return layoutText({TextSpan{s, kStyle}}, width, maxLines, TextAlign::Center);
  }
};

TEST_F(Text, EveryCharacterTheLauncherShowsHasAGlyph) {
  // Texts of the card and the status texts of the launcher's operations, with the
  // symbol and emoji that need the fallback font.
  const std::vector<std::string> texts{
      "누비온 런처", "현재 버전: v1.0.0", "최신: v1.2.0", "런처 업데이트 필요", "설치 필요",
      "서버 연결 확인 중...", "차루가 동작하지 않나요? ", "재설치하기", "새 런처 받으러 가기",
      "차루네 실행 중", "차루네 설치하기", "v1.2.0 로 업데이트하기", "차루네 실행하기",
      "업데이트하려면 차루를 먼저 꺼주세요", "차루가 화면에서 실행 중이에요",
      "차루네가 이미 켜져 있어요! ✨", "차루네가 켜지자마자 꺼졌어요 😢",
      "오프라인 모드 (네트워크 확인 필요)", "plimsy.exe 을(를) 찾을 수 없어요",
      "서버에서 파일을 받지 못했어요 (404)", "업데이트 실패 상세: …", "최신 버전을 사용 중입니다!",
      "버전 정보를 불러오지 못했습니다.", "기존 파일을 지우지 못했어요. 차루를 끄고 다시 시도해주세요"};
  // Each text is tried in all four weights listed, since each weight may resolve to its own font
  // face.
  for (const auto& t : texts) {
    for (FontWeight w : {FontWeight::Regular, FontWeight::Medium, FontWeight::SemiBold, FontWeight::Bold}) {
      // The width of 10'000 leaves room for any of these texts, so a second line or a shorter
      // lineText would point to layout trouble, not wrapping.
      const Paragraph p = layoutText({TextSpan{t, TextStyle(11, w, Color{0xFF000000})}}, 10'000, 0, TextAlign::Left);
      ASSERT_EQ(p.lines.size(), 1u) << t;
      EXPECT_EQ(p.lineText(0), t.back() == ' ' ? t : t) << "a character was left out of: " << t;
      // Glyph id 0 is the usual font convention for a missing glyph, so no glyph on the line may
      // carry it.
      for (const auto& g : p.lines[0].glyphs) EXPECT_NE(g.glyph, 0) << t;
    }
  }
  EXPECT_TRUE(canDrawCodepoint(U'✨'));
  EXPECT_TRUE(canDrawCodepoint(U'😢'));
}

TEST_F(Text, LongTextIsCutAfterTwoLinesWithAnEllipsis) {
  const std::string longText =
      "다운로드가 중간에 끊겼어요. 다시 시도해주세요. 인터넷 연결이 불안정해요. 다시 시도해주세요. "
      "압축을 풀지 못했어요. 파일이 손상됐을 수 있어요";
  // Width 150 with a limit of 2 lines forces the cut.
  const Paragraph p = lay(longText, 150, 2);
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_TRUE(p.ellipsized);
  const std::string last = p.lineText(1);
  // The ellipsis takes three bytes in UTF-8, so the last three bytes of the line are compared.
  EXPECT_EQ(last.substr(last.size() - 3), "…");
  EXPECT_LE(p.lines[1].width, 150.0);
  // rfind with position 0 returns 0 only when the text starts with the first line, which makes it
  // a prefix test.
  EXPECT_EQ(longText.rfind(p.lineText(0), 0), 0u) << "the first line is the text's start";

  const Paragraph uncut = lay(longText, 150, 0);
  EXPECT_GT(uncut.lines.size(), 2u);
  EXPECT_EQ(uncut.lineText(0), p.lineText(0));

  const Paragraph shortOne = lay("업데이트가 완료되었어요!", 150, 2);
  EXPECT_EQ(shortOne.lines.size(), 1u);
  EXPECT_FALSE(shortOne.ellipsized);
}

TEST_F(Text, LinesBreakAfterSpacesAndInsideAWordOnlyWhenItAloneIsTooWide) {
  struct Case {
    std::string text;
    double width;
    std::vector<std::string> lines;
  };
  // Case widths come from measured widths, not fixed numbers, so they hold for any font; for
  // example syllableW * 2 + 0.5 fits two syllables but not three, so "가나다라" breaks into two lines
  // of two.
  const double wordW = lay("abcd", 1000).width;
  const double syllableW = lay("가", 1000).width;
  const std::vector<Case> cases{
      {"abcd efgh", wordW + 2, {"abcd ", "efgh"}},
      {"abcdefgh", wordW + 1, {"abcd", "efgh"}},  // no break opportunity: cut anywhere
      {"가나 다라마", syllableW * 4 + 0.5, {"가나 ", "다라마"}},  // a Korean word stays whole
      {"가나다라", syllableW * 2 + 0.5, {"가나", "다라"}},
      {"가나!", syllableW * 2 + 0.5, {"가", "나!"}},  // no line starts with "!"
      {"中文字", lay("中", 1000).width * 2 + 0.5, {"中文", "字"}},  // Chinese breaks anywhere
      {"첫 줄\n둘째 줄", 1000, {"첫 줄\n", "둘째 줄"}},
  };
  for (const auto& c : cases) {
    const Paragraph p = lay(c.text, c.width);
    std::vector<std::string> lines;
    for (size_t i = 0; i < p.lines.size(); ++i) lines.push_back(p.lineText(i));
    // lineText leaves out the newline itself; compare without it.
    std::vector<std::string> expected = c.lines;
    // Drops the trailing newline from the expected lines to match what lineText returns.
    for (auto& e : expected)
      if (!e.empty() && e.back() == '\n') e.pop_back();
    EXPECT_EQ(lines, expected) << c.text;
  }
}

// Small text at 1x: a vertical stem reaches the text's colour in at least one pixel,
// wherever the glyph falls between pixels, for the card's light grey on its surface
// and its dark text on white.
TEST_F(Text, StemsOfSmallTextReachTheirColour) {
  struct Case {
    Color text, background;
    FontWeight weight;
    double size;
  };
  const Color grey{0xFFB5B3BE}, dark{0xFF6D6875}, surface{0xFFFFF9F2}, white{0xFFFFFFFF};
  const std::vector<Case> cases{
      {grey, surface, FontWeight::Regular, 11}, {dark, surface, FontWeight::SemiBold, 11},
      {dark, white, FontWeight::Medium, 11},    {grey, surface, FontWeight::Regular, 10},
      {dark, surface, FontWeight::Bold, 13},    {white, Color{0xFFFFB4A2}, FontWeight::Bold, 13},
  };
  // Every case is painted with each of the three stems at eight horizontal offsets, 6 × 3 × 8 =
  // 144 paintings in all.
  for (const Case& c : cases)
    for (const char* glyph : {"l", "I", "ㅣ"})
      for (int eighth = 0; eighth < 8; ++eighth) {
        Canvas canvas(30, 30, 1.0);
        canvas.clear(c.background);
        // The paint origin x is 5 + eighth / 8, so the stem lands at 0, 1/8, … 7/8 of a pixel past
        // the pixel edge.
        layoutText({TextSpan{glyph, TextStyle(c.size, c.weight, c.text)}}, 100, 0, TextAlign::Left)
            .paint(canvas, {5 + eighth / 8.0, 5, 20, 20});
        // Starts at 255, the largest possible channel difference, and falls to the nearest pixel's
        // difference.
        int closest = 255;
        for (int y = 0; y < canvas.height(); ++y)
          for (int x = 0; x < canvas.width(); ++x) {
            const uint32_t px = canvas.pixel(x, y);
            int d = 0;
            // Shifts 0, 8 and 16 pick the blue, green and red bytes; alpha is left out, and d is
            // the largest of the three differences.
            for (int shift : {0, 8, 16})
              d = std::max(d, std::abs(static_cast<int>((px >> shift) & 0xFF) -
                                       static_cast<int>((c.text.argb >> shift) & 0xFF)));
            closest = std::min(closest, d);
          }
        EXPECT_LE(closest, 3) << glyph << " at +" << eighth << "/8 px, size " << c.size << ", weight "
                              << static_cast<int>(c.weight) << ", colour " << std::hex << c.text.argb;
      }
}

TEST_F(Text, MediumIsHeavierThanRegularAndLighterThanBold) {
  auto ink = [](FontWeight w) {
    Canvas canvas(120, 20, 1.0);
    layoutText({TextSpan{"현재 버전: v1.1.0", TextStyle(11, w, Color{0xFF000000})}}, 200, 0, TextAlign::Left)
        .paint(canvas, {2, 2, 116, 16});
    // Adds up the alpha byte of every pixel as a measure of how much ink the text lays down.
    long sum = 0;
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x) sum += canvas.pixel(x, y) >> 24;
    return sum;
  };
  const long regular = ink(FontWeight::Regular), medium = ink(FontWeight::Medium), bold = ink(FontWeight::Bold);
  // Integer arithmetic: with regular at 10000, medium must be above 10300, so more than 3 %
  // heavier.
  EXPECT_GT(medium, regular * 103 / 100);
  EXPECT_LT(medium, bold);
}

TEST_F(Text, InvisibleAndBrokenCodePointsTakeNoRoom) {
  const double sparkle = lay("✨", 1000).width;
  EXPECT_GT(sparkle, 0);
  // Compared exactly, so the selector must add no advance at all.
  EXPECT_DOUBLE_EQ(lay("✨\xEF\xB8\x8F", 1000).width, sparkle) << "U+FE0F selects, draws nothing";
  // The literal is split before "b" because "\xC3b" would be read as a single hex escape that
  // swallows the b.
  EXPECT_EQ(lay("a\xFF\xC3" "b", 1000).lineText(0), "ab") << "broken UTF-8 is left out";
}

TEST_F(Text, UnderlineIsDrawnInItsOwnColour) {
  const TextStyle blueUnderlinedRed =
      TextStyle(20, FontWeight::Regular, Color{0xFF0000FF}).underlined(Color{0xFFFF0000});
  const Canvas c = renderToCanvas(richText({Span{"under", blueUnderlinedRed, nullptr, std::nullopt}}),
                                  {100, 30}, 1.0);
  int red = 0, blue = 0;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      const uint32_t p = c.pixel(x, y);
      // Red comes from bits 16 to 23 and blue from the low byte; a pixel counts as one colour only
      // when the other channel stays under 30.
      const uint32_t r = (p >> 16) & 0xFF, b = p & 0xFF;
      if (r > 200 && b < 30) ++red;
      if (b > 200 && r < 30) ++blue;
    }
  // Both colours must cover more than 40 pixels, red for the underline and blue for the letters.
  EXPECT_GT(red, 40) << "a solid line under the word";
  EXPECT_GT(blue, 40);
}

}  // namespace
}  // namespace qv::ui
