// The camera face's eyes read from the picture: a lid shut over the eye reads shut though the key
// points only narrow it, and what the models are given for it.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "face/KeypointSlots.h"
#include "foundation/ImageUtils.h"
#include "live/models/EyeOpenings.h"
#include "tests/live/LiveTestSupport.h"

namespace {

ml::MultiArrayRef array(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  auto made = ml::MultiArray::create(shape, ml::MultiArrayDataType::float32);
  std::copy(values.begin(), values.end(), (*made)->floats());
  return *made;
}

// The eyes' points of a camera square: 96 pixels apart at the height of 100 (in the models'
// [-1, 1] coordinates), the other points at the middle; every Jacobian [[1, 0.1], [0.2, 1]].
constexpr int kSide = 256;
constexpr double kEyeY = 100, kLeftEyeX = 80, kRightEyeX = 176;
face::Pose cameraPose() {
  std::vector<float> points(20, 0.0f), jacobians;
  const double at[2] = {kLeftEyeX, kRightEyeX};
  for (int eye = 0; eye < 2; ++eye) {
    points[2 * eye] = float((at[eye] + 0.5) * 2 / kSide - 1);
    points[2 * eye + 1] = float((kEyeY + 0.5) * 2 / kSide - 1);
  }
  for (int k = 0; k < 10; ++k) jacobians.insert(jacobians.end(), {1, 0.1f, 0.2f, 1});
  return {
      array({1, 12, 2, 1}, face::placeKeypointsInModelSlots(points, face::KeypointKind::keypoint)),
      array({1, 12, 2, 2},
            face::placeKeypointsInModelSlots(jacobians, face::KeypointKind::jacobian))};
}

// A face of skin `skin` whose eyes are open (a dark iris between white, under a dark lash line)
// or shut (the lid's skin, the lashes' line where the lids meet).
graphics::PixelBufferRef face(bool shut, double skin = 190) {
  auto buffer = graphics::PixelBuffer::create(kSide, kSide, graphics::kPixelFormat32BGRA);
  cv::Mat pixels = buffer->mat();
  pixels.setTo(cv::Scalar(skin, skin, skin, 255));
  for (double x : {kLeftEyeX, kRightEyeX}) {
    const cv::Point eye{int(x), int(kEyeY)};
    if (shut) {
      cv::line(pixels, eye - cv::Point(18, -3), eye + cv::Point(18, 3), cv::Scalar(70, 70, 70, 255),
               2);
      continue;
    }
    cv::ellipse(pixels, eye, cv::Size(18, 8), 0, 0, 360,
                cv::Scalar(skin * 1.2, skin * 1.2, skin * 1.2, 255), -1);
    cv::circle(pixels, eye, 7, cv::Scalar(skin * 0.25, skin * 0.25, skin * 0.25, 255), -1);
    cv::ellipse(pixels, eye, cv::Size(18, 8), 0, 180, 360,
                cv::Scalar(skin * 0.3, skin * 0.3, skin * 0.3, 255), 2);
  }
  return buffer;
}

TEST(EyeOpenings, AShutLidReadsShutAndAnOpenEyeOpenWhateverTheLight) {
  const auto pose = cameraPose();
  const auto reference = live::eyeDarkness(*face(false), pose);
  ASSERT_TRUE(reference);
  struct Case {
    bool shut;
    double skin;
    double least, most;  // the opening read
    const char* what;
  } cases[] = {
      {false, 190, 1, 1, "the reference's own eyes"}, {false, 120, 1, 1, "open in a darker light"},
      {false, 230, 1, 1, "open in a brighter light"}, {true, 190, 0, 0.05, "shut"},
      {true, 140, 0, 0.05, "shut in a darker light"},
  };
  for (const auto& c : cases) {
    const auto darkness = live::eyeDarkness(*face(c.shut, c.skin), pose);
    ASSERT_TRUE(darkness) << c.what;
    const auto opening = live::eyeOpenings(*darkness, *reference);
    EXPECT_GE(opening[0], c.least) << c.what;
    EXPECT_LE(opening[0], c.most) << c.what;
    EXPECT_EQ(opening[0], opening[1]) << c.what << ": both eyes alike";
  }
}

TEST(EyeOpenings, TheMoreShutEyeServesBothAndAnEyeWithoutDarkIsNotRead) {
  struct Case {
    std::array<double, 2> darkness, reference;
    double opening;
    const char* what;
  } cases[] = {
      {{0.5, 0.5}, {0.5, 0.5}, 1, "as at the reference"},
      {{0.45, 0.6}, {0.5, 0.5}, 1, "a tenth less dark is still open"},
      {{0.3, 0.48}, {0.5, 0.5}, 0, "one eye shut shuts both"},
      {{0.375, 0.5}, {0.5, 0.5}, 0.5, "between open and shut"},
      {{0, 0.5}, {0, 0.5}, 1, "an eye the reference showed no dark"},
  };
  for (const auto& c : cases) {
    const auto opening = live::eyeOpenings(c.darkness, c.reference);
    EXPECT_NEAR(opening[0], c.opening, 1e-9) << c.what;
    EXPECT_EQ(opening[1], opening[0]) << c.what;
  }
  face::Pose noEyes = cameraPose();
  noEyes.kp = array({1, 12, 2, 1}, std::vector<float>(24, 0.0f));
  EXPECT_FALSE(live::eyeDarkness(*face(false), noEyes)) << "eye points together";
}

TEST(EyeOpenings, AShutEyeNarrowsOnlyTheEyesVerticalMotion) {
  const auto pose = cameraPose();
  const auto shut = live::withEyesOpenedTo(pose, {0, 0});
  const auto half = live::withEyesOpenedTo(pose, {0.5, 0.5});
  EXPECT_EQ(live::withEyesOpenedTo(pose, {1, 1}).jacobian, pose.jacobian) << "open: as it was";
  EXPECT_EQ(shut.kp, pose.kp) << "the points stay";
  for (int point = 0; point < 10; ++point) {
    const int slot = face::slotOfPoint(point);
    for (int e = 0; e < 4; ++e) {
      const bool narrowed = point < 2 && e >= 2;
      const double was = pose.jacobian->valueAt(4 * slot + e);
      EXPECT_NEAR(shut.jacobian->valueAt(4 * slot + e), narrowed ? 0.2 * was : was, 1e-6)
          << "point " << point << ", entry " << e;
      EXPECT_NEAR(half.jacobian->valueAt(4 * slot + e), narrowed ? 0.6 * was : was, 1e-6)
          << "point " << point << ", entry " << e;
    }
  }
}

// A camera frame whose centred square (the one a session without a calibrated square drives
// with) is `square`.
media::SampleBufferRef cameraFrameShowing(const graphics::PixelBufferRef& square, std::int64_t ms) {
  auto frame = graphics::PixelBuffer::create(480, 640, graphics::kPixelFormat32BGRA);
  frame->mat().setTo(cv::Scalar(90, 90, 90, 255));
  cv::resize(square->mat(), frame->mat()(cv::Rect(0, 80, 480, 480)), cv::Size(480, 480), 0, 0,
             cv::INTER_LINEAR);
  return media::SampleBuffer::makeWithPixelBuffer(frame, media::MediaTime::make(ms, 1000));
}

class EyesInTheCamera : public livetest::LiveFixture {};

TEST_F(EyesInTheCamera, ALidShutInThePictureShutsTheDrivingEyeThatTheKeyPointsKeepOpen) {
  // The key points stay those of open eyes throughout, as the landmarks read a shut lid.
  fakeModel->detectedPose = cameraPose();
  make();
  fakeModel->setupSourceImage(*foundation::imageFromPixelBuffer(*face(false)));
  animate(face(false));
  auto vertical = [&](std::size_t frame, int point) {
    const int slot = face::slotOfPoint(point);
    std::lock_guard lock(fakeModel->mutex);
    return fakeModel->driving.at(frame).jacobian->valueAt(4 * slot + 3);
  };
  for (const auto& [shut, ms] : {std::pair{false, 1033}, {true, 1066}, {true, 1100}}) {
    live->handleVideoFrame(cameraFrameShowing(face(shut), ms));
    settle();
  }
  ASSERT_EQ(fakeModel->count("setLastCorrectDriving"), 3u);
  for (int eye : {0, 1}) {
    EXPECT_NEAR(vertical(0, eye), 1, 1e-6) << "open as at the reference: as detected";
    EXPECT_LT(vertical(2, eye), 0.3) << "shut: the lid comes down (eye " << eye << ")";
  }
  EXPECT_NEAR(vertical(2, 4), 1, 1e-6) << "the nose keeps its motion";
}

}  // namespace
