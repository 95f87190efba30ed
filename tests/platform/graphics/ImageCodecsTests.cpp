// The codecs against OpenCV's, the oracle: the same libraries under them, so every picture must
// decode to the very same pixels, in the same layout, as cv::imdecode gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/graphics/ImageCodecs.h"

// libjpeg's header needs the standard types declared first.
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 37 x 23 picture (odd sides: the chroma's edges) of gradients and noise.
cv::Mat picture(int channels, int depth = CV_8U) {
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  cv::Mat pixels(23, 37, CV_MAKETYPE(depth, channels));
  const double top = depth == CV_16U ? 65535 : 255;
  for (int y = 0; y < pixels.rows; ++y)
    for (int x = 0; x < pixels.cols; ++x)
      for (int c = 0; c < channels; ++c) {
        // The gradient repeats every 256 steps and is scaled to the depth. For x 10, y 5, c 1 it
        // is 60 + 20 + 70 = 150, which stays 150 in 8 bits and becomes 38550 in 16.
        double value = (x * 6 + y * 4 + c * 70) % 256 / 255.0 * top;
        // Noise adds up to 19 steps; without the cap a bright sample would pass the top and not
        // fit the cast below.
        value = std::min(top, value + double(random() % 20) / 255.0 * top);
        if (depth == CV_16U)
          pixels.ptr<std::uint16_t>(y)[x * channels + c] = std::uint16_t(value);
        else
          pixels.ptr<std::uint8_t>(y)[x * channels + c] = std::uint8_t(value);
      }
  return pixels;
}

Bytes encoded(const std::string& extension, const cv::Mat& pixels, std::vector<int> params = {}) {
  Bytes out;
  EXPECT_TRUE(cv::imencode(extension, pixels, out, params));
  return out;
}

// A PNG of a kind OpenCV's encoder does not write, by libpng itself.
struct PngKind {
  int type;
  int depth;
  bool transparentColour;
  bool interlaced;
};

void appendTo(png_structp png, png_bytep data, png_size_t count) {
  // libpng hands over the file in pieces; its io pointer is the byte vector given to
  // png_set_write_fn.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// libpng writes the rows into a PNG whose header and chunks `describe` sets; a libpng failure
// comes back here (its jump), as the test's failure and no bytes.
Bytes pngWritten(std::vector<Bytes>& rows,
                 const std::function<void(png_structp, png_infop)>& describe) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 the first time through. When libpng meets an error it jumps back here with
  // another value, and the structs are freed on this path instead of at the end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng cannot write the fixture";
    return {};
  }
  png_set_write_fn(png, &out, appendTo, nullptr);
  // Header, palette and transparency must be set before png_write_info, which writes them out.
  describe(png, info);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  // Takes the full rows and makes the Adam7 passes itself, so interlaced kinds need no code of
  // their own.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes writtenPNG(const PngKind& kind) {
  const int width = 37, height = 23;
  // Palette and grey pictures have one sample per pixel.
  const int samples = kind.type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                      : kind.type == PNG_COLOR_TYPE_RGB      ? 3
                      : kind.type == PNG_COLOR_TYPE_RGBA     ? 4
                                                             : 1;
  const int bits = kind.depth * samples;
  // Rounded up to whole bytes, with one to spare: 37 pixels of 1 bit take 5 bytes and get 6, and
  // 37 of 48 bits take 222 and get 223.
  std::vector<Bytes> rows(height, Bytes(std::size_t((width * bits + 7) / 8 + 1)));
  std::mt19937 random(11);
  for (auto& row : rows)
    for (auto& byte : row) byte = std::uint8_t(random());
  // As many entries as the depth can index (2, 16 or 256), so any random bits in a row name a
  // colour that exists. The cap keeps 16-bit kinds, which do not use the palette, from building
  // 65536 entries.
  std::vector<png_color> palette(1 << std::min(kind.depth, 8));
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = {png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 5)};
  // Covers the first half of the palette only; PNG treats entries without an alpha as opaque, so
  // both sorts occur in one picture.
  std::vector<png_byte> alphas(palette.size() / 2, 90);
  png_color_16 colour{};
  // 1 fits even the shallowest grey depth. Grey kinds use this field, RGB kinds the three below.
  colour.gray = 1;
  colour.red = 3, colour.green = 200, colour.blue = 77;
  return pngWritten(rows, [&](png_structp png, png_infop info) {
    png_set_IHDR(png, info, width, height, kind.depth, kind.type,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (kind.type == PNG_COLOR_TYPE_PALETTE) {
      png_set_PLTE(png, info, palette.data(), int(palette.size()));
      if (kind.transparentColour)
        png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
    } else if (kind.transparentColour) {
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  });
}

// A CMYK JPEG as Adobe writes them (inverted), by libjpeg itself.
Bytes writtenCMYK() {
  // Four channels of the test pattern, taken here as C, M, Y and K.
  const cv::Mat cmyk = picture(4);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The error handler must be in place before the compressor is created, since creating it can
  // already report an error.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // libjpeg allocates this buffer and leaves it to the caller to free. Pointer and length are
  // final only after jpeg_finish_compress, so the copy is made after that.
  jpeg_mem_dest(&info, &buffer, &length);
  info.image_width = JDIMENSION(cmyk.cols);
  info.image_height = JDIMENSION(cmyk.rows);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  // Chooses its settings from the input colour space, which therefore has to be set first.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  // The library advances next_scanline as it takes rows, which is what ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(cmyk.ptr<std::uint8_t>(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + length);
  std::free(buffer);
  return out;
}

void expectSamePixels(const cv::Mat& ours, const cv::Mat& theirs) {
  // Without this, two failed decodes would count as equal. The type check covers both depth and
  // channel count, and the size must agree before the norm can be taken.
  ASSERT_FALSE(theirs.empty());
  ASSERT_EQ(ours.type(), theirs.type());
  ASSERT_EQ(ours.size(), theirs.size());
  // The infinity norm is the largest difference of any sample, so 0 means identical.
  EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0);
}

