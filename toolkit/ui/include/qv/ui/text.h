// Text: fonts from the assets folder, paragraph layout and glyph painting.
//
// Fonts are TrueType files under <assets>/fonts/, read once on first use: NanumGothic
// (regular and bold, extra bold when present) for Latin and Korean text, and Symbola as
// the fallback for symbols and emoji such as U+2728 and U+1F622. A code point that no
// font has is left out rather than drawn as a missing-glyph box, as are invisible
// selectors (U+FE0F, zero-width joiner). Layout is in logical pixels and does not depend
// on the device pixel ratio; glyphs are rasterised at the canvas's physical size.
// Everything here runs on the UI thread.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "qv/ui/canvas.h"

namespace qv::ui {

enum class FontWeight : int { Regular = 400, Medium = 500, SemiBold = 600, Bold = 700, ExtraBold = 800 };

struct TextStyle {
  double size = 14;  // logical pixels
  FontWeight weight = FontWeight::Regular;
  Color color{0xFF000000};
  bool underline = false;
  Color underlineColor{0xFF000000};

  TextStyle() = default;
  TextStyle(double s, FontWeight w, Color c) : size(s), weight(w), color(c) {}
  // The same style underlined in colour c.
  TextStyle underlined(Color c) const {
    TextStyle t = *this;
    t.underline = true;
    t.underlineColor = c;
    return t;
  }
};

struct TextSpan {
  std::string text;  // UTF-8
  TextStyle style;
};

enum class TextAlign { Left, Center };

class Font;

// The assets folder that fonts (and images) are read from. Setting a new folder drops
// the loaded fonts. Without fonts, text lays out empty.
void setAssetsDir(const std::string& dir);
const std::string& assetsDir();
// True when a font (primary or fallback) can draw this code point.
bool canDrawCodepoint(char32_t cp, FontWeight weight = FontWeight::Regular);
// Whether the regular Korean face was found (a broken assets folder shows as no text).
bool fontsAvailable();

struct PlacedGlyph {
  const Font* font = nullptr;
  int glyph = 0;
  double x = 0;        // from the line's start, logical
  double advance = 0;  // logical
  int span = 0;        // index of the span it came from; -1 for the ellipsis
  char32_t cp = 0;
};

struct TextLine {
  std::vector<PlacedGlyph> glyphs;
  double width = 0;     // without trailing spaces
  double top = 0;       // from the paragraph's top
  double height = 0;
  double baseline = 0;  // from the paragraph's top
};

class Paragraph {
 public:
  std::vector<TextLine> lines;
  std::vector<TextStyle> styles;  // per span
  TextAlign align = TextAlign::Left;
  double width = 0;   // widest line
  double height = 0;
  bool ellipsized = false;

  // The text of line i as UTF-8 (ellipsis included), for tests and diagnostics.
  std::string lineText(size_t i) const;
  // The span under a point (relative to a box of the given width in which the paragraph
  // is laid out), or -1.
  int spanAt(Point local, double boxWidth) const;
  void paint(Canvas& canvas, const Rect& box) const;
};

// Lays the spans out in lines no wider than maxWidth, breaking after spaces (and between
// the characters of scripts written without spaces, such as Chinese); a word wider than
// the line on its own is cut where it overflows. At most maxLines lines (0: any): the
// last one then takes the rest of the text, cut so that it ends in "…" within maxWidth.
Paragraph layoutText(const std::vector<TextSpan>& spans, double maxWidth, int maxLines,
                     TextAlign align);

}  // namespace qv::ui
