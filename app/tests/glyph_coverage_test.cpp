// The shipped fonts are cut down to the launcher's own texts at build time. These tests
// lay out and paint every text the launcher can show with those fonts, through the real
// font loader and glyph lookup, and fail on any character that no font (Korean faces or
// the symbol fallback) can draw: such a character would silently vanish from the card.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "qv/ui/canvas.h"
#include "qv/ui/text.h"
#include "screen_test_paths.h"

namespace {

using qv::ui::Canvas;
using qv::ui::FontWeight;
using qv::ui::TextSpan;
using qv::ui::TextStyle;

// The weights the card uses; each face is its own subset and could lack a glyph alone.
constexpr FontWeight kWeights[] = {FontWeight::Regular, FontWeight::SemiBold, FontWeight::Bold};

// The texts file: one text a line, a backslash written as \\ and a line break as \n.
std::vector<std::string> launcherTexts() {
  std::vector<std::string> texts;
  FILE* f = std::fopen(QV_LAUNCHER_TEXTS, "rb");
  if (!f) return texts;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') {
      texts.push_back(line);
      line.clear();
    } else if (c == '\\') {
      const int e = std::fgetc(f);
      line.push_back(e == 'n' ? '\n' : static_cast<char>(e));
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  std::fclose(f);
  return texts;
}

// Texts put together at run time from the literals and the configuration's versions.
const std::vector<std::string> kComposedTexts = {
    "v1.12.0-beta.3 로 업데이트하기", "현재 버전: v0.9.10", "최신: v2024.1.31+build7",
    "새로운 v1.2.0 버전이 있어요!", "서버에서 파일을 받지 못했어요 (503)",
    "0123456789 ~!@#$%^&*()_+`-=[]{}|;':\",./<>? ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz",
};

std::u32string codepoints(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// What the layout draws a glyph for (it skips control characters and variation selectors).
bool drawn(char32_t cp) { return cp >= 0x20 && cp != 0x7F && !(cp >= 0xFE00 && cp <= 0xFE0F); }

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  const int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  s.push_back(static_cast<char>((n == 2 ? 0xC0 : n == 3 ? 0xE0 : 0xF0) | (c >> (6 * (n - 1)))));
  for (int k = n - 2; k >= 0; --k) s.push_back(static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F)));
  return s;
}

std::string hex(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

class GlyphCoverage : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::ui::setAssetsDir(QV_TEST_ASSETS_DIR);
    ASSERT_TRUE(qv::ui::fontsAvailable()) << "no fonts under " << QV_TEST_ASSETS_DIR;
    texts_ = launcherTexts();
    ASSERT_FALSE(texts_.empty()) << "no texts in " << QV_LAUNCHER_TEXTS;
    texts_.insert(texts_.end(), kComposedTexts.begin(), kComposedTexts.end());
  }
  std::vector<std::string> texts_;
};

TEST_F(GlyphCoverage, EveryTextLaysOutWithEveryCharacterInEveryWeight) {
  for (FontWeight w : kWeights) {
    for (const std::string& text : texts_) {
      size_t expected = 0;
      for (char32_t cp : codepoints(text)) {
        if (cp == '\t') cp = ' ';  // the layout draws a tab as a space
        if (cp == '\n' || !drawn(cp)) continue;
        ++expected;
        EXPECT_TRUE(qv::ui::canDrawCodepoint(cp, w))
            << hex(cp) << " of \"" << text << "\" has no glyph at weight " << static_cast<int>(w);
      }
      // The layout leaves out what no face draws: the glyph count shows any loss.
      const auto p = qv::ui::layoutText({TextSpan{text, TextStyle(12, w, {0xFF000000})}}, 1e6, 0,
                                        qv::ui::TextAlign::Left);
      size_t placed = 0;
      for (const auto& line : p.lines) placed += line.glyphs.size();
      EXPECT_EQ(placed, expected) << "\"" << text << "\" at weight " << static_cast<int>(w);
    }
  }
}

TEST_F(GlyphCoverage, EveryVisibleCharacterPaintsInk) {
  // A subset that kept a character's mapping but lost its outline (a composite glyph
  // whose parts were dropped) would lay out and paint nothing.
  std::set<char32_t> seen;
  for (const std::string& text : texts_)
    for (char32_t cp : codepoints(text))
      if (drawn(cp) && cp != ' ' && cp != 0x3000) seen.insert(cp);
  ASSERT_TRUE(seen.count(U'✨') && seen.count(U'😢') && seen.count(U'…'));
  for (FontWeight w : kWeights) {
    for (char32_t cp : seen) {
      const auto p = qv::ui::layoutText({TextSpan{utf8(cp), TextStyle(13, w, {0xFF000000})}}, 100, 0,
                                        qv::ui::TextAlign::Left);
      Canvas canvas(40, 40, 1.0);
      p.paint(canvas, {4, 4, 32, 32});
      int ink = 0;
      for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) ink += (canvas.pixel(x, y) >> 24) != 0;
      EXPECT_GT(ink, 0) << hex(cp) << " paints nothing at weight " << static_cast<int>(w);
    }
  }
}

TEST_F(GlyphCoverage, AShortenedVersionEndsInADrawnEllipsis) {
  const auto p = qv::ui::layoutText(
      {TextSpan{"v1.2.3-rc.4+build.20240131.abcdef0123456789 로 업데이트하기", TextStyle(12, FontWeight::SemiBold, {0xFF000000})}},
      120, 1, qv::ui::TextAlign::Left);
  ASSERT_TRUE(p.ellipsized);
  ASSERT_EQ(p.lines.size(), 1u);
  const auto& last = p.lines[0].glyphs.back();
  EXPECT_EQ(last.cp, U'…');
  EXPECT_NE(last.font, nullptr);
  EXPECT_GT(last.advance, 0);
}

}  // namespace
