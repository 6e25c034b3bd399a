/*
 * Rasterises a fixed set of icons into coverage masks at a given device pixel ratio. Each icon is
 * built on a 24-unit grid from shapes that report a signed distance, negative inside. MaskBuilder
 * maps every physical pixel centre in the box back to grid units, turns the distance into coverage
 * with a one-pixel ramp, and merges it by maximum (add) or removes it by multiplication (cut). A
 * cut removes only what earlier calls added, so call order shapes the icon.
 */
#include "qv/ui/icons.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace qv::ui {
namespace {

// Shapes on the 24-unit grid; each gives a signed distance in grid units.
double segmentDistance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // Projection of p onto ab, clamped to the segment; a zero-length segment degenerates to point a.
  // Example: a=(0,0), b=(10,0), p=(15,3) gives t=1.5, clamped to 1, distance hypot(5,3)≈5.83.
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// A polyline stroked with round caps and joins.
struct Stroke {
  std::vector<Point> pts;
  double width;
  double distance(Point p) const {
    // With fewer than two points there is no segment, so the distance stays huge and the stroke
    // covers no pixel.
    double d = 1e9;
    for (size_t i = 1; i < pts.size(); ++i) d = std::min(d, segmentDistance(p, pts[i - 1], pts[i]));
    return d - width / 2;
  }
};

// A filled polygon.
struct Polygon {
  std::vector<Point> pts;
  double distance(Point p) const {
    double d = 1e9;
    bool inside = false;
    // Even-odd crossing test; j trails i, so the closing edge from the last point back to the
    // first is included.
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      d = std::min(d, segmentDistance(p, pts[j], pts[i]));
      // An edge counts only when it straddles p's horizontal line, which also keeps its two y
      // values apart for the division.
      if ((pts[i].y > p.y) != (pts[j].y > p.y) &&
          p.x < (pts[j].x - pts[i].x) * (p.y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
        inside = !inside;
    }
    return inside ? -d : d;
  }
};

struct RoundRect {
  Rect r;
  double radius;
  double distance(Point p) const { return roundedRectDistance(p, r, radius); }
};

struct Disc {
  Point c;
  double radius;
  double distance(Point p) const { return std::hypot(p.x - c.x, p.y - c.y) - radius; }
};

// Builds a mask by adding and cutting shapes.
class MaskBuilder {
 public:
  // The mask covers the box widened outwards to whole physical pixels. Example: box x=10.3, w=24,
  // dpr=2 gives m_.x=floor(20.6)=20, right edge ceil(68.6)=69, so w=49 and scale_=2.
  MaskBuilder(const Rect& box, double dpr) : dpr_(dpr) {
    m_.x = static_cast<int>(std::floor(box.x * dpr));
    m_.y = static_cast<int>(std::floor(box.y * dpr));
    m_.w = static_cast<int>(std::ceil(box.right() * dpr)) - m_.x;
    m_.h = static_cast<int>(std::ceil(box.bottom() * dpr)) - m_.y;
    m_.cov.assign(static_cast<size_t>(std::max(m_.w, 0)) * std::max(m_.h, 0), 0.0f);
    scale_ = box.w * dpr / 24.0;  // physical pixels per grid unit
    ox_ = box.x * dpr;
    oy_ = box.y * dpr;
  }
  template <class Shape>
  MaskBuilder& add(const Shape& s) { return apply(s, false); }
  template <class Shape>
  MaskBuilder& cut(const Shape& s) { return apply(s, true); }
  // Moves the mask out, so this is the last call.
  Mask take() { return std::move(m_); }

 private:
  template <class Shape>
  MaskBuilder& apply(const Shape& s, bool cut) {
    for (int y = 0; y < m_.h; ++y)
      for (int x = 0; x < m_.w; ++x) {
        const Point g{(m_.x + x + 0.5 - ox_) / scale_, (m_.y + y + 0.5 - oy_) / scale_};
        // Half a pixel inside the edge gives full coverage, half a pixel outside gives none, a
        // centre on the edge gives 0.5. Example: distance -0.25 units at scale 2 is -0.5 px, so
        // c=1.
        const float c = static_cast<float>(std::clamp(0.5 - s.distance(g) * scale_, 0.0, 1.0));
        float& v = m_.cov[static_cast<size_t>(y) * m_.w + x];
        // Add keeps the larger value, so overlapping shapes never exceed 1; cut scales by 1-c, so
        // a fully covered pixel of the cut shape becomes 0 and its edges fade.
        v = cut ? v * (1.0f - c) : std::max(v, c);
      }
    return *this;
  }
  Mask m_;
  double dpr_, scale_ = 1, ox_ = 0, oy_ = 0;
};

}  // namespace

const char* iconName(IconId id) {
  switch (id) {
    case IconId::Close: return "close";
    case IconId::OpenInNew: return "open_in_new";
    case IconId::CheckCircle: return "check_circle";
    case IconId::Download: return "download";
    case IconId::SystemUpdate: return "system_update";
    case IconId::PlayArrow: return "play_arrow";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

Mask iconMask(IconId id, const Rect& box, double dpr) {
  MaskBuilder b(box, dpr);
  switch (id) {
    case IconId::Close:
      b.add(Stroke{{{6.5, 6.5}, {17.5, 17.5}}, 2.2}).add(Stroke{{{17.5, 6.5}, {6.5, 17.5}}, 2.2});
      break;
    case IconId::OpenInNew:
      b.add(Stroke{{{11, 4.5}, {4.5, 4.5}, {4.5, 19.5}, {19.5, 19.5}, {19.5, 13}}, 2})
          .add(Stroke{{{10.5, 13.5}, {19.5, 4.5}}, 2})
          .add(Stroke{{{14, 4.5}, {19.5, 4.5}, {19.5, 10}}, 2});
      break;
    case IconId::CheckCircle:
      // The check mark is cut from the disc, so it shows as a hole.
      b.add(Disc{{12, 12}, 10}).cut(Stroke{{{7.6, 12.4}, {10.6, 15.3}, {16.4, 9.2}}, 2.2});
      break;
    case IconId::Download:
      b.add(Stroke{{{12, 4.5}, {12, 15}}, 2})
          .add(Stroke{{{7.5, 10.5}, {12, 15}, {16.5, 10.5}}, 2})
          .add(Stroke{{{5.5, 19.5}, {18.5, 19.5}}, 2});
      break;
    case IconId::SystemUpdate:
      // A phone: thick top and bottom bezels around the screen, an arrow on the screen.
      b.add(RoundRect{{5.5, 1.5, 13, 21}, 2.5})
          .cut(RoundRect{{7.5, 4.8, 9, 14.4}, 0.6})
          .add(Stroke{{{12, 7.8}, {12, 14.2}}, 1.8})
          .add(Stroke{{{9.2, 11.6}, {12, 14.4}, {14.8, 11.6}}, 1.8});
      break;
    case IconId::PlayArrow: {
      const std::vector<Point> tri{{8.5, 6.3}, {17.8, 12}, {8.5, 17.7}};
      // Stroking the triangle's own outline rounds its corners and grows it by half the stroke
      // width, one grid unit.
      b.add(Polygon{tri}).add(Stroke{{tri[0], tri[1], tri[2], tri[0]}, 2});
      break;
    }
  }
  return b.take();
}

void paintIcon(Canvas& canvas, IconId id, const Rect& box, Color c) {
  // The mask is built at the canvas's pixel ratio, so its pixels line up with the canvas's
  // physical pixels.
  canvas.fillMask(iconMask(id, box, canvas.dpr()), c);
}

}  // namespace qv::ui
