#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/ImageDecoding.h"

using namespace graphics;

namespace {

// Six flat blocks of 8 x 8 pixels (JPEG keeps flat blocks nearly exact):
//   A B C
//   D E F
const cv::Vec3b kBlocks[6] = {{0, 0, 255},   {0, 255, 0},   {255, 0, 0},
                              {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
enum { A, B, C, D, E, F };

cv::Mat blockPicture() {
  cv::Mat m(16, 24, CV_8UC3);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 3; ++bx) m(cv::Rect(bx * 8, by * 8, 8, 8)).setTo(kBlocks[by * 3 + bx]);
  return m;
}

std::vector<std::uint8_t> encode(const cv::Mat& m, const std::string& ext) {
  std::vector<std::uint8_t> out;
  cv::imencode(ext, m, out, {cv::IMWRITE_JPEG_QUALITY, 100});
  return out;
}

// An APP1 "Exif" segment holding a big- or little-endian TIFF block whose IFD0 has the
// orientation tag, inserted right after the JPEG's start marker.
std::vector<std::uint8_t> tiffWithOrientation(int orientation, bool little) {
  auto u16 = [&](std::vector<std::uint8_t>& v, int x) {
    if (little) {
      v.push_back(x & 0xFF);
      v.push_back(x >> 8);
    } else {
      v.push_back(x >> 8);
      v.push_back(x & 0xFF);
    }
  };
  auto u32 = [&](std::vector<std::uint8_t>& v, std::uint32_t x) {
    if (little) {
      u16(v, x & 0xFFFF);
      u16(v, x >> 16);
    } else {
      u16(v, x >> 16);
      u16(v, x & 0xFFFF);
    }
  };
  std::vector<std::uint8_t> t =
      little ? std::vector<std::uint8_t>{'I', 'I'} : std::vector<std::uint8_t>{'M', 'M'};
  u16(t, 42);
  u32(t, 8);
  u16(t, 2);  // two entries: a resolution unit first, then the orientation
  u16(t, 0x0128), u16(t, 3), u32(t, 1), u16(t, 2), u16(t, 0);
  u16(t, 0x0112), u16(t, 3), u32(t, 1), u16(t, orientation), u16(t, 0);
  u32(t, 0);
  return t;
}

std::vector<std::uint8_t> jpegWithOrientation(const cv::Mat& m, int orientation, bool little) {
  auto jpeg = encode(m, ".jpg");
  auto tiff = tiffWithOrientation(orientation, little);
  std::vector<std::uint8_t> segment = {0xFF, 0xE1};
  std::size_t length = 2 + 6 + tiff.size();
  segment.push_back(std::uint8_t(length >> 8));
  segment.push_back(std::uint8_t(length & 0xFF));
  for (char c : std::string("Exif\0\0", 6)) segment.push_back(std::uint8_t(c));
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

std::vector<std::uint8_t> pngWithOrientation(const cv::Mat& m, int orientation) {
  auto png = encode(m, ".png");
  auto tiff = tiffWithOrientation(orientation, false);
  std::vector<std::uint8_t> chunk;
  auto be32 = [&](std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(std::uint8_t(x >> s));
  };
  be32(std::uint32_t(tiff.size()));
  for (char c : std::string("eXIf")) chunk.push_back(std::uint8_t(c));
  chunk.insert(chunk.end(), tiff.begin(), tiff.end());
  std::uint32_t crc = 0xFFFFFFFF;  // over the type and the data
  for (std::size_t i = 4; i < chunk.size(); ++i) {
    crc ^= chunk[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  be32(crc ^ 0xFFFFFFFF);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after IHDR
  return png;
}

bool near(const cv::Vec4b& p, const cv::Vec3b& q, int tolerance = 12) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(p[c]) - int(q[c])) > tolerance) return false;
  return true;
}

}  // namespace

struct OrientationCase {
  int exif;
  ImageOrientation orientation;
  int columns, rows;         // blocks of the upright picture
  std::vector<int> upright;  // its blocks in reading order
};

class ExifOrientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(ExifOrientation, DecodesAsStoredAndTurnsUpright) {
  const auto& c = GetParam();
  for (bool little : {false, true}) {
    SCOPED_TRACE("EXIF " + std::to_string(c.exif) + (little ? " little-endian" : " big-endian"));
    auto image = Image::fromData(jpegWithOrientation(blockPicture(), c.exif, little), 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageOrientation(), c.orientation);
    EXPECT_EQ(image->cgImage()->width(), 24);                         // the bitmap stays as stored
    EXPECT_EQ(image->size(), (Size{c.columns * 4.0, c.rows * 4.0}));  // points at scale 2
    auto upright = image->uprightBitmap();
    ASSERT_EQ(upright->width(), c.columns * 8);
    ASSERT_EQ(upright->height(), c.rows * 8);
    for (int i = 0; i < c.columns * c.rows; ++i) {
      int bx = i % c.columns, by = i / c.columns;
      auto pixel = upright->pixels().at<cv::Vec4b>(by * 8 + 4, bx * 8 + 4);
      EXPECT_TRUE(near(pixel, kBlocks[c.upright[i]])) << "block " << i;
    }
    EXPECT_EQ(exifValue(c.orientation), c.exif);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllEight, ExifOrientation,
    testing::Values(OrientationCase{1, ImageOrientation::up, 3, 2, {A, B, C, D, E, F}},
                    OrientationCase{2, ImageOrientation::upMirrored, 3, 2, {C, B, A, F, E, D}},
                    OrientationCase{3, ImageOrientation::down, 3, 2, {F, E, D, C, B, A}},
                    OrientationCase{4, ImageOrientation::downMirrored, 3, 2, {D, E, F, A, B, C}},
                    OrientationCase{5, ImageOrientation::leftMirrored, 2, 3, {A, D, B, E, C, F}},
                    OrientationCase{6, ImageOrientation::right, 2, 3, {D, A, E, B, F, C}},
                    OrientationCase{7, ImageOrientation::rightMirrored, 2, 3, {F, C, E, B, D, A}},
                    OrientationCase{8, ImageOrientation::left, 2, 3, {C, F, B, E, A, D}}));

TEST(ExifOrientation, TransformAgreesWithTheUprightBitmap) {
  // The transform maps a stored pixel's centre onto the centre of the same pixel upright.
  for (int exif = 1; exif <= 8; ++exif) {
    cv::Mat bgra;
    cv::cvtColor(blockPicture(), bgra, cv::COLOR_BGR2BGRA);
    Image real(Bitmap::makeBGRA(bgra, false), 1, *orientationFromExif(exif));
    auto upright = real.uprightBitmap();
    auto t = orientationTransform(real.imageOrientation(), 24, 16);
    Point p = t.apply(Point{20.5, 3.5});  // inside block C
    auto pixel = upright->pixels().at<cv::Vec4b>(int(p.y), int(p.x));
    EXPECT_TRUE(near(pixel, kBlocks[C], 0)) << "EXIF " << exif;
  }
}

TEST(ImageDecoding, PNGOrientationAndNone) {
  auto png = Image::fromData(pngWithOrientation(blockPicture(), 6));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->imageOrientation(), ImageOrientation::right);
  auto plain = Image::fromData(encode(blockPicture(), ".png"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->imageOrientation(), ImageOrientation::up);
  EXPECT_FALSE(plain->cgImage()->hasAlpha());
  // A tag with a value outside 1...8 counts as absent.
  auto odd = Image::fromData(jpegWithOrientation(blockPicture(), 9, false));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->imageOrientation(), ImageOrientation::up);
}

// A photo with a colour profile libpng dislikes decodes to the same pixels without a word on
// the terminal (this one carries the "known incorrect sRGB profile").
TEST(ImageDecoding, ColourProfilesAreReadSilently) {
  const char* path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(data.empty()) << path;
  ASSERT_NE(std::string(data.begin(), data.end()).find("iCCP"), std::string::npos);
  testing::internal::CaptureStderr();
  auto image = Image::fromData(data);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(image);
  cv::Mat reference = cv::imread(path, cv::IMREAD_COLOR), bgra;
  cv::cvtColor(reference, bgra, cv::COLOR_BGR2BGRA);
  EXPECT_EQ(cv::norm(bgra, image->cgImage()->pixels(), cv::NORM_INF), 0);
}

TEST(ImageDecoding, BadDataGivesNothing) {
  auto jpeg = encode(blockPicture(), ".jpg");
  auto png = encode(blockPicture(), ".png");
  std::vector<std::uint8_t> bmp = encode(blockPicture(), ".bmp");
  std::vector<std::uint8_t> hugePNG(png.begin(), png.begin() + 33);
  // IHDR claiming 20000 x 20000 pixels: refused from the header, never decoded.
  hugePNG[16] = 0, hugePNG[17] = 0, hugePNG[18] = 0x4E, hugePNG[19] = 0x20;
  hugePNG[20] = 0, hugePNG[21] = 0, hugePNG[22] = 0x4E, hugePNG[23] = 0x20;
  // A chunk declaring almost 1 GB in a file of a few hundred bytes: the decoder would allocate
  // the declared length before finding the data short.
  std::vector<std::uint8_t> lyingChunk(png.begin(), png.begin() + 33);
  for (int byte :
       {0x3A, 0x2F, 0x2F, 0x1A, int('t'), int('E'), int('X'), int('t'), int('a'), int('b')})
    lyingChunk.push_back(std::uint8_t(byte));
  lyingChunk.insert(lyingChunk.end(), png.begin() + 33, png.end());
  // A frame header declaring 11800 x 2064 pixels in a few hundred bytes: truncated data that the
  // decoder would fill with grey at full size.
  std::vector<std::uint8_t> tinyHugeJPEG = jpeg;
  for (std::size_t at = 2; at + 9 < tinyHugeJPEG.size();
       at += 2 + ((tinyHugeJPEG[at + 2] << 8) | tinyHugeJPEG[at + 3])) {
    if (tinyHugeJPEG[at + 1] != 0xC0) continue;
    tinyHugeJPEG[at + 5] = 0x08, tinyHugeJPEG[at + 6] = 0x10;  // height 2064
    tinyHugeJPEG[at + 7] = 0x2E, tinyHugeJPEG[at + 8] = 0x18;  // width 11800
    break;
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"chunk longer than the data", lyingChunk},
      {"JPEG far too short for its size", tinyHugeJPEG},
      {"garbage", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"other format", bmp},
      {"truncated JPEG", {jpeg.begin(), jpeg.begin() + jpeg.size() / 3}},
      {"truncated PNG", {png.begin(), png.begin() + png.size() / 2}},
      {"JPEG header only", {jpeg.begin(), jpeg.begin() + 4}},
      {"huge PNG", hugePNG},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(Image::fromData(c.data)) << c.name;
    EXPECT_FALSE(imageFromDataReduced(c.data, [](int, int) { return 8; })) << c.name << " reduced";
  }
}