cv::Mat decodedByOpenCV(const Bytes& bytes, int flags) {
  // Wraps the bytes as a one-row matrix without copying; the const cast is only there because the
  // constructor wants a plain pointer.
  return cv::imdecode(
      cv::Mat(1, int(bytes.size()), CV_8UC1, const_cast<std::uint8_t*>(bytes.data())), flags);
}

TEST(ImageCodecs, JPEGsDecodeAsOpenCVDecodesThem) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool gray;
  } cases[] = {
      {"colour", encoded(".jpg", picture(3), {cv::IMWRITE_JPEG_QUALITY, 90}), false},
      {"grey", encoded(".jpg", picture(1)), true},
      {"progressive", encoded(".jpg", picture(3), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), false},
      {"CMYK", writtenCMYK(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSamePixels(graphics::decodeImage(c.bytes.data(), c.bytes.size()),
                     decodedByOpenCV(c.bytes, cv::IMREAD_UNCHANGED));
    for (int reduction : {2, 4, 8}) {
      SCOPED_TRACE("reduced by " + std::to_string(reduction));
      // OpenCV's reduced flags fix the channel count, so a grey JPEG needs the grey ones to be
      // compared in its own layout.
      const int flags = c.gray ? (reduction == 2   ? cv::IMREAD_REDUCED_GRAYSCALE_2
                                  : reduction == 4 ? cv::IMREAD_REDUCED_GRAYSCALE_4
                                                   : cv::IMREAD_REDUCED_GRAYSCALE_8)
                               : (reduction == 2   ? cv::IMREAD_REDUCED_COLOR_2
                                  : reduction == 4 ? cv::IMREAD_REDUCED_COLOR_4
                                                   : cv::IMREAD_REDUCED_COLOR_8);
      expectSamePixels(graphics::decodeImage(c.bytes.data(), c.bytes.size(), reduction),
                       decodedByOpenCV(c.bytes, flags | cv::IMREAD_IGNORE_ORIENTATION));
    }
  }
}

TEST(ImageCodecs, PNGsOfEveryKindDecodeAsOpenCVDecodesThem) {
  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"grey", encoded(".png", picture(1))},
      {"grey 16-bit", encoded(".png", picture(1, CV_16U))},
      {"colour", encoded(".png", picture(3))},
      {"colour 16-bit", encoded(".png", picture(3, CV_16U))},
      {"colour and alpha", encoded(".png", picture(4))},
      {"colour and alpha 16-bit", encoded(".png", picture(4, CV_16U))},
  };
  // Between them these cover packed pixels below 8 bits, palettes with and without alpha, a single
  // transparent colour, 16-bit samples and interlacing.
  const PngKind kinds[] = {
      {PNG_COLOR_TYPE_PALETTE, 8, false, false},    {PNG_COLOR_TYPE_PALETTE, 4, true, false},
      {PNG_COLOR_TYPE_PALETTE, 1, false, true},     {PNG_COLOR_TYPE_GRAY, 1, false, false},
      {PNG_COLOR_TYPE_GRAY, 2, false, false},       {PNG_COLOR_TYPE_GRAY, 4, true, false},
      {PNG_COLOR_TYPE_GRAY, 8, true, true},         {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, true}, {PNG_COLOR_TYPE_RGB, 8, true, false},
      {PNG_COLOR_TYPE_RGB, 16, true, true},         {PNG_COLOR_TYPE_RGBA, 8, false, true},
  };
  for (const auto& kind : kinds)
    cases.push_back({"type " + std::to_string(kind.type) + ", " + std::to_string(kind.depth) +
                         " bits" + (kind.transparentColour ? ", transparent colour" : "") +
                         (kind.interlaced ? ", interlaced" : ""),
                     writtenPNG(kind)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSamePixels(graphics::decodeImage(c.bytes.data(), c.bytes.size()),
                     decodedByOpenCV(c.bytes, cv::IMREAD_UNCHANGED));
  }
}

