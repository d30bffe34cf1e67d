#pragma once
#include <QPainter>

#include "platform/Image.h"

namespace platform {

// A canvas on a QPainter, mapping the image's own coordinates (origin lower
// left, y up, 0..side) onto `target`.
class QtCanvas final : public Canvas {
 public:
  QtCanvas(QPainter& painter, const QRectF& target, double side);
  void setColorBlack() override;
  void strokeOval(Point origin, double width, double height, double lineWidth) override;
  void fillPolygon(const std::vector<Point>& corners) override;

 private:
  QPainter& painter_;
  QColor color_ = Qt::black;
};

// Paints an image's handler into `target` of `painter`.
void paintImage(const Image& image, QPainter& painter, const QRectF& target);

}  // namespace platform
