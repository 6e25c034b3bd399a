/*
 * Lays out and paints styled text with TrueType faces read from the fonts folder of the assets
 * directory. layoutText decodes each span's UTF-8 and picks a glyph per code point through
 * FontSet's fallback order. It sums advances with kerning, marks where lines may break, breaks
 * greedily and, when needed, cuts to maxLines with an ellipsis. The resulting Paragraph holds
 * glyph positions in logical units. Paragraph::paint scales them by the canvas's pixel ratio,
 * blends glyph coverage from each Font's cache of quarter-pixel bitmaps, then draws underlines.
 * Fonts load lazily, and setAssetsDir discards them together with the image cache.
 */
#include "qv/ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

// The rasteriser's internals (its table lookup) serve the underline metrics too.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include "qv/ui/assets.h"

namespace qv::ui {

// One TrueType face and its glyph bitmaps.
class Font {
 public:
  explicit Font(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    // Uses the first face of the file. bytes_ must outlive info_, which points into it.
    ok_ = stbtt_InitFont(&info_, bytes_.data(), stbtt_GetFontOffsetForIndex(bytes_.data(), 0)) != 0;
    if (!ok_) return;
    int asc = 0, desc = 0, gap = 0;
    stbtt_GetFontVMetrics(&info_, &asc, &desc, &gap);
    // Metrics are kept in em units, so multiplying by a size in pixels gives pixels.
    const int upm = unitsPerEm();
    ascent_ = static_cast<double>(asc) / upm;
    // The font's descent is negative and is stored here as a positive distance.
    descent_ = static_cast<double>(-desc) / upm;
    readUnderline(upm);
  }
  bool ok() const { return ok_; }
  int glyphFor(char32_t cp) const { return stbtt_FindGlyphIndex(&info_, static_cast<int>(cp)); }
  // Advance of a glyph in em units.
  double advance(int glyph) const {
    int adv = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&info_, glyph, &adv, &lsb);
    return static_cast<double>(adv) / unitsPerEm();
  }
  double kern(int a, int b) const {
    return static_cast<double>(stbtt_GetGlyphKernAdvance(&info_, a, b)) / unitsPerEm();
  }
  double ascent() const { return ascent_; }    // em units
  double descent() const { return descent_; }  // em units, positive
  double underlinePosition() const { return underlinePos_; }  // em units below the baseline
  double underlineThickness() const { return underlineThick_; }

  struct Bitmap {
    int w = 0, h = 0, x0 = 0, y0 = 0;
    std::vector<uint8_t> cov;
  };
  // The glyph at sizePx (physical) shifted right by subX (0..1): cached.
  const Bitmap& bitmap(int glyph, double sizePx, int subX) const {
    // The size is rounded to 1/64 pixel for the key, so 13.0 px becomes 832, and sizes closer
    // together than that share one bitmap.
    const auto key = std::make_tuple(glyph, static_cast<int>(std::lround(sizePx * 64)), subX);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    Bitmap bm;
    const float scale = stbtt_ScaleForMappingEmToPixels(&info_, static_cast<float>(sizePx));
    // subX counts quarters of a pixel: 0..3 give shifts 0, 0.25, 0.5 and 0.75.
    const float shift = subX / 4.0f;
    int x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(&info_, glyph, scale, scale, shift, 0, &bm.x0, &bm.y0, &x1, &y1);
    bm.w = x1 - bm.x0;
    bm.h = y1 - bm.y0;
    // Glyphs with an empty box, such as a space, keep a zero size and no coverage.
    if (bm.w > 0 && bm.h > 0) {
      bm.cov.resize(static_cast<size_t>(bm.w) * bm.h);
      stbtt_MakeGlyphBitmapSubpixel(&info_, bm.cov.data(), bm.w, bm.h, bm.w, scale, scale, shift,
                                    0, glyph);
    }
    // References into a std::map stay valid across later inserts, so callers may keep the returned
    // bitmap as long as the Font lives.
    return cache_.emplace(key, std::move(bm)).first->second;
  }

