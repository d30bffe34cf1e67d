/*
 * Draws an Image's handler through a QPainter, either onto a caller's target or, in
 * renderCoverage, into an offscreen bitmap of which just the alpha is kept. paintImage wraps the
 * drawing in save and restore, because the QtCanvas constructor changes the painter's transform
 * and does not undo it.
 */
#include "platform/QtCanvas.h"

#include <QImage>
#include <QPainterPath>

namespace platform {

QtCanvas::QtCanvas(QPainter& painter, const QRectF& target, double side) : painter_(painter) {
  painter_.setRenderHint(QPainter::Antialiasing, true);
  // With side 18 and a 36 by 36 target at (0, 0), the point (0, 18) scales to (0, -36) and lands
  // at the target's top left.
  painter_.translate(target.left(), target.bottom());
  painter_.scale(target.width() / side, -target.height() / side);
}

void QtCanvas::setColorBlack() { color_ = Qt::black; }

void QtCanvas::strokeOval(Point origin, double width, double height, double lineWidth) {
  QPen pen(color_);
  pen.setWidthF(lineWidth);
  painter_.setPen(pen);
  painter_.setBrush(Qt::NoBrush);
  painter_.drawEllipse(QRectF(origin.x, origin.y, width, height));
}

void QtCanvas::fillPolygon(const std::vector<Point>& corners) {
  if (corners.empty()) return;
  QPainterPath path;
  path.moveTo(corners[0].x, corners[0].y);
  for (size_t i = 1; i < corners.size(); ++i) path.lineTo(corners[i].x, corners[i].y);
  path.closeSubpath();
  painter_.fillPath(path, color_);
}

void paintImage(const Image& image, QPainter& painter, const QRectF& target) {
  // The width is the divisor of the canvas's scale, so zero must stop here.
  if (!image.draw || image.width <= 0) return;
  painter.save();
  QtCanvas canvas(painter, target, image.width);
  image.draw(canvas);
  painter.restore();
}

std::vector<unsigned char> renderCoverage(const Image& image, int pixels) {
  QImage img(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter p(&img);
    paintImage(image, p, QRectF(0, 0, pixels, pixels));
  }
  std::vector<unsigned char> out(static_cast<size_t>(pixels) * static_cast<size_t>(pixels));
  for (int y = 0; y < pixels; ++y)
    for (int x = 0; x < pixels; ++x)
      out[static_cast<size_t>(y) * static_cast<size_t>(pixels) + static_cast<size_t>(x)] =
          static_cast<unsigned char>(qAlpha(img.pixel(x, y)));
  return out;
}

}  // namespace platform
