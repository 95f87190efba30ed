#include "platform/graphics/ImageCodecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// libjpeg's header needs the standard types declared first.
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace graphics {

namespace {

// ---- JPEG

// libjpeg ends a failed call by jumping back here; its warnings (damaged data it decodes as far
// as it goes) are not printed.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf failed;
};

void jpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->failed, 1);
}

void jpegSilent(j_common_ptr) {}

void useErrors(JpegErrors& errors) {
  jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegFail;
  errors.manager.output_message = jpegSilent;
}

// Adobe's inverted CMYK as OpenCV's decoder turns it into BGR.
void cmykToBGR(const std::uint8_t* cmyk, std::uint8_t* bgr, int width) {
  for (int i = 0; i < width; ++i, cmyk += 4, bgr += 3) {
    const int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    bgr[2] = std::uint8_t(k - ((255 - c) * k >> 8));
    bgr[1] = std::uint8_t(k - ((255 - m) * k >> 8));
    bgr[0] = std::uint8_t(k - ((255 - y) * k >> 8));
  }
}

// Reads the header and sets the output; false when the data is no picture decoded here. Each
// step below sets where libjpeg jumps back to: nothing made within a step outlives its jump.
bool startJPEG(jpeg_decompress_struct& info, JpegErrors& errors, const std::uint8_t* data,
               std::size_t size, int reduction) {
  if (setjmp(errors.failed)) return false;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  const int components = info.num_components;
  if (components != 1 && components != 3 && components != 4) return false;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(reduction);
  info.out_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_calc_output_dimensions(&info);
  return true;
}

bool readJPEG(jpeg_decompress_struct& info, JpegErrors& errors, cv::Mat& pixels, cv::Mat& cmykRow) {
  if (setjmp(errors.failed)) return false;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    const int y = int(info.output_scanline);
    JSAMPROW row = cmykRow.empty() ? pixels.ptr<std::uint8_t>(y) : cmykRow.ptr<std::uint8_t>();
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    if (!cmykRow.empty())
      cmykToBGR(cmykRow.ptr<std::uint8_t>(), pixels.ptr<std::uint8_t>(y), pixels.cols);
  }
  jpeg_finish_decompress(&info);
  return true;
}

cv::Mat decodeJPEG(const std::uint8_t* data, std::size_t size, int reduction) {
  if (size > std::numeric_limits<unsigned long>::max()) return {};
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = &errors.manager;
  useErrors(errors);
  jpeg_create_decompress(&info);
  cv::Mat pixels, cmykRow;
  if (startJPEG(info, errors, data, size, reduction)) {
    const int width = int(info.output_width), height = int(info.output_height);
    pixels.create(height, width, info.out_color_space == JCS_GRAYSCALE ? CV_8UC1 : CV_8UC3);
    if (info.out_color_space == JCS_CMYK) cmykRow.create(1, width, CV_8UC4);
    if (!readJPEG(info, errors, pixels, cmykRow)) pixels.release();
  }
  jpeg_destroy_decompress(&info);
  return pixels;
}

// ---- PNG

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->size - source->at < count) png_error(png, "the data ends early");
  std::memcpy(out, source->data + source->at, count);
  source->at += count;
}

void pngWarning(png_structp, png_const_charp) {}
void pngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

cv::Mat decodePNG(const std::uint8_t* data, std::size_t size) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return {};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return {};
  }
  PngSource source{data, size, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_set_read_fn(png, &source, pngRead);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
  // The channels OpenCV's decoder gives for the colour type.
  int channels = 1;
  if (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_PALETTE)
    channels = png_get_valid(png, info, PNG_INFO_tRNS) ? 4 : 3;
  else if (type == PNG_COLOR_TYPE_GRAY_ALPHA || type == PNG_COLOR_TYPE_RGB_ALPHA)
    channels = 4;
  const bool wide = depth == 16;
  if (wide) png_set_swap(png);
  if (channels < 4)
    png_set_strip_alpha(png);
  else
    png_set_tRNS_to_alpha(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((type & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (channels > 1) {
    if (type & PNG_COLOR_MASK_COLOR)
      png_set_bgr(png);
    else
      png_set_gray_to_rgb(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(width) * channels * (wide ? 2 : 1)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  cv::Mat pixels(int(height), int(width), CV_MAKETYPE(wide ? CV_16U : CV_8U, channels));
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.ptr<png_byte>(int(y));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return cv::Mat();
  }
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels;
}

void pngWrite(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

void pngFlush(png_structp) {}

}  // namespace

cv::Mat decodeImage(const std::uint8_t* data, std::size_t size, int reduction) {
  if (!data || size < 8) return {};
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    if (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8) return {};
    return decodeJPEG(data, size, reduction);
  }
  if (png_sig_cmp(data, 0, 8) == 0) return decodePNG(data, size);
  return {};
}

std::vector<std::uint8_t> encodePNG(const cv::Mat& pixels) {
  const int channels = pixels.channels();
  if (pixels.empty() || pixels.depth() != CV_8U ||
      (channels != 1 && channels != 3 && channels != 4))
    return {};
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return {};
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(std::size_t(pixels.rows));
  for (int y = 0; y < pixels.rows; ++y) rows[std::size_t(y)] = const_cast<png_bytep>(pixels.ptr(y));
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::vector<std::uint8_t>();
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  // Made for speed, as OpenCV's encoder makes them: these pictures are kept, not published.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_compression_strategy(png, Z_RLE);
  png_set_IHDR(png, info, png_uint_32(pixels.cols), png_uint_32(pixels.rows), 8,
               channels == 1   ? PNG_COLOR_TYPE_GRAY
               : channels == 3 ? PNG_COLOR_TYPE_RGB
                               : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> encodeJPEG(const cv::Mat& pixels, int quality) {
  const int channels = pixels.channels();
  if (pixels.empty() || pixels.depth() != CV_8U || (channels != 1 && channels != 3)) return {};
  jpeg_compress_struct info;
  JpegErrors errors;
  info.err = &errors.manager;
  useErrors(errors);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  if (setjmp(errors.failed)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return std::vector<std::uint8_t>();
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &length);
  info.image_width = JDIMENSION(pixels.cols);
  info.image_height = JDIMENSION(pixels.rows);
  info.input_components = channels;
  info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.ptr<std::uint8_t>(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> out(buffer, buffer + length);
  std::free(buffer);
  return out;
}

}  // namespace graphics