 private:
  int unitsPerEm() const {
    const uint8_t* head = bytes_.data() + stbtt__find_table(const_cast<uint8_t*>(bytes_.data()), info_.fontstart, "head");
    // A big-endian 16-bit value at offset 18 of the head table.
    return (head[18] << 8) | head[19];
  }
  void readUnderline(int upm) {
    underlinePos_ = 0.1;
    underlineThick_ = 0.06;
    const uint32_t post = stbtt__find_table(bytes_.data(), info_.fontstart, "post");
    if (!post) return;
    const uint8_t* p = bytes_.data() + post;
    // Signed big-endian fields. A negative position in the font (below the baseline) becomes a
    // positive distance below here, so with -100 and 1000 units per em the result is 0.1.
    const auto pos = static_cast<int16_t>((p[8] << 8) | p[9]);
    const auto thick = static_cast<int16_t>((p[10] << 8) | p[11]);
    // The table's values are used only when the thickness is positive; otherwise the defaults
    // above stay.
    if (thick > 0) {
      underlinePos_ = -static_cast<double>(pos) / upm;
      underlineThick_ = static_cast<double>(thick) / upm;
    }
  }

  std::vector<uint8_t> bytes_;
  stbtt_fontinfo info_{};
  bool ok_ = false;
  double ascent_ = 0.8, descent_ = 0.2, underlinePos_ = 0.1, underlineThick_ = 0.06;
  // Mutable because bitmap() is const but fills the cache.
  mutable std::map<std::tuple<int, int, int>, Bitmap> cache_;
};

namespace {

struct FontSet {
  std::string dir;
  bool loaded = false;
  std::unique_ptr<Font> regular, bold, extraBold, symbols;

  void load() {
    // Marked before opening, so missing faces are not retried until setAssetsDir replaces the set.
    if (loaded) return;
    loaded = true;
    auto open = [this](const char* name) -> std::unique_ptr<Font> {
      std::vector<uint8_t> bytes;
      if (dir.empty() || !readAssetFile(dir + "/fonts/" + name, bytes)) return nullptr;
      auto f = std::make_unique<Font>(std::move(bytes));
      // A file that reads but does not parse counts as absent.
      return f->ok() ? std::move(f) : nullptr;
    };
    regular = open("NanumGothic.ttf");
    bold = open("NanumGothicBold.ttf");
    extraBold = open("NanumGothicExtraBold.ttf");
    symbols = open("Symbola.ttf");
  }

  // The face for a weight by the usual matching rule: up to 500 takes the regular face
  // first, 600 and above the heavier faces.
  const Font* primary(FontWeight w) {
    load();
    const int v = static_cast<int>(w);
    // Weight 700 with the bold face gives bold, and 900 without the extra bold face also falls to
    // bold. 500 gives regular, or bold when regular is missing. The result is null when neither is
    // loaded.
    if (v >= 800 && extraBold) return extraBold.get();
    if (v >= 600 && bold) return bold.get();
    return regular ? regular.get() : bold.get();
  }

  // The first face that has the code point: the weight's own, the other Korean faces,
  // then the symbol font.
  std::pair<const Font*, int> find(FontWeight w, char32_t cp) {
    const Font* first = primary(w);
    // The weight's own face may appear twice in this list; the second visit finds the same result.
    const Font* order[] = {first, regular.get(), bold.get(), extraBold.get(), symbols.get()};
    for (const Font* f : order) {
      if (!f) continue;
      // Glyph index 0 means the face lacks the code point.
      if (int g = f->glyphFor(cp)) return {f, g};
    }
    return {nullptr, 0};
  }
};

FontSet& fonts() {
  static FontSet set;
  return set;
}

// Code points that draw nothing and take no room.
bool invisible(char32_t cp) {
  // Zero-width characters, variation selectors, carriage return and control characters other than
  // newline and tab.
  return cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 || cp == 0xFEFF ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || cp == '\r' ||
         (cp < 0x20 && cp != '\n' && cp != '\t');
}

bool isSpace(char32_t cp) { return cp == ' ' || cp == '\t' || cp == 0x3000; }

// Scripts written without spaces between words break between characters.
bool breaksAround(char32_t cp) {
  // Hangul jamo, the CJK blocks, Hangul syllables, compatibility ideographs, pictographs and the
  // miscellaneous symbol blocks.
  return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x2E80 && cp <= 0x9FFF) ||
         (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF);
}

