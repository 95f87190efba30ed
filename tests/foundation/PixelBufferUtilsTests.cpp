#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "foundation/ImageUtils.h"
#include "foundation/PixelBufferUtils.h"
#include "foundation/Print.h"

using namespace foundation;
using graphics::PixelBuffer;
using graphics::PixelBufferRef;

namespace {

// Every pixel names its own place: bytes (x low, x high, y low, y high).
PixelBufferRef coordinateBuffer(int width, int height,
                                graphics::FourCC format = graphics::kPixelFormat32ARGB) {
  auto buffer = PixelBuffer::create(width, height, format);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = buffer->row(y) + x * 4;
      p[0] = std::uint8_t(x & 0xFF);
      p[1] = std::uint8_t(x >> 8);
      p[2] = std::uint8_t(y & 0xFF);
      p[3] = std::uint8_t(y >> 8);
    }
  return buffer;
}

std::pair<int, int> placeAt(const PixelBuffer& b, int x, int y) {
  const auto* p = b.row(y) + x * 4;
  return {p[0] | (p[1] << 8), p[2] | (p[3] << 8)};
}

struct Lines {
  std::vector<std::string> lines;
  Lines() {
    setPrintSink([this](const std::string& l) { lines.push_back(l); });
  }
  ~Lines() { setPrintSink({}); }
};

}  // namespace

TEST(PixelBufferUtils, ScaleKeepsFormatAndTightRows) {
  auto source = coordinateBuffer(640, 480, graphics::kPixelFormat32BGRA);
  auto half = scaledBuffer(*source, 320, 240);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width(), 320);
  EXPECT_EQ(half->bytesPerRow(), 1280u);
  EXPECT_EQ(half->pixelFormat(), graphics::kPixelFormat32BGRA);
  auto fromFloats = scaledBufferToSize(*source, 100.9, 50.2);
  ASSERT_TRUE(fromFloats);
  EXPECT_EQ(fromFloats->width(), 100);
  EXPECT_EQ(fromFloats->height(), 50);
  Lines lines;
  EXPECT_FALSE(scaledBufferToSize(*source, NAN, 10));
  EXPECT_FALSE(scaledBuffer(*source, 0, 10));
  EXPECT_EQ(lines.lines.size(), 2u);
}

// A picture scaled into a pool's buffer is the picture scaled on its own, up or down, whatever
// the buffer held before; the memory of a picture let go is the next one's; a pool of another
// format is refused.
TEST(PixelBufferUtils, ScaledIntoAPoolsBufferIsScaledAloneAndTheMemoryIsTakenAgain) {
  for (const auto& [width, height] :
       {std::pair{256, 256}, std::pair{544, 544}, std::pair{90, 70}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    auto source = coordinateBuffer(256, 256, graphics::kPixelFormat32BGRA);
    auto pool = graphics::PixelBufferPool::create(width, height, graphics::kPixelFormat32BGRA);
    auto alone = scaledBuffer(*source, width, height);
    ASSERT_TRUE(alone);
    const std::uint8_t* memory = nullptr;
    for (int round = 0; round < 2; ++round) {
      auto pooled = scaledBuffer(*source, *pool);
      ASSERT_TRUE(pooled);
      ASSERT_EQ(pooled->width(), width);
      ASSERT_EQ(pooled->height(), height);
      if (round == 1) {
        EXPECT_EQ(pooled->baseAddress(), memory) << "the memory is taken again";
      }
      memory = pooled->baseAddress();
      for (int y = 0; y < height; ++y)
        ASSERT_EQ(std::memcmp(pooled->row(y), alone->row(y), std::size_t(width) * 4), 0)
            << "row " << y << " of round " << round;
      std::memset(pooled->baseAddress(), 0xA5, pooled->bytesPerRow() * std::size_t(height));
    }
  }
  auto source = coordinateBuffer(64, 64, graphics::kPixelFormat32ARGB);
  auto other = graphics::PixelBufferPool::create(32, 32, graphics::kPixelFormat32BGRA);
  Lines lines;
  EXPECT_FALSE(scaledBuffer(*source, *other));
  EXPECT_EQ(lines.lines.size(), 1u);
}

TEST(PixelBufferUtils, CropsCopyTheRegion) {
  auto source = coordinateBuffer(200, 100);
  auto cut = cropped(*source, graphics::Rect(10.7, 20.2, 100.9, 50.5));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width(), 100);
  EXPECT_EQ(cut->height(), 50);
  EXPECT_EQ(placeAt(*cut, 0, 0), std::make_pair(10, 20));
  EXPECT_EQ(placeAt(*cut, 99, 49), std::make_pair(109, 69));
  auto scaled = croppedAndScaled(*source, 0, 0, 100, 100, 50, 50);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->width(), 50);
}

