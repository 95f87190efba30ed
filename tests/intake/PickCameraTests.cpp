// The camera tab's rules that need no camera: upright shots, the size cap, the square cut, the
// flash cycle, the zoom clamp and the device orientation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <opencv2/core.hpp>
#include <thread>

#include "intake/models/PickCamera.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

using intake::DeviceOrientation;
using intake::PickFlashMode;
using intake::VideoOrientation;

// A 3 x 2 picture whose six pixels all differ.
cv::Mat uprightPattern() {
  // The column gives 0, 80 or 160 in the first channel and the row 0 or 120 in the second, so a
  // wrong flip or turn puts a different pixel in some place. Unequal sides also expose a missing
  // swap of width and height.
  cv::Mat pattern(2, 3, CV_8UC4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) pattern.at<cv::Vec4b>(y, x) = cv::Vec4b(x * 80, y * 120, 7, 255);
  return pattern;
}

// Size and type are compared first because cv::norm throws on matrices that do not match. A
// largest difference of 0 means that every channel of every pixel agrees.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(PickCamera, EveryOrientationComesOutUpright) {
  // How a camera stores the upright pattern for each EXIF orientation.
  const struct {
    // Each function undoes the turn that its orientation asks for, so applying the orientation to
    // its result must give the upright pattern again.
    int exif;
    std::function<cv::Mat(const cv::Mat&)> stored;
  } rows[] = {
      {1, [](const cv::Mat& u) { return u.clone(); }},
      {2,
       [](const cv::Mat& u) {
         cv::Mat s;
         // Code 1 mirrors left and right, and a second mirroring restores the picture.
         cv::flip(u, s, 1);
         return s;
       }},
      {3,
       [](const cv::Mat& u) {
         cv::Mat s;
         cv::rotate(u, s, cv::ROTATE_180);
         return s;
       }},
      {4,
       [](const cv::Mat& u) {
         cv::Mat s;
         // Code 0 mirrors top and bottom.
         cv::flip(u, s, 0);
         return s;
       }},
      {5,
       [](const cv::Mat& u) {
         cv::Mat s;
         // Swaps rows and columns, so the 3 x 2 pattern is stored 2 wide and 3 high. The same swap
         // brings it back.
         cv::transpose(u, s);
         return s;
       }},
      {6,
       [](const cv::Mat& u) {
         cv::Mat s;
         // Stored a quarter turn counterclockwise, this one needs a clockwise turn to stand
         // upright; orientation 8 is the opposite case.
         cv::rotate(u, s, cv::ROTATE_90_COUNTERCLOCKWISE);
         return s;
       }},
      {7,
       [](const cv::Mat& u) {
         cv::Mat t, s;
         cv::transpose(u, t);
         // Code -1 flips both axes. After the transpose this mirrors the picture across its other
         // diagonal, which sets 7 apart from 5.
         cv::flip(t, s, -1);
         return s;
       }},
      {8,
       [](const cv::Mat& u) {
         cv::Mat s;
         cv::rotate(u, s, cv::ROTATE_90_CLOCKWISE);
         return s;
       }},
  };
  auto upright = uprightPattern();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.exif);
    auto orientation = graphics::orientationFromExif(row.exif);
    // The optional is dereferenced in the next statement, so the test must stop if it is empty.
    ASSERT_TRUE(orientation);
    graphics::Image shot(graphics::Bitmap::makeBGRA(row.stored(upright), false), 1, *orientation);
    auto fixed = intake::fixedOrientation(shot);
    EXPECT_EQ(fixed.imageOrientation(), graphics::ImageOrientation::up);
    EXPECT_TRUE(samePixels(fixed.cgImage()->pixels(), upright));
    if (row.exif == 1) {
      EXPECT_EQ(fixed.cgImage(), shot.cgImage()) << "an upright shot is not redrawn";
    }
  }
}