// No line starts with closing punctuation and none ends with an opening bracket.
bool noBreakBefore(char32_t cp) {
  return std::u32string_view(U"!),.:;?]}…%。、」』〉》）").find(cp) != std::u32string_view::npos;
}
bool noBreakAfter(char32_t cp) {
  return std::u32string_view(U"([{「『〈《（").find(cp) != std::u32string_view::npos;
}

std::u32string decodeUtf8(const std::string& s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    // `n` is the number of continuation bytes. A stray continuation byte or a lead byte of 0xF8
    // and above gives -1.
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // Skips one byte at a time, so decoding resumes at the next byte after a bad lead.
    if (n < 0 || i + n >= s.size()) {  // broken or cut sequence: left out
      ++i;
      continue;
    }
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    bool good = true;
    for (int k = 1; k <= n; ++k) {
      const auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc >> 6) != 2) { good = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!good) { ++i; continue; }
    i += n + 1;
    // The whole sequence is consumed, then surrogates and values past 0x10FFFF are dropped.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    out.push_back(cp);
  }
  return out;
}

// Encodes without checks, for code points that decodeUtf8 produced.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One drawable character of the text, before line breaking.
struct Cluster {
  PlacedGlyph g;
  bool space = false;
  bool newline = false;
  bool breakBefore = false;  // a line may start here
};

// The range is half-open, [from, to).
double lineWidth(const std::vector<Cluster>& cs, size_t from, size_t to) {
  // Trailing spaces hang past the line's end and take no room.
  while (to > from && (cs[to - 1].space || cs[to - 1].newline)) --to;
  double w = 0;
  for (size_t i = from; i < to; ++i) w += cs[i].g.advance;
  return w;
}

}  // namespace

void setAssetsDir(const std::string& dir) {
  auto& f = fonts();
  if (f.dir == dir && f.loaded) return;
  f = FontSet{};
  f.dir = dir;
  clearImageCache();
}

const std::string& assetsDir() { return fonts().dir; }

bool canDrawCodepoint(char32_t cp, FontWeight weight) { return fonts().find(weight, cp).first != nullptr; }

bool fontsAvailable() {
  fonts().load();
  return fonts().regular != nullptr;
}