TEST(PixelBufferUtils, CentreSquareReadsTheInsetSquare) {
  // 1080 x 1920 with fraction 0.1: the 864 x 864 square at (108, 528). Taken at 1:1 so that its
  // corners can be read back.
  auto source = coordinateBuffer(1080, 1920);
  auto square = croppedCenterSquare(*source, 864, 0.1);
  ASSERT_TRUE(square);
  EXPECT_EQ(placeAt(*square, 0, 0), std::make_pair(108, 528));
  EXPECT_EQ(placeAt(*square, 863, 863), std::make_pair(971, 1391));
  auto small = croppedCenterSquare(*source, 256, 0.1);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 256);
  EXPECT_EQ(small->height(), 256);
}

TEST(PixelBufferUtils, QuarterTurns) {
  auto source = coordinateBuffer(640, 480);
  struct Case {
    std::uint8_t constant;
    int width, height;
    std::pair<int, int> topLeftCameFrom;
  } cases[] = {{0, 640, 480, {0, 0}},
               {1, 480, 640, {639, 0}},
               {2, 640, 480, {639, 479}},
               {3, 480, 640, {0, 479}}};
  for (auto& c : cases) {
    auto turned = rotatedQuarterTurns(*source, c.constant);
    ASSERT_TRUE(turned) << int(c.constant);
    EXPECT_EQ(turned->width(), c.width) << int(c.constant);
    EXPECT_EQ(turned->height(), c.height) << int(c.constant);
    EXPECT_EQ(placeAt(*turned, 0, 0), c.topLeftCameFrom) << int(c.constant);
  }
}

TEST(PixelBufferUtils, RegionsOutsideTheBufferAreRefusedUnread) {
  auto source = coordinateBuffer(64, 32);
  std::vector<std::uint8_t> before(source->baseAddress(),
                                   source->baseAddress() + source->dataSize());
  struct Case {
    int x, y, w, h;
  } cases[] = {{-1, 0, 10, 10}, {0, -5, 10, 10}, {60, 0, 10, 10}, {0, 30, 10, 3},
               {0, 0, 65, 1},   {0, 0, 0, 10},   {0, 0, 10, -2},  {10, 10, 1 << 30, 1 << 30}};
  Lines lines;
  for (auto& c : cases) {
    EXPECT_FALSE(cropped(*source, c.x, c.y, c.w, c.h))
        << c.x << ", " << c.y << ", " << c.w << " x " << c.h;
    EXPECT_FALSE(croppedAndScaled(*source, c.x, c.y, c.w, c.h, 8, 8)) << c.x << ", " << c.y;
  }
  ASSERT_EQ(lines.lines.size(), 2 * std::size(cases));
  EXPECT_EQ(lines.lines[0], "Error: region -1, 0, 10 x 10 is outside the 64 x 32 pixel buffer");
  EXPECT_FALSE(cropped(*source, graphics::Rect(0, 0, INFINITY, 4)));
  // An inset fraction that pushes the square outside is refused the same way.
  EXPECT_FALSE(croppedCenterSquare(*source, 16, -0.5));
  EXPECT_EQ(std::memcmp(before.data(), source->baseAddress(), before.size()), 0);
  // The edge itself is inside.
  EXPECT_TRUE(cropped(*source, 54, 22, 10, 10));
}

