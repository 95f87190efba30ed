#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "compositing/CompoundMergers.h"
#include "compositing/FullBodyMergers.h"
#include "compositing/ImageMerger.h"
#include "compositing/RealtimeVideoMasking.h"
#include "compositing/TestThing.h"
#include "foundation/CropInfo.h"
#include "foundation/ImageUtils.h"
#include "foundation/PixelBufferUtils.h"
#include "tests/compositing/PixelFixtures.h"
#include "tests/foundation/PrintCapture.h"

using namespace compositing;
using compositingtest::ARGB;
using compositingtest::pixel;
using compositingtest::solidBuffer;
using compositingtest::solidImage;
using compositingtest::text;

namespace {

const graphics::Color kBlue{0, 0, 1, 1};
const graphics::Color kWhite{1, 1, 1, 1};
const graphics::Color kBlack{0, 0, 0, 1};
const ARGB kBluePixel{255, 0, 0, 255};
const ARGB kRedPixel{255, 255, 0, 0};

foundation::CropInfo crop(double x, double y, double w, double h, double degree = 0) {
  foundation::CropInfo c;
  c.frame = graphics::Rect(x, y, w, h);
  c.rotatePoint = {x + w / 2, y + h / 2};
  c.degree = degree;
  return c;
}

// A red face over a blue 100 x 100 photo.
struct MaskCase {
  const char* name;
  graphics::Color mask;
  double degree;
  int x, y;
  ARGB expected;
};

TEST(StaticFullBodyMerger, MaskDecidesBetweenPhotoAndFaceAndTurnedCornersStayPhoto) {
  const MaskCase cases[] = {
      {"black mask shows the photo", kBlack, 0, 50, 50, kBluePixel},
      {"white mask shows the face", kWhite, 0, 50, 50, kRedPixel},
      {"white mask reaches the region's last row", kWhite, 0, 50, 69, kRedPixel},
      {"white mask reaches the region's last column", kWhite, 0, 69, 50, kRedPixel},
      {"just below the region is photo", kWhite, 0, 50, 70, kBluePixel},
      {"turned face keeps its centre", kWhite, 30, 50, 50, kRedPixel},
      // The turned box's corner lies outside the turned face: transparent there.
      {"turned box corner stays photo", kWhite, 45, 25, 25, kBluePixel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto photo = solidImage(100, 100, kBlue).cgImage();
    AccelerateStaticFullBodyMerger merger(photo, solidImage(40, 40, c.mask),
                                          crop(30, 30, 40, 40, c.degree));
    merger.prepareBuffers();
    auto face = solidBuffer(40, 40, kRedPixel);
    auto out = merger.merge(*face);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelFormat(), graphics::kPixelFormat32ARGB);
    auto got = pixel(*out, c.x, c.y);
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_NEAR(got[ch], c.expected[ch], 2)
          << "at " << c.x << ", " << c.y << " got " << text(got);
  }
}

TEST(StaticFullBodyMerger, CropsPastThePhotoAreClippedAndOutsideDrawsNothing) {
  struct Case {
    const char* name;
    foundation::CropInfo crop;
    int x, y;
    ARGB expected;
  };
  const Case cases[] = {
      {"past the top-left corner", crop(-20, -20, 40, 40), 0, 0, kRedPixel},
      {"past the top-left corner, inside part only", crop(-20, -20, 40, 40), 20, 20, kBluePixel},
      {"past the bottom-right corner", crop(80, 80, 40, 40), 99, 99, kRedPixel},
      {"turned and past the right edge", crop(85, 10, 40, 40, 20), 99, 30, kRedPixel},
      {"wholly outside", crop(150, 150, 40, 40), 99, 99, kBluePixel},
      {"wholly outside on the left", crop(-90, 10, 40, 40, 30), 0, 30, kBluePixel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccelerateStaticFullBodyMerger merger(solidImage(100, 100, kBlue).cgImage(),
                                          solidImage(40, 40, kWhite), c.crop);
    merger.prepareBuffers();
    auto face = solidBuffer(40, 40, kRedPixel);
    auto out = merger.merge(*face);
    ASSERT_TRUE(out);
    auto got = pixel(*out, c.x, c.y);
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got[ch], c.expected[ch], 2) << text(got);
  }
}

TEST(StaticFullBodyMerger, EachMergeGivesItsOwnFrame) {
  AccelerateStaticFullBodyMerger merger(solidImage(32, 32, kBlue).cgImage(),
                                        solidImage(16, 16, kWhite), crop(8, 8, 16, 16));
  merger.prepareBuffers();
  auto first = merger.merge(*solidBuffer(16, 16, kRedPixel));
  auto second = merger.merge(*solidBuffer(16, 16, {255, 0, 255, 0}));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->baseAddress(), second->baseAddress());
  EXPECT_EQ(pixel(*first, 16, 16), kRedPixel);  // not overwritten by the second merge
  auto noPixels =
      graphics::PixelBuffer::createWithBytes(16, 16, graphics::kPixelFormat32ARGB, nullptr, 64, {});
  EXPECT_FALSE(noPixels && merger.merge(*noPixels));
}