// A photo of noise: no run of it compresses, as a real photo's detail does not.
cv::Mat noisePicture(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  cv::randu(m, 0, 256);
  return m;
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void putBigEndian(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) d[at + i] = std::uint8_t(value >> (24 - 8 * i));
}

// Truncated files and sizes the data cannot hold are damaged pictures: refused whole, before the
// decoder fills in what is missing or allocates for what is declared.
TEST(ImageDecoding, TruncatedFilesAndSizesTheirBytesCannotHoldAreRefused) {
  const auto photo = encode(noisePicture(640, 480), ".jpg");
  std::vector<std::uint8_t> small;
  cv::imencode(".jpg", noisePicture(320, 240), small, {cv::IMWRITE_JPEG_QUALITY, 90});
  std::vector<std::uint8_t> progressive;
  cv::imencode(".jpg", noisePicture(640, 480), progressive,
               {cv::IMWRITE_JPEG_QUALITY, 90, cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  // The frame's size grown to 10000 x 10000 over the same coded data (complete to its end).
  auto claimsMore = [](std::vector<std::uint8_t> jpeg) {
    for (std::size_t at = 2; at + 9 < jpeg.size(); at += 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3])) {
      if (jpeg[at + 1] != 0xC0 && jpeg[at + 1] != 0xC2) continue;
      jpeg[at + 5] = 0x27, jpeg[at + 6] = 0x10, jpeg[at + 7] = 0x27, jpeg[at + 8] = 0x10;
      break;
    }
    return jpeg;
  };
  const auto png = encode(noisePicture(300, 200), ".png");
  // IHDR grown to 16000 x 6000 with its checksum made right again.
  auto bigPNG = png;
  putBigEndian(bigPNG, 16, 16000);
  putBigEndian(bigPNG, 20, 6000);
  putBigEndian(bigPNG, 29, crc32(bigPNG.data() + 12, 17));
  // The rows cut short and the file closed again with its end chunk.
  std::vector<std::uint8_t> cutPNG(png.begin(), png.begin() + 33);
  const std::uint8_t idat[] = {'I', 'D', 'A', 'T'};
  const std::size_t cutLength = 2000;
  cutPNG.insert(cutPNG.end(), {0, 0, 0, 0});
  putBigEndian(cutPNG, 33, cutLength);
  cutPNG.insert(cutPNG.end(), idat, idat + 4);
  std::size_t idatAt = 33;
  while (std::memcmp(png.data() + idatAt + 4, "IDAT", 4) != 0)
    idatAt += 12 + ((png[idatAt] << 24) | (png[idatAt + 1] << 16) | (png[idatAt + 2] << 8) |
                    png[idatAt + 3]);
  cutPNG.insert(cutPNG.end(), png.begin() + idatAt + 8, png.begin() + idatAt + 8 + cutLength);
  cutPNG.insert(cutPNG.end(), {0, 0, 0, 0});
  putBigEndian(cutPNG, cutPNG.size() - 4, crc32(cutPNG.data() + 37, 4 + cutLength));
  cutPNG.insert(cutPNG.end(), png.end() - 12, png.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    bool accepted;
  } cases[] = {
      {"the photo", photo, true},
      {"the progressive photo", progressive, true},
      {"the photo cut at 90 %", {photo.begin(), photo.begin() + photo.size() * 9 / 10}, false},
      {"the photo cut before its end marker", {photo.begin(), photo.end() - 2}, false},
      {"the progressive photo cut at 95 %",
       {progressive.begin(), progressive.begin() + progressive.size() * 19 / 20},
       false},
      {"100 million pixels declared over 320 x 240 of data", claimsMore(small), false},
      {"progressive, 100 million pixels declared", claimsMore(progressive), false},
      {"the PNG", png, true},
      {"a PNG declaring 96 million pixels", bigPNG, false},
      {"a PNG whose rows are cut short", cutPNG, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Image::fromData(c.data).has_value(), c.accepted) << c.name;
    EXPECT_EQ(imageFromDataReduced(c.data, [](int, int) { return 8; }).has_value(), c.accepted)
        << c.name << " reduced";
  }
}