// An 8-bit colour PNG (three channels or four) of noise over gradients, every row filtered by
// `filter` (libpng's PNG_FILTER_ flags: one filter, or all and libpng picks each row's),
// written by libpng with IDATs of at most `idatSize` bytes.
Bytes filteredPNG(int width, int height, int channels, int filter, std::size_t idatSize = 8192) {
  // The filter is left out of the seed, so each filter is tried on the very same picture of a
  // given size and channel count.
  std::mt19937 random(unsigned(width * 31 + height * 7 + channels));
  std::vector<Bytes> rows(std::size_t(height), Bytes(std::size_t(width * channels)));
  // Smooth and noisy rows alternate. Where y is a multiple of 3 only every seventh byte gets
  // noise; in other rows it is added once or twice over, and sums above 255 wrap in the cast.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * channels; ++x)
      rows[std::size_t(y)][std::size_t(x)] =
          std::uint8_t((x * 3 + y * 5) % 256 / 2 + random() % 128 * (x % 7 == 0 ? 1 : (y % 3)));
  return pngWritten(rows, [&](png_structp png, png_infop info) {
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    // libpng sends out an IDAT whenever this buffer fills, so a small size cuts the picture into
    // many.
    png_set_compression_buffer_size(png, idatSize);
  });
}

// A PNG's chunks, to be changed and written again.
struct Chunk {
  // Length and checksum are not kept, because pngOf works them out again.
  std::string type;
  Bytes data;
};

std::vector<Chunk> chunksOf(const Bytes& png) {
  std::vector<Chunk> chunks;
  // Starts behind the 8-byte signature. 12 bytes is the smallest chunk: 4 of length, 4 of type, 4
  // of checksum. Meant for well-formed PNGs, as the stored length is taken at its word.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                               std::size_t(png[at + 2]) << 8 | png[at + 3];
    chunks.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                      Bytes(png.begin() + long(at) + 8, png.begin() + long(at + 8 + length))});
    at += 12 + length;
  }
  return chunks;
}