// A face scaled, turned only where it lands and blended straight into recycled frames of the
// photo is the merge of the face scaled first, however the box meets the photo, frame after
// frame; the turn's sub-pixel arithmetic may differ by a level here and there, the photo
// outside the face region not at all.
TEST(StaticFullBodyMerger, ScaledMergesInRecycledFramesAreMergesOfTheScaledFace) {
  struct Case {
    const char* name;
    foundation::CropInfo crop;
  };
  const Case cases[] = {
      {"inside, turned", crop(20.4, 25.7, 50.5, 50.5, 12)},
      {"box taller than the photo", crop(10, -5, 80, 95, -7)},
      {"past the bottom-right corner, turned", crop(70, 72, 45, 45, 25)},
      {"wholly outside", crop(150, 150, 40, 40, 10)},
  };
  auto photo = graphics::Bitmap::makeBGRA(
      [] {
        cv::Mat m(100, 100, CV_8UC4);
        for (int y = 0; y < 100; ++y)
          for (int x = 0; x < 100; ++x)
            m.at<cv::Vec4b>(y, x) = {std::uint8_t(x * 2), std::uint8_t(y * 2),
                                     std::uint8_t((x * y) % 251), 255};
        return m;
      }(),
      false);
  // A soft mask, so that the blend itself is exercised and not only its choices.
  auto context = graphics::ImageContext::make({32, 32}, 1, false);
  for (int i = 0; i < 16; ++i)
    context->fill(graphics::Rect(i, i, 32 - 2 * i, 32 - 2 * i),
                  graphics::Color{i / 15.0, i / 15.0, i / 15.0, 1});
  const auto mask = context->makeImage();
  auto face = [](int seed) {
    auto buffer = graphics::PixelBuffer::create(37, 41, graphics::kPixelFormat32ARGB);
    for (int y = 0; y < 41; ++y)
      for (int x = 0; x < 37; ++x) {
        auto* p = buffer->row(y) + x * 4;
        p[0] = 255, p[1] = std::uint8_t(x * 7 + seed), p[2] = std::uint8_t(y * 5 + seed * 3),
        p[3] = std::uint8_t((x ^ y) * 9 + seed);
      }
    return buffer;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccelerateStaticFullBodyMerger merger(photo, mask, c.crop);
    merger.prepareBuffers();
    auto frames = PhotoFrames::make(merger.backgroundBuffer());
    ASSERT_TRUE(frames);
    const auto size = faceSize(c.crop).value();
    const auto region = merger.croppedRect();
    graphics::PixelBufferRef kept;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      auto source = face(i * 40);
      auto expected =
          merger.merge(*foundation::scaledBuffer(*source, int(size.width), int(size.height)));
      auto got = merger.mergeScaled(*source, int(size.width), int(size.height), *frames);
      ASSERT_TRUE(expected && got);
      double total = 0;
      int largest = 0, outsideDiffers = 0;
      for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
          auto a = pixel(*expected, x, y), b = pixel(*got, x, y);
          bool inside = region.contains(graphics::Point{x + 0.5, y + 0.5});
          for (int ch = 0; ch < 4; ++ch) {
            int d = std::abs(a[ch] - b[ch]);
            total += d;
            largest = std::max(largest, d);
            if (!inside && d) ++outsideDiffers;
          }
        }
      EXPECT_EQ(outsideDiffers, 0);
      EXPECT_LT(total / (100 * 100 * 4), 0.1);
      EXPECT_LE(largest, 8);
      // Every other picture is kept while the next is made, so that frames are both reused
      // and made anew.
      if (i % 2 == 0)
        kept = got;
      else
        kept.reset();
    }
  }
}