TEST(ImageDecoding, AReducedJPEGIsSmallerAndStillTurnsUpright) {
  cv::Mat large;
  cv::resize(blockPicture(), large, {}, 8, 8, cv::INTER_NEAREST);  // blocks of 64 x 64
  auto jpeg = jpegWithOrientation(large, 6, false);                // stored 192 x 128, right
  const struct {
    int answer;
    int storedWidth;
  } cases[] = {{1, 192}, {0, 192}, {3, 96}, {4, 48}, {7, 48}, {100, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE("asked for " + std::to_string(c.answer));
    std::pair<int, int> asked;
    auto image = imageFromDataReduced(jpeg, [&](int width, int height) {
      asked = {width, height};
      return c.answer;
    });
    ASSERT_TRUE(image);
    EXPECT_EQ(asked, (std::pair{128, 192})) << "asked with the upright size";
    EXPECT_EQ(image->imageOrientation(), ImageOrientation::right);
    EXPECT_EQ(image->cgImage()->width(), c.storedWidth);
    auto upright = image->uprightBitmap();
    int block = c.storedWidth / 3;
    ASSERT_EQ(upright->width(), 2 * block);
    ASSERT_EQ(upright->height(), 3 * block);
    const int order[] = {D, A, E, B, F, C};
    for (int i = 0; i < 6; ++i) {
      auto pixel =
          upright->pixels().at<cv::Vec4b>((i / 2) * block + block / 2, (i % 2) * block + block / 2);
      EXPECT_TRUE(near(pixel, kBlocks[order[i]])) << "block " << i;
    }
  }
  auto png = imageFromDataReduced(encode(large, ".png"), [](int, int) { return 8; });
  ASSERT_TRUE(png);
  EXPECT_EQ(png->cgImage()->width(), 192) << "a PNG decodes whole";
}

TEST(ImageDecoding, DamagedFilesNeverCrashTheReaders) {
  // Every reader of outside data meets truncations and flipped bytes of real files, including
  // the EXIF block (offsets, counts and types gone wrong).
  std::vector<std::vector<std::uint8_t>> originals = {jpegWithOrientation(blockPicture(), 6, true),
                                                      pngWithOrientation(blockPicture(), 3)};
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (auto& original : originals) {
    for (std::size_t cut = 0; cut < original.size(); cut += 7) {
      std::vector<std::uint8_t> part(original.begin(), original.begin() + cut);
      Image::fromData(part);
      exifOrientation(part);
      imageSourceProperties(part);
    }
    for (int round = 0; round < 120; ++round) {
      auto damaged = original;
      for (int k = 0; k < 3; ++k) {
        // Mostly the headers, where the hand-written parsing lives.
        std::size_t at =
            next() % std::min<std::size_t>(damaged.size(), round % 2 ? 80 : damaged.size());
        damaged[at] = std::uint8_t(next());
      }
      Image::fromData(damaged);
      exifOrientation(damaged);
      imageSourceProperties(damaged);
    }
  }
  SUCCEED();
}

TEST(ImageDecoding, SourceProperties) {
  auto properties = imageSourceProperties(jpegWithOrientation(blockPicture(), 8, true));
  EXPECT_EQ(std::get<double>(properties.at("PixelWidth")), 24);
  EXPECT_EQ(std::get<double>(properties.at("PixelHeight")), 16);
  EXPECT_EQ(std::get<double>(properties.at("Orientation")), 8);
  EXPECT_EQ(std::get<std::string>(properties.at("ColorModel")), "RGB");
  EXPECT_TRUE(imageSourceProperties({1, 2, 3}).empty());
  EXPECT_FALSE(imageSourceProperties(encode(blockPicture(), ".png")).count("Orientation"));
}

TEST(ImageEncoding, PNGKeepsPixelsAndAlphaUpright) {
  cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 128));
  bgra.at<cv::Vec4b>(0, 0) = {200, 100, 50, 255};
  Image image(Bitmap::makeBGRA(bgra, true), 1, ImageOrientation::down);
  auto decoded = Image::fromData(image.pngData());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->imageOrientation(), ImageOrientation::up);
  EXPECT_TRUE(decoded->cgImage()->hasAlpha());
  // Turned a half: the first pixel is now the last.
  EXPECT_EQ(decoded->cgImage()->pixels().at<cv::Vec4b>(1, 2), (cv::Vec4b{200, 100, 50, 255}));
  EXPECT_EQ(decoded->cgImage()->pixels().at<cv::Vec4b>(0, 0), (cv::Vec4b{10, 20, 30, 128}));

  auto jpeg = Image::fromData(Image(Bitmap::makeBGRA(bgra, false)).jpegData(0.9));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->size(), (Size{3, 2}));
}

