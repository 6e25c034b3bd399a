// The card in every phase, rendered offscreen at device pixel ratios 1 and 1.5 and
// compared with the pictures in app/tests/goldens/.
//
// To accept new pictures after an intended change of the card's look, run the test with
// QV_UPDATE_GOLDENS=1 in the environment (e.g. `QV_UPDATE_GOLDENS=1 ctest -R
// app_screen_golden_test`), look at the changed PNGs and commit them. A mismatch writes
// the actual picture and a diff (changed pixels red over a faded copy) under
// <build>/test-output/goldens/.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qv/ui/canvas.h"
#include "qv/ui/widgets.h"
#include "screen_test_support.h"

namespace quorvi {
namespace {

using qv::ui::Canvas;

std::filesystem::path utf8Path(const std::string& s) { return std::u8string(s.begin(), s.end()); }

struct Comparison {
  int differing = 0;  // pixels with a channel more than the tolerance apart
  int maxDelta = 0;
};

// Pixels compare as straight RGBA, as stored in the PNG.
Comparison compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, Canvas* diff) {
  Comparison c;
  constexpr int kTolerance = 3;
  for (size_t i = 0; i < a.size(); i += 4) {
    int delta = 0;
    for (int k = 0; k < 4; ++k) delta = std::max(delta, std::abs(a[i + k] - b[i + k]));
    c.maxDelta = std::max(c.maxDelta, delta);
    const int px = static_cast<int>(i / 4);
    if (delta > kTolerance) {
      ++c.differing;
      if (diff) diff->blend(px % diff->width(), px / diff->width(), qv::ui::Color{0xFFFF0000}, 1.0f);
    }
  }
  return c;
}

class CardGolden : public ::testing::TestWithParam<std::tuple<size_t, double>> {};

TEST_P(CardGolden, MatchesThePictureInTheRepository) {
  useTestAssets();
  ASSERT_TRUE(qv::ui::fontsAvailable()) << "no fonts under " << QV_TEST_ASSETS_DIR;
  const auto& [index, dpr] = GetParam();
  const Phase& phase = cardPhases()[index];
  LauncherScreenState state;
  phase.apply(state);
  // The spinner is caught half a second into its turn, where its arc is long.
  const Canvas actual = qv::ui::renderToCanvas(state.build(), {300, 195}, dpr, 500);
  ASSERT_EQ(actual.width(), static_cast<int>(std::ceil(300 * dpr)));

  const std::string file = std::string(phase.name) + (dpr == 1.0 ? "@1x.png" : "@1.5x.png");
  const std::string golden = std::string(QV_GOLDEN_DIR) + "/" + file;
  const char* update = std::getenv("QV_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(qv::ui::writePng(actual, golden)) << golden;
    GTEST_SKIP() << "wrote " << golden;
  }

  std::vector<uint8_t> expected;
  int w = 0, h = 0;
  const bool found = qv::ui::readPng(golden, expected, w, h);
  const auto rgba = actual.toRgba();
  Canvas diff = Canvas::fromRgba(rgba.data(), actual.width(), actual.height(), dpr);
  // Fade the copy so that the red marks stand out.
  diff.fillRRect({0, 0, 1000, 1000}, 0, qv::ui::Color{0xC0FFFFFF});
  const Comparison c = found && w == actual.width() && h == actual.height()
                           ? compare(rgba, expected, &diff)
                           : Comparison{actual.width() * actual.height(), 255};
  if (c.differing > 0) {
    const std::string outDir = std::string(QV_TEST_OUTPUT_DIR) + "/goldens";
    std::filesystem::create_directories(utf8Path(outDir));
    qv::ui::writePng(actual, outDir + "/" + file);
    qv::ui::writePng(diff, outDir + "/diff-" + file);
    ADD_FAILURE() << phase.name << " at " << dpr << ": " << (found ? "" : "no golden picture; ")
                  << c.differing << " pixels differ (largest difference " << c.maxDelta
                  << "); actual and diff written to " << outDir;
  }
}

std::string phaseName(const ::testing::TestParamInfo<std::tuple<size_t, double>>& info) {
  return std::string(cardPhases()[std::get<0>(info.param)].name) +
         (std::get<1>(info.param) == 1.0 ? "_1x" : "_1_5x");
}

INSTANTIATE_TEST_SUITE_P(Phases, CardGolden,
                         ::testing::Combine(::testing::Range<size_t>(0, cardPhases().size()),
                                            ::testing::Values(1.0, 1.5)),
                         phaseName);

}  // namespace
}  // namespace quorvi