// A merger prepared as a copy of another one (its photo, and the mask that one drew ahead at the
// face's size) makes the pictures of a merger prepared on its own, byte for byte; so do the one
// that drew the mask ahead, one made like it holding no photo, and one that handed its photo
// over to the frames it makes its pictures in.
TEST(StaticFullBodyMerger, AMergerPreparedLikeAnotherMakesTheSamePictures) {
  auto photo = graphics::Bitmap::makeBGRA(
      [] {
        cv::Mat m(90, 80, CV_8UC4);
        for (int y = 0; y < 90; ++y)
          for (int x = 0; x < 80; ++x)
            m.at<cv::Vec4b>(y, x) = {std::uint8_t(x * 3), std::uint8_t(y * 2),
                                     std::uint8_t((x * y) % 247), 255};
        return m;
      }(),
      false);
  auto context = graphics::ImageContext::make({24, 24}, 1, false);
  for (int i = 0; i < 12; ++i)
    context->fill(graphics::Rect(i, i, 24 - 2 * i, 24 - 2 * i),
                  graphics::Color{i / 11.0, i / 11.0, i / 11.0, 1});
  const auto mask = context->makeImage();
  const auto faceCrop = crop(14.3, 9.6, 47.5, 52.2, 9);
  const auto size = faceSize(faceCrop).value();
  AccelerateStaticFullBodyMerger plain(photo, mask, faceCrop), ahead(photo, mask, faceCrop),
      copied(photo, mask, faceCrop);
  plain.prepareBuffers();
  ahead.prepareBuffers();
  ASSERT_TRUE(ahead.layer().prepareMask(int(size.width), int(size.height)));
  copied.prepareBuffersLike(ahead);
  auto frames = PhotoFrames::make(plain.backgroundBuffer());
  ASSERT_TRUE(frames);
  auto like = AccelerateStaticFullBodyMerger::madeLike(ahead, mask);
  EXPECT_EQ(like->backgroundBuffer().data, nullptr);
  EXPECT_EQ(like->croppedRect().origin.x, plain.croppedRect().origin.x);
  EXPECT_EQ(like->croppedRect().size.height, plain.croppedRect().size.height);
  AccelerateStaticFullBodyMerger handing(photo, mask, faceCrop);
  handing.prepareBuffers();
  auto ownFrames = PhotoFrames::adopting(handing.handOverPhoto());
  ASSERT_TRUE(ownFrames);
  EXPECT_EQ(handing.backgroundBuffer().data, nullptr) << "the photo is held by the frames alone";
  for (int y = 0; y < 90; ++y)
    ASSERT_EQ(std::memcmp(static_cast<const std::uint8_t*>(ownFrames->photo().data) +
                              ownFrames->photo().rowBytes * std::size_t(y),
                          static_cast<const std::uint8_t*>(frames->photo().data) +
                              frames->photo().rowBytes * std::size_t(y),
                          80 * 4),
              0)
        << "photo row " << y;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    auto face = graphics::PixelBuffer::create(33, 35, graphics::kPixelFormat32ARGB);
    for (int y = 0; y < 35; ++y)
      for (int x = 0; x < 33; ++x) {
        auto* p = face->row(y) + x * 4;
        p[0] = 255, p[1] = std::uint8_t(x * 7 + i * 50), p[2] = std::uint8_t(y * 5 + i),
        p[3] = std::uint8_t((x ^ y) * 9);
      }
    constexpr int kMergers = 5;
    graphics::PixelBufferRef pictures[kMergers];
    AccelerateStaticFullBodyMerger* mergers[kMergers] = {&plain, &ahead, &copied, like.get(),
                                                         &handing};
    const char* names[kMergers] = {"plain", "ahead", "copied", "made like", "handing"};
    for (int m = 0; m < kMergers; ++m)
      pictures[m] = mergers[m]->mergeScaled(*face, int(size.width), int(size.height),
                                            m == 4 ? *ownFrames : *frames);
    for (int m = 0; m < kMergers; ++m) ASSERT_TRUE(pictures[m]) << names[m];
    for (int m = 1; m < kMergers; ++m)
      for (int y = 0; y < 90; ++y)
        ASSERT_EQ(std::memcmp(pictures[0]->row(y), pictures[m]->row(y), 80 * 4), 0)
            << names[m] << ", row " << y;
  }
}

