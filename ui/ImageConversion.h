#pragma once
// The platform's pictures on screen.

#include <QImage>

#include "platform/graphics/Image.h"

namespace ui {

// The picture upright as a QImage (a copy); a null image when it has no pixels.
QImage toQImage(const graphics::Image& image);

}  // namespace ui
