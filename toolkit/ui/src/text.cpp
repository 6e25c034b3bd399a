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
    ok_ = stbtt_InitFont(&info_, bytes_.data(), stbtt_GetFontOffsetForIndex(bytes_.data(), 0)) != 0;
    if (!ok_) return;
    int asc = 0, desc = 0, gap = 0;
    stbtt_GetFontVMetrics(&info_, &asc, &desc, &gap);
    const int upm = unitsPerEm();
    ascent_ = static_cast<double>(asc) / upm;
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
  // The glyph at sizePx (physical) shifted right by subX quarter pixels, its outline
  // widened by emboldenEm (em units) for a weight that the face is lighter than: cached.
  const Bitmap& bitmap(int glyph, double sizePx, int subX, double emboldenEm = 0) const {
    const auto key = std::make_tuple(glyph, static_cast<int>(std::lround(sizePx * 64)), subX,
                                     static_cast<int>(std::lround(emboldenEm * 10000)));
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    return cache_.emplace(key, rasterise(glyph, sizePx, subX / 4.0, emboldenEm)).first->second;
  }

  // Nominal weight of the face (400 regular, 700 bold, ...).
  int weight = 400;

 private:
  Bitmap rasterise(int glyph, double sizePx, double shiftX, double emboldenEm) const;

  int unitsPerEm() const {
    const uint8_t* head = bytes_.data() + stbtt__find_table(const_cast<uint8_t*>(bytes_.data()), info_.fontstart, "head");
    return (head[18] << 8) | head[19];
  }
  void readUnderline(int upm) {
    underlinePos_ = 0.1;
    underlineThick_ = 0.06;
    const uint32_t post = stbtt__find_table(bytes_.data(), info_.fontstart, "post");
    if (!post) return;
    const uint8_t* p = bytes_.data() + post;
    const auto pos = static_cast<int16_t>((p[8] << 8) | p[9]);
    const auto thick = static_cast<int16_t>((p[10] << 8) | p[11]);
    if (thick > 0) {
      underlinePos_ = -static_cast<double>(pos) / upm;
      underlineThick_ = static_cast<double>(thick) / upm;
    }
  }

  std::vector<uint8_t> bytes_;
  stbtt_fontinfo info_{};
  bool ok_ = false;
  double ascent_ = 0.8, descent_ = 0.2, underlinePos_ = 0.1, underlineThick_ = 0.06;
  mutable std::map<std::tuple<int, int, int, int>, Bitmap> cache_;
};