// The face is cut out of a tilted photo the way crops are made, then merged back: away from the
// mask's soft rim the photo must come back where it was.
TEST(FaceRoundTrip, CropAndMergeBackPutsTiltedFacePixelsInPlace) {
  std::filesystem::path file = "/usr/share/doc/libdlib19.1/examples/faces/2008_002506.jpg";
  std::ifstream in(file, std::ios::binary);
  if (!in) GTEST_SKIP() << "no sample photo at " << file;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  auto photo = graphics::Image::fromData(data);
  ASSERT_TRUE(photo);
  const double W = photo->size().width, H = photo->size().height;
  for (double degree : {-25.0, 0.0, 17.0}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    foundation::CropInfo normalized;
    normalized.rotatePoint = {0.5, 0.45};
    normalized.degree = degree;
    normalized.frame = graphics::Rect(0.3, 0.25, 0.4, 0.4);
    auto cut = normalized.cropImage(*photo);
    ASSERT_TRUE(cut);
    foundation::CropInfo pixels;
    pixels.rotatePoint = {0.5 * W, 0.45 * H};
    pixels.degree = degree;
    pixels.frame = graphics::Rect(0.3 * W, 0.25 * H, 0.4 * W, 0.4 * H);
    auto size = faceSize(pixels);
    ASSERT_TRUE(size);
    auto face = foundation::pixelBufferOfSize(*cut, int(size->width), int(size->height));
    ASSERT_TRUE(face);
    AccelerateStaticFullBodyMerger merger(photo->uprightBitmap(),
                                          solidImage(size->width, size->height, kWhite), pixels);
    merger.prepareBuffers();
    auto out = merger.merge(*face);
    ASSERT_TRUE(out);
    auto original = foundation::pixelBufferOfSize(*photo, int(W), int(H));
    // Compare a disc well inside the turned face.
    double cx = pixels.frame.midX(), cy = pixels.frame.midY(), r = 0.35 * pixels.frame.width();
    double total = 0;
    int count = 0, far = 0;
    for (int y = int(cy - r); y < int(cy + r); ++y) {
      for (int x = int(cx - r); x < int(cx + r); ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
        auto a = pixel(*out, x, y), b = pixel(*original, x, y);
        for (int ch = 1; ch < 4; ++ch) {
          int d = std::abs(int(a[ch]) - int(b[ch]));
          total += d;
          far += d > 60;
        }
        ++count;
      }
    }
    ASSERT_GT(count, 100);
    EXPECT_LT(total / (count * 3), 6.0);
    EXPECT_LT(far, count * 3 / 100);
  }
}

