#pragma once
// JPEG and PNG pictures read and written by libjpeg and libpng themselves, in OpenCV matrices
// of OpenCV's channel order (grey, BGR, BGRA). A program that only reads and writes these two
// formats need not load a decoder library for every other format there is.
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace graphics::coding {

// The pixels of a JPEG at 1/`reduction` of its size (1, 2, 4 or 8; a reduced side rounds up):
// 8-bit grey for a grey JPEG, else 8-bit BGR (CMYK converted). Empty for data libjpeg refuses.
// EXIF orientation is left to the caller.
cv::Mat decodeJPEG(const std::uint8_t* data, std::size_t size, int reduction = 1);
// The pixels of a PNG at its own depth (8 or 16 bits): grey, BGR, or BGRA when it has alpha or a
// transparent colour (grey with alpha as BGRA); a palette and depths below 8 bits expanded.
// Empty for data libpng refuses.
cv::Mat decodePNG(const std::uint8_t* data, std::size_t size);

// 8-bit grey, BGR or BGRA pixels as a PNG; empty when they cannot be written.
std::vector<std::uint8_t> encodePNG(const cv::Mat& pixels);
// 8-bit grey or BGR pixels as a baseline JPEG of `quality` (0 to 100); empty when they cannot be
// written.
std::vector<std::uint8_t> encodeJPEG(const cv::Mat& pixels, int quality);

}  // namespace graphics::coding