TEST(PixelBufferUtils, MakeAndDeepCopy) {
  auto made = makeBGRAPixelBuffer(8, 4);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->pixelFormat(), graphics::kPixelFormat32BGRA);
  EXPECT_TRUE(made->creationAttributes().empty());
  {
    Lines lines;
    EXPECT_FALSE(makeBGRAPixelBuffer(0, 4));
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0].rfind("Error: could not create pixel buffer", 0), 0u);
  }

  // A source with wide rows: the copy has its own (shorter) rows and copies only their length.
  std::vector<std::uint8_t> memory(4 * 200, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 200; ++x) memory[y * 200 + x] = std::uint8_t(y * 50 + x % 50);
  auto wide = PixelBuffer::createWithBytes(8, 4, graphics::kPixelFormat32ARGB, memory.data(), 200,
                                           [](std::uint8_t*) {});
  wide->attachments()["note"] = std::string("kept");
  wide->attachments()[graphics::kPixelBufferMetalCompatibilityKey] = false;
  auto copy = deepCopyMetalCompatible(*wide);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->width(), 8);
  EXPECT_EQ(copy->pixelFormat(), graphics::kPixelFormat32ARGB);
  EXPECT_LT(copy->bytesPerRow(), 200u);
  EXPECT_EQ(
      std::get<bool>(copy->creationAttributes().at(graphics::kPixelBufferMetalCompatibilityKey)),
      true);
  EXPECT_EQ(std::get<std::string>(copy->creationAttributes().at("note")), "kept");
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(std::memcmp(copy->row(y), wide->row(y), copy->bytesPerRow()), 0) << y;
}

TEST(PixelBufferUtils, NamesOfFormatsAndErrors) {
  struct Case {
    graphics::FourCC code;
    const char* name;
  } formats[] = {{graphics::kPixelFormat32ARGB, "kCVPixelFormatType_32ARGB"},
                 {graphics::kPixelFormat32BGRA, "kCVPixelFormatType_32BGRA"},
                 {graphics::kPixelFormatOneComponent8, "kCVPixelFormatType_OneComponent8"},
                 {graphics::fourCC("420v"), "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange"},
                 {1, "kCVPixelFormatType_1Monochrome"},
                 {graphics::fourCC("gbr4"), "kCVPixelFormatType_14Bayer_GBRG"},
                 {graphics::fourCC("zzzz"), "UNKNOWN"}};
  for (auto& f : formats) EXPECT_EQ(pixelFormatName(f.code), f.name);
  EXPECT_EQ(describeVImageError(-21773), "kvImageInvalidParameter");
  EXPECT_EQ(describeVImageError(-21766), "kvImageRoiLargerThanInputBuffer");
  EXPECT_EQ(describeVImageError(-21784), "kvImageCoreVideoIsAbsent");
  EXPECT_EQ(describeVImageError(5), "5");
  EXPECT_EQ(describeVImageError(0), "0");
}

TEST(PixelBufferUtils, PixelFormatFromBitmapInfo) {
  constexpr std::uint32_t little = graphics::kBitmapByteOrder32Little;
  struct Case {
    std::uint32_t info;
    std::optional<PixelFormat> expect;
  } cases[] = {
      {2 | little, PixelFormat::bgra},
      {4 | little, PixelFormat::bgra},
      {6 | little, PixelFormat::bgra},
      {2, PixelFormat::argb},
      {4, PixelFormat::argb},
      {6, PixelFormat::argb},
      {1 | little, PixelFormat::abgr},
      {3 | little, PixelFormat::abgr},
      {5 | little, PixelFormat::abgr},
      {1, PixelFormat::rgba},
      {3, PixelFormat::rgba},
      {5, PixelFormat::rgba},
      {0, std::nullopt},
      {7 | little, std::nullopt},
      {9, std::nullopt},
      {6 | graphics::kBitmapByteOrder32Big, PixelFormat::argb},
  };
  for (auto& c : cases)
    EXPECT_EQ(pixelFormatFromBitmapInfo(c.info), c.expect) << "bitmap info " << c.info;
}

TEST(ImageUtils, ImagesIntoBuffersAndBack) {
  cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  bgra.at<cv::Vec4b>(0, 1) = {200, 150, 100, 255};
  graphics::Image image(graphics::Bitmap::makeBGRA(bgra, false), 1,
                        graphics::ImageOrientation::upMirrored);
  auto buffer = pixelBufferOfSize(image, 4, 4);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->pixelFormat(), graphics::kPixelFormat32ARGB);
  EXPECT_EQ(std::get<bool>(
                buffer->creationAttributes().at(graphics::kPixelBufferCGImageCompatibilityKey)),
            true);
  // Mirrored, the stored top-right pixel is drawn top-left; A, R, G, B with A = 255.
  const auto* p = buffer->row(0);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 100, 150, 200}));
  auto back = imageFromPixelBuffer(*buffer);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cgImage()->pixels().at<cv::Vec4b>(3, 3), (cv::Vec4b{10, 20, 30, 255}));

  auto gray = grayPixelBuffer(image, 2, 2);
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->pixelFormat(), graphics::kPixelFormatOneComponent8);
  EXPECT_NEAR(gray->row(1)[0], (30 * 299 + 20 * 587 + 10 * 114) / 1000, 1);
  auto atOwnSize = pixelBuffer(image);
  ASSERT_TRUE(atOwnSize);
  EXPECT_EQ(atOwnSize->width(), 2);
}