TEST(StaticCompoundMerger, FacesGoInListOrderAndAnEmptyListCopiesTheBackground) {
  auto photo = solidImage(100, 100, kBlue).cgImage();
  AccelerateStaticCompoundFullBodyMerger empty(photo, {}, solidImage(10, 10, kWhite));
  empty.prepareBuffers();
  auto copy = empty.merge({});
  ASSERT_TRUE(copy);
  EXPECT_EQ(pixel(*copy, 50, 50), kBluePixel);

  AccelerateStaticCompoundFullBodyMerger two(photo, {crop(10, 10, 40, 40), crop(30, 30, 40, 40)},
                                             solidImage(40, 40, kWhite));
  two.prepareBuffers();
  auto out = two.merge({solidBuffer(40, 40, kRedPixel), solidBuffer(40, 40, {255, 0, 255, 0})});
  ASSERT_TRUE(out);
  EXPECT_EQ(pixel(*out, 15, 15), kRedPixel);
  EXPECT_EQ(pixel(*out, 40, 40), (ARGB{255, 0, 255, 0}));  // the later face lies on top
  EXPECT_EQ(pixel(*out, 90, 10), kBluePixel);
  EXPECT_FALSE(two.merge({solidBuffer(40, 40, kRedPixel)}));  // one face short
}

TEST(DynamicCompoundMerger, PicturesGoToTheirRegionsWithTheirOwnAlpha) {
  foundation::CropInfo region = crop(90, 90, 20, 20);  // past the bottom-right edge
  AccelerateDynamicCompoundFullBodyMerger merger({region}, 100, 100);
  ASSERT_EQ(merger.croppedRects().size(), 1u);
  auto frame = solidBuffer(100, 100, kBluePixel);
  auto opaque = merger.merge({solidBuffer(10, 10, kRedPixel)}, *frame);
  ASSERT_TRUE(opaque);
  EXPECT_EQ(pixel(*opaque, 95, 95), kRedPixel);
  EXPECT_EQ(pixel(*opaque, 85, 85), kBluePixel);
  auto clear = merger.merge({solidBuffer(10, 10, {0, 255, 0, 0})}, *frame);
  EXPECT_EQ(pixel(*clear, 95, 95), kBluePixel);
  // A picture larger than the room left is clipped, never written outside.
  auto large = merger.merge({solidBuffer(40, 40, kRedPixel)}, *frame);
  ASSERT_TRUE(large);
  EXPECT_EQ(pixel(*large, 99, 99), kRedPixel);
  auto wrongCount = merger.merge({}, *frame);
  ASSERT_TRUE(wrongCount);
  EXPECT_EQ(pixel(*wrongCount, 95, 95), kBluePixel);
}

// The plain formula, per pixel, as the oracle of the compositor.
ARGB referenceMix(const std::vector<ARGB>& colors, const std::vector<std::uint8_t>& reds) {
  std::vector<double> w;
  double sum = 0;
  for (auto r : reds) {
    w.push_back(std::pow(r / 255.0, 4) + 0.000001);
    sum += w.back();
  }
  ARGB out{};
  for (int c = 0; c < 4; ++c) {
    double v = 0;
    for (std::size_t k = 0; k < colors.size(); ++k) v += w[k] / sum * colors[k][c];
    out[c] = std::uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
  }
  return out;
}

