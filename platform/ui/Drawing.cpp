/*
 * Builds fonts, tinted images, outlines and image rectangles for painting code. The functions keep
 * no state between calls. The geometry ones only compute a path or rectangle, leaving drawing and
 * clipping to the caller.
 */
#include "platform/ui/Drawing.h"

#include <QPainter>
#include <QtMath>
#include <cmath>

namespace uikit {

QFont systemFont(double size, FontWeight weight) {
  QFont font;
  // Qt refuses a pixel size of zero or less, so tiny sizes become 1.
  font.setPixelSize(std::max(1, int(std::lround(size))));
  switch (weight) {
    case FontWeight::regular:
      font.setWeight(QFont::Normal);
      break;
    case FontWeight::medium:
      font.setWeight(QFont::Medium);
      break;
    case FontWeight::semibold:
      font.setWeight(QFont::DemiBold);
      break;
    case FontWeight::bold:
      font.setWeight(QFont::Bold);
      break;
  }
  return font;
}

QImage tinted(const QImage& image, const QColor& color) {
  if (image.isNull() || !color.isValid()) return image;
  QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&result);
  // SourceIn scales the colour by the alpha already there, so a half-transparent pixel stays
  // half-transparent under an opaque tint.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  return result;
}

QImage colorImage(const QColor& color) {
  QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

QPainterPath roundedPath(const QRectF& r, double radius, int corners) {
  QPainterPath path;
  // At most half the shorter side, so neighbouring arcs can't overlap: a 100 x 40 rectangle asked
  // for 30 gets 20.
  double rad = std::max(0.0, std::min(radius, std::min(r.width(), r.height()) / 2));
  auto corner = [&](int bit) { return (corners & bit) ? rad : 0.0; };
  double tl = corner(1), tr = corner(2), bl = corner(4), br = corner(8);
  path.moveTo(r.left() + tl, r.top());
  path.lineTo(r.right() - tr, r.top());
  // Qt measures arc angles counter-clockwise from three o'clock; the negative sweep follows the
  // outline clockwise, here from the top edge to the right.
  if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(r.right(), r.bottom() - br);
  if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(r.left() + bl, r.bottom());
  if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(r.left(), r.top() + tl);
  if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

QRectF contentRect(const QSizeF& imageSize, const QRectF& bounds, ContentMode mode) {
  if (imageSize.isEmpty()) return bounds;
  switch (mode) {
    case ContentMode::scaleToFill:
      return bounds;
    case ContentMode::center: {
      QRectF r(QPointF(), imageSize);
      r.moveCenter(bounds.center());
      return r;
    }
    case ContentMode::aspectFit:
    case ContentMode::aspectFill: {
      double sx = bounds.width() / imageSize.width(), sy = bounds.height() / imageSize.height();
      // A 200 x 100 image in 100 x 100 bounds has scales 0.5 and 1: fit gives 100 x 50, fill 200 x
      // 100, overflowing equally left and right.
      double s = mode == ContentMode::aspectFit ? std::min(sx, sy) : std::max(sx, sy);
      QRectF r(QPointF(), imageSize * s);
      r.moveCenter(bounds.center());
      return r;
    }
  }
  return bounds;
}

}  // namespace uikit