TEST(PickCamera, TheSizeCapKeepsTheAspectAndTheScale) {
  // Sizes in points; the pictures are at scale 2.
  const struct {
    // The cap applies to the longer side: 150 x 200 capped at 100 is halved to 75 x 100. A picture
    // of 30 x 40 already fits and is not enlarged.
    double width, height;
    intake::PickImageSize cap;
    graphics::Size expected;
  } rows[] = {
      {150, 200, intake::PickImageSize::capped(100), {75, 100}},
      {200, 150, intake::PickImageSize::capped(100), {100, 75}},
      {100, 100, intake::PickImageSize::capped(50), {50, 50}},
      {30, 40, intake::PickImageSize::capped(100), {30, 40}},
      {150, 200, intake::PickImageSize::original(), {150, 200}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    // The matrix takes rows before columns and counts pixels, two to a point: a row of 150 x 200
    // points needs 300 x 400 pixels.
    cv::Mat pixels(int(row.height * 2), int(row.width * 2), CV_8UC4, cv::Scalar::all(90));
    graphics::Image image(graphics::Bitmap::makeBGRA(pixels, false), 2.0);
    auto capped = intake::downscaledToMaximumSide(image, row.cap);
    EXPECT_EQ(capped.size(), row.expected);
    EXPECT_EQ(capped.scale(), 2.0);
  }
  // 3000 x 4000 capped at 1000 gives 750 x 1000.
  graphics::Image large(
      graphics::Bitmap::makeBGRA(cv::Mat(4000, 3000, CV_8UC4, cv::Scalar::all(50)), false), 1.0);
  auto capped = intake::downscaledToMaximumSide(large, intake::PickImageSize::capped(1000));
  EXPECT_EQ(capped.size(), (graphics::Size{750, 1000}));
  EXPECT_EQ(capped.scale(), 1.0);
}

TEST(PickCamera, TheSquareIsCutFromTheMiddleOfTheLongSide) {
  const struct {
    // The cut starts at half of what the long side has to spare: for 8 x 4 that is (8 - 4) / 2 =
    // column 2, row 0. A square picture starts at 0, 0.
    int width, height, firstColumn, firstRow;
  } rows[] = {{8, 4, 2, 0}, {4, 8, 0, 2}, {5, 5, 0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    cv::Mat pixels(row.height, row.width, CV_8UC4);
    // Each pixel carries its own column and row in the first two channels, so the top left pixel
    // of the result tells where the cut began.
    for (int y = 0; y < row.height; ++y)
      for (int x = 0; x < row.width; ++x) pixels.at<cv::Vec4b>(y, x) = cv::Vec4b(x, y, 0, 255);
    // The orientation is merely carried along: the columns and rows above count stored pixels, and
    // the result must keep the mark so that it is still turned correctly when shown.
    graphics::Image shot(graphics::Bitmap::makeBGRA(pixels, false), 1,
                         graphics::ImageOrientation::right);
    auto square = intake::cropToSquare(shot);
    ASSERT_TRUE(square);
    int side = std::min(row.width, row.height);
    EXPECT_EQ(square->cgImage()->width(), side);
    EXPECT_EQ(square->cgImage()->height(), side);
    EXPECT_EQ(square->imageOrientation(), graphics::ImageOrientation::right);
    auto first = square->cgImage()->pixels().at<cv::Vec4b>(0, 0);
    EXPECT_EQ(first[0], row.firstColumn);
    EXPECT_EQ(first[1], row.firstRow);
  }
}

TEST(PickCamera, FlashCyclesOffAutoOn) {
  auto mode = PickFlashMode::off;
  std::vector<PickFlashMode> seen;
  // The assignment inside the call feeds each mode into the next step. Three steps lead back to
  // off, which closes the cycle.
  for (int i = 0; i < 3; ++i) seen.push_back(mode = intake::nextFlashMode(mode));
  EXPECT_EQ(seen, (std::vector{PickFlashMode::autoFlash, PickFlashMode::on, PickFlashMode::off}));
}

TEST(PickCamera, ZoomStaysBetweenTheDeviceMinimumAndTheSmallerMaximum) {
  const struct {
    // The zoom asked for is initial times scale, held between deviceMin and the smaller of
    // deviceMax and configured. 1.5 x 0.2 = 0.3 is raised to 1.0; 1.0 x 3.0 is lowered to 1.6
    // where the device allows no more.
    double initial, scale, deviceMin, deviceMax, configured, expected;
  } rows[] = {
      {1.0, 1.5, 1.0, 10.0, 2.0, 1.5},  // within
      {1.0, 3.0, 1.0, 10.0, 2.0, 2.0},  // past the configured 2.0
      {1.0, 3.0, 1.0, 1.6, 2.0, 1.6},   // the device's maximum is smaller
      {1.5, 0.2, 1.0, 10.0, 2.0, 1.0},  // pinch-in stops at the minimum
      {2.0, 0.5, 1.0, 10.0, 2.0, 1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.initial) + " x " + std::to_string(row.scale));
    EXPECT_DOUBLE_EQ(intake::clampedZoomFactor(row.initial, row.scale, row.deviceMin, row.deviceMax,
                                               row.configured),
                     row.expected);
  }
}

TEST(PickCamera, OrientationThresholdsInTheirOrder) {
  const struct {
    // A value of 0.6 already counts and 0.59 does not yet. {0.59, -0.61} therefore passes the test
    // on x undecided and is settled by y as portrait.
    double x, y;
    std::optional<DeviceOrientation> expected;
  } rows[] = {
      {0.6, 0.0, DeviceOrientation::landscapeRight},
      {0.7, -0.9, DeviceOrientation::landscapeRight},  // x is tested first
      {-0.6, 0.0, DeviceOrientation::landscapeLeft},
      {-0.8, 0.8, DeviceOrientation::landscapeLeft},
      {0.0, -0.6, DeviceOrientation::portrait},
      {0.59, -0.61, DeviceOrientation::portrait},
      {0.0, 0.6, DeviceOrientation::portraitUpsideDown},
      {0.5, 0.5, std::nullopt},  // flat: ignored
      {0.0, 0.0, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
    EXPECT_EQ(intake::orientationForAcceleration(row.x, row.y), row.expected);
  }
  EXPECT_EQ(intake::videoOrientationFor(DeviceOrientation::portraitUpsideDown),
            VideoOrientation::portraitUpsideDown);
  // Left and right change places between device and video, while the two upright positions keep
  // their names. A device lying face up is treated as portrait.
  EXPECT_EQ(intake::videoOrientationFor(DeviceOrientation::landscapeLeft),
            VideoOrientation::landscapeRight);
  EXPECT_EQ(intake::videoOrientationFor(DeviceOrientation::landscapeRight),
            VideoOrientation::landscapeLeft);
  EXPECT_EQ(intake::videoOrientationFor(DeviceOrientation::faceUp), VideoOrientation::portrait);
}

// A source that counts its starts and stops and is fed by the test.
struct ScriptedAccelerometer : desktop::AccelerometerSource {
  // The source counts as active while it has been started more often than stopped.
  int starts = 0, stops = 0;
  Handler handler;
  dispatch::DispatchQueue queue = dispatch::DispatchQueue::main();
  void startAccelerometerUpdates(dispatch::Seconds, dispatch::DispatchQueue onQueue,
                                 Handler onSample) override {
    ++starts;
    queue = onQueue;
    // Kept so that the test can hand over samples itself, directly and at a moment of its
    // choosing, without going through the queue.
    handler = std::move(onSample);
  }
  void stopAccelerometerUpdates() override { ++stops; }
  bool isAccelerometerActive() const override { return starts > stops; }
};

TEST(PickDeviceOrientationHelper, RunsWhileAnyCameraScreenWantsItAndReportsChangesOnMain) {
  auto source = std::make_shared<ScriptedAccelerometer>();
  intake::PickDeviceOrientationHelper helper(source);
  std::vector<DeviceOrientation> reported;
  // Both callbacks append to the same list, yet the single change below must give a single entry:
  // a change is reported to one callback and not to each screen.
  helper.startDeviceOrientationNotifier([&](DeviceOrientation o) {
    EXPECT_TRUE(dispatch::MainLoop::isMainThread());
    reported.push_back(o);
  });
  helper.startDeviceOrientationNotifier([&](DeviceOrientation o) { reported.push_back(o); });
  EXPECT_EQ(source->starts, 1);
  helper.stopDeviceOrientationNotifier();  // one screen goes; the other still reads it
  EXPECT_EQ(source->stops, 0);
  EXPECT_TRUE(source->isAccelerometerActive());

  // 0.9 on x means landscapeRight. The helper's own value changes at once and is checked before
  // the pump; the report waits for the main loop.
  source->handler({0.9, 0, 0});
  source->handler({0.9, 0, 0});  // no change: no second report
  // Too small on both axes to decide anything, so the last known orientation stays.
  source->handler({0.1, 0.1, 0});
  EXPECT_EQ(helper.currentDeviceOrientation(), DeviceOrientation::landscapeRight);
  dispatch::MainLoop::pump();
  EXPECT_EQ(reported, std::vector{DeviceOrientation::landscapeRight});

  helper.stopDeviceOrientationNotifier();
  EXPECT_EQ(source->stops, 1);
  helper.stopDeviceOrientationNotifier();  // more stops than starts change nothing
  EXPECT_EQ(source->stops, 1);
}

TEST(PickDeviceOrientationHelper, AHelperGoesOnlyOnceTheSamplesQueuedForItHaveRun) {
  // A sample still waiting on the helper's queue when the helper goes would read freed memory.
  struct SlowSample : desktop::AccelerometerSource {
    std::atomic<bool> handled{false};
    void startAccelerometerUpdates(dispatch::Seconds, dispatch::DispatchQueue queue,
                                   Handler handler) override {
      // The block holds a plain pointer to this source, so the source has to outlive the queued
      // sample. It does, since the test keeps it in a shared pointer beyond the helper's scope.
      queue.async([this, handler = std::move(handler)] {
        // The delay makes it all but certain that the helper is on its way out before the sample
        // is handled.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        handler(desktop::Acceleration{1, 0, 0});
        // Set after the handler has returned, so true means that the sample was handled to its
        // end.
        handled = true;
      });
    }
    void stopAccelerometerUpdates() override {}
    bool isAccelerometerActive() const override { return false; }
  };
  auto source = std::make_shared<SlowSample>();
  {
    intake::PickDeviceOrientationHelper helper(source);
    helper.startDeviceOrientationNotifier(nullptr);
    // This source ignores the stop, and its sample remains queued. Leaving the scope must
    // therefore wait for it.
    helper.stopDeviceOrientationNotifier();
  }
  // Read as soon as the helper is gone. It would still be false if the helper had not waited for
  // the 50 ms sample.
  EXPECT_TRUE(source->handled);
}

TEST(PickDeviceOrientationHelper, TheComputerIsHeldUpright) {
  intake::PickDeviceOrientationHelper helper(
      std::make_shared<desktop::FixedPortraitAccelerometer>());
  // A null callback is allowed: the orientation is still followed and can be read from the helper.
  helper.startDeviceOrientationNotifier(nullptr);
  dispatch::MainLoop::runFor(dispatch::Seconds(0.05));
  EXPECT_EQ(helper.currentDeviceOrientation(), DeviceOrientation::portrait);
  helper.stopDeviceOrientationNotifier();
}

}  // namespace