TEST(ImageContext, FillsBlendAndStartOpaqueOrClear) {
  auto clear = ImageContext::make({4, 4}, 1, false);
  EXPECT_EQ(clear->makeBitmap()->pixels().at<cv::Vec4b>(0, 0), (cv::Vec4b{0, 0, 0, 0}));
  auto opaque = ImageContext::make({4, 4}, 2, true);
  ASSERT_EQ(opaque->pixelWidth(), 8);
  opaque->fill(Rect(0, 0, 2, 4), Color{1, 0, 0, 1});
  opaque->fill(Rect(0, 0, 4, 2), Color{0, 0, 1, 0.5});
  auto pixels = opaque->makeBitmap()->pixels();
  EXPECT_EQ(pixels.at<cv::Vec4b>(6, 0), (cv::Vec4b{0, 0, 255, 255}));    // red
  EXPECT_EQ(pixels.at<cv::Vec4b>(0, 0), (cv::Vec4b{128, 0, 127, 255}));  // half blue over red
  EXPECT_EQ(pixels.at<cv::Vec4b>(0, 7), (cv::Vec4b{128, 0, 0, 255}));    // half blue over black
  EXPECT_EQ(pixels.at<cv::Vec4b>(7, 7), (cv::Vec4b{0, 0, 0, 255}));
  EXPECT_FALSE(ImageContext::make({0, 4}));
  EXPECT_FALSE(ImageContext::make({NAN, 4}));
}