namespace {

// A glyph's outline in physical pixels: y up, the baseline at y = 0, the pen at x = 0.
struct OutlineVertex {
  unsigned char type = 0;  // STBTT_vmove, STBTT_vline or STBTT_vcurve
  double x = 0, y = 0;     // end point
  double cx = 0, cy = 0;   // control point of a curve
};
using Outline = std::vector<OutlineVertex>;

// Twice the signed area of the outline's control polygon: negative when its outer
// contours run clockwise (TrueType's rule), which puts the ink on the right of travel.
double signedArea(const Outline& o) {
  double a = 0;
  size_t start = 0;
  auto close = [&](size_t end) {
    for (size_t i = start; i + 1 < end; ++i) a += o[i].x * o[i + 1].y - o[i + 1].x * o[i].y;
    if (end > start + 1) a += o[end - 1].x * o[start].y - o[start].x * o[end - 1].y;
  };
  for (size_t i = 0; i < o.size(); ++i)
    if (o[i].type == STBTT_vmove) {
      close(i);
      start = i;
    }
  close(o.size());
  return a;
}

// Widens the ink horizontally by `amount` pixels (half on each side), moving every
// point of each contour outwards along the mitred normal of its two edges.
void emboldenX(Outline& o, double amount, bool clockwise) {
  struct Ref {
    double* x;
    double* y;
  };
  size_t i = 0;
  while (i < o.size()) {
    size_t end = i + 1;
    while (end < o.size() && o[end].type != STBTT_vmove) ++end;
    std::vector<Ref> pts;
    for (size_t k = i; k < end; ++k) {
      if (o[k].type == STBTT_vcurve) pts.push_back({&o[k].cx, &o[k].cy});
      pts.push_back({&o[k].x, &o[k].y});
    }
    // The contour returns to its start; that last point moves with the first.
    const bool closed = pts.size() > 1 && *pts.back().x == *pts.front().x && *pts.back().y == *pts.front().y;
    const size_t m = closed ? pts.size() - 1 : pts.size();
    std::vector<double> shift(m, 0);
    auto normal = [&](size_t a, size_t b) {  // outward unit normal of edge a -> b
      double dx = *pts[b].x - *pts[a].x, dy = *pts[b].y - *pts[a].y;
      const double len = std::hypot(dx, dy);
      if (len < 1e-9) return std::pair<double, double>{0, 0};
      dx /= len;
      dy /= len;
      return clockwise ? std::pair<double, double>{-dy, dx} : std::pair<double, double>{dy, -dx};
    };
    for (size_t k = 0; m > 2 && k < m; ++k) {
      auto [n1x, n1y] = normal((k + m - 1) % m, k);
      auto [n2x, n2y] = normal(k, (k + 1) % m);
      if (n1x == 0 && n1y == 0) std::tie(n1x, n1y) = std::pair{n2x, n2y};
      if (n2x == 0 && n2y == 0) std::tie(n2x, n2y) = std::pair{n1x, n1y};
      const double d = std::max(1 + n1x * n2x + n1y * n2y, 0.4);  // limits sharp spikes
      shift[k] = (n1x + n2x) / d * amount / 2;
    }
    for (size_t k = 0; k < m; ++k) *pts[k].x += shift[k];
    if (closed && m > 0) *pts.back().x = *pts.front().x;
    i = end;
  }
}

// Moves the outline along one axis (0: x, 1: y) so that the edges of every straight
// stem lie on pixel boundaries and no stem is thinner than one pixel; the points in
// between follow by linear interpolation. Small text then shows stems at full colour
// instead of two half-tone columns, as a font hinter would do.
void hintAxis(Outline& o, int axis, double sizePx, bool clockwise) {
  auto along = [axis](double x, double y) { return axis == 0 ? x : y; };
  auto across = [axis](double x, double y) { return axis == 0 ? y : x; };
  struct Edge {
    double pos, from, to;  // position on the axis; extent across it
  };
  std::vector<Edge> low, high;  // the ink starts after a low edge and ends at a high one
  const double minLength = 0.05 * sizePx;
  for (size_t i = 1; i < o.size(); ++i) {
    if (o[i].type != STBTT_vline) continue;
    const double p0 = along(o[i - 1].x, o[i - 1].y), p1 = along(o[i].x, o[i].y);
    const double a0 = across(o[i - 1].x, o[i - 1].y), a1 = across(o[i].x, o[i].y);
    if (std::abs(p1 - p0) > 1e-6 || std::abs(a1 - a0) < minLength) continue;
    // Ink lies on the right of travel for clockwise outlines: moving up, a vertical
    // edge has the ink after it (x grows); moving right, a horizontal one before it.
    const bool rising = a1 > a0;
    const bool inkAfter = (axis == 0 ? rising : !rising) == clockwise;
    (inkAfter ? low : high).push_back({p0, std::min(a0, a1), std::max(a0, a1)});
  }
  std::vector<std::pair<double, double>> anchors;  // original position -> target
  for (const Edge& l : low) {
    const Edge* best = nullptr;
    for (const Edge& h : high) {
      const double overlap = std::min(l.to, h.to) - std::max(l.from, h.from);
      if (h.pos <= l.pos || h.pos - l.pos > 0.25 * sizePx) continue;
      if (overlap < 0.3 * std::min(l.to - l.from, h.to - h.from)) continue;
      if (!best || h.pos < best->pos) best = &h;
    }
    if (!best) continue;
    const double start = std::round(l.pos);
    anchors.emplace_back(l.pos, start);
    anchors.emplace_back(best->pos, start + std::max(1.0, best->pos - l.pos));
  }
  if (anchors.empty()) return;
  std::sort(anchors.begin(), anchors.end());
  // One target per position, and targets in the order of their positions.
  std::vector<std::pair<double, double>> a;
  for (const auto& an : anchors) {
    if (!a.empty() && an.first - a.back().first < 1e-9) continue;
    a.emplace_back(an.first, a.empty() ? an.second : std::max(an.second, a.back().second));
  }
  auto map = [&a](double v) {
    if (v <= a.front().first) return v + a.front().second - a.front().first;
    if (v >= a.back().first) return v + a.back().second - a.back().first;
    auto hi = std::upper_bound(a.begin(), a.end(), std::pair{v, -1e300});
    auto lo = hi - 1;
    const double t = (v - lo->first) / (hi->first - lo->first);
    return lo->second + t * (hi->second - lo->second);
  };
  for (OutlineVertex& v : o) {
    double& p = axis == 0 ? v.x : v.y;
    double& c = axis == 0 ? v.cx : v.cy;
    p = map(p);
    if (v.type == STBTT_vcurve) c = map(c);
  }
}

}  // namespace

