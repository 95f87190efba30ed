// The photo's other faces taken back from the photo: where, and never over the animated head.
#include <gtest/gtest.h>

#include "live/models/StillNeighbours.h"

namespace {

cv::Mat photo() {
  return cv::Mat(256, 256, CV_8UC4, cv::Scalar(10, 20, 30, 255));
}

float weightAt(const live::StillNeighbours& still, float x, float y) {
  return still.weights().at<float>(int(y), int(x));
}

TEST(StillNeighbours, TheNeighboursFaceIsThePhotosAndTheAnimatedHeadNeverIs) {
  // A neighbour close enough that its head's ellipse reaches into the animated one's.
  const cv::Rect2f animated(80, 90, 110, 120), neighbour(0, 100, 90, 80);
  for (const auto& faces : {std::vector<cv::Rect2f>{animated, neighbour},
                            std::vector<cv::Rect2f>{neighbour, animated}}) {
    auto still = live::StillNeighbours::make(photo(), faces);
    ASSERT_TRUE(still) << "the largest face is the animated one, wherever it is listed";
    EXPECT_FLOAT_EQ(weightAt(*still, 30, 140), 1) << "the neighbour's cheek";
    struct Point {
      float x, y;
      const char* what;
    } animatedHead[] = {{135, 150, "the animated face's middle"},
                        {82, 150, "its cheek nearest the neighbour"},
                        {135, 40, "its hair"},
                        {135, 205, "its chin"}};
    for (const auto& p : animatedHead) EXPECT_EQ(weightAt(*still, p.x, p.y), 0) << p.what;
    EXPECT_EQ(weightAt(*still, 240, 20), 0) << "the background away from the neighbour";
    // Between the neighbour and the animated head the frame turns from one to the other.
    float before = 1;
    for (float x = 30; x <= 82; x += 4) {
      const float w = weightAt(*still, x, 140);
      EXPECT_LE(w, before + 1e-6f) << "at x " << x;
      before = w;
    }
  }
}

TEST(StillNeighbours, LaysThePhotoByItsWeightsAndOnlyOnFramesOfItsSize) {
  auto still = live::StillNeighbours::make(photo(), {{80, 90, 110, 120}, {0, 100, 90, 80}});
  ASSERT_TRUE(still);
  cv::Mat frame(256, 256, CV_8UC4, cv::Scalar(210, 220, 230, 255));
  still->apply(frame);
  for (const auto& [x, y] : {std::pair{30, 140}, {135, 150}, {70, 140}, {240, 20}}) {
    const float w = weightAt(*still, float(x), float(y));
    const cv::Vec4b got = frame.at<cv::Vec4b>(y, x);
    EXPECT_NEAR(got[0], 210 - w * 200, 0.51) << "at " << x << ", " << y << " of weight " << w;
    EXPECT_EQ(got[3], 255) << "alpha stays";
  }
  const cv::Mat smaller(128, 128, CV_8UC4, cv::Scalar(210, 220, 230, 255));
  cv::Mat other = smaller.clone();
  still->apply(other);
  EXPECT_EQ(cv::norm(other, smaller, cv::NORM_INF), 0) << "a frame of another size is left";
}

TEST(StillNeighbours, NothingForAPhotoOfOneFaceOrNoPicture) {
  EXPECT_FALSE(live::StillNeighbours::make(photo(), {{80, 90, 110, 120}}));
  EXPECT_FALSE(live::StillNeighbours::make(photo(), {}));
  EXPECT_FALSE(live::StillNeighbours::make(cv::Mat(), {{80, 90, 110, 120}, {0, 100, 90, 80}}));
}

}  // namespace