TEST(ImageContext, DrawsImagesScaledTurnedAndUpright) {
  // 2 x 1 bitmap: left white, right black, stored turned (orientation right).
  cv::Mat bgra(1, 2, CV_8UC4, cv::Scalar(0, 0, 0, 255));
  bgra.at<cv::Vec4b>(0, 0) = {255, 255, 255, 255};
  Image turned(Bitmap::makeBGRA(bgra, false), 1, ImageOrientation::right);
  ASSERT_EQ(turned.size(), (Size{1, 2}));
  auto context = ImageContext::make({2, 4}, 1, false);
  context->draw(turned, Rect(0, 0, 2, 4));
  auto pixels = context->makeBitmap()->pixels();
  // Upright, the white stored-left pixel is on top.
  EXPECT_EQ(pixels.at<cv::Vec4b>(0, 0), (cv::Vec4b{255, 255, 255, 255}));
  EXPECT_EQ(pixels.at<cv::Vec4b>(3, 1), (cv::Vec4b{0, 0, 0, 255}));

  // A quarter turn clockwise about the canvas centre moves the top-left quadrant to the top right.
  cv::Mat quad(4, 4, CV_8UC4, cv::Scalar(0, 0, 0, 255));
  quad(cv::Rect(0, 0, 2, 2)).setTo(cv::Scalar(0, 255, 0, 255));
  auto spin = ImageContext::make({4, 4}, 1, true);
  spin->translateBy(2, 2);
  spin->rotateBy(M_PI / 2);
  spin->translateBy(-2, -2);
  spin->draw(*Bitmap::makeBGRA(quad, false), Rect(0, 0, 4, 4));
  auto spun = spin->makeBitmap()->pixels();
  EXPECT_EQ(spun.at<cv::Vec4b>(0, 3), (cv::Vec4b{0, 255, 0, 255}));
  EXPECT_EQ(spun.at<cv::Vec4b>(0, 0), (cv::Vec4b{0, 0, 0, 255}));
}

