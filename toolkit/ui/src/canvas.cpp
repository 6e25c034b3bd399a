/*
 * Software rasteriser over a premultiplied BGRA pixel buffer (bytes B, G, R, A per pixel, rows
 * packed with no padding). Shapes are given in logical pixels and scaled by the device pixel
 * ratio. Each shape measures a signed distance per physical pixel centre, turns it into coverage,
 * and hands it through fillCoverage to blend, which composites source-over. drawImage box-filters
 * premultiplied RGBA pictures into the buffer. toRgba and fromRgba convert to and from
 * straight-alpha RGBA, the form the PNG helpers read and write through stb.
 */
#include "qv/ui/canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace qv::ui {
namespace {

float clamp01(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }

// std::lround for the channel values of a blend (never below -0.5 nor above 255.5), without
// the library call that cost a third of a frame: a float below 256 plus 0.5 is exact in a
// double, so truncating the sum rounds half away from zero exactly as lround does.
uint8_t roundChannel(float v) { return static_cast<uint8_t>(static_cast<int>(static_cast<double>(v) + 0.5)); }

// Coverage of a pixel by a shape whose signed distance at the pixel centre is d
// (physical pixels): a one-pixel-wide ramp across the edge.
float edgeCoverage(double d) { return clamp01(0.5 - d); }

// Length of the overlap of [a0, a1) with [b0, b1).
double overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

// Signed distance from p to a rounded rectangle: negative inside, zero on the edge. The radius is
// clamped to half the shorter side. Example: for r {0,0,10,10} with radius 0, point (5,5) gives -5
// and point (12,5) gives qx=2, qy=-5, so the result is 2.
double roundedRectDistance(Point p, const Rect& r, double radius) {
  const double hx = r.w / 2, hy = r.h / 2;
  const double rad = std::clamp(radius, 0.0, std::min(hx, hy));
  const double qx = std::abs(p.x - (r.x + hx)) - hx + rad;
  const double qy = std::abs(p.y - (r.y + hy)) - hy + rad;
  const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - rad;
}

// Negative sizes become 0, which gives an empty buffer. Every byte starts at zero, so the canvas
// starts fully transparent.
Canvas::Canvas(int width, int height, double devicePixelRatio)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), dpr_(devicePixelRatio),
      px_(static_cast<size_t>(width_) * height_ * 4, 0) {}

// Packs the stored bytes as 0xAARRGGBB; the colour stays premultiplied.
uint32_t Canvas::pixel(int x, int y) const {
  const uint8_t* p = &px_[(static_cast<size_t>(y) * width_ + x) * 4];
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Premultiplies the colour once and then writes it to every pixel. A colour with alpha 0 leaves
// every byte at 0.
void Canvas::clear(Color c) {
  const float a = c.a() / 255.0f;
  const uint8_t b = static_cast<uint8_t>(std::lround(c.b() * a));
  const uint8_t g = static_cast<uint8_t>(std::lround(c.g() * a));
  const uint8_t r = static_cast<uint8_t>(std::lround(c.r() * a));
  for (size_t i = 0; i < px_.size(); i += 4) {
    px_[i] = b;
    px_[i + 1] = g;
    px_[i + 2] = r;
    px_[i + 3] = c.a();
  }
}

// Premultiplied source-over with coverage scaling the source alpha. Pixels outside the canvas and
// zero coverage are ignored. Example: opaque colour at cov 0.5 gives sa=0.5, so each channel
// becomes half the colour plus half the old value.
void Canvas::blend(int x, int y, Color c, float cov) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || cov <= 0.0f) return;
  uint8_t* p = &px_[(static_cast<size_t>(y) * width_ + x) * 4];
  if (cov >= 1.0f && c.a() == 255) {  // opaque: a plain write
    p[0] = c.b();
    p[1] = c.g();
    p[2] = c.r();
    p[3] = 255;
    return;
  }
  // Coverage above 1 is capped, so interior writes can never overshoot.
  const float sa = (c.a() / 255.0f) * std::min(cov, 1.0f);
  if (sa <= 0.0f) return;
  const float keep = 1.0f - sa;
  p[0] = roundChannel(c.b() * sa + p[0] * keep);
  p[1] = roundChannel(c.g() * sa + p[1] * keep);
  p[2] = roundChannel(c.r() * sa + p[2] * keep);
  p[3] = roundChannel(255.0f * sa + p[3] * keep);
}

