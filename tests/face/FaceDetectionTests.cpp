// The face requests of a still picture: left-to-right order, the three-way split, and answers
// that always come on the main queue, also when nothing can be found.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face/FaceDetection.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

vision::FaceObservation at(double x, double y) {
  vision::FaceObservation face;
  face.boundingBox = {{x, y}, {0.2, 0.2}};
  return face;
}

graphics::Image grey(int width = 32, int height = 32) {
  return graphics::Image(graphics::Bitmap::makeBGRA(
      cv::Mat(height, width, CV_8UC4, cv::Scalar(90, 90, 90, 255)), false));
}

std::optional<face::FaceObservations> detect(const graphics::Image& image) {
  std::optional<face::FaceObservations> found;
  face::detectFaceRectangles(image, [&](face::FaceObservations faces) {
    EXPECT_TRUE(dispatch::MainLoop::isMainThread());
    found = std::move(faces);
  });
  dispatch::MainLoop::runUntil([&] { return found.has_value(); }, dispatch::Seconds(30));
  return found;
}

class FaceDetectionTest : public ::testing::Test {
 protected:
  void TearDown() override { face::setFaceDetectorBackend(nullptr); }
};

TEST_F(FaceDetectionTest, FacesComeLeftToRightTiesLowerFirst) {
  face::setFaceDetectorBackend([](const cv::Mat&, bool, std::string*) {
    return std::optional(
        face::FaceObservations{at(0.7, 0.1), at(0.1, 0.5), at(0.4, 0.2), at(0.1, 0.2)});
  });
  auto faces = detect(grey());
  ASSERT_TRUE(faces);
  std::vector<std::pair<double, double>> order;
  for (const auto& face : *faces)
    order.emplace_back(face.boundingBox.origin.x, face.boundingBox.origin.y);
  EXPECT_EQ(order, (std::vector<std::pair<double, double>>{
                       {0.1, 0.2}, {0.1, 0.5}, {0.4, 0.2}, {0.7, 0.1}}));
}

TEST_F(FaceDetectionTest, NothingFoundStillAnswersOnTheMainQueue) {
  // A request that fails, a picture without faces, and one without pixels.
  face::setFaceDetectorBackend([](const cv::Mat&, bool, std::string* error) {
    *error = "no predictor";
    return std::optional<face::FaceObservations>();
  });
  auto failed = detect(grey());
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->empty());

  face::setFaceDetectorBackend(
      [](const cv::Mat&, bool, std::string*) { return std::optional(face::FaceObservations{}); });
  auto none = detect(grey());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  std::optional<face::FaceObservations> empty;
  face::detectFaceLandmarks(graphics::Image(graphics::Bitmap::makeBGRA(cv::Mat(), false)),
                            [&](face::FaceObservations faces) { empty = std::move(faces); });
  ASSERT_TRUE(empty);  // at once, before the call returns
  EXPECT_TRUE(empty->empty());
}

TEST_F(FaceDetectionTest, SplitGivesOneManyOrNone) {
  struct Row {
    std::size_t count;
    face::DetectedFaces::Kind kind;
  } rows[] = {{0, face::DetectedFaces::Kind::none},
              {1, face::DetectedFaces::Kind::one},
              {2, face::DetectedFaces::Kind::many},
              {3, face::DetectedFaces::Kind::many}};
  for (const auto& row : rows) {
    face::FaceObservations faces(row.count, at(0.1, 0.1));
    std::optional<face::DetectedFaces> split;
    face::splitFaceObservations(faces, [&](face::DetectedFaces result) { split = result; });
    ASSERT_TRUE(split) << row.count;
    EXPECT_EQ(split->kind, row.kind) << row.count;
    EXPECT_EQ(split->faces.size(), row.count);
  }
}

TEST_F(FaceDetectionTest, ARealPhotoOfOneFaceGivesOne) {
  cv::Mat photo = cv::imread("/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg");
  ASSERT_FALSE(photo.empty());
  cv::Mat bgra;
  cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
  auto faces = detect(graphics::Image(graphics::Bitmap::makeBGRA(bgra, false)));
  ASSERT_TRUE(faces);
  std::optional<face::DetectedFaces> split;
  face::splitFaceObservations(*faces, [&](face::DetectedFaces result) { split = result; });
  EXPECT_EQ(split->kind, face::DetectedFaces::Kind::one);
}

graphics::Image bgraImage(const cv::Mat& bgr,
                          graphics::ImageOrientation orientation = graphics::ImageOrientation::up) {
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return graphics::Image(graphics::Bitmap::makeBGRA(bgra, false), 1, orientation);
}

const char kFaces[] = "/usr/share/doc/libdlib19.1/examples/faces/";

TEST_F(FaceDetectionTest, APhotoOfSeveralFacesComesLeftToRight) {
  cv::Mat left = cv::imread(std::string(kFaces) + "Tom_Cruise_avp_2014_4.jpg");
  cv::Mat right = cv::imread(std::string(kFaces) + "2008_002506.jpg");
  ASSERT_FALSE(left.empty() || right.empty());
  cv::resize(right, right, {right.cols * left.rows / right.rows, left.rows});
  cv::Mat both;
  cv::hconcat(right, left, both);
  auto faces = detect(bgraImage(both));
  ASSERT_TRUE(faces);
  ASSERT_GE(faces->size(), 2u);
  for (std::size_t i = 1; i < faces->size(); ++i)
    EXPECT_LE((*faces)[i - 1].boundingBox.origin.x, (*faces)[i].boundingBox.origin.x);
  // The single portrait is on the right: its face is the last one.
  EXPECT_GT(faces->back().boundingBox.origin.x, double(right.cols) / both.cols - 0.01);
}

TEST_F(FaceDetectionTest, ATurnedPhotoIsSearchedAsShown) {
  cv::Mat portrait = cv::imread(std::string(kFaces) + "Tom_Cruise_avp_2014_4.jpg");
  ASSERT_FALSE(portrait.empty());
  auto upright = detect(bgraImage(portrait));
  ASSERT_TRUE(upright);
  ASSERT_EQ(upright->size(), 1u);
  // Stored a quarter turn counter-clockwise, with the EXIF orientation that shows it upright.
  cv::Mat stored;
  cv::rotate(portrait, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
  auto turned = detect(bgraImage(stored, graphics::ImageOrientation::right));
  ASSERT_TRUE(turned);
  ASSERT_EQ(turned->size(), 1u);
  const auto& a = upright->front().boundingBox;
  const auto& b = turned->front().boundingBox;
  EXPECT_NEAR(a.origin.x, b.origin.x, 0.02);
  EXPECT_NEAR(a.origin.y, b.origin.y, 0.02);
  EXPECT_NEAR(a.size.width, b.size.width, 0.02);
}

}  // namespace
