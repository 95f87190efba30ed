#pragma once
// Points, fonts and images in the phone toolkit's terms: system fonts measured in points (one
// point = one logical pixel), template-image tinting, rounded paths and image content modes.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>

#include "platform/graphics/Geometry.h"

namespace uikit {

using graphics::EdgeInsets;

// Insets in the order top, leading, bottom, trailing (leading is left in a left-to-right layout).
struct DirectionalInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
  bool operator==(const DirectionalInsets&) const = default;
  static DirectionalInsets all(double v) { return {v, v, v, v}; }
};

enum class FontWeight { regular, medium, semibold, bold };

// The system font at `size` points.
QFont systemFont(double size, FontWeight weight = FontWeight::regular);

// The image drawn in one colour through its own alpha (a template image).
QImage tinted(const QImage& image, const QColor& color);
// A 1 x 1 image of one colour.
QImage colorImage(const QColor& color);

// A rounded rectangle whose corners are rounded only where `corners` says (Qt::Corner flags as
// bits: 1 top-left, 2 top-right, 4 bottom-left, 8 bottom-right).
QPainterPath roundedPath(const QRectF& rect, double radius, int corners = 15);

enum class ContentMode { scaleToFill, aspectFit, aspectFill, center };

// Where an image of `imageSize` goes inside `bounds` for the content mode.
QRectF contentRect(const QSizeF& imageSize, const QRectF& bounds, ContentMode mode);

}  // namespace uikit