template <class Coverage>
void Canvas::fillCoverage(const Rect& b, Color c, Coverage&& coverage, const Rect& interior,
                          float interiorCoverage, const Rect& interior2) {
  // The logical bounds are widened by one physical pixel on each side so that the edge ramp (half
  // a pixel each way) is never cut off, then clamped to the canvas.
  const int x0 = std::max(0, static_cast<int>(std::floor(b.x * dpr_)) - 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(b.y * dpr_)) - 1);
  const int x1 = std::min(width_, static_cast<int>(std::ceil(b.right() * dpr_)) + 1);
  const int y1 = std::min(height_, static_cast<int>(std::ceil(b.bottom() * dpr_)) + 1);
  // Whole pixels inside the interior.
  const int ix0 = static_cast<int>(std::ceil(interior.x)), ix1 = static_cast<int>(std::floor(interior.right()));
  const int iy0 = static_cast<int>(std::ceil(interior.y)), iy1 = static_cast<int>(std::floor(interior.bottom()));
  const int jx0 = static_cast<int>(std::ceil(interior2.x)), jx1 = static_cast<int>(std::floor(interior2.right()));
  const int jy0 = static_cast<int>(std::ceil(interior2.y)), jy1 = static_cast<int>(std::floor(interior2.bottom()));
  for (int y = y0; y < y1; ++y) {
    const bool rowInside = y >= iy0 && y < iy1;
    const bool rowInside2 = y >= jy0 && y < jy1;
    for (int x = x0; x < x1; ++x) {
      // Pixels in either interior band skip the distance function. An interiorCoverage of 0 leaves
      // them untouched, which strokes use for their hole.
      if ((rowInside && x >= ix0 && x < ix1) || (rowInside2 && x >= jx0 && x < jx1)) {
        if (interiorCoverage > 0) blend(x, y, c, interiorCoverage);
        continue;
      }
      blend(x, y, c, coverage(x + 0.5, y + 0.5));
    }
  }
}

void Canvas::fillRRect(const Rect& r, double radius, Color c) {
  const Rect pr{r.x * dpr_, r.y * dpr_, r.w * dpr_, r.h * dpr_};
  // The radius is clamped to half the shorter physical side, matching the clamp in
  // roundedRectDistance.
  const double pRad = std::clamp(radius * dpr_, 0.0, std::min(pr.w, pr.h) / 2);
  // Every pixel is fully covered in the band between the corners' columns, and in the
  // band between their rows from two pixels inside the edges on (a margin that no
  // rounding of the distance can cross).
  const Rect core{pr.x + pRad + 0.5, pr.y + 0.5, pr.w - 2 * pRad - 1, pr.h - 1};
  // Example: pr {0,0,20,10} with pRad 4 gives core columns 5..14 on rows 1..8. That rows band has
  // negative height, so only the core band is used.
  const Rect rows{pr.x + 1.5, pr.y + pRad + 1.5, pr.w - 3, pr.h - 2 * pRad - 3};
  fillCoverage(r, c, [&](double x, double y) {
    return edgeCoverage(roundedRectDistance({x, y}, pr, pRad));
  }, core, 1.0f, rows);
}

// The border is drawn inside r: coverage is the outer shape's coverage minus the inner shape's.
// The inner rect is inset by the physical width, and its radius shrinks by that width but stays at
// least 0.
void Canvas::strokeRRectInside(const Rect& r, double radius, double width, Color c) {
  const Rect outer{r.x * dpr_, r.y * dpr_, r.w * dpr_, r.h * dpr_};
  const double w = width * dpr_;
  const Rect inner = outer.inset(w);
  const double outerRad = std::min(radius * dpr_, std::min(outer.w, outer.h) / 2);
  const double innerRad = std::max(outerRad - w, 0.0);
  // Well inside the inner edge the border covers nothing: in the band between the inner
  // corners' columns and in the band between their rows, each from two pixels inside the
  // inner edges on, the inner shape covers the pixel wholly.
  const Rect holeColumns{inner.x + innerRad + 1.5, inner.y + 1.5, inner.w - 2 * innerRad - 3, inner.h - 3};
  const Rect holeRows{inner.x + 1.5, inner.y + innerRad + 1.5, inner.w - 3, inner.h - 2 * innerRad - 3};
  // The subtraction is floored at 0 because rounding near the inner corners can make the inner
  // coverage exceed the outer one.
  fillCoverage(r, c, [&](double x, double y) {
    const float out = edgeCoverage(roundedRectDistance({x, y}, outer, outerRad));
    const float in = edgeCoverage(roundedRectDistance({x, y}, inner, innerRad));
    return std::max(out - in, 0.0f);
  }, holeColumns, 0.0f, holeRows);
}

