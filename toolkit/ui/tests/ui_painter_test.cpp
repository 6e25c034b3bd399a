// The painter: coverage-based edges, borders inside the edge, the device pixel ratio,
// premultiplied output, opacity rounding and the icons.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "qv/ui/canvas.h"
#include "qv/ui/icons.h"

namespace qv::ui {
namespace {

// Opaque red, the same value as the pixels expected below.
constexpr Color kRed{0xFFFF0000};

TEST(Painter, RoundedRectangleHasSoftEdgesAndEmptyCorners) {
  Canvas c(40, 40, 1.0);
  c.fillRRect({0, 0, 40, 40}, 10, kRed);
  EXPECT_EQ(c.pixel(20, 20), 0xFFFF0000u);
  EXPECT_EQ(c.pixel(0, 0), 0u) << "outside the rounded corner";
  EXPECT_EQ(c.pixel(0, 20), 0xFFFF0000u) << "the straight edge lies on the pixel grid";
  // On the corner's arc the pixel is partly covered.
  const uint32_t arc = c.pixel(2, 3);
  EXPECT_GT(arc >> 24, 0u);
  EXPECT_LT(arc >> 24, 255u);

  Canvas half(10, 10, 1.0);
  half.fillRRect({2.5, 0, 5, 10}, 0, kRed);
  // The rect starts at x 2.5, so pixel 2 is half covered: alpha is about 128.
  EXPECT_NEAR(half.pixel(2, 5) >> 24, 128u, 1) << "half a pixel covered, half its alpha";
}

// The filled box's inner part is painted without evaluating its shape; each pixel must
// still come out exactly as the shape gives it (the clipped fill evaluates every pixel,
// and a clip far outside covers everything wholly), over a translucent background too.
TEST(Painter, FilledBoxIsExactlyItsShapeAtEveryPixel) {
  // Boxes with fractional edges, radii too large for the box, a zero radius and several pixel
  // ratios.
  struct Case {
    Rect box;
    double radius, dpr;
  };
  const Case cases[] = {
      {{0, 0, 300, 195}, 16, 1.0}, {{10.25, 3.5, 120.5, 40.75}, 8, 1.5}, {{2, 2, 30, 12}, 6, 2.0},
      {{4, 4, 5, 50}, 20, 1.0},    {{1.5, 1.5, 60, 60}, 0, 1.25},        {{0, 0, 3, 3}, 1, 1.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.box.x << "," << k.box.y << " " << k.box.w << "x" << k.box.h << " r"
                                    << k.radius << " @" << k.dpr);
    // The canvas is the box plus a 2-unit margin, in physical pixels: a right edge of 130.75 at
    // 1.5 gives ceil(199.125) = 200.
    const int w = static_cast<int>(std::ceil((k.box.right() + 2) * k.dpr));
    const int h = static_cast<int>(std::ceil((k.box.bottom() + 2) * k.dpr));
    Canvas fast(w, h, k.dpr), every(w, h, k.dpr);
    // A translucent background makes any difference in blending show up.
    fast.clear(Color{0x80204060});
    every.clear(Color{0x80204060});
    fast.fillRRect(k.box, k.radius, Color{0xF0C08040});
    // The clip is far larger than the canvas and has radius 0, so it cuts nothing away and only
    // forces every pixel to be evaluated.
    every.fillRRectClipped(k.box, k.radius, {-1000, -1000, 3000, 3000}, 0, Color{0xF0C08040});
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) differing += fast.pixel(x, y) != every.pixel(x, y);
    EXPECT_EQ(differing, 0);
  }
}

TEST(Painter, BorderLiesInsideTheEdge) {
  Canvas c(30, 30, 1.0);
  c.strokeRRectInside({5, 5, 20, 20}, 0, 2, kRed);
  // A 2-wide border inside the edge at x 5 covers pixels 5 and 6 only.
  EXPECT_EQ(c.pixel(5, 15), 0xFFFF0000u);
  EXPECT_EQ(c.pixel(6, 15), 0xFFFF0000u);
  EXPECT_EQ(c.pixel(7, 15), 0u) << "inside the border";
  EXPECT_EQ(c.pixel(4, 15), 0u) << "nothing outside the edge";
}

TEST(Painter, LogicalCoordinatesScaleByTheDevicePixelRatio) {
  Canvas c(60, 60, 1.5);
  c.fillRRect({10, 10, 20, 20}, 0, kRed);  // physical 15..45
  EXPECT_EQ(c.pixel(14, 30), 0u);
  EXPECT_EQ(c.pixel(15, 30), 0xFFFF0000u);
  EXPECT_EQ(c.pixel(44, 30), 0xFFFF0000u);
  // Physical 45 is the first pixel past the right edge.
  EXPECT_EQ(c.pixel(45, 30), 0u);
}

TEST(Painter, OutputIsPremultipliedAndOpacityRoundsToTheNearestByte) {
  EXPECT_EQ(Color{0xFFFFB4A2}.withOpacity(0.45).a(), 115);  // 114.75
  EXPECT_EQ(Color{0xFFB5B3BE}.withOpacity(0.35).a(), 89);   // 89.25
  EXPECT_EQ(Color{0xFFFFB4A2}.withOpacity(0.20).a(), 51);
  Canvas c(20, 20, 1.0);
  c.fillCircle({10, 10}, 8, Color{0xFFFFB4A2}.withOpacity(0.45));
  c.fillCircle({6, 6}, 5, Color{0x80FFFFFF});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const uint32_t p = c.pixel(x, y);
      const uint32_t a = p >> 24;
      // In premultiplied output, no channel may exceed alpha.
      EXPECT_LE((p >> 16) & 0xFF, a);
      EXPECT_LE((p >> 8) & 0xFF, a);
      EXPECT_LE(p & 0xFF, a);
    }
  // The point (12, 12) lies inside the first circle and outside the second. Its channels are 255,
  // 180 and 162, each times 115/255, which round to 0x73, 0x51 and 0x49.
  EXPECT_EQ(c.pixel(12, 12), 0x73735149u) << "0xFFB4A2 at alpha 115, premultiplied";
}

