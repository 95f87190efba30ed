// Face rectangles and landmark regions on the photos Debian ships, and the coordinate
// conventions of observations.

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <tuple>

#include "platform/vision/FaceLandmarks.h"

namespace vision {
namespace {

const std::string kFaces = "/usr/share/doc/libdlib19.1/examples/faces/";

TEST(Observation, NormalisesToTheImageAndTheBoxFromTheLowerLeft) {
  Landmarks68 points{};
  for (int i = 0; i < 68; ++i) points[i] = {110 + i % 10 * 2.0, 60 + i / 10 * 5.0};
  points[0] = {100, 80};  // contour's first point
  const cv::Rect face(100, 50, 40, 50);
  auto observation = makeObservation(points, face, cv::Size(200, 100));
  EXPECT_DOUBLE_EQ(observation.boundingBox.origin.x, 0.5);
  EXPECT_DOUBLE_EQ(observation.boundingBox.origin.y, 0.0);  // the box reaches the bottom edge
  EXPECT_DOUBLE_EQ(observation.boundingBox.size.width, 0.2);
  EXPECT_DOUBLE_EQ(observation.boundingBox.size.height, 0.5);
  ASSERT_TRUE(observation.landmarks);
  const auto& contour = observation.landmarks->faceContour;
  ASSERT_EQ(contour.pointCount(), 17u);
  EXPECT_DOUBLE_EQ(contour.normalizedPoints[0].x, 0.0);
  EXPECT_DOUBLE_EQ(contour.normalizedPoints[0].y, 1 - 30.0 / 50);
  auto back = contour.pointsInImage(observation.boundingBox, {200, 100});
  EXPECT_NEAR(back[0].x, 100, 1e-9);
  EXPECT_NEAR(back[0].y, 80, 1e-9);
  const auto& l = *observation.landmarks;
  EXPECT_EQ(l.leftEye.pointCount(), 6u);
  EXPECT_EQ(l.outerLips.pointCount(), 12u);
  EXPECT_EQ(l.innerLips.pointCount(), 8u);
  EXPECT_EQ(l.leftPupil.pointCount(), 1u);
  EXPECT_EQ(l.medianLine.pointCount(), 10u);
  EXPECT_EQ(l.allPoints.pointCount(), 68u);
}

TEST(Observation, AnglesAndEyeClosure) {
  Landmarks68 points{};
  // A frontal face: contour from x 0 to 100, nose tip in the middle, eyes level and open.
  points[0] = {0, 50}, points[16] = {100, 50}, points[30] = {50, 60};
  auto eye = [&](int first, double cx, double opening) {
    points[first] = {cx - 10, 40}, points[first + 3] = {cx + 10, 40};
    points[first + 1] = {cx - 4, 40 - opening}, points[first + 2] = {cx + 4, 40 - opening};
    points[first + 5] = {cx - 4, 40 + opening}, points[first + 4] = {cx + 4, 40 + opening};
  };
  eye(36, 30, 3.5);
  eye(42, 70, 0.5);
  auto frontal = makeObservation(points, cv::Rect(0, 0, 100, 100), cv::Size(100, 100));
  EXPECT_NEAR(*frontal.yaw, 0, 1e-9);
  EXPECT_NEAR(*frontal.roll, 0, 1e-9);
  EXPECT_FALSE(frontal.leftEyeClosed);
  EXPECT_TRUE(frontal.rightEyeClosed);
  points[30] = {75, 60};  // nose toward the image's right
  auto turned = makeObservation(points, cv::Rect(0, 0, 100, 100), cv::Size(100, 100));
  EXPECT_NEAR(turned.measuredYaw, std::asin(0.5), 1e-9);
  EXPECT_NEAR(*turned.yaw, M_PI / 4, 1e-12) << "reported in steps of a quarter pi";
  EXPECT_EQ(*frontal.yaw, 0.0);
}

TEST(Detection, FindsEveryFaceOfAGroupPhoto) {
  auto detector = FaceLandmarkDetector::create();
  ASSERT_TRUE(detector);
  cv::Mat photo = cv::imread(kFaces + "bald_guys.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(photo.empty());
  auto faces = detector->detectFaceLandmarks(photo);
  EXPECT_GE(faces.size(), 3u);
  for (const auto& face : faces) {
    const auto& box = face.boundingBox;
    EXPECT_GE(box.origin.x, -0.05);
    EXPECT_LE(box.origin.x + box.size.width, 1.05);
    ASSERT_TRUE(face.landmarks);
    // The eyes sit in the box's upper half, the mouth in its lower half (y grows upwards).
    for (const auto& p : face.landmarks->leftEye.normalizedPoints) EXPECT_GT(p.y, 0.5);
    for (const auto& p : face.landmarks->outerLips.normalizedPoints) EXPECT_LT(p.y, 0.5);
    EXPECT_LT(std::fabs(face.measuredRoll), 0.6);
  }
  for (std::size_t i = 1; i < faces.size(); ++i)
    EXPECT_GE(faces[i - 1].boundingBox.size.width * faces[i - 1].boundingBox.size.height,
              faces[i].boundingBox.size.width * faces[i].boundingBox.size.height - 1e-12)
        << "largest first";
  EXPECT_EQ(detector->detectFaceRectangles(photo).size(), faces.size());
}

// The detector runs dlib's filters side by side and puts their finds together itself: the
// boxes are the ones dlib's own detector keeps, overlapping finds of several filters included.
TEST(Detection, FindsTheBoxesOfDlibsOwnDetector) {
  dlib::frontal_face_detector reference = dlib::get_frontal_face_detector();
  FaceDetector detector;
  auto ordered = [](std::vector<cv::Rect> boxes) {
    std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
      return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
    });
    return boxes;
  };
  struct Case {
    const char* photo;
    bool upsample;
  };
  for (const Case& c : {Case{"bald_guys.jpg", true}, Case{"2008_002470.jpg", false},
                        Case{"2009_004587.jpg", false}, Case{"dogs.jpg", false}}) {
    cv::Mat photo = cv::imread(kFaces + c.photo, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty()) << c.photo;
    cv::Mat searched = photo;
    if (c.upsample) cv::resize(photo, searched, cv::Size(), 2, 2, cv::INTER_LINEAR);
    dlib::cv_image<unsigned char> image(cvIplImage(searched));
    std::vector<cv::Rect> expected;
    const double scale = c.upsample ? 0.5 : 1.0;
    for (const auto& r : reference(image))
      expected.emplace_back(int(std::lround(r.left() * scale)), int(std::lround(r.top() * scale)),
                            int(std::lround(r.width() * scale)),
                            int(std::lround(r.height() * scale)));
    EXPECT_EQ(ordered(detector.detect(photo, c.upsample)), ordered(expected)) << c.photo;
  }
}

// The search makes its pyramid's levels and their HOG features in bands side by side: every
// level's features are those dlib's scanner makes one level after another, to the bit, for
// photos of many sizes (a level of a few cells' rows is made whole). Both are made by the same
// compiled code: a test's own build of dlib's code may round differently.
TEST(Detection, ThePyramidMadeInBandsIsDlibsToTheBit) {
  FaceDetector detector;
  struct Case {
    const char* photo;
    cv::Size size;  // empty: as it is
  };
  for (const Case& c :
       {Case{"bald_guys.jpg", {}}, Case{"bald_guys.jpg", {1024, 1024}}, Case{"2008_002470.jpg", {}},
        Case{"2009_004587.jpg", {777, 1031}}, Case{"dogs.jpg", {1283, 517}},
        Case{"2008_002506.jpg", {301, 203}}, Case{"2007_007763.jpg", {2048, 1365}}}) {
    cv::Mat photo = cv::imread(kFaces + c.photo, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty()) << c.photo;
    if (!c.size.empty()) cv::resize(photo, photo, c.size, 0, 0, cv::INTER_AREA);
    SCOPED_TRACE(std::string(c.photo) + " " + std::to_string(photo.cols) + " x " +
                 std::to_string(photo.rows));
    const auto expected = detector.pyramidFeatures(photo, true);
    const auto levels = detector.pyramidFeatures(photo);
    ASSERT_EQ(levels.size(), expected.size());
    for (std::size_t l = 0; l < levels.size(); ++l) {
      ASSERT_EQ(levels[l].size(), expected[l].size()) << "level " << l;
      for (std::size_t p = 0; p < levels[l].size(); ++p) {
        const cv::Mat& want = expected[l][p];
        ASSERT_EQ(levels[l][p].size(), want.size()) << "level " << l;
        ASSERT_EQ(std::memcmp(levels[l][p].data, want.data, want.total() * sizeof(float)), 0)
            << "level " << l << " plane " << p;
      }
    }
  }
}

TEST(Detection, NoFacesOnABlankImageAndBadInputs) {
  auto detector = FaceLandmarkDetector::create();
  ASSERT_TRUE(detector);
  EXPECT_TRUE(detector->detectFaceLandmarks(cv::Mat(300, 300, CV_8U, cv::Scalar(90))).empty());
  EXPECT_TRUE(detector->detectFaceLandmarks(cv::Mat()).empty());
  EXPECT_TRUE(detector->detectFaceLandmarks(cv::Mat(10, 10, CV_8UC3)).empty());
  std::string error;
  EXPECT_FALSE(LandmarkModel::shared("/nonexistent/predictor.dat", &error));
  EXPECT_FALSE(error.empty());
}

TEST(Detection, LargePhotosAreSearchedScaledDownAndMappedBack) {
  auto detector = FaceLandmarkDetector::create();
  ASSERT_TRUE(detector);
  cv::Mat photo = cv::imread(kFaces + "Tom_Cruise_avp_2014_4.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(photo.empty());
  auto original = detector->detectFaceLandmarks(photo);
  ASSERT_EQ(original.size(), 1u);
  cv::Mat large;
  const double factor = 3.0 * FaceLandmarkDetector::kLongestSearchSide / photo.cols;
  cv::resize(photo, large, cv::Size(), factor, factor, cv::INTER_LINEAR);
  auto found = detector->detectFaceLandmarks(large);
  ASSERT_EQ(found.size(), 1u);
  // The landmarks are found where they were (HOG's boxes come from its pyramid's steps, so only
  // the landmarks are compared), and the box maps back around them.
  for (int i : {30, 36, 45, 48, 54})
    EXPECT_NEAR(original[0].imagePoints[i].x * factor, found[0].imagePoints[i].x, 0.03 * large.cols)
        << "point " << i;
  const auto& box = found[0].boundingBox;
  const double noseX = found[0].imagePoints[30].x / large.cols;
  EXPECT_TRUE(box.origin.x < noseX && noseX < box.origin.x + box.size.width);
  for (int i : {30, 36, 45, 48, 54})
    EXPECT_NEAR(original[0].imagePoints[i].y * factor, found[0].imagePoints[i].y, 0.03 * large.rows)
        << "point " << i;
}

// A photo's search lets its pyramid's features go once its faces are found (they would sit
// beside the photo's film); a detector of frame after frame keeps them for the next frame. Search
// after search, both find the faces dlib's detector finds.
TEST(Detection, APhotosSearchLetsItsMemoryGoAndAFramesSearchKeepsIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator is not counted by mallinfo2";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's allocator is not counted by mallinfo2";
#endif
#endif
  auto model = LandmarkModel::shared(LandmarkModel::defaultPath());
  ASSERT_TRUE(model);
  cv::Mat portrait = cv::imread(kFaces + "Tom_Cruise_avp_2014_4.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(portrait.empty());
  cv::Mat photo;
  cv::resize(portrait, photo, cv::Size(1024, 1024), 0, 0, cv::INTER_AREA);
  const auto expected = FaceDetector().detect(photo);  // the search's threads are made here too
  ASSERT_EQ(expected.size(), 1u);
  auto inUse = [] {
    const auto info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / double(1 << 20);
  };
  FaceDetector photos(*model, FaceDetector::SearchMemory::released);
  FaceDetector frames(*model);
  for (int search = 0; search < 2; ++search) {
    double before = inUse();
    EXPECT_EQ(photos.detect(photo), expected) << "search " << search;
    EXPECT_LT(inUse() - before, 1.0) << "MB a photo's search " << search << " left behind";
    before = inUse();
    EXPECT_EQ(frames.detect(photo), expected) << "search " << search;
    if (search == 0) {
      EXPECT_GT(inUse() - before, 4.0) << "MB kept by a frame's search";
    } else {
      EXPECT_LT(inUse() - before, 1.0) << "MB more for the next frame";
    }
  }
}

TEST(Detection, ThePredictorLoadsOnce) {
  auto a = LandmarkModel::shared(LandmarkModel::defaultPath());
  auto b = LandmarkModel::shared(LandmarkModel::defaultPath());
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  // The mean face: eyes above the mouth, inside the unit box.
  EXPECT_LT(a->meanShape()[36].y, a->meanShape()[48].y);
  for (const auto& p : a->meanShape())
    EXPECT_TRUE(p.x > -0.2 && p.x < 1.2 && p.y > -0.2 && p.y < 1.2);
}

// The compact copy predicts what dlib's own predictor does, to the pixel, on every face of the
// photos, and its face detector finds dlib's boxes; a damaged copy is refused rather than
// predicting from garbage.
class CompactPredictor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::filesystem::temp_directory_path() /
              ("vivi-compact-predictor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    std::string error;
    ASSERT_TRUE(LandmarkModel::writeCompact(LandmarkModel::defaultPath(),
                                            (folder_ / "landmarks.bin").string(), &error))
        << error;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }
  static std::string copyPath() { return (folder_ / "landmarks.bin").string(); }
  // A copy of the compact file with `change` applied to its bytes.
  static std::string damaged(const std::string& name,
                             const std::function<void(std::string&)>& change) {
    std::ifstream in(copyPath(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    change(bytes);
    auto path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  }
  static std::filesystem::path folder_;
};
std::filesystem::path CompactPredictor::folder_;

TEST_F(CompactPredictor, PredictsDlibsLandmarksExactly) {
  std::string error;
  auto compact = LandmarkModel::shared(copyPath(), &error);
  ASSERT_TRUE(compact) << error;
  auto parsed = LandmarkModel::shared(LandmarkModel::defaultPath(), &error);
  ASSERT_TRUE(parsed) << error;
  dlib::shape_predictor reference;
  dlib::deserialize(LandmarkModel::defaultPath()) >> reference;
  FaceDetector detector;
  ASSERT_TRUE(compact->hasStoredFaceDetector());
  EXPECT_FALSE(parsed->hasStoredFaceDetector());
  FaceDetector stored(*compact);
  int faces = 0;
  for (const char* name : {"bald_guys.jpg", "2008_001009.jpg", "Tom_Cruise_avp_2014_4.jpg"}) {
    cv::Mat photo = cv::imread(kFaces + name, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty()) << name;
    auto boxes = detector.detect(photo, true);
    EXPECT_EQ(stored.detect(photo, true), boxes) << name << ": the stored face detector";
    // A box half off the photo makes the predictor read outside the image.
    boxes.push_back(cv::Rect(-photo.cols / 4, -photo.rows / 4, photo.cols / 2, photo.rows / 2));
    dlib::cv_image<unsigned char> image(cvIplImage(photo));
    for (const auto& box : boxes) {
      auto expected = reference(
          image, dlib::rectangle(box.x, box.y, box.x + box.width - 1, box.y + box.height - 1));
      auto fromCopy = compact->predict(photo, box);
      auto fromFile = parsed->predict(photo, box);
      for (unsigned i = 0; i < 68; ++i) {
        ASSERT_EQ(fromCopy[i].x, expected.part(i).x()) << name << " point " << i;
        ASSERT_EQ(fromCopy[i].y, expected.part(i).y()) << name << " point " << i;
        ASSERT_EQ(fromFile[i].x, fromCopy[i].x) << name << " point " << i;
        ASSERT_EQ(fromFile[i].y, fromCopy[i].y) << name << " point " << i;
      }
      ++faces;
    }
  }
  EXPECT_GE(faces, 6);
  EXPECT_EQ(compact->meanShape(), parsed->meanShape());
}

// The pages a shared model lets go come back from the file as predictions read them: resting
// them, even while another thread predicts, changes no landmark.
TEST_F(CompactPredictor, RestingItsPagesChangesNoPrediction) {
  std::string error;
  auto model = LandmarkModel::shared(copyPath(), &error);
  ASSERT_TRUE(model) << error;
  cv::Mat photo = cv::imread(kFaces + "Tom_Cruise_avp_2014_4.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(photo.empty());
  // The face, and a box half off the photo (the predictor reads outside the image).
  auto boxes = FaceDetector(*model).detect(photo);
  ASSERT_FALSE(boxes.empty());
  boxes.push_back(cv::Rect(-photo.cols / 4, -photo.rows / 4, photo.cols / 2, photo.rows / 2));
  std::vector<Landmarks68> before;
  for (const auto& box : boxes) before.push_back(model->predict(photo, box));
  std::atomic<bool> predicting{true};
  std::atomic<int> rested{0};
  auto rests = std::async(std::launch::async, [&] {
    while (predicting) {
      LandmarkModel::restSharedPages();
      ++rested;
    }
  });
  // On a busy machine the resting thread may start only after a few rounds: predictions go
  // on until it has rested the pages twice, so that at least one rest falls among them.
  // A changed landmark ends the rounds; the resting thread is stopped before anything is checked.
  int changed = -1;
  for (int round = 0; changed < 0 && (round < 3 || rested < 2); ++round)
    for (std::size_t i = 0; changed < 0 && i < boxes.size(); ++i)
      if (model->predict(photo, boxes[i]) != before[i]) changed = int(i);
  predicting = false;
  rests.get();
  EXPECT_EQ(changed, -1) << "a face's landmarks changed while the pages were rested";
  LandmarkModel::restSharedPages();
  EXPECT_EQ(model->predict(photo, boxes.front()), before.front());
}

// A worker that rests the shared models' pages (an ended generation does, off the main thread)
// may still be at it while the program ends: the program ends cleanly all the same.
TEST(Detection, RestingThePagesWhileTheProgramEndsEndsItCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!LandmarkModel::shared(LandmarkModel::defaultPath())) std::_Exit(3);
        std::thread([] {
          for (;;) LandmarkModel::restSharedPages();
        }).detach();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A file is known by its identity: another name of it (a hard link, as a model folder holds the
// weights) shares its model and its mapping; a copy is another file. Callers that ask at once for
// a file that is loading all get the one model.
TEST_F(CompactPredictor, AFilesOtherNamesShareItsModel) {
  const auto link = folder_ / "link.bin", copy = folder_ / "copy.bin";
  std::filesystem::create_hard_link(copyPath(), link);
  std::filesystem::copy_file(copyPath(), copy);
  std::string error;
  auto original = LandmarkModel::shared(copyPath(), &error);
  ASSERT_TRUE(original) << error;
  EXPECT_EQ(LandmarkModel::shared(link.string()), original);
  std::vector<std::future<std::shared_ptr<const LandmarkModel>>> copies;
  for (int i = 0; i < 4; ++i)
    copies.push_back(std::async(std::launch::async, [&] { return LandmarkModel::shared(copy); }));
  auto first = copies.front().get();
  ASSERT_TRUE(first);
  EXPECT_NE(first, original);
  for (std::size_t i = 1; i < copies.size(); ++i) EXPECT_EQ(copies[i].get(), first);
}

// One file that takes long to read (here a pipe nobody writes yet) holds up no other file's load.
TEST_F(CompactPredictor, AFileSlowToReadHoldsUpNoOtherFile) {
  const auto pipe = folder_ / "slow.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> slowDone{false};
  std::string slowError;
  std::thread slow([&] {
    EXPECT_FALSE(LandmarkModel::shared(pipe.string(), &slowError));
    slowDone = true;
  });
  // The slow load has opened the pipe once a writer can open it; held open, its read waits.
  int writer = -1;
  while ((writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto other = std::async(std::launch::async, [&] { return LandmarkModel::shared(copyPath()); });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the other file waited for the pipe";
  // Then the pipe gives a byte whenever it is read, until the slow load has given up on it (a
  // reader that has gone meanwhile makes the write fail, not end the program).
  ::close(writer);
  auto* previous = std::signal(SIGPIPE, SIG_IGN);
  while (!slowDone) {
    if (int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
      [[maybe_unused]] auto written = ::write(fd, "x", 1);
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  slow.join();
  std::signal(SIGPIPE, previous);
  EXPECT_FALSE(slowError.empty());
  EXPECT_TRUE(other.get());
}

TEST_F(CompactPredictor, RefusesADamagedCopy) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    const char* says;
  } cases[] = {
      {"flipped.bin", [](std::string& b) { b[b.size() / 2] ^= 0x10; }, "digest"},
      {"truncated.bin", [](std::string& b) { b.resize(b.size() - 100); }, "not a whole"},
      {"header.bin", [](std::string& b) { b.resize(20); }, "too short"},
      {"depth.bin", [](std::string& b) { b[20] = 9; }, "not a whole"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(LandmarkModel::shared(damaged(c.name, c.change), &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(LandmarkModel::writeCompact("/nonexistent/predictor.dat", copyPath() + "x", &error));
  EXPECT_FALSE(std::filesystem::exists(copyPath() + "x"));
}

// A copy whose digest is whole but one of whose leaf steps lies past any face box's range is
// refused, wherever among the leaves the value is: at either end and on either side of where
// the leaves' check is split.
TEST_F(CompactPredictor, RefusesALeafValueOutOfRangeWhereverItLies) {
  std::ifstream in(copyPath(), std::ios::binary);
  const std::string whole{std::istreambuf_iterator<char>(in), {}};
  auto field = [&whole](std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, whole.data() + at, 4);
    return std::uint64_t(value);
  };
  const std::uint64_t parts = field(8), cascades = field(12), trees = field(16), splits = field(20),
                      features = field(24);
  const std::uint64_t shape = 2 * parts, splitCount = cascades * trees * splits;
  const std::uint64_t leaves = cascades * trees * (splits + 1) * shape;
  const std::size_t leavesAt =
      LandmarkModel::kCompactHeaderBytes + 4 * (shape + 3 * cascades * features + 3 * splitCount);
  const std::uint64_t quarter = (leaves + 3) / 4;
  for (std::uint64_t leaf : {std::uint64_t(0), quarter - 1, quarter, 3 * quarter, leaves - 1}) {
    SCOPED_TRACE(leaf);
    const auto path = damaged("leaf.bin", [&](std::string& bytes) {
      const float far = 1e6f;
      std::memcpy(bytes.data() + leavesAt + 4 * leaf, &far, 4);
      const auto* payload =
          reinterpret_cast<const unsigned char*>(bytes.data()) + LandmarkModel::kCompactHeaderBytes;
      const std::uint64_t digest =
          LandmarkModel::compactDigest(payload, bytes.size() - LandmarkModel::kCompactHeaderBytes);
      std::memcpy(bytes.data() + 40, &digest, 8);
    });
    std::string error;
    EXPECT_FALSE(LandmarkModel::load(path, &error));
    EXPECT_NE(error.find("outside its arrays' range"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vision
