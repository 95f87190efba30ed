#pragma once
// JPEG and PNG by the codec libraries themselves (libjpeg-turbo, libpng), with the settings and
// pixel layouts OpenCV's image codecs use over the same libraries. Those codecs come in a library
// that loads some 140 others when the program starts (GDAL, DICOM, PDF...): 70 ms and 45 MB of
// every process before its first line, for two formats.
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace graphics {

// Requires: JPEG or PNG bytes; `reduction` 1, 2, 4 or 8 (a JPEG is decoded at 1/reduction of
// its size, rounded up; a PNG always whole). Ensures: the pixels as stored, EXIF orientation not
// applied: grey as one 8-bit channel, colour as BGR, colour with alpha (or with a transparent
// colour) as BGRA, grey with alpha as BGRA; a 16-bit PNG in 16-bit channels; a CMYK JPEG as BGR.
// An empty matrix when the bytes are neither format or cannot be decoded. Damaged data within a
// JPEG decodes as far as it goes, the rest grey.
cv::Mat decodeImage(const std::uint8_t* data, std::size_t size, int reduction = 1);

// Requires: 8-bit pixels, one channel (grey), three (BGR) or four (BGRA). Ensures: the PNG bytes;
// empty on failure.
std::vector<std::uint8_t> encodePNG(const cv::Mat& pixels);
// Requires: 8-bit pixels, one channel (grey) or three (BGR); quality 0 to 100. Ensures: the
// baseline JPEG bytes (4:2:0 colour); empty on failure.
std::vector<std::uint8_t> encodeJPEG(const cv::Mat& pixels, int quality);

}  // namespace graphics