Paragraph layoutText(const std::vector<TextSpan>& spans, double maxWidth, int maxLines,
                     TextAlign align) {
  Paragraph p;
  p.align = align;
  auto& fs = fonts();

  // Shape: one glyph per visible code point, with kerning inside a run of one face.
  std::vector<Cluster> cs;
  double lineHeight = 0, ascent = 0;
  for (size_t si = 0; si < spans.size(); ++si) {
    const TextStyle& st = spans[si].style;
    // styles[i] belongs to span i, so a glyph's span index selects its style.
    p.styles.push_back(st);
    if (const Font* f = fs.primary(st.weight)) {
      // Line height and ascent are the maximum over all spans and apply to every line. A span
      // whose weight has no face adds nothing. Ascent 0.8 and descent 0.2 at size 14 give a height
      // of 14.
      lineHeight = std::max(lineHeight, (f->ascent() + f->descent()) * st.size);
      ascent = std::max(ascent, f->ascent() * st.size);
    }
    for (char32_t cp : decodeUtf8(spans[si].text)) {
      if (invisible(cp)) continue;
      Cluster c;
      c.g.span = static_cast<int>(si);
      c.g.cp = cp;
      if (cp == '\n') {
        c.newline = true;
        cs.push_back(c);
        continue;
      }
      // A tab is laid out as a single space.
      if (cp == '\t') cp = ' ';
      auto [font, glyph] = fs.find(st.weight, cp);
      if (!font) continue;  // no face draws it: leave it out, never a box
      c.g.font = font;
      c.g.glyph = glyph;
      c.g.advance = font->advance(glyph) * st.size;
      // Kerning is added to the previous glyph's advance, only within one span and one face.
      if (!cs.empty() && cs.back().g.font == font && cs.back().g.span == c.g.span)
        cs.back().g.advance += font->kern(cs.back().g.glyph, glyph) * st.size;
      c.space = isSpace(cp);
      cs.push_back(c);
    }
  }
  for (size_t i = 1; i < cs.size(); ++i) {
    const char32_t a = cs[i - 1].g.cp, b = cs[i].g.cp;
    // A line may start after a newline, at the first non-space after spaces, or next to a
    // character from a script without spaces, unless the punctuation rules forbid it. A line never
    // starts at a space. The first cluster keeps false.
    cs[i].breakBefore = cs[i - 1].newline || (cs[i - 1].space && !cs[i].space) ||
                        ((breaksAround(a) || breaksAround(b)) && !cs[i].space && !noBreakBefore(b) &&
                         !noBreakAfter(a));
  }

  // Break greedily into lines [start, end).
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t start = 0;
  while (start < cs.size()) {
    size_t end = start, lastBreak = start;
    double w = 0;
    bool forced = false;
    for (; end < cs.size(); ++end) {
      // lastBreak ends at the latest break opportunity seen on this line.
      if (end > start && cs[end].breakBefore) lastBreak = end;
      if (cs[end].newline) { ++end; forced = true; break; }
      // Spaces never overflow, and the line's first cluster is always taken. With maxWidth 100 and
      // advances of 40, the third cluster would reach 120, so the line stops at two.
      if (!cs[end].space && end > start && w + cs[end].g.advance > maxWidth + 1e-6) break;
      w += cs[end].g.advance;
    }
    // Backs up to the last break so that words stay whole. Without one, the line is cut where it
    // overflowed.
    if (!forced && end < cs.size() && lastBreak > start) end = lastBreak;
    if (end == start) end = start + 1;  // wider than the line: it gets a line of its own
    ranges.emplace_back(start, end);
    start = end;
  }

  // Keep at most maxLines; the last kept line then takes the rest of the text, cut so
  // that the ellipsis fits.
  if (maxLines > 0 && ranges.size() > static_cast<size_t>(maxLines)) {
    // With 5 lines and maxLines 2, two are kept, and the second is stretched to the next newline
    // or to the end of the text.
    ranges.resize(maxLines);
    size_t from = ranges.back().first, to = cs.size();
    for (size_t i = from; i < to; ++i)
      if (cs[i].newline) { to = i; break; }
    // The ellipsis takes the style of the last kept cluster.
    const TextStyle& st = spans[cs[to > from ? to - 1 : from].g.span].style;
    auto [ef, eg] = fs.find(st.weight, U'…');
    const double ellW = ef ? ef->advance(eg) * st.size : 0;
    while (to > from && lineWidth(cs, from, to) + ellW > maxWidth + 1e-6) --to;
    while (to > from && cs[to - 1].space) --to;
    ranges.back().second = to;
    Cluster e;
    e.g.font = ef;
    e.g.glyph = eg;
    e.g.advance = ellW;
    e.g.cp = U'…';
    e.g.span = cs[to > from ? to - 1 : from].g.span;
    p.ellipsized = true;
    // The ellipsis goes right after the kept text.
    std::vector<Cluster> kept(cs.begin(), cs.begin() + static_cast<long>(to));
    // When no face has the ellipsis, the text is still cut, with ellW 0, and nothing is appended.
    if (ef) kept.push_back(e);
    ranges.back().second = kept.size();
    cs = std::move(kept);
  }

  double y = 0;
  for (auto [from, to] : ranges) {
    TextLine line;
    double x = 0;
    for (size_t i = from; i < to; ++i) {
      if (cs[i].newline) continue;
      PlacedGlyph g = cs[i].g;
      // A pen position from the line's start in logical units. Centring is added only when
      // painting or hit testing.
      g.x = x;
      x += g.advance;
      line.glyphs.push_back(g);
    }
    // The width leaves out trailing spaces, so centring ignores them.
    line.width = lineWidth(cs, from, to);
    line.top = y;
    line.height = lineHeight;
    // Every line has the same height, and its baseline sits `ascent` below its top.
    line.baseline = y + ascent;
    y += lineHeight;
    p.width = std::max(p.width, line.width);
    p.lines.push_back(std::move(line));
  }
  p.height = y;
  return p;
}