TEST(ImageContext, ALargeTurnedFillCoversItsShapeRowByRow) {
  // An area larger than one fine fill takes (its coverage is made in bands of rows): each row
  // of a square turned by 20 degrees about the centre, its corners cut off by the canvas, covers
  // as much as the square's chord through that row, and the square is solid inside.
  const int width = 3200, height = 3000;
  auto context = ImageContext::make({double(width), double(height)}, 1, false);
  const double side = 2500, turn = 20 * M_PI / 180;
  context->translateBy(width / 2.0, height / 2.0);
  context->rotateBy(turn);
  context->fill(Rect(-side / 2, -side / 2, side, side), Color{1, 1, 1, 1});
  auto pixels = context->makeBitmap()->pixels();
  std::vector<cv::Mat> planes;
  cv::split(pixels, planes);
  const double c = std::cos(turn), s = std::sin(turn);
  for (int y = 0; y < height; ++y) {
    // The chord: the part of the row's centre line inside |u|, |v| <= side / 2, where (u, v)
    // are the point's coordinates along the square's sides.
    const double dy = y + 0.5 - height / 2.0;
    double from = -1e9, to = 1e9;
    for (auto [a, b] : {std::pair{c, s * dy}, std::pair{-s, c * dy}}) {
      // u = a * dx + b must lie within the square.
      double lo = (-side / 2 - b) / a, hi = (side / 2 - b) / a;
      from = std::max(from, std::min(lo, hi));
      to = std::min(to, std::max(lo, hi));
    }
    from = std::max(from, -width / 2.0);
    to = std::min(to, width / 2.0);
    const double chord = std::max(0.0, to - from);
    const double covered = cv::sum(planes[3].row(y))[0] / 255;
    ASSERT_NEAR(covered, chord, 1.5) << "row " << y;
    if (chord > 20) {
      const int middle = int(width / 2.0 + (from + to) / 2);
      ASSERT_EQ(planes[3].at<std::uint8_t>(y, middle), 255) << "row " << y;
    }
  }
}