Font::Bitmap Font::rasterise(int glyph, double sizePx, double shiftX, double emboldenEm) const {
  Bitmap bm;
  stbtt_vertex* raw = nullptr;
  const int n = stbtt_GetGlyphShape(&info_, glyph, &raw);
  if (n <= 0 || !raw) return bm;
  const double scale = stbtt_ScaleForMappingEmToPixels(&info_, static_cast<float>(sizePx));
  Outline o(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    o[i] = {raw[i].type, raw[i].x * scale + shiftX, raw[i].y * scale, raw[i].cx * scale + shiftX,
            raw[i].cy * scale};
  stbtt_FreeShape(&info_, raw);

  const bool clockwise = signedArea(o) < 0;
  if (emboldenEm > 0) emboldenX(o, emboldenEm * sizePx, clockwise);
  hintAxis(o, 0, sizePx, clockwise);
  hintAxis(o, 1, sizePx, clockwise);

  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300, extent = 1;
  auto include = [&](double x, double y) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    extent = std::max({extent, std::abs(x), std::abs(y)});
  };
  for (const OutlineVertex& v : o) {
    include(v.x, v.y);
    if (v.type == STBTT_vcurve) include(v.cx, v.cy);  // a curve stays inside its control hull
  }
  // The rasteriser takes 16-bit coordinates: fixed point with as many fraction bits as fit.
  double unit = 64;
  while (extent * unit > 32000 && unit > 1) unit /= 2;
  std::vector<stbtt_vertex> fixed(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    fixed[i] = stbtt_vertex{};
    fixed[i].type = o[i].type;
    fixed[i].x = static_cast<stbtt_vertex_type>(std::lround(o[i].x * unit));
    fixed[i].y = static_cast<stbtt_vertex_type>(std::lround(o[i].y * unit));
    fixed[i].cx = static_cast<stbtt_vertex_type>(std::lround(o[i].cx * unit));
    fixed[i].cy = static_cast<stbtt_vertex_type>(std::lround(o[i].cy * unit));
  }
  bm.x0 = static_cast<int>(std::floor(minX));
  bm.y0 = static_cast<int>(std::floor(-maxY));
  bm.w = static_cast<int>(std::ceil(maxX)) - bm.x0;
  bm.h = static_cast<int>(std::ceil(-minY)) - bm.y0;
  if (bm.w <= 0 || bm.h <= 0) return Bitmap{};
  bm.cov.assign(static_cast<size_t>(bm.w) * bm.h, 0);
  stbtt__bitmap target{bm.w, bm.h, bm.w, bm.cov.data()};
  const auto inv = static_cast<float>(1 / unit);
  stbtt_Rasterize(&target, 0.35f, fixed.data(), n, inv, inv, 0, 0, bm.x0, bm.y0, 1, nullptr);
  return bm;
}

namespace {

struct FontSet {
  std::string dir;
  bool loaded = false;
  std::unique_ptr<Font> regular, bold, extraBold, symbols;

  void load() {
    if (loaded) return;
    loaded = true;
    auto open = [this](const char* name) -> std::unique_ptr<Font> {
      std::vector<uint8_t> bytes;
      if (dir.empty() || !readAssetFile(dir + "/fonts/" + name, bytes)) return nullptr;
      auto f = std::make_unique<Font>(std::move(bytes));
      return f->ok() ? std::move(f) : nullptr;
    };
    regular = open("NanumGothic.ttf");
    bold = open("NanumGothicBold.ttf");
    extraBold = open("NanumGothicExtraBold.ttf");
    symbols = open("Symbola.ttf");
    if (bold) bold->weight = 700;
    if (extraBold) extraBold->weight = 800;
  }

  // The face for a weight by the usual matching rule: up to 500 takes the regular face
  // first, 600 and above the heavier faces.
  const Font* primary(FontWeight w) {
    load();
    const int v = static_cast<int>(w);
    if (v >= 800 && extraBold) return extraBold.get();
    if (v >= 600 && bold) return bold.get();
    return regular ? regular.get() : bold.get();
  }

