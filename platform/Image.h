#pragma once
#include <functional>
#include <utility>
#include <vector>

namespace platform {

struct Point {
  double x = 0;
  double y = 0;
};

// What a drawing handler draws on: image coordinates from 0 to the image's
// side, origin at the lower left, y pointing up.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void setColorBlack() = 0;
  // Strokes the ellipse inscribed in the rectangle (origin, size).
  virtual void strokeOval(Point origin, double width, double height, double lineWidth) = 0;
  // Fills the closed polygon through the points.
  virtual void fillPolygon(const std::vector<Point>& corners) = 0;
};

// An image drawn on demand by a handler, at whatever resolution it is
// rendered. A template image only lends its coverage: the view tints it.
struct Image {
  double width = 0;
  double height = 0;
  bool isTemplate = false;
  // Draws on the canvas; answers whether it drew.
  std::function<bool(Canvas&)> draw;
};

// Renders an image into a square grey-scale coverage map of pixels×pixels
// (row 0 at the top), for checking what a handler paints.
std::vector<unsigned char> renderCoverage(const Image& image, int pixels);

}  // namespace platform
