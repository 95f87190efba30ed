#pragma once
// Decoding a picture for a smaller use (thumbnails): a JPEG can be decoded at a half, a quarter
// or an eighth of its size inside the decoder, which never makes the full-size pixels.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/graphics/Image.h"

namespace graphics {

// As Image::fromData, the same checks included, with a JPEG decoded at 1/n of its size, n being
// the largest of 8, 4 and 2 that is at most `reduction(uprightWidth, uprightHeight)` (asked with
// the full upright size in pixels). Other formats, and answers below 2, decode whole.
std::optional<Image> imageFromDataReduced(const std::vector<std::uint8_t>& data,
                                          const std::function<int(int, int)>& reduction,
                                          double scale = 1);

}  // namespace graphics