  // The first face that has the code point: the weight's own, the other Korean faces,
  // then the symbol font.
  std::pair<const Font*, int> find(FontWeight w, char32_t cp) {
    const Font* first = primary(w);
    const Font* order[] = {first, regular.get(), bold.get(), extraBold.get(), symbols.get()};
    for (const Font* f : order) {
      if (!f) continue;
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
  return cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 || cp == 0xFEFF ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || cp == '\r' ||
         (cp < 0x20 && cp != '\n' && cp != '\t');
}

bool isSpace(char32_t cp) { return cp == ' ' || cp == '\t' || cp == 0x3000; }

// Scripts written without spaces between words break between characters. Korean is
// not among them: it puts spaces between words, and a word stays whole on its line.
bool breaksAround(char32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x312F) || (cp >= 0x3190 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
         (cp >= 0x2600 && cp <= 0x27BF);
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
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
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
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    out.push_back(cp);
  }
  return out;
}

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

double lineWidth(const std::vector<Cluster>& cs, size_t from, size_t to) {
  // Trailing spaces hang past the line's end and take no room.
  while (to > from && (cs[to - 1].space || cs[to - 1].newline)) --to;
  double w = 0;
  for (size_t i = from; i < to; ++i) w += cs[i].g.advance;
  return w;
}

// Medium drawn with the regular face: its strokes are widened a little so that it still
// reads heavier than regular.
double syntheticEmbolden(FontWeight w, const Font& f) {
  return static_cast<int>(w) == 500 && f.weight == 400 ? 0.02 : 0.0;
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
    p.styles.push_back(st);
    if (const Font* f = fs.primary(st.weight)) {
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
      if (cp == '\t') cp = ' ';
      auto [font, glyph] = fs.find(st.weight, cp);
      if (!font) continue;  // no face draws it: leave it out, never a box
      c.g.font = font;
      c.g.glyph = glyph;
      c.g.advance = font->advance(glyph) * st.size;
      if (!cs.empty() && cs.back().g.font == font && cs.back().g.span == c.g.span)
        cs.back().g.advance += font->kern(cs.back().g.glyph, glyph) * st.size;
      c.space = isSpace(cp);
      cs.push_back(c);
    }
  }
  for (size_t i = 1; i < cs.size(); ++i) {
    const char32_t a = cs[i - 1].g.cp, b = cs[i].g.cp;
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
      if (end > start && cs[end].breakBefore) lastBreak = end;
      if (cs[end].newline) { ++end; forced = true; break; }
      if (!cs[end].space && end > start && w + cs[end].g.advance > maxWidth + 1e-6) break;
      w += cs[end].g.advance;
    }
    if (!forced && end < cs.size()) {
      if (lastBreak > start) {
        end = lastBreak;
      } else {
        // A single word wider than the line is cut where it overflows, though not
        // right before closing punctuation.
        while (end > start + 1 && noBreakBefore(cs[end].g.cp)) --end;
      }
    }
    if (end == start) end = start + 1;
    ranges.emplace_back(start, end);
    start = end;
  }

  // Keep at most maxLines; the last kept line then takes the rest of the text, cut so
  // that the ellipsis fits.
  if (maxLines > 0 && ranges.size() > static_cast<size_t>(maxLines)) {
    ranges.resize(maxLines);
    size_t from = ranges.back().first, to = cs.size();
    for (size_t i = from; i < to; ++i)
      if (cs[i].newline) { to = i; break; }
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
      g.x = x;
      x += g.advance;
      line.glyphs.push_back(g);
    }
    line.width = lineWidth(cs, from, to);
    line.top = y;
    line.height = lineHeight;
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
      const int sub = std::min(3, static_cast<int>((px - ix) * 4));
      const auto& bm = g.font->bitmap(g.glyph, st.size * dpr, sub, syntheticEmbolden(st.weight, *g.font));
      for (int y = 0; y < bm.h; ++y)
        for (int x = 0; x < bm.w; ++x) {
          const uint8_t c = bm.cov[static_cast<size_t>(y) * bm.w + x];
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
        const double thick = std::max(f->underlineThickness() * st.size, 1.0 / dpr);
        const double top = std::round((baseY / dpr + f->underlinePosition() * st.size) * dpr) / dpr;
        canvas.fillRRect({x0, top, x1 - x0, thick}, 0, st.underlineColor);
      }
      i = j;
    }
  }
}

}  // namespace qv::ui
