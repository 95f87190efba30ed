#include "platform/graphics/ImageCodecs.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ---- PNG, the common kind, without libpng's row transforms

// An 8-bit RGB or RGBA PNG, not interlaced and without a transparent colour (the PNGs photos
// come as), is inflated and unfiltered here, each row swapped straight into BGR or BGRA. libpng
// does the same through per-byte transforms that took half of a photo's decode. Any other kind,
// and any fault or oddity at all in the data, is left to libpng, which then gives the very same
// pixels or refuses them: only data libpng reads without a complaint is decoded here.

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct PlainPNG {
  std::size_t width = 0, height = 0, channels = 0;
  std::vector<std::pair<const std::uint8_t*, std::size_t>> compressed;  // the IDAT chunks' data
};

bool isChunk(const std::uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

// The layout when the chunks are all whole, their checksums right, IHDR first, the IDATs one
// run and IEND last; nothing otherwise.
std::optional<PlainPNG> plainPNG(const std::uint8_t* data, std::size_t size) {
  // What libpng reads without a complaint: chunks of up to 8 MB, an IDAT of up to a whole
  // image besides (but far fewer and smaller other chunks are left to it here).
  constexpr std::size_t kLargestChunk = 8000000, kLargestOtherChunk = 1 << 20;
  constexpr int kMostOtherChunks = 100;
  int others = 0;
  PlainPNG png;
  std::size_t rawSize = 0;
  bool palette = false, idatsEnded = false;
  for (std::size_t at = 8;;) {
    if (size - at < 12) return std::nullopt;
    const std::size_t length = bigEndian32(data + at);
    if (length > 0x7FFFFFFFu || size - at - 12 < length) return std::nullopt;
    const std::uint8_t* type = data + at + 4;
    const std::uint8_t* body = type + 4;
    for (int i = 0; i < 4; ++i)
      if ((type[i] | 0x20) < 'a' || (type[i] | 0x20) > 'z') return std::nullopt;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, uInt(length + 4));
    if (crc != bigEndian32(body + length)) return std::nullopt;
    const bool first = at == 8;
    at += 12 + length;
    if (first != isChunk(type, "IHDR")) return std::nullopt;
    if (first) {
      if (length != 13) return std::nullopt;
      png.width = bigEndian32(body);
      png.height = bigEndian32(body + 4);
      const int depth = body[8], colour = body[9];
      // libpng's own limit on either side is a million pixels.
      constexpr std::size_t kLargestSide = 1000000;
      if (png.width == 0 || png.height == 0 || png.width > kLargestSide ||
          png.height > kLargestSide || depth != 8 || (colour != 2 && colour != 6) ||
          body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
      png.channels = colour == 2 ? 3 : 4;
      rawSize = png.height * (1 + png.width * png.channels);
      continue;
    }
    if (isChunk(type, "IDAT")) {
      if (idatsEnded || length > std::max(kLargestChunk, rawSize)) return std::nullopt;
      if (length > 0) png.compressed.emplace_back(body, length);
      continue;
    }
    if (!png.compressed.empty()) idatsEnded = true;
    if (isChunk(type, "IEND")) {
      if (length != 0 || !idatsEnded) return std::nullopt;
      return png;
    }
    // A transparent colour gives an alpha channel; an unknown critical chunk is an error.
    if (isChunk(type, "tRNS") || length > kLargestOtherChunk || ++others > kMostOtherChunks)
      return std::nullopt;
    if (isChunk(type, "PLTE")) {
      if (palette || idatsEnded) return std::nullopt;
      palette = true;
    } else if ((type[0] & 0x20) == 0) {
      return std::nullopt;
    }
  }
}

#if defined(__SSE2__)
__m128i fourBytes(const std::uint8_t* p) {
  std::int32_t value;
  std::memcpy(&value, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(value), _mm_setzero_si128());
}

__m128i absolute16(__m128i x) {
  return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

__m128i select16(__m128i mask, __m128i whenSet, __m128i otherwise) {
  return _mm_or_si128(_mm_and_si128(mask, whenSet), _mm_andnot_si128(mask, otherwise));
}

// The Paeth filter undone a pixel at a time, its channels side by side. Reads and writes four
// bytes a pixel, rows having bytes to spare: with three channels the fourth lane carries the next
// pixel's byte through unchanged. Each pixel's bytes are read before the one before it is
// written, as a read overlapping a write still under way waits for it.
void unPaeth(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, std::size_t bpp) {
  const __m128i lanes = bpp == 3 ? _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0) : _mm_set1_epi16(-1);
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i left = _mm_setzero_si128(), upperLeft = _mm_setzero_si128();
  __m128i raw = fourBytes(row);
  for (std::size_t i = 0; i < bytes; i += bpp) {
    const __m128i nextRaw = fourBytes(row + i + bpp);
    const __m128i up = _mm_and_si128(fourBytes(above + i), lanes);
    const __m128i fromUp = _mm_sub_epi16(up, upperLeft), fromLeft = _mm_sub_epi16(left, upperLeft);
    // Distances of left + up - upper left to left, up and upper left.
    const __m128i toLeft = absolute16(fromUp), toUp = absolute16(fromLeft);
    const __m128i toUpperLeft = absolute16(_mm_add_epi16(fromUp, fromLeft));
    const __m128i nearest = _mm_min_epi16(_mm_min_epi16(toLeft, toUp), toUpperLeft);
    __m128i predicted = select16(_mm_cmpeq_epi16(toUp, nearest), up, upperLeft);
    predicted = select16(_mm_cmpeq_epi16(toLeft, nearest), left, predicted);
    const __m128i value = _mm_and_si128(_mm_add_epi16(raw, predicted), low);
    const std::int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(value, value));
    std::memcpy(row + i, &packed, 4);
    left = _mm_and_si128(value, lanes);
    upperLeft = up;
    raw = nextRaw;
  }
}
#else
void unPaeth(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, std::size_t bpp) {
  for (std::size_t i = 0; i < bytes; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
    const int toA = std::abs(b - c), toB = std::abs(a - c), toC = std::abs(a + b - 2 * c);
    const int predicted = toA <= toB && toA <= toC ? a : toB <= toC ? b : c;
    row[i] = std::uint8_t(row[i] + predicted);
  }
}
#endif