void Canvas::fillCircle(Point centre, double radius, Color c) {
  const double cx = centre.x * dpr_, cy = centre.y * dpr_, pr = radius * dpr_;
  // The bounds are passed in logical units, since fillCoverage scales them itself. The coverage
  // test uses physical centre and radius.
  fillCoverage({centre.x - radius, centre.y - radius, 2 * radius, 2 * radius}, c,
               [&](double x, double y) { return edgeCoverage(std::hypot(x - cx, y - cy) - pr); });
}

void Canvas::strokeArc(Point centre, double radius, double startAngle, double sweep,
                       double width, Color c) {
  // The stroke is centred on the circle, with half the width on each side. Angles are in radians
  // and grow clockwise in screen space, because y points down.
  constexpr double kTau = 2 * std::numbers::pi;
  const double cx = centre.x * dpr_, cy = centre.y * dpr_, pr = radius * dpr_;
  const double half = width * dpr_ / 2;
  sweep = std::clamp(sweep, 0.0, kTau);
  // Normalises the start angle into [0, 2π). For example, -π/2 becomes 3π/2.
  const double start = std::fmod(std::fmod(startAngle, kTau) + kTau, kTau);
  const Point a{cx + pr * std::cos(start), cy + pr * std::sin(start)};
  const Point e{cx + pr * std::cos(start + sweep), cy + pr * std::sin(start + sweep)};
  // A generous square bound in logical units: the radius plus a full width covers the stroke and
  // its round ends.
  const double reach = radius + width;
  fillCoverage({centre.x - reach, centre.y - reach, 2 * reach, 2 * reach}, c,
               [&](double x, double y) {
                 double ang = std::atan2(y - cy, x - cx);
                 // Adding 2τ keeps the argument of fmod positive: ang - start is never below -3π.
                 double rel = std::fmod(ang - start + 2 * kTau, kTau);
                 double d;
                 // Inside the sweep, the distance is taken to the circle. Outside it, the distance
                 // goes to the nearer end point, which draws round caps.
                 if (rel <= sweep) {
                   d = std::abs(std::hypot(x - cx, y - cy) - pr);
                 } else {
                   d = std::min(std::hypot(x - a.x, y - a.y), std::hypot(x - e.x, y - e.y));
                 }
                 return edgeCoverage(d - half);
               });
}

void Canvas::fillRRectClipped(const Rect& r, double radius, const Rect& clip, double clipRadius,
                              Color c) {
  const Rect pr{r.x * dpr_, r.y * dpr_, r.w * dpr_, r.h * dpr_};
  const Rect pc{clip.x * dpr_, clip.y * dpr_, clip.w * dpr_, clip.h * dpr_};
  // The product of two coverages: the shape is cut to the clip's rounded rect with antialiased
  // edges. The bounds come from r alone, so nothing outside r is touched.
  fillCoverage(r, c, [&](double x, double y) {
    return edgeCoverage(roundedRectDistance({x, y}, pr, radius * dpr_)) *
           edgeCoverage(roundedRectDistance({x, y}, pc, clipRadius * dpr_));
  });
}

// The mask's position and size are in physical pixels. Each mask value is used as coverage for
// blend.
void Canvas::fillMask(const Mask& m, Color c) {
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) blend(m.x + x, m.y + y, c, m.at(x, y));
}