std::string Paragraph::lineText(size_t i) const {
  std::string out;
  for (const auto& g : lines.at(i).glyphs) appendUtf8(out, g.cp);
  return out;
}

// Uses the same centring offset as paint, so boxWidth must match the painted box. The result is -1
// when no glyph covers the point.
int Paragraph::spanAt(Point local, double boxWidth) const {
  for (const auto& line : lines) {
    if (local.y < line.top || local.y >= line.top + line.height) continue;
    const double off = align == TextAlign::Center ? (boxWidth - line.width) / 2 : 0;
    for (const auto& g : line.glyphs)
      if (local.x >= off + g.x && local.x < off + g.x + g.advance) return g.span;
  }
  return -1;
}

void Paragraph::paint(Canvas& canvas, const Rect& box) const {
  const double dpr = canvas.dpr();
  for (const auto& line : lines) {
    const double off = align == TextAlign::Center ? (box.w - line.width) / 2 : 0;
    // Baselines sit on whole physical pixels: crisper horizontal strokes.
    const double baseY = std::round((box.y + line.baseline) * dpr);
    for (const auto& g : line.glyphs) {
      if (!g.font || g.span < 0 || g.span >= static_cast<int>(styles.size())) continue;
      const TextStyle& st = styles[g.span];
      const double px = (box.x + off + g.x) * dpr;
      const double ix = std::floor(px);
      // The fraction is cut to quarters: px 10.6 gives ix 10 and sub 2.
      const int sub = std::min(3, static_cast<int>((px - ix) * 4));
      const auto& bm = g.font->bitmap(g.glyph, st.size * dpr, sub);
      for (int y = 0; y < bm.h; ++y)
        for (int x = 0; x < bm.w; ++x) {
          const uint8_t c = bm.cov[static_cast<size_t>(y) * bm.w + x];
          // The bitmap's x0 and y0 are offsets from the pen at the baseline, and the coverage byte
          // becomes the blend's alpha.
          if (c) canvas.blend(static_cast<int>(ix) + bm.x0 + x, static_cast<int>(baseY) + bm.y0 + y,
                              st.color, c / 255.0f);
        }
    }
    // Underlines, one per run of glyphs of an underlined span.
    for (size_t i = 0; i < line.glyphs.size();) {
      const int span = line.glyphs[i].span;
      size_t j = i;
      while (j < line.glyphs.size() && line.glyphs[j].span == span) ++j;
      if (span >= 0 && span < static_cast<int>(styles.size()) && styles[span].underline &&
          line.glyphs[i].font) {
        const TextStyle& st = styles[span];
        const Font* f = line.glyphs[i].font;
        const double x0 = box.x + off + line.glyphs[i].x;
        const double x1 = box.x + off + line.glyphs[j - 1].x + line.glyphs[j - 1].advance;
        // The underline is at least one physical pixel thick.
        const double thick = std::max(f->underlineThickness() * st.size, 1.0 / dpr);
        // The top is rounded to a whole physical pixel, measured from the baseline after that
        // baseline was itself rounded.
        const double top = std::round((baseY / dpr + f->underlinePosition() * st.size) * dpr) / dpr;
        canvas.fillRRect({x0, top, x1 - x0, thick}, 0, st.underlineColor);
      }
      i = j;
    }
  }
}

}  // namespace qv::ui