TEST(ImageUtils, CropTurnAndResize) {
  cv::Mat bgra(4, 4, CV_8UC4, cv::Scalar(0, 255, 0, 255));
  graphics::Image image(graphics::Bitmap::makeBGRA(bgra, false));
  auto cut = croppedToRect(image, graphics::Rect(2, 2, 4, 4));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->cgImage()->pixels().at<cv::Vec4b>(0, 0), (cv::Vec4b{0, 255, 0, 255}));
  EXPECT_EQ(cut->cgImage()->pixels().at<cv::Vec4b>(3, 3),
            (cv::Vec4b{0, 0, 0, 255}));  // outside: black
  graphics::Image eight(
      graphics::Bitmap::makeBGRA(cv::Mat(8, 8, CV_8UC4, cv::Scalar(0, 255, 0, 255)), false));
  auto inPlace = rotatedInPlace(eight, M_PI / 4, {4, 4});
  ASSERT_TRUE(inPlace);
  EXPECT_EQ(inPlace->size(), (graphics::Size{8, 8}));
  EXPECT_EQ(inPlace->cgImage()->pixels().at<cv::Vec4b>(0, 0),
            (cv::Vec4b{0, 0, 0, 255}));  // uncovered
  EXPECT_EQ(inPlace->cgImage()->pixels().at<cv::Vec4b>(4, 4), (cv::Vec4b{0, 255, 0, 255}));
  EXPECT_EQ(inPlace->cgImage()->pixels().at<cv::Vec4b>(0, 4),
            (cv::Vec4b{0, 255, 0, 255}));  // a corner
  auto big = resized(image, {3, 5}, 2);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->scale(), 2);
  EXPECT_EQ(big->cgImage()->width(), 6);
  EXPECT_EQ(big->cgImage()->height(), 10);
}

TEST(ImageUtils, LoadImageFromData) {
  // A 40 x 20 JPEG stored turned (EXIF 6): upright it is 20 x 40.
  cv::Mat m(20, 40, CV_8UC3, cv::Scalar(0, 0, 0));
  m(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(255, 255, 255));  // stored top-left: upright top-right
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", m, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
  const std::uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'M', 'M',
                               0,    42,   0,    0,    0,   8,   0,   1,   0x01, 0x12, 0,   3,
                               0,    0,    0,    1,    0,   6,   0,   0,   0,    0,    0,   0};
  jpeg.insert(jpeg.begin() + 2, std::begin(app1), std::end(app1));

  int calls = 0;
  loadImageFromData(
      jpeg, 20, 40, 0.5, 0, 10, 10, [&](graphics::Image image, ImageProperties properties) {
        ++calls;
        EXPECT_EQ(image.size(), (graphics::Size{10, 10}));
        EXPECT_GT(image.cgImage()->pixels().at<cv::Vec4b>(2, 7)[0], 200);  // the white corner
        EXPECT_EQ(std::get<double>(properties.at("Orientation")), 6);
      });
  EXPECT_EQ(calls, 1);
  // The asset's size sets the origin: (10, 72) lies below the 40-pixel-tall picture, so nothing
  // is cut; (10, 20, 30, 30) is clipped to the picture.
  loadImageFromData(jpeg, 40, 80, 0.25, 0.9, 30, 30, [&](auto, auto) { ++calls; });
  EXPECT_EQ(calls, 1);
  loadImageFromData(jpeg, 40, 80, 0.25, 0.25, 30, 30, [&](graphics::Image image, ImageProperties) {
    ++calls;
    EXPECT_EQ(image.size(), (graphics::Size{10, 20}));
  });
  EXPECT_EQ(calls, 2);
  loadImageFromData(std::nullopt, 20, 40, 0, 0, 10, 10, [&](auto, auto) { ++calls; });
  loadImageFromData(std::vector<std::uint8_t>{1, 2, 3}, 20, 40, 0, 0, 10, 10,
                    [&](auto, auto) { ++calls; });
  EXPECT_EQ(calls, 2);
}
