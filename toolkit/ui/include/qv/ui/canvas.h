// The painter: anti-aliased shapes drawn into a premultiplied BGRA picture.
//
// Every drawing call takes logical coordinates; the canvas scales them by its device
// pixel ratio, so one layout paints sharply at any DPI. Edges are anti-aliased by
// coverage: a pixel half inside a shape gets half of its colour. Colours are 0xAARRGGBB
// with straight (not premultiplied) alpha; the picture itself is premultiplied, as the
// engine's present() expects.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv::ui {

struct Color {
  uint32_t argb = 0;
  constexpr uint8_t a() const { return static_cast<uint8_t>(argb >> 24); }
  constexpr uint8_t r() const { return static_cast<uint8_t>(argb >> 16); }
  constexpr uint8_t g() const { return static_cast<uint8_t>(argb >> 8); }
  constexpr uint8_t b() const { return static_cast<uint8_t>(argb); }
  // The same colour at opacity p: the alpha byte becomes 255 x p, rounded.
  constexpr Color withOpacity(double p) const {
    const auto alpha = static_cast<uint32_t>(p * 255.0 + 0.5);
    return Color{(argb & 0x00FFFFFFu) | (alpha << 24)};
  }
  friend constexpr bool operator==(Color, Color) = default;
};

struct Point {
  double x = 0, y = 0;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  bool contains(Point p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  Rect inset(double d) const { return {x + d, y + d, w - 2 * d, h - 2 * d}; }
};

// A coverage mask in physical pixels (0..1 per pixel), painted in one colour.
struct Mask {
  int x = 0, y = 0, w = 0, h = 0;  // placement on the canvas, physical pixels
  std::vector<float> cov;
  float at(int px, int py) const { return cov[static_cast<size_t>(py) * w + px]; }
};

class Canvas {
 public:
  // A transparent picture of width x height physical pixels.
  Canvas(int width, int height, double devicePixelRatio);

  int width() const { return width_; }
  int height() const { return height_; }
  double dpr() const { return dpr_; }
  int stride() const { return width_ * 4; }
  const uint8_t* bgra() const { return px_.data(); }
  uint8_t* bgra() { return px_.data(); }
  // One premultiplied pixel as 0xAARRGGBB.
  uint32_t pixel(int x, int y) const;

  void clear(Color c);

  // A rounded rectangle (radius clamped to half the shorter side).
  void fillRRect(const Rect& r, double radius, Color c);
  // A border of the given width lying inside the rounded rectangle's edge.
  void strokeRRectInside(const Rect& r, double radius, double width, Color c);
  void fillCircle(Point centre, double radius, Color c);
  // An arc of a circle, stroked with round caps. Angles in radians, clockwise from
  // the positive x axis (y grows downwards), sweep > 0.
  void strokeArc(Point centre, double radius, double startAngle, double sweep, double width,
                 Color c);
  // The part of `r` (rounded by `radius`) that also lies inside the rounded `clip`.
  void fillRRectClipped(const Rect& r, double radius, const Rect& clip, double clipRadius,
                        Color c);
  // Blends a coverage mask in colour c (coverage multiplies the colour's alpha).
  void fillMask(const Mask& m, Color c);
  // Draws a premultiplied RGBA picture (w x h) scaled into the logical rectangle.
  void drawImage(const std::vector<uint8_t>& premulRgba, int w, int h, const Rect& dst);

  // Blends colour c with coverage `cov` into one physical pixel.
  void blend(int x, int y, Color c, float cov);

  // The picture as straight-alpha RGBA bytes (for PNG files) and back.
  std::vector<uint8_t> toRgba() const;
  static Canvas fromRgba(const uint8_t* rgba, int width, int height, double dpr);

 private:
  // Blends c over the pixels of logicalBounds by coverage(x, y) at pixel centres
  // (physical). Pixels wholly inside `interior` or `interior2` (physical) take
  // `interiorCoverage` without evaluating the shape: the bulk of a large filled or
  // bordered box (a rounded box's full or empty part is a cross of two bands).
  template <class Coverage>
  void fillCoverage(const Rect& logicalBounds, Color c, Coverage&& coverage,
                    const Rect& interior = {}, float interiorCoverage = 0, const Rect& interior2 = {});

  int width_, height_;
  double dpr_;
  std::vector<uint8_t> px_;
};

// Signed distance from p to a rounded rectangle, in the units of its arguments:
// negative inside.
double roundedRectDistance(Point p, const Rect& r, double radius);

// PNG files of canvases (tests and golden pictures). False on failure.
bool writePng(const Canvas& canvas, const std::string& path);
bool readPng(const std::string& path, std::vector<uint8_t>& rgba, int& width, int& height);

}  // namespace qv::ui