TEST(TestThing, MixesLayersByTheFourthPowerOfTheAlphaLayersRed) {
  struct Case {
    const char* name;
    std::vector<ARGB> colors;
    std::vector<ARGB> alphas;
    ARGB expected;
  };
  const ARGB a{255, 200, 100, 0}, b{255, 0, 50, 250};
  const Case cases[] = {
      {"255 against 0 takes the first", {a, b}, {{0, 255, 0, 0}, {255, 0, 255, 255}}, a},
      {"128 against 255 is mostly the second",
       {a, b},
       {{0, 128, 0, 0}, {0, 255, 0, 0}},
       referenceMix({a, b}, {128, 255})},
      {"all zero is the plain average",
       {a, b},
       {{0, 0, 0, 0}, {0, 0, 0, 0}},
       referenceMix({a, b}, {0, 0})},
      {"one layer is itself", {a}, {{0, 7, 0, 0}}, a},
      {"only R counts", {a, b}, {{255, 0, 255, 255}, {0, 255, 0, 0}}, b},
      {"three layers",
       {a, b, {0, 10, 20, 30}},
       {{0, 200, 0, 0}, {0, 100, 0, 0}, {0, 250, 0, 0}},
       referenceMix({a, b, {0, 10, 20, 30}}, {200, 100, 250})},
  };
  TestThing compositor;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<graphics::PixelBufferRef> colors, alphas;
    for (auto& color : c.colors) colors.push_back(solidBuffer(3, 2, color));
    for (auto& alpha : c.alphas) alphas.push_back(solidBuffer(3, 2, alpha));
    auto out = compositor.blendLayers(colors, alphas);
    ASSERT_TRUE(out);
    auto got = pixel(*out, 2, 1);
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got[ch], c.expected[ch], 1) << text(got);
  }
  EXPECT_FALSE(compositor.blendLayers({}, {}));
  EXPECT_FALSE(compositor.blendLayers({solidBuffer(3, 2, a)}, {solidBuffer(2, 2, a)}));
}

TEST(ImageMerger, ReordersBlendsAndFetchesTheOverlayOnce) {
  int fetched = 0;
  auto context = graphics::ImageContext::make({4, 4}, 1, false);
  context->fill(graphics::Rect(2, 0, 2, 4), kWhite);  // right half opaque white
  auto overlay = context->makeBitmap();
  ImageMerger merger([&] {
    ++fetched;
    return ImageMerger::makeOverlayBuffer(*overlay);
  });
  auto bgra = graphics::PixelBuffer::create(4, 4, graphics::kPixelFormat32BGRA);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) std::memcpy(bgra->row(y) + x * 4, "\x0a\x14\x1e\xff", 4);
  auto noPixels =
      graphics::PixelBuffer::createWithBytes(4, 4, graphics::kPixelFormat32ARGB, nullptr, 16, {});
  if (noPixels) {
    EXPECT_FALSE(merger.merge(*noPixels, ImageMerger::InputFormat::argb));
  }
  auto out = merger.merge(*bgra, ImageMerger::InputFormat::bgra);
  ASSERT_TRUE(out);
  EXPECT_EQ(pixel(*out, 0, 0), (ARGB{255, 30, 20, 10}));
  EXPECT_EQ(pixel(*out, 3, 0), (ARGB{255, 255, 255, 255}));
  // A frame still held (as a writer may hold it) is not overwritten by the next merge.
  auto next = merger.merge(*solidBuffer(4, 4, kRedPixel), ImageMerger::InputFormat::argb);
  EXPECT_EQ(pixel(*out, 0, 0), (ARGB{255, 30, 20, 10}));
  EXPECT_EQ(pixel(*next, 0, 0), kRedPixel);
  EXPECT_EQ(fetched, 1);
}

TEST(RealtimeVideoMasking2, RegionCheckAndMaskedPreview) {
  struct Case {
    const char* name;
    graphics::Rect roi;
    bool inside;
  };
  const Case cases[] = {
      {"the preview corner", {348, 12, 180, 180}, true},
      {"an edge equal to the size", {364, 364, 180, 180}, true},
      {"one pixel past the right edge", {365, 12, 180, 180}, false},
      {"left of the frame", {-1, 12, 180, 180}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrintCapture printed;
    auto context = graphics::ImageContext::make({180, 180}, 1, false);
    context->fill(graphics::Rect(0, 0, 90, 180), kWhite);  // left half white, right half black
    RealtimeVideoMasking2 masking(context->makeBitmap(), c.roi);
    masking.prepare();
    auto main = solidBuffer(544, 544, kBluePixel);
    auto preview = solidBuffer(180, 180, kRedPixel);
    auto out = masking.compose(*main, *preview);
    ASSERT_TRUE(out);
    int x = int(c.roi.minX()) + 10, y = int(c.roi.minY()) + 10;
    if (c.inside) {
      EXPECT_EQ(pixel(*out, x, y), kRedPixel);         // white mask: the preview
      EXPECT_EQ(pixel(*out, x + 150, y), kBluePixel);  // black mask: the main frame
      EXPECT_TRUE(printed.lines().empty());
    } else {
      EXPECT_EQ(pixel(*out, std::max(0, x), y), kBluePixel);
      EXPECT_EQ(printed.lines(), std::vector<std::string>{"ROI is out of bounds."});
    }
  }
}

}  // namespace