// The source is premultiplied RGBA and the destination is BGRA, so channels 0 and 2 swap below.
// Empty sizes draw nothing.
void Canvas::drawImage(const std::vector<uint8_t>& src, int sw, int sh, const Rect& dst) {
  if (sw <= 0 || sh <= 0 || dst.w <= 0 || dst.h <= 0) return;
  const double dx0 = dst.x * dpr_, dy0 = dst.y * dpr_;
  const double dx1 = dst.right() * dpr_, dy1 = dst.bottom() * dpr_;
  const double sx = sw / (dx1 - dx0), sy = sh / (dy1 - dy0);  // source pixels per pixel
  const int x0 = std::max(0, static_cast<int>(std::floor(dx0)));
  const int y0 = std::max(0, static_cast<int>(std::floor(dy0)));
  const int x1 = std::min(width_, static_cast<int>(std::ceil(dx1)));
  const int y1 = std::min(height_, static_cast<int>(std::ceil(dy1)));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Part of this pixel that the picture covers, and the picture's area under it
      // (box filter: a sharp downscale of a large logo).
      const double cx0 = std::max<double>(x, dx0), cx1 = std::min<double>(x + 1, dx1);
      const double cy0 = std::max<double>(y, dy0), cy1 = std::min<double>(y + 1, dy1);
      // area is the fraction of this pixel inside dst, so edge pixels fade in proportion.
      const double area = overlap(x, x + 1, dx0, dx1) * overlap(y, y + 1, dy0, dy1);
      if (area <= 0) continue;
      // [fx0, fx1) is the pixel's footprint in source pixels. The 1e-6 floor keeps at least one
      // source pixel in the loops.
      const double fx0 = (cx0 - dx0) * sx, fx1 = std::max((cx1 - dx0) * sx, fx0 + 1e-6);
      const double fy0 = (cy0 - dy0) * sy, fy1 = std::max((cy1 - dy0) * sy, fy0 + 1e-6);
      double acc[4] = {0, 0, 0, 0}, wsum = 0;
      for (int v = static_cast<int>(fy0); v < std::min<int>(sh, static_cast<int>(std::ceil(fy1))); ++v) {
        // Upscaling (a footprint narrower than one source pixel) weights the covered source pixels
        // equally. Downscaling weights each by its overlap. Example: a 200-pixel logo drawn into
        // 50 physical pixels gives sx=4, so each pixel averages a 4×4 block.
        const double wy = fy1 - fy0 < 1 ? 1.0 : overlap(v, v + 1, fy0, fy1);
        for (int u = static_cast<int>(fx0); u < std::min<int>(sw, static_cast<int>(std::ceil(fx1))); ++u) {
          const double w = wy * (fx1 - fx0 < 1 ? 1.0 : overlap(u, u + 1, fx0, fx1));
          const uint8_t* s = &src[(static_cast<size_t>(v) * sw + u) * 4];
          for (int k = 0; k < 4; ++k) acc[k] += w * s[k];
          wsum += w;
        }
      }
      if (wsum <= 0) continue;
      // The averaged source alpha, scaled by the edge area, is how much of the old pixel is
      // replaced.
      const double sa = acc[3] / wsum / 255.0 * area;  // premultiplied source
      uint8_t* p = &px_[(static_cast<size_t>(y) * width_ + x) * 4];
      const double keep = 1.0 - sa;
      p[0] = static_cast<uint8_t>(std::lround(acc[2] / wsum * area + p[0] * keep));
      p[1] = static_cast<uint8_t>(std::lround(acc[1] / wsum * area + p[1] * keep));
      p[2] = static_cast<uint8_t>(std::lround(acc[0] / wsum * area + p[2] * keep));
      p[3] = static_cast<uint8_t>(std::lround(255.0 * sa + p[3] * keep));
    }
  }
}

// Un-premultiplies into straight RGBA. Rounding can exceed 255, hence the cap. Pixels with alpha 0
// come out as all zero.
std::vector<uint8_t> Canvas::toRgba() const {
  std::vector<uint8_t> out(px_.size());
  for (size_t i = 0; i < px_.size(); i += 4) {
    const uint8_t a = px_[i + 3];
    auto un = [a](uint8_t v) {
      return a == 0 ? uint8_t{0} : static_cast<uint8_t>(std::min(255L, std::lround(v * 255.0 / a)));
    };
    out[i] = un(px_[i + 2]);
    out[i + 1] = un(px_[i + 1]);
    out[i + 2] = un(px_[i]);
    out[i + 3] = a;
  }
  return out;
}

// Reads width*height*4 bytes of straight RGBA and stores them premultiplied in BGRA order.
Canvas Canvas::fromRgba(const uint8_t* rgba, int width, int height, double dpr) {
  Canvas c(width, height, dpr);
  for (size_t i = 0; i < c.px_.size(); i += 4) {
    const double a = rgba[i + 3] / 255.0;
    c.px_[i] = static_cast<uint8_t>(std::lround(rgba[i + 2] * a));
    c.px_[i + 1] = static_cast<uint8_t>(std::lround(rgba[i + 1] * a));
    c.px_[i + 2] = static_cast<uint8_t>(std::lround(rgba[i] * a));
    c.px_[i + 3] = rgba[i + 3];
  }
  return c;
}

// Writes straight-alpha RGBA, with rows of width*4 bytes.
bool writePng(const Canvas& canvas, const std::string& path) {
  const auto rgba = canvas.toRgba();
  return stbi_write_png(path.c_str(), canvas.width(), canvas.height(), 4, rgba.data(),
                        canvas.width() * 4) != 0;
}

bool readPng(const std::string& path, std::vector<uint8_t>& rgba, int& width, int& height) {
  int n = 0;
  // Forces four channels, whatever the file holds.
  unsigned char* data = stbi_load(path.c_str(), &width, &height, &n, 4);
  if (!data) return false;
  rgba.assign(data, data + static_cast<size_t>(width) * height * 4);
  stbi_image_free(data);
  return true;
}

}  // namespace qv::ui
