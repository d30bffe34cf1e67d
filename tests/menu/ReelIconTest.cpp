#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "menu/ReelIcon.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// Records what a drawing handler asks for.
struct RecordingCanvas final : platform::Canvas {
  struct Oval {
    platform::Point origin;
    double width, height, lineWidth;
  };
  void setColorBlack() override { black = true; }
  void strokeOval(platform::Point o, double w, double h, double lw) override {
    ASSERT_TRUE(black) << "the colour is set before drawing";
    ovals.push_back({o, w, h, lw});
    order.push_back('o');
  }
  void fillPolygon(const std::vector<platform::Point>& corners) override {
    ASSERT_TRUE(black);
    polygons.push_back(corners);
    order.push_back('p');
  }
  bool black = false;
  std::vector<Oval> ovals;
  std::vector<std::vector<platform::Point>> polygons;
  std::string order;
};

constexpr double kTol = 0.001;

}  // namespace

TEST(ReelIcon, EighteenPointGeometryMatchesTheDesign) {
  RecordingCanvas canvas;
  ASSERT_TRUE(VeskMark(18.0)(canvas));
  EXPECT_EQ(canvas.order, "oppp") << "ring stroked first, then one path per bar";

  ASSERT_EQ(canvas.ovals.size(), 1u);
  const auto& ring = canvas.ovals[0];
  EXPECT_NEAR(ring.origin.x + ring.width / 2, 10.467, kTol);
  EXPECT_NEAR(ring.origin.y + ring.height / 2, 9.000, kTol);
  EXPECT_NEAR(ring.width, 4.617, kTol);
  EXPECT_NEAR(ring.height, 4.617, kTol);
  EXPECT_NEAR(ring.lineWidth, 1.643, kTol);

  ASSERT_EQ(canvas.polygons.size(), 3u);
  const platform::Point bar0[] = {{0.254, 10.507}, {5.420, 10.507}, {5.420, 7.493}, {0.254, 7.493}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(canvas.polygons[0][c].x, bar0[c].x, kTol) << c;
    EXPECT_NEAR(canvas.polygons[0][c].y, bar0[c].y, kTol) << c;
  }
  // Bars 1 and 2: the enlarged design corners, mapped.
  const double bar1[4][2] = {{606.5, 311.3}, {760.5, 46.2}, {903.5, 128.7}, {749.5, 393.8}};
  const double bar2[4][2] = {{606.5, 688.7}, {760.5, 953.8}, {903.5, 871.3}, {749.5, 606.2}};
  for (int c = 0; c < 4; ++c) {
    auto p1 = reel::map(bar1[c][0], bar1[c][1], 18.0);
    auto p2 = reel::map(bar2[c][0], bar2[c][1], 18.0);
    EXPECT_NEAR(canvas.polygons[1][c].x, p1.x, 0.002) << c;
    EXPECT_NEAR(canvas.polygons[1][c].y, p1.y, 0.002) << c;
    EXPECT_NEAR(canvas.polygons[2][c].x, p2.x, 0.002) << c;
    EXPECT_NEAR(canvas.polygons[2][c].y, p2.y, 0.002) << c;
    // Bar 2 is bar 1 mirrored about the image's horizontal centre line.
    EXPECT_NEAR(canvas.polygons[2][c].x, canvas.polygons[1][c].x, 1e-9);
    EXPECT_NEAR(canvas.polygons[2][c].y, 18.0 - canvas.polygons[1][c].y, 1e-9);
  }
  // The whole mark stays inside the image.
  for (const auto& poly : canvas.polygons)
    for (const auto& p : poly) {
      EXPECT_GE(p.x, 0);
      EXPECT_LE(p.x, 18);
      EXPECT_GE(p.y, 0);
      EXPECT_LE(p.y, 18);
    }
}

TEST(ReelIcon, TheImageIsATemplateOfEighteenPoints) {
  auto image = reel::icon();
  EXPECT_EQ(image.width, 18.0);
  EXPECT_EQ(image.height, 18.0);
  EXPECT_TRUE(image.isTemplate);
}

// Rendered at 18 and 36 pixels, paint falls on the ring's stroke and the bars
// and nowhere else that matters: not in the ring's hole, not between the bars.
TEST(ReelIcon, RenderedCoverageAtTwoSizes) {
  ensureApplication();
  for (int pixels : {18, 36}) {
    SCOPED_TRACE(pixels);
    platform::Image image{18.0, 18.0, true, VeskMark(18.0)};
    auto coverage = platform::renderCoverage(image, pixels);
    auto at = [&](double designX, double designY) {
      auto p = reel::map(designX, designY, pixels);
      int col = static_cast<int>(std::floor(p.x));
      int row = static_cast<int>(std::floor(pixels - p.y));
      EXPECT_TRUE(col >= 0 && col < pixels && row >= 0 && row < pixels) << designX << "," << designY;
      col = std::clamp(col, 0, pixels - 1);
      row = std::clamp(row, 0, pixels - 1);
      return static_cast<int>(coverage[static_cast<size_t>(row * pixels + col)]);
    };
    // On the ring's stroke (radius 118), left, right, above and below.
    EXPECT_GT(at(530 + 118, 500), 128);
    EXPECT_GT(at(530 - 118, 500), 128);
    EXPECT_GT(at(530, 500 - 118), 128);
    EXPECT_GT(at(530, 500 + 118), 128);
    // Inside each bar, at its centre.
    EXPECT_GT(at(140, 500), 200);
    EXPECT_GT(at(755, 220), 200);
    EXPECT_GT(at(755, 780), 200);
    // Outside: the corners of the image and the gap between bar 0 and the ring.
    EXPECT_EQ(at(30, 60), 0);
    EXPECT_EQ(at(30, 940), 0);
    EXPECT_LT(at(330, 500), 60);
    if (pixels == 36) {
      EXPECT_LT(at(530, 500), 60) << "the ring's hole";
    }
  }
}
