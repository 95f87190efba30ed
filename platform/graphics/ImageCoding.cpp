/*
 * Turns JPEG and PNG bytes into OpenCV matrices and back by driving libjpeg and libpng directly.
 * The four public functions at the end check their arguments, then hand over to a worker in the
 * unnamed namespace that returns false on a fault, which the caller sees as an empty result. A
 * worker installs its error handlers and calls setjmp before the library starts on the picture,
 * because a fault comes back as a longjmp to that point, where the library's state is destroyed.
 * Pixels pass row by row between the library and the matrix, and the PNG callbacks carry the
 * encoded bytes through the library's I/O pointer.
 */
#include "platform/graphics/ImageCoding.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace graphics::coding {

namespace {

// libjpeg reports a fault by calling error_exit, which must not return: it jumps back to the
// setjmp of the call in progress. Warnings (a truncated file, for one) are not printed.
struct JPEGFault {
  // Must stay the first member: libjpeg knows just this part through info->err, and jpegFailed
  // casts that pointer back to the whole JPEGFault to reach the jump buffer.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

void jpegFailed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JPEGFault*>(info->err)->back, 1);
}
void jpegQuiet(j_common_ptr) {}

void quietJPEGErrors(JPEGFault& fault) {
  // Fills in all the handlers, so the two replacements have to follow it. The default error_exit
  // would end the process.
  jpeg_std_error(&fault.manager);
  fault.manager.error_exit = jpegFailed;
  fault.manager.output_message = jpegQuiet;
}

// Adobe's CMYK JPEGs store the inks inverted: each channel times black gives the colour.
void cmykToBGR(const std::uint8_t* cmyk, std::uint8_t* bgr, int width) {
  // With y = 100 and k = 200, blue is 200 - (155 * 200 >> 8) = 200 - 121 = 79, close to the exact
  // 100 * 200 / 255. The shift divides by 256 instead of 255, so y = 0 with k = 255 gives 1, not
  // 0.
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    bgr[0] = std::uint8_t(k - ((255 - y) * k >> 8));
    bgr[1] = std::uint8_t(k - ((255 - m) * k >> 8));
    bgr[2] = std::uint8_t(k - ((255 - c) * k >> 8));
  }
}

// Decodes into `out`; false on a fault. Only plain data lives in this frame, which a fault's
// longjmp leaves.
bool decodeJPEGInto(const std::uint8_t* data, std::size_t size, int reduction, cv::Mat& out) {
  jpeg_decompress_struct info;
  JPEGFault fault;
  // Set before jpeg_create_decompress, which may itself report a fault through it.
  info.err = &fault.manager;
  quietJPEGErrors(fault);
  std::vector<std::uint8_t> inks;
  // Returns 0 when first called and 1 when jpegFailed jumps here. The matrix is released so that a
  // half-decoded picture is not handed on.
  if (setjmp(fault.back)) {
    jpeg_destroy_decompress(&info);
    out.release();
    return false;
  }
  jpeg_create_decompress(&info);
  // The bytes are read in place, not copied, so `data` must outlive the decoding.
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // The scale has to be set between reading the header and starting, when the output size is
  // settled: a width of 1001 at reduction 4 comes out as 251.
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(reduction);
  const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCCK into CMYK but does not go from CMYK to BGR, so ink pictures are requested
  // as CMYK and converted by cmykToBGR.
  info.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  const int width = int(info.output_width), height = int(info.output_height);
  out.create(height, width, gray ? CV_8UC1 : CV_8UC3);
  inks.resize(cmyk ? std::size_t(width) * 4 : 0);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, which advances output_scanline; `row` still names the same line when
    // the inks are converted into it.
    std::uint8_t* row = out.ptr<std::uint8_t>(int(info.output_scanline));
    JSAMPROW rows[1] = {cmyk ? inks.data() : row};
    jpeg_read_scanlines(&info, rows, 1);
    if (cmyk) cmykToBGR(inks.data(), row, width);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool encodeJPEGInto(const cv::Mat& pixels, int quality, std::vector<std::uint8_t>& out) {
  jpeg_compress_struct info;
  JPEGFault fault;
  info.err = &fault.manager;
  quietJPEGErrors(fault);
  // Starting from null makes jpeg_mem_dest allocate the buffer with malloc. It belongs to this
  // function, so both ways out free it.
  unsigned char* memory = nullptr;
  unsigned long length = 0;
  if (setjmp(fault.back)) {
    jpeg_destroy_compress(&info);
    std::free(memory);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &memory, &length);
  info.image_width = JDIMENSION(pixels.cols);
  info.image_height = JDIMENSION(pixels.rows);
  const bool gray = pixels.channels() == 1;
  info.input_components = gray ? 1 : 3;
  info.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // Chooses its defaults from in_color_space, so that is set first; it also sets a default
  // quality, so jpeg_set_quality comes after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {
        const_cast<std::uint8_t*>(pixels.ptr<std::uint8_t>(int(info.next_scanline)))};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Flushes the last bytes and settles `memory` and `length`, which are not final until then.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  out.assign(memory, memory + length);
  std::free(memory);
  return true;
}

