#include "intake/ImageConversion.h"

#include "ui/ImageConversion.h"

namespace intake {

QImage toQImage(const graphics::Image& image) {
  return ui::toQImage(image);
}

}  // namespace intake