namespace {}  // namespace

namespace {

TEST(RealtimeVideoMasking, AnimatedAndCameraFramesGoUnderTheirMasks) {
  auto white = solidImage(20, 20, kWhite).cgImage();
  auto context = graphics::ImageContext::make({40, 40}, 1, false);
  context->fill(graphics::Rect(0, 0, 40, 20), kWhite);  // upper half white, lower half black
  RealtimeVideoMasking masking(solidImage(100, 100, kBlue).cgImage(), white, context->makeBitmap(),
                               graphics::Rect(70, 10, 20, 20), graphics::Rect(10, 40, 40, 40));
  masking.prepare();
  auto animated = solidBuffer(40, 40, kRedPixel);
  auto camera = solidBuffer(20, 20, {255, 0, 255, 0});
  auto out = masking.compose(*animated, *camera);
  ASSERT_TRUE(out);
  EXPECT_EQ(pixel(*out, 80, 20), (ARGB{255, 0, 255, 0}));  // the camera frame in the preview
  EXPECT_EQ(pixel(*out, 30, 45), kRedPixel);               // white mask: the animated frame
  EXPECT_EQ(pixel(*out, 30, 75), kBluePixel);              // black mask: the background
  EXPECT_EQ(pixel(*out, 5, 5), kBluePixel);
  auto again = masking.compose(*animated, *camera);
  EXPECT_NE(again->baseAddress(), out->baseAddress());  // each frame owns its memory
}

}  // namespace

// A face turned over parts of its crop box only has the whole turn's pixels there, for crops
// turned either way and parts reaching past the box; a second frame reuses the turn's map. With
// the mask applied, pixels the turn makes clear may come out clear without colour, never other.
TEST(FaceLayerTurn, PartsOfTheBoxHoldTheWholeTurnsPixels) {
  const struct {
    double degree;
    std::vector<imaging::Part> parts;
  } cases[] = {{3.24, {{-20, 5, 60, 30}}},
               {-17.5, {{0, 0, 10, 10}, {30, 20, 100, 100}}},
               {0, {{5, 0, 1, 200}}},
               {8, {{0, 0, 200, 200}}}};
  // A mask clear round its edge, as the head mask is.
  auto maskContext = graphics::ImageContext::make({16, 16}, 1, false);
  maskContext->fill(graphics::Rect(0, 0, 16, 16), kBlack);
  maskContext->fill(graphics::Rect(4, 3, 8, 9), kWhite);
  const auto mask = maskContext->makeImage();
  for (const auto& c : cases)
    for (bool masked : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.degree << " degrees" << (masked ? ", masked" : ""));
      FaceLayer whole(crop(10, 12, 47, 41, c.degree), mask);
      FaceLayer parts(crop(10, 12, 47, 41, c.degree), mask);
      for (int frame = 0; frame < 2; ++frame) {
        auto face = graphics::PixelBuffer::create(47, 41, graphics::kPixelFormat32ARGB);
        for (int y = 0; y < 41; ++y)
          for (int x = 0; x < 47; ++x)
            for (int k = 0; k < 4; ++k)
              face->row(y)[x * 4 + k] = std::uint8_t(x * 5 + y * 3 + k * 60 + frame * 17);
        for (FaceLayer* layer : {&whole, &parts}) {
          ASSERT_TRUE(layer->convertFace(imaging::view(*face)));
          if (masked) layer->applyMask();
        }
        ASSERT_TRUE(whole.rotateFace());
        ASSERT_TRUE(parts.rotateFaceParts(c.parts));
        const auto &a = whole.rotatedFace(), &b = parts.rotatedFace();
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        int differing = 0, clearedWithoutColour = 0;
        for (const auto& part : c.parts)
          for (int y = std::max(0, part.y); y < std::min(a.height, part.y + part.height); ++y)
            for (int x = std::max(0, part.x); x < std::min(a.width, part.x + part.width); ++x) {
              const auto* expected =
                  static_cast<const std::uint8_t*>(a.data) + y * a.rowBytes + x * 4;
              const auto* got = static_cast<const std::uint8_t*>(b.data) + y * b.rowBytes + x * 4;
              if (std::memcmp(expected, got, 4) == 0) continue;
              const std::uint8_t clear[4] = {0, 0, 0, 0};
              if (masked && expected[0] == 0 && std::memcmp(got, clear, 4) == 0)
                ++clearedWithoutColour;
              else
                ++differing;
            }
        EXPECT_EQ(differing, 0) << "frame " << frame;
        if (!masked) {
          EXPECT_EQ(clearedWithoutColour, 0);
        } else if (c.parts.front().width == 200) {
          EXPECT_GT(clearedWithoutColour, 0);
        }
      }
    }
}

