#pragma once
// What shows one picture, as an image view does: picture sources put theirs into it.

#include <optional>

#include "platform/graphics/Image.h"

namespace graphics {

class ImageShowing {
 public:
  virtual ~ImageShowing() = default;
  // None shows no picture.
  virtual void setImage(const std::optional<Image>& image) = 0;
};

}  // namespace graphics