TEST(Painter, RgbaRoundTripKeepsOpaqueAndTransparentPixels) {
  Canvas c(4, 1, 1.0);
  // Full coverage: pixel 0 is opaque and pixel 2 is half-transparent, while pixels 1 and 3 stay
  // empty.
  c.blend(0, 0, Color{0xFF102030}, 1.0f);
  c.blend(2, 0, Color{0x80FF0000}, 1.0f);
  const auto rgba = c.toRgba();
  // Bytes run R, G, B, A per pixel: byte 0 is pixel 0's red, byte 3 its alpha and byte 7 the
  // untouched pixel 1's alpha.
  EXPECT_EQ(rgba[0], 0x10);
  EXPECT_EQ(rgba[3], 0xFF);
  EXPECT_EQ(rgba[7], 0);
  // The round trip must reproduce every pixel, the translucent one included.
  const Canvas back = Canvas::fromRgba(rgba.data(), 4, 1, 1.0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(back.pixel(x, 0), c.pixel(x, 0)) << x;
}

TEST(Icons, EachIconIsItsOwnPictureInsideItsBox) {
  const IconId all[] = {IconId::Close, IconId::OpenInNew, IconId::CheckCircle,
                        IconId::Download, IconId::SystemUpdate, IconId::PlayArrow};
  std::set<std::vector<float>> seen;
  for (IconId id : all) {
    // An 18-unit box at ratio 1.5 makes a 27-pixel mask.
    const Mask m = iconMask(id, {0, 0, 18, 18}, 1.5);
    EXPECT_EQ(m.w, 27) << iconName(id);
    float ink = 0;
    for (float v : m.cov) ink += v;
    // The ink must cover between 8% and 70% of the mask.
    EXPECT_GT(ink, 27 * 27 * 0.08) << iconName(id) << " draws something";
    EXPECT_LT(ink, 27 * 27 * 0.7) << iconName(id) << " is not a blot";
    // Identical coverage vectors fail to insert, so no two icons may look the same.
    EXPECT_TRUE(seen.insert(m.cov).second) << iconName(id) << " looks like another icon";
  }
  // The check is cut out of the filled circle: the circle shows around it.
  const Mask check = iconMask(IconId::CheckCircle, {0, 0, 24, 24}, 1.0);
  EXPECT_LT(check.at(10, 15), 0.1f) << "on the check's corner";
  EXPECT_GT(check.at(12, 5), 0.9f) << "on the circle";
}

TEST(Painter, ArcHasRoundCapsAndOnlyItsSweep) {
  Canvas c(40, 40, 1.0);
  // A quarter from 3 o'clock to 6 o'clock (clockwise, y down).
  c.strokeArc({20, 20}, 10, 0, 3.14159265 / 2, 4, kRed);
  EXPECT_EQ(c.pixel(30, 24), 0xFFFF0000u) << "on the arc";
  // Pixel (30, 19) lies just before the start point (30, 20), inside the cap of radius 2.
  EXPECT_EQ(c.pixel(30, 19) >> 24, 255u) << "the round cap reaches past the start";
  EXPECT_EQ(c.pixel(10, 20), 0u) << "9 o'clock is outside the sweep";
  EXPECT_EQ(c.pixel(20, 10), 0u) << "12 o'clock is outside the sweep";
}

}  // namespace
}  // namespace qv::ui
