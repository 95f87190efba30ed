#pragma once
// Raw byte buffers to and from images: 8-bit gray, and 8-bit RGBA with premultiplied alpha last,
// rows packed (width bytes, or 4 x width bytes, a row).

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/Image.h"

namespace graphics {

// Requires bytes.size() >= width * height; nothing otherwise or for an empty size.
std::optional<Image> imageFromGrayBytes(const std::vector<std::uint8_t>& bytes, int width,
                                        int height);
// Requires bytes.size() >= width * height * 4 (R, G, B, A premultiplied); nothing otherwise.
std::optional<Image> imageFromRGBABytes(const std::vector<std::uint8_t>& bytes, int width,
                                        int height);
// The image's bitmap as packed RGBA bytes (premultiplied alpha last, 4 x width a row, whatever
// the bitmap's own row length); nothing when the image has no bitmap.
std::optional<std::vector<std::uint8_t>> rgbaBytes(const Image& image);

}  // namespace graphics