Bytes pngOf(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& chunk : chunks) {
    const std::size_t length = chunk.data.size();
    // Most significant byte first, as PNG stores numbers: a length of 300 becomes 0, 0, 1, 44.
    for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(length >> shift));
    Bytes body(chunk.type.begin(), chunk.type.end());
    body.insert(body.end(), chunk.data.begin(), chunk.data.end());
    out.insert(out.end(), body.begin(), body.end());
    // The checksum covers type and data but not the length, hence the joined body. Since it is
    // computed afresh, an altered chunk still matches it, and a decoder gets as far as the altered
    // content.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), body.data(), uInt(body.size()));
    for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(crc >> shift));
  }
  return out;
}

// The chunks with `chunk` put in before the first of type `before`.
std::vector<Chunk> with(std::vector<Chunk> chunks, const Chunk& chunk, const std::string& before) {
  for (auto at = chunks.begin(); at != chunks.end(); ++at)
    if (at->type == before) {
      // Inserting invalidates the iterator, so the loop has to end here. With no chunk of that
      // type the list comes back unchanged.
      chunks.insert(at, chunk);
      break;
    }
  return chunks;
}

void expectDecodedAsOpenCVDecodesIt(const Bytes& bytes) {
  const cv::Mat ours = graphics::decodeImage(bytes.data(), bytes.size());
  const cv::Mat theirs = decodedByOpenCV(bytes, cv::IMREAD_UNCHANGED);
  // OpenCV decides whether the data is acceptable: what it refuses must be refused here too, and
  // what it accepts must give the same pixels.
  if (theirs.empty()) {
    EXPECT_TRUE(ours.empty());
    return;
  }
  expectSamePixels(ours, theirs);
}

TEST(ImageCodecs, ColourPNGsOfEveryFilterAndSizeDecodeAsOpenCVDecodesThem) {
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  // From a single pixel, which has no neighbour to the left or above for the filters to use, up to
  // wide rows of odd length.
  const cv::Size sizes[] = {{1, 1}, {2, 3}, {37, 23}, {301, 67}};
  for (int channels : {3, 4})
    for (int filter : filters)
      for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(channels) + " channels, filters " + std::to_string(filter) +
                     ", " + std::to_string(size.width) + " x " + std::to_string(size.height));
        const Bytes png = filteredPNG(size.width, size.height, channels, filter);
        const cv::Mat theirs = decodedByOpenCV(png, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(theirs.empty());
        expectSamePixels(graphics::decodeImage(png.data(), png.size()), theirs);
      }
}