TEST(FaceLayerMask, LayersOfOneMaskAndSizeDrawItOnceAndShareIt) {
  auto maskContext = graphics::ImageContext::make({16, 16}, 1, false);
  maskContext->fill(graphics::Rect(0, 0, 16, 16), kBlack);
  maskContext->fill(graphics::Rect(4, 3, 8, 9), kWhite);
  const auto mask = maskContext->makeImage();
  const auto c = crop(10, 12, 47, 41, 6);
  auto face = graphics::PixelBuffer::create(47, 41, graphics::kPixelFormat32ARGB);
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 47 * 4; ++x) face->row(y)[x] = std::uint8_t(x * 3 + y * 7);

  // Side by side, as the mergers of one face compose their frames.
  std::vector<std::unique_ptr<FaceLayer>> layers;
  for (int i = 0; i < 4; ++i) layers.push_back(std::make_unique<FaceLayer>(c, mask));
  std::vector<std::thread> threads;
  for (auto& layer : layers)
    threads.emplace_back([&face, &layer] {
      if (layer->convertFace(imaging::view(*face))) layer->applyMask();
    });
  for (auto& thread : threads) thread.join();

  auto drawn = makeMaskPlane(mask, 47, 41);
  ASSERT_NE(drawn.data, nullptr);
  for (auto& layer : layers) {
    ASSERT_NE(layer->maskPlane(), nullptr);
    EXPECT_EQ(layer->maskPlane(), layers.front()->maskPlane());
  }
  const imaging::Buffer& shared = *layers.front()->maskPlane();
  ASSERT_EQ(shared.width, 47);
  ASSERT_EQ(shared.height, 41);
  for (int y = 0; y < 41; ++y)
    ASSERT_EQ(std::memcmp(static_cast<const std::uint8_t*>(shared.data) + y * shared.rowBytes,
                          static_cast<const std::uint8_t*>(drawn.data) + y * drawn.rowBytes, 47),
              0)
        << "row " << y;
  imaging::release(drawn);

  // Another size is drawn for itself; a layer that changes size lets the shared one go.
  FaceLayer other(c, mask);
  auto small = graphics::PixelBuffer::create(20, 18, graphics::kPixelFormat32ARGB);
  ASSERT_TRUE(other.convertFace(imaging::view(*small)));
  other.applyMask();
  ASSERT_NE(other.maskPlane(), nullptr);
  EXPECT_NE(other.maskPlane(), layers.front()->maskPlane());
  EXPECT_EQ(other.maskPlane()->width, 20);
  EXPECT_EQ(other.maskPlane()->height, 18);
}
