#pragma once
#include <array>

#include "platform/Image.h"

// The reel mark: a ring with three bars, laid out in design units (920
// across, y down) and drawn at whatever size the image is rendered.
namespace reel {

inline constexpr double kDesignWidth = 920;
inline constexpr double kCentreX = 455;
inline constexpr double kCentreY = 500;
inline constexpr double kRingX = 530;
inline constexpr double kRingY = 500;
inline constexpr double kRingRadius = 118;
inline constexpr double kRingLineWidth = 84;
inline constexpr double kBarGrowth = 1.1;

// Three quadrilaterals, bar by bar, corner by corner, x before y.
inline constexpr std::array<double, 24> bars = {
    20,  430, 260, 430, 260, 570, 20,  570,  // level, left of the ring
    620, 303, 760, 62,  890, 137, 750, 378,  // upper right
    620, 697, 760, 938, 890, 863, 750, 622,  // lower right, bar 1 mirrored about y = 500
};

// A design point in image coordinates (origin lower left, y up) for an
// image of side `side`.
platform::Point map(double x, double y, double side);

// Bar `index`'s corners enlarged about their mean, in image coordinates.
std::array<platform::Point, 4> barCorners(int index, double side);

// The status item's image, also the alerts' icon: the mark at 18 points, a
// template the desktop tints to suit the bar.
platform::Image icon();

}  // namespace reel

// The drawing handler for a square image of `size` points.
std::function<bool(platform::Canvas&)> VeskMark(double size);
