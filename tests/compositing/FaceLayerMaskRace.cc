// The layers' shared mask drawings under ThreadSanitizer: layers that ask for one mask at once,
// at one size or another, while others let theirs go.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <thread>
#include <vector>

#include "compositing/FaceLayer.h"
#include "platform/graphics/ImageContext.h"

using namespace compositing;

TEST(FaceLayerMaskRace, LayersAskAndLetGoAtOnce) {
  // OpenCV's own worker pool is built without the sanitizer: its locking would not be seen.
  cv::setNumThreads(0);
  auto context = graphics::ImageContext::make({16, 16}, 1, false);
  context->fill(graphics::Rect(0, 0, 16, 16), graphics::Color{0, 0, 0, 1});
  context->fill(graphics::Rect(4, 3, 8, 9), graphics::Color{1, 1, 1, 1});
  const auto mask = context->makeImage();
  foundation::CropInfo crop;
  crop.frame = graphics::Rect(10, 12, 40, 30);
  crop.rotatePoint = {30, 27};
  crop.degree = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        const int side = 20 + (t + round) % 3;
        auto face = graphics::PixelBuffer::create(side, side, graphics::kPixelFormat32ARGB);
        FaceLayer layer(crop, mask);
        ASSERT_TRUE(layer.convertFace(imaging::view(*face)));
        layer.applyMask();
        ASSERT_NE(layer.maskPlane(), nullptr);
        EXPECT_EQ(layer.maskPlane()->width, side);
      }
    });
  for (auto& thread : threads) thread.join();
}