// Undoes a row's filter against the row above (zeros above the first); false for an unknown
// filter.
bool unfilter(int filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
              std::size_t bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = bpp; i < bytes; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) row[i] = std::uint8_t(row[i] + above[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + (above[i] >> 1));
      for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = std::uint8_t(row[i] + ((row[i - bpp] + above[i]) >> 1));
      return true;
    case 4:
      unPaeth(row, above, bytes, bpp);
      return true;
    default:
      return false;
  }
}

// Inflates the IDATs' data into `out` piece by piece.
class Inflater {
 public:
  explicit Inflater(const PlainPNG& png) : chunks_(png.compressed) {
    // The window the stream declares, as libpng reads it.
    ready_ = inflateInit2(&stream_, 0) == Z_OK;
  }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Exactly `count` bytes, the stream not ended before them.
  bool read(std::uint8_t* out, std::size_t count) {
    if (!ready_ || ended_) return false;
    stream_.next_out = out;
    stream_.avail_out = uInt(count);
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && !nextChunk()) return false;
      const int result = inflate(&stream_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        ended_ = true;
        return stream_.avail_out == 0;
      }
      if (result != Z_OK) return false;
    }
    return true;
  }

  // True when the stream ends here, its checksum right, and no data follows it.
  bool endsHere() {
    std::uint8_t spare = 0;
    while (!ended_) {
      if (!ready_) return false;
      stream_.next_out = &spare;
      stream_.avail_out = 1;
      if (stream_.avail_in == 0 && !nextChunk()) return false;
      const int result = inflate(&stream_, Z_NO_FLUSH);
      if (stream_.avail_out == 0 || (result != Z_OK && result != Z_STREAM_END)) return false;
      ended_ = result == Z_STREAM_END;
    }
    return stream_.avail_in == 0 && next_ == chunks_.size();
  }

 private:
  bool nextChunk() {
    if (next_ == chunks_.size()) return false;
    stream_.next_in = const_cast<Bytef*>(chunks_[next_].first);
    stream_.avail_in = uInt(chunks_[next_].second);
    ++next_;
    return true;
  }

  const std::vector<std::pair<const std::uint8_t*, std::size_t>>& chunks_;
  std::size_t next_ = 0;
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
};

// The pixels of a plain PNG, BGR or BGRA; empty for anything to be left to libpng.
cv::Mat decodePlainPNG(const std::uint8_t* data, std::size_t size) {
  const auto png = plainPNG(data, size);
  if (!png) return {};
  const std::size_t bpp = png->channels, bytes = png->width * bpp;
  // Two rows, each its filter byte, its bytes and bytes to spare; the row above the first is
  // zeros.
  constexpr std::size_t kSpare = 8;
  std::vector<std::uint8_t> buffer(2 * (1 + bytes + kSpare), 0);
  std::uint8_t* row = buffer.data();
  std::uint8_t* above = buffer.data() + 1 + bytes + kSpare;
  Inflater inflater(*png);
  cv::Mat pixels(int(png->height), int(png->width), CV_8UC(int(bpp)));
  for (int y = 0; y < pixels.rows; ++y) {
    if (!inflater.read(row, bytes + 1) || !unfilter(row[0], row + 1, above + 1, bytes, bpp))
      return {};
    const std::uint8_t* from = row + 1;
    std::uint8_t* to = pixels.ptr<std::uint8_t>(y);
    if (bpp == 3) {
      for (std::size_t x = 0; x < bytes; x += 3) {
        to[x] = from[x + 2];
        to[x + 1] = from[x + 1];
        to[x + 2] = from[x];
      }
    } else {
      for (std::size_t x = 0; x < bytes; x += 4) {
        to[x] = from[x + 2];
        to[x + 1] = from[x + 1];
        to[x + 2] = from[x];
        to[x + 3] = from[x + 3];
      }
    }
    std::swap(row, above);
  }
  if (!inflater.endsHere()) return {};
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
  if (png_sig_cmp(data, 0, 8) == 0) {
    cv::Mat plain = decodePlainPNG(data, size);
    return plain.empty() ? decodePNG(data, size) : plain;
  }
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