TEST(ImageContext, ALargeTurnedDrawingHasThePixelsOfTheSameDrawingThroughAStrip) {
  // A large picture turned a little and drawn whole (sampled in bands of rows) against the same
  // drawing into a canvas of a strip of its rows (sampled at once): every pixel the picture
  // wholly covers in both is the same, across the bands' edges. (Along the picture's edges the
  // coverage of two canvases can differ by a step.)
  const int width = 2300, height = 2100;
  cv::Mat picture(height - 200, width - 300, CV_8UC4);
  for (int y = 0; y < picture.rows; ++y)
    for (int x = 0; x < picture.cols; ++x)
      picture.at<cv::Vec4b>(y, x) = {std::uint8_t(x * 7 + y), std::uint8_t(y * 3),
                                     std::uint8_t(x ^ y), 255};
  auto bitmap = Bitmap::makeBGRA(picture, false);
  auto draw = [&](ImageContext& context, double top) {
    context.translateBy(width / 2.0, height / 2.0 - top);
    context.rotateBy(0.1);
    context.draw(*bitmap,
                 Rect(-picture.cols / 2.0, -picture.rows / 2.0, picture.cols, picture.rows));
  };
  auto whole = ImageContext::make({double(width), double(height)}, 1, false);
  draw(*whole, 0);
  const cv::Rect strip(0, 700, width, 900);
  auto part = ImageContext::make({double(strip.width), double(strip.height)}, 1, false);
  draw(*part, strip.y);
  const cv::Mat all = whole->makeBitmap()->pixels()(strip), seen = part->makeBitmap()->pixels();
  int compared = 0;
  for (int y = 0; y < strip.height; ++y)
    for (int x = 0; x < strip.width; ++x) {
      const auto a = all.at<cv::Vec4b>(y, x), b = seen.at<cv::Vec4b>(y, x);
      if (a[3] != 255 || b[3] != 255) continue;
      ++compared;
      ASSERT_EQ(a, b) << "at " << x << ", " << strip.y + y;
    }
  EXPECT_GT(compared, strip.area() * 3 / 4);
}

TEST(ImageContext, ABitmapOnWholePixelsAtItsOwnSizeKeepsItsPixels) {
  // Opaque random pixels drawn at their own size at whole-pixel offsets, some reaching past the
  // canvas, onto an opaque canvas: each canvas pixel under the bitmap is the bitmap's pixel.
  cv::Mat bgra(40, 50, CV_8UC4);
  cv::randu(bgra, cv::Scalar::all(0), cv::Scalar::all(256));
  bgra.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
  auto bitmap = Bitmap::makeBGRA(bgra, false);
  struct Case {
    int x, y, canvasWidth, canvasHeight;
  } cases[] = {{0, 0, 50, 40}, {-7, 3, 48, 30}, {12, -5, 70, 60}};
  for (auto& c : cases) {
    auto context = ImageContext::make({double(c.canvasWidth), double(c.canvasHeight)}, 1, true);
    context->draw(*bitmap, Rect(c.x, c.y, 50, 40));
    auto pixels = context->makeBitmap()->pixels();
    cv::Rect under = cv::Rect(c.x, c.y, 50, 40) & cv::Rect(0, 0, c.canvasWidth, c.canvasHeight);
    cv::Mat expected = bgra(under - cv::Point(c.x, c.y));
    EXPECT_EQ(cv::norm(pixels(under), expected, cv::NORM_INF), 0) << "at " << c.x << ", " << c.y;
  }
}

TEST(ImageContext, GrayCanvasTakesLuminance) {
  auto context = ImageContext::make({2, 2}, 1, false, ColorSpace::deviceGray);
  context->fill(Rect(0, 0, 1, 2), Color::white());
  auto bitmap = context->makeBitmap();
  EXPECT_EQ(bitmap->colorSpace(), ColorSpace::deviceGray);
  EXPECT_EQ(bitmap->pixels().at<std::uint8_t>(1, 0), 255);
  EXPECT_EQ(bitmap->pixels().at<std::uint8_t>(1, 1), 0);
}

TEST(ImageContext, ReductionsAverageLikeTheNaiveMean) {
  // A random picture drawn into a canvas `factor` times smaller: each canvas pixel is the mean of
  // its factor x factor block (the slow, plain oracle).
  for (int factor : {2, 4, 8}) {
    cv::Mat source(32, 32, CV_8UC4);
    cv::randu(source, cv::Scalar::all(0), cv::Scalar::all(256));
    source.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    int side = 32 / factor;
    auto context = ImageContext::make({double(side), double(side)}, 1, true);
    context->draw(*Bitmap::makeBGRA(source, false), Rect(0, 0, side, side));
    auto result = context->makeBitmap()->pixels();
    int worst = 0;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int v = 0; v < factor; ++v)
            for (int u = 0; u < factor; ++u)
              sum += source.at<cv::Vec4b>(y * factor + v, x * factor + u)[c];
          int mean = (sum + factor * factor / 2) / (factor * factor);
          worst = std::max(worst, std::abs(mean - int(result.at<cv::Vec4b>(y, x)[c])));
        }
    EXPECT_LE(worst, 1) << "factor " << factor;
  }
}