// A read cursor over the caller's bytes. `at` never passes `size`, so the subtraction in pngRead
// cannot wrap.
struct PNGSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void pngRead(png_structp png, png_bytep into, png_size_t length) {
  auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
  // With size 100 and at 90, a request for 10 bytes succeeds and one for 12 fails. png_error does
  // not return, so nothing is copied.
  if (length > source->size - source->at) png_error(png, "the data ends early");
  std::memcpy(into, source->data + source->at, length);
  source->at += length;
}

void pngWrite(png_structp png, png_bytep from, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), from, from + length);
}
// Nothing is buffered, yet the function is needed: given null, libpng would use its own flush,
// which takes the I/O pointer for a FILE.
void pngFlush(png_structp) {}

// libpng's faults end in a longjmp to the setjmp of the call in progress; warnings are dropped.
void pngFailed(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void pngQuiet(png_structp, png_const_charp) {}

bool decodePNGInto(const std::uint8_t* data, std::size_t size, cv::Mat& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngQuiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PNGSource source{data, size, 0};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    out.release();
    return false;
  }
  png_set_read_fn(png, &source, pngRead);
  png_read_info(png, info);
  // The type and depth as stored, read before the conversions below are requested. A 4-bit grey
  // PNG with a transparent colour, for example, is expanded to 8 bits, gains alpha, then becomes
  // four-channel BGRA.
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (transparentColour) png_set_tRNS_to_alpha(png);
  const bool alpha = transparentColour || (type & PNG_COLOR_MASK_ALPHA) != 0;
  const bool gray = (type & PNG_COLOR_MASK_COLOR) == 0 && type != PNG_COLOR_TYPE_PALETTE;
  if (gray && alpha) png_set_gray_to_rgb(png);
  if (!gray || alpha) png_set_bgr(png);
  // PNG stores 16-bit samples high byte first; swapping gives the order a little-endian machine
  // reads.
  if (depth == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  // Applies the requested conversions to `info`, so the channels and depth asked for next describe
  // the output rows, not the file.
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int outDepth = png_get_bit_depth(png, info);
  if ((channels != 1 && channels != 3 && channels != 4) || (outDepth != 8 && outDepth != 16))
    png_error(png, "an unexpected layout");
  const int width = int(png_get_image_width(png, info));
  const int height = int(png_get_image_height(png, info));
  out.create(height, width, CV_MAKETYPE(outDepth == 16 ? CV_16U : CV_8U, channels));
  rows.resize(std::size_t(height));
  for (int y = 0; y < height; ++y) rows[std::size_t(y)] = out.ptr<png_byte>(y);
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a PNG cut off after its pixels still fails, unlike a truncated
  // JPEG.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool encodePNGInto(const cv::Mat& pixels, std::vector<std::uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngQuiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  const int channels = pixels.channels();
  const int type = channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : channels == 3 ? PNG_COLOR_TYPE_RGB
                                   : PNG_COLOR_TYPE_RGB_ALPHA;
  // Fast compression: pictures are written while someone waits.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, png_uint_32(pixels.cols), png_uint_32(pixels.rows), 8, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (channels > 1) png_set_bgr(png);
  rows.resize(std::size_t(pixels.rows));
  // The cast satisfies libpng's signature; it copies a row before swapping channels, so the
  // caller's pixels stay unchanged.
  for (int y = 0; y < pixels.rows; ++y)
    rows[std::size_t(y)] = const_cast<png_bytep>(pixels.ptr<png_byte>(y));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

cv::Mat decodeJPEG(const std::uint8_t* data, std::size_t size, int reduction) {
  cv::Mat out;
  // jpeg_mem_src takes the length as unsigned long, which is 32 bits on some platforms, so a
  // larger size is refused, not cut short.
  if (!data || size == 0 || size > std::numeric_limits<unsigned long>::max() ||
      (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8))
    return out;
  if (!decodeJPEGInto(data, size, reduction, out)) return {};
  return out;
}

cv::Mat decodePNG(const std::uint8_t* data, std::size_t size) {
  cv::Mat out;
  // The length is tested first because the signature check reads 8 bytes. The check consumes
  // nothing: decodePNGInto starts again at byte 0.
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return out;
  if (!decodePNGInto(data, size, out)) return {};
  return out;
}

std::vector<std::uint8_t> encodePNG(const cv::Mat& pixels) {
  std::vector<std::uint8_t> out;
  if (pixels.empty() || pixels.depth() != CV_8U ||
      (pixels.channels() != 1 && pixels.channels() != 3 && pixels.channels() != 4))
    return out;
  // A fault may leave part of a file in `out`, so a fresh empty vector is returned.
  if (!encodePNGInto(pixels, out)) return {};
  return out;
}

std::vector<std::uint8_t> encodeJPEG(const cv::Mat& pixels, int quality) {
  std::vector<std::uint8_t> out;
  if (pixels.empty() || pixels.depth() != CV_8U ||
      (pixels.channels() != 1 && pixels.channels() != 3) || pixels.cols > 65500 ||
      pixels.rows > 65500)
    return out;
  // Quality outside the range is brought to its nearest end: 120 becomes 100 and -5 becomes 0.
  if (!encodeJPEGInto(pixels, std::clamp(quality, 0, 100), out)) return {};
  return out;
}

}  // namespace graphics::coding
