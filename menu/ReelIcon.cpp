/*
 * Places the design's ring and bars in an image and paints them in black. map() is the one
 * conversion between the two spaces; barCorners() enlarges a bar in design units before using it,
 * and the handler from VeskMark() draws the results.
 */
#include "menu/ReelIcon.h"

namespace reel {

platform::Point map(double x, double y, double side) {
  double k = side / kDesignWidth;
  return {(x - kCentreX) * k + side * 0.5, (kCentreY - y) * k + side * 0.5};
}

// Bar 0 has its mean at (140, 500), so its corner (20, 430) moves to (8, 423) before mapping.
std::array<platform::Point, 4> barCorners(int index, double side) {
  const double* b = bars.data() + index * 8;
  double mx = 0, my = 0;
  for (int c = 0; c < 4; ++c) {
    mx += b[2 * c] * 0.25;
    my += b[2 * c + 1] * 0.25;
  }
  std::array<platform::Point, 4> out;
  for (int c = 0; c < 4; ++c)
    out[static_cast<size_t>(c)] = map(mx + (b[2 * c] - mx) * kBarGrowth, my + (b[2 * c + 1] - my) * kBarGrowth, side);
  return out;
}

}  // namespace reel

std::function<bool(platform::Canvas&)> VeskMark(double size) {
  // The size is captured by value because the handler runs after this call has returned.
  return [size](platform::Canvas& canvas) {
    double k = size / reel::kDesignWidth;
    canvas.setColorBlack();
    platform::Point c = reel::map(reel::kRingX, reel::kRingY, size);
    double r = reel::kRingRadius * k;
    canvas.strokeOval({c.x - r, c.y - r}, 2 * r, 2 * r, reel::kRingLineWidth * k);
    for (int bar = 0; bar < 3; ++bar) {
      auto corners = reel::barCorners(bar, size);
      canvas.fillPolygon({corners.begin(), corners.end()});
    }
    return true;
  };
}

platform::Image reel::icon() { return platform::Image{18.0, 18.0, true, VeskMark(18.0)}; }