TEST(ImageCodecs, OddOrDamagedColourPNGsDecodeOrAreRefusedAsOpenCVDoes) {
  const Bytes png = filteredPNG(45, 31, 3, PNG_ALL_FILTERS, 256);
  const auto chunks = chunksOf(png);
  // Cases below damage the third IDAT and put chunks between others, so there must be enough of
  // them.
  ASSERT_GT(std::count_if(chunks.begin(), chunks.end(),
                          [](const Chunk& chunk) { return chunk.type == "IDAT"; }),
            3);
  // Works on a copy, so each case starts from the undamaged chunks.
  auto changed = [&](auto change) {
    auto copy = chunks;
    change(copy);
    return pngOf(copy);
  };
  // Finds the k-th IDAT counted from 0; the last chunk is only a fallback so that a reference can
  // be returned.
  auto idat = [](std::vector<Chunk>& chunks, int k) -> Chunk& {
    for (auto& chunk : chunks)
      if (chunk.type == "IDAT" && k-- == 0) return chunk;
    return chunks.back();
  };
  // The zero separates the keyword from the text.
  const Chunk text{"tEXt", Bytes{'a', 0, 'b'}};
  // The case of a type's first letter tells a decoder what to do with a chunk it does not know:
  // lower case may be skipped, upper case, as in VVCO below, is critical.
  const Chunk unknownAncillary{"vvCo", Bytes(5, 1)};
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"one IDAT", pngOf(chunksOf(filteredPNG(45, 31, 4, PNG_ALL_FILTERS, 1 << 16)))},
      {"text before and after the IDATs", pngOf(with(with(chunks, text, "IDAT"), text, "IEND"))},
      {"an unknown ancillary chunk", pngOf(with(chunks, unknownAncillary, "IEND"))},
      {"a suggested palette", pngOf(with(chunks, {"PLTE", Bytes(6, 40)}, "IDAT"))},
      {"a transparent colour", pngOf(with(chunks, {"tRNS", Bytes{0, 3, 0, 200, 0, 77}}, "IDAT"))},
      {"data after IEND",
       [&] {
         Bytes more = png;
         more.insert(more.end(), 20, 0x33);
         return more;
       }()},
      {"an empty IDAT among them", changed([](auto& c) {
         // Index 0 is the header, so this lands between the second and third IDAT.
         c.insert(c.begin() + 3, Chunk{"IDAT", {}});
       })},
      {"text between the IDATs", changed([&](auto& c) {
         c.insert(std::find_if(c.begin(), c.end(), [](auto& k) { return k.type == "IDAT"; }) + 1,
                  text);
       })},
      {"an unknown critical chunk", pngOf(with(chunks, {"VVCO", Bytes(5, 1)}, "IDAT"))},
      {"an IDAT not matching its checksum",
       [&] {
         Bytes damaged = png;
         // Counts back over the 12 bytes of IEND and the 4 of the last IDAT's checksum, so the
         // changed byte lies ahead of that checksum, which stays as it was.
         damaged[png.size() - 20] ^= 0x01;
         return damaged;
       }()},
      {"a damaged ancillary checksum",
       [&] {
         Bytes damaged = pngOf(with(chunks, text, "IDAT"));
         // 33 is the signature's 8 bytes plus the header chunk's 25; then come 8 for the text
         // chunk's length and type and 3 for its data.
         damaged[33 + 8 + 3] ^= 0x01;  // the text chunk's checksum
         return damaged;
       }()},
      {"damaged compressed data", changed([&](auto& c) { idat(c, 2).data[10] ^= 0x40; })},
      {"the last IDAT missing", changed([&](auto& c) {
         for (auto at = c.rbegin(); at != c.rend(); ++at)
           if (at->type == "IDAT") {
             // A reverse iterator's base is the element after it, so stepping once more first
             // gives the very chunk that `at` points to.
             c.erase(std::next(at).base());
             break;
           }
       })},
      {"more compressed data than rows", changed([&](auto& c) {
         c.insert(c.end() - 1, Chunk{"IDAT", Bytes(40, 0x11)});
       })},
      {"a row of an unknown filter",
       [&] {
         // The whole image inflated, one row's filter byte changed, deflated again.
         Bytes compressed;
         // The IDATs are pieces of one compressed stream and can be inflated only when joined.
         for (const auto& chunk : chunks)
           if (chunk.type == "IDAT")
             compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
         // Each of the 31 rows is a filter byte followed by 45 * 3 = 135 bytes, 136 in all, which
         // makes 4216.
         Bytes raw(31 * (1 + 45 * 3));
         uLongf size = raw.size();
         EXPECT_EQ(uncompress(raw.data(), &size, compressed.data(), uLong(compressed.size())),
                   Z_OK);
         // The first byte of row 5 is its filter; PNG defines 0 to 4 only.
         raw[5 * (1 + 45 * 3)] = 7;
         Bytes again(compressBound(uLong(raw.size())));
         uLongf length = again.size();
         EXPECT_EQ(compress(again.data(), &length, raw.data(), uLong(raw.size())), Z_OK);
         // compressBound gave the worst case, so the buffer is cut to the length really used.
         again.resize(length);
         std::vector<Chunk> c = {chunks.front(), {"IDAT", again}, chunks.back()};
         return pngOf(c);
       }()},
      {"IEND missing", changed([](auto& c) { c.pop_back(); })},
      {"a header of two billion pixels a row", changed([](auto& c) {
         // The width is the header's first four bytes, which become 0x7FFFFFFF, or 2147483647.
         // pngOf renews the checksum, so the header itself still reads as intact.
         for (int i = 0; i < 4; ++i) c.front().data[std::size_t(i)] = i == 0 ? 0x7F : 0xFF;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectDecodedAsOpenCVDecodesIt(c.bytes);
  }
}

TEST(ImageCodecs, DamagedDataIsRefusedAsOpenCVRefusesIt) {
  const Bytes png = encoded(".png", picture(3)), jpeg = encoded(".jpg", picture(3));
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"a PNG cut short", Bytes(png.begin(), png.begin() + long(png.size() / 2))},
      {"a PNG with a damaged checksum",
       [&] {
         Bytes damaged = png;
         // With the header chunk ending at 33 and 4 bytes of length after it, byte 40 is the last
         // letter of the next chunk's type, which its checksum covers.
         damaged[40] ^= 0x5A;
         return damaged;
       }()},
      {"a JPEG cut in its header", Bytes(jpeg.begin(), jpeg.begin() + 100)},
      {"neither format", Bytes(64, 0x42)},
      {"nothing", Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(graphics::decodeImage(c.bytes.data(), c.bytes.size()).empty());
  }
  // A JPEG cut in its pixels decodes whole: its first rows as the whole JPEG's, the rest grey
  // (OpenCV's decoder leaves the rest as the memory held it).
  cv::Mat large;
  // Enlarged so that three quarters of the file holds complete rows at the top and leaves others
  // without data at the bottom.
  cv::resize(picture(3), large, cv::Size(256, 256), 0, 0, cv::INTER_CUBIC);
  const Bytes full = encoded(".jpg", large);
  const Bytes cut(full.begin(), full.begin() + long(full.size() * 3 / 4));
  const cv::Mat decodedCut = graphics::decodeImage(cut.data(), cut.size());
  const cv::Mat whole = graphics::decodeImage(full.data(), full.size());
  ASSERT_EQ(decodedCut.size(), whole.size());
  // Only the top 8 rows are compared, well clear of the cut.
  expectSamePixels(decodedCut.rowRange(0, 8), whole.rowRange(0, 8));
  const cv::Mat last = decodedCut.row(decodedCut.rows - 1);
  EXPECT_EQ(cv::norm(last, cv::Mat(last.size(), last.type(), cv::Scalar::all(128)), cv::NORM_INF),
            0);
  // A reduction of 3 is refused, though the JPEG itself is sound.
  EXPECT_TRUE(graphics::decodeImage(jpeg.data(), jpeg.size(), 3).empty());
}

TEST(ImageCodecs, EncodedPicturesDecodeAsOpenCVsEncodingsDo) {
  for (int channels : {1, 3, 4}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const cv::Mat pixels = picture(channels);
    const Bytes png = graphics::encodePNG(pixels);
    // PNG loses nothing, so the decoded pixels must equal the original ones.
    expectSamePixels(decodedByOpenCV(png, cv::IMREAD_UNCHANGED), pixels);
    if (channels == 4) continue;
    const Bytes jpeg = graphics::encodeJPEG(pixels, 80);
    // JPEG does lose detail, so the yardstick is OpenCV's own encoding at the same quality and not
    // the original picture.
    expectSamePixels(decodedByOpenCV(jpeg, cv::IMREAD_UNCHANGED),
                     decodedByOpenCV(encoded(".jpg", pixels, {cv::IMWRITE_JPEG_QUALITY, 80}),
                                     cv::IMREAD_UNCHANGED));
  }
  // Input the encoders do not take, 16-bit samples for PNG and four channels for JPEG, gives no
  // bytes.
  EXPECT_TRUE(graphics::encodePNG(picture(3, CV_16U)).empty());
  EXPECT_TRUE(graphics::encodeJPEG(picture(4), 80).empty());
}

}  // namespace
