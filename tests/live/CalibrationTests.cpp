// Calibration: the validator's runs on a fake clock, the mask colour, the size verdicts as the
// model keeps them, the quick check that enters sync, and results that come too late.
#include <gtest/gtest.h>

#include "tests/live/LiveTestSupport.h"

namespace {

using namespace livetest;
using face::FaceDistance;

class Listener : public live::MainCalibrationValidatorDelegate {
 public:
  void validatorDidChangePosition(live::CalibrationValidator&, bool isCorrect) override {
    verdicts.push_back(isCorrect);
  }
  std::vector<bool> verdicts;
};

TEST(CalibrationValidator, RunsStartEndAndCompleteOnTheClock) {
  auto config = std::make_shared<livefakes::BundledConfig>();  // minimum 1.5 s
  double now = 100;
  live::CalibrationValidator validator(config, [&] { return now; });
  auto listener = std::make_shared<Listener>();
  validator.delegate = listener;
  struct Step {
    double at;
    bool correct;
    int count;
    std::optional<double> start;
    std::optional<bool> told;  // what the delegate heard, nothing: not told
  } steps[] = {
      {100.0, true, 1, 100.0, true},  // the run starts
      {101.0, true, 2, 100.0, true},
      {101.5, true, 2, 100.0, {}},  // complete: correct frames neither count nor notify
      {102.0, true, 2, 100.0, {}},
      {102.1, false, 0, {}, false},   // one incorrect frame ends it
      {102.2, true, 1, 102.2, true},  // and the next starts from zero
  };
  for (const auto& s : steps) {
    now = s.at;
    listener->verdicts.clear();
    validator.isCorrectPosition = s.correct;
    validator.validate();
    EXPECT_EQ(validator.successInRawCount, s.count) << "at " << s.at;
    EXPECT_EQ(validator.startTime, s.start) << "at " << s.at;
    if (s.told)
      EXPECT_EQ(listener->verdicts, std::vector<bool>{*s.told}) << "at " << s.at;
    else
      EXPECT_TRUE(listener->verdicts.empty()) << "at " << s.at;
  }
}

class LiveCalibration : public LiveFixture {
 protected:
  void SetUp() override {
    LiveFixture::SetUp();
    config->overrides["min_required_seconds_past"] = 0;
    make();
    calibrateOverTheWholeFrame();
  }
};

TEST_F(LiveCalibration, AFaceFillingTheMaskCalibratesWhereverThePictureSits) {
  struct Case {
    const char* name;
    graphics::Rect bounds;  // the picture is set off downwards, then sideways
  } cases[] = {{"phone", {0, 0, 390, 844}}, {"large window", {0, 0, 1200, 950}}};
  for (const auto& c : cases) {
    auto d = dependencies();
    d.maskPictureWidth = 390;
    live = LiveViewModel::make(d);
    live->updateCalibrationFrame(c.bounds, graphics::Size{640, 480});
    ASSERT_NE(live->faceCalibrator().videoFrame.origin, (graphics::Point{0, 0})) << c.name;
    auto calibrated = square(33);
    live->calibrate({faceOfWidth(480 * 260.0 / 390)}, calibrated);  // two thirds of the picture
    EXPECT_EQ(live->viewState.get(), LiveViewModel::ViewState::sync(calibrated)) << c.name;
  }
}

TEST_F(LiveCalibration, WithNoMinimumTheFirstCorrectFrameEntersSync) {
  auto calibrated = square(33);
  live->calibrate({faceOfWidth(260)}, calibrated);
  EXPECT_EQ(quickChecks, 1);
  EXPECT_EQ(live->maskColor.get(), (live::PaletteColor{"green", 1}));
  EXPECT_EQ(live->viewState.get(), LiveViewModel::ViewState::sync(calibrated));
}

TEST_F(LiveCalibration, AFrameWithoutAFaceRestartsTheRun) {
  config->overrides["min_required_seconds_past"] = 1;
  make();
  calibrateOverTheWholeFrame();
  live->calibrate({faceOfWidth(260)}, square());
  clock = clock + 0.5;
  live->calibrate({faceOfWidth(260)}, square());
  EXPECT_EQ(live->validatorSuccessCount(), 2);
  // Through the worker: the landmarks of a frame without a face.
  faces = std::vector<vision::FaceObservation>{};
  live->handleVideoFrame(cameraFrame(0));
  settle();
  EXPECT_EQ(live->validatorSuccessCount(), 0);
  EXPECT_EQ(live->maskColor.get(), (live::PaletteColor{"gray", 0.32}));
  clock = clock + 0.6;  // 1.1 s after the first correct frame
  live->calibrate({faceOfWidth(260)}, square());
  EXPECT_EQ(live->validatorSuccessCount(), 1);
  EXPECT_EQ(quickChecks, 0) << "the new run has not lasted the minimum";
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);

  faces.reset();  // a request that cannot run changes nothing
  live->handleVideoFrame(cameraFrame(33));
  settle();
  EXPECT_EQ(live->validatorSuccessCount(), 1);
}

TEST_F(LiveCalibration, SizeVerdictsAroundTheMaskWidth) {
  struct Case {
    double width;  // the mask is 260 wide, the size match 75 %
    FaceDistance verdict;
    bool correct;
  } cases[] = {{260, FaceDistance::good, true},       // r exactly 1
               {100, FaceDistance::toFar, false},     // r below 1 and below m
               {200, FaceDistance::good, true},       // r 0.77: below 1 but not below m
               {300, FaceDistance::good, true},       // 1/r 0.87
               {400, FaceDistance::toClose, false}};  // 1/r 0.65 below m
  quickCheckPasses = false;
  for (const auto& c : cases) {
    live->calibrate({faceOfWidth(c.width)}, square());
    EXPECT_EQ(live->currentFaceDistance(), c.verdict) << c.width;
    EXPECT_EQ(live->validatorSuccessCount() > 0, c.correct) << c.width;
  }
  live->calibrate({}, square());
  EXPECT_EQ(live->currentFaceDistance(), FaceDistance::good) << "no face: good";
}

TEST_F(LiveCalibration, AFailedQuickCheckStaysCalibratingAndTheNextFrameTriesAgain) {
  quickCheckPasses = false;
  live->calibrate({faceOfWidth(260)}, square());
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
  quickCheckPasses = true;
  live->calibrate({faceOfWidth(260)}, square());
  EXPECT_EQ(quickChecks, 2);
  EXPECT_EQ(live->state().kind, ViewKind::sync);
}

// The inner lips (landmarks 60 to 67) of a face, `gap` of their 40-pixel width apart.
vision::FaceObservation faceWithLipsApart(double gap) {
  auto face = faceOfWidth(260);
  auto& p = face.imagePoints;
  p[60] = {220, 400}, p[64] = {260, 400};
  p[62] = {240, 400 - 20 * gap}, p[66] = {240, 400 + 20 * gap};
  return face;
}

TEST_F(LiveCalibration, OnlyAFrameWhoseLipsRestBecomesTheReference) {
  struct Case {
    double gap;
    bool syncs;
  } cases[] = {{0, true}, {0.2, true}, {0.24, true}, {0.25, false}, {0.5, false}};
  for (const auto& c : cases) {
    live->resetToCalibration();
    quickChecks = 0;
    live->calibrate({faceWithLipsApart(c.gap)}, square());
    EXPECT_EQ(quickChecks, c.syncs ? 1 : 0) << "gap " << c.gap;
    EXPECT_EQ(live->state().kind, c.syncs ? ViewKind::sync : ViewKind::defaultState)
        << "gap " << c.gap;
    EXPECT_EQ(live->validatorSuccessCount(), 1) << "an open mouth still holds the mask";
  }
}

// A camera frame whose rows tell where a square was cut from it: row y has level y * 255 / 639.
media::SampleBufferRef rampFrame(std::int64_t ms) {
  auto buffer = graphics::PixelBuffer::create(480, 640, graphics::kPixelFormat32BGRA);
  for (int y = 0; y < 640; ++y) {
    const auto level = double(std::lround(y * 255.0 / 639));
    buffer->mat().row(y).setTo(cv::Scalar(level, level, level, 255));
  }
  return media::SampleBuffer::makeWithPixelBuffer(buffer, media::MediaTime::make(ms, 1000));
}

// Where in the 640 rows a 256 square's first row was cut, read from its level.
double squareTopOf(const graphics::PixelBufferRef& square) {
  return square->mat().at<cv::Vec4b>(0, 0)[0] * 639.0 / 255;
}

// The mask's face with its brows, eyes and chin at these rows of the frame.
vision::FaceObservation faceReaching(double brows, double eyes, double chin) {
  auto face = faceOfWidth(260);
  auto& p = face.imagePoints;
  p[19].y = p[24].y = brows;
  for (int i = 36; i <= 47; ++i) p[i].y = eyes;
  p[8].y = chin;
  return face;
}

TEST_F(LiveCalibration, TheCalibratedFacePlacesTheSquareThatHoldsItForTheSession) {
  struct Case {
    const char* name;
    double brows, eyes, chin;
    std::optional<double> top;  // of the session's square; nothing: too close, no sync
  } cases[] = {
      {"well inside the centred square", 240, 286, 460, 80},
      {"chin below it: down as far as the frame allows", 240, 286, 600, 160},
      {"chin near its bottom: down to below an open jaw", 240, 286, 540, 540 + 0.2 * 254 - 480},
      {"brows above it: up to above the forehead", 60, 100, 330, 60 - 0.15 * 230},
      {"taller than any square", 100, 286, 640, std::nullopt},
  };
  for (const auto& c : cases) {
    make();
    calibrateOverTheWholeFrame();
    quickChecks = 0;
    faces = std::vector<vision::FaceObservation>{faceReaching(c.brows, c.eyes, c.chin)};
    live->handleVideoFrame(rampFrame(0));
    settle();
    if (!c.top) {
      EXPECT_EQ(quickChecks, 0) << c.name;
      EXPECT_EQ(live->state().kind, ViewKind::defaultState) << c.name;
      EXPECT_EQ(live->currentFaceDistance(), FaceDistance::toClose) << c.name;
      EXPECT_EQ(live->validatorSuccessCount(), 0) << c.name;
      continue;
    }
    ASSERT_EQ(live->state().kind, ViewKind::sync) << c.name;
    EXPECT_NEAR(squareTopOf(live->state().frame), *c.top, 4) << c.name << ": the synced square";
    live->handleVideoFrame(rampFrame(33));  // synchronises
    live->handleVideoFrame(rampFrame(66));  // animates
    settle();
    auto detected = fakeModel->detectedFrames();
    ASSERT_FALSE(detected.empty()) << c.name;
    EXPECT_NEAR(squareTopOf(detected.back()), *c.top, 4) << c.name << ": an animated frame's";
  }
}

TEST_F(LiveCalibration, ResultsArrivingAfterCalibrationEndedChangeNothing) {
  holdQuickChecks = true;
  live->calibrate({faceOfWidth(260)}, square(1));
  ASSERT_EQ(heldQuickChecks.size(), 1u);
  animate(square(2));
  int countBefore = live->validatorSuccessCount();
  live->calibrate({faceOfWidth(260)}, square(3));
  EXPECT_EQ(live->validatorSuccessCount(), countBefore) << "a late landmarks result";
  heldQuickChecks.front()(true);  // a late quick check
  EXPECT_EQ(live->state().kind, ViewKind::startCapturing);

  // Back to calibration: a quick check of the earlier run still cannot enter sync.
  live->calibrate({faceOfWidth(260)}, square(4));  // ignored while animating
  live->resetToCalibration();
  holdQuickChecks = true;
  heldQuickChecks.clear();
  live->calibrate({faceOfWidth(260)}, square(5));
  ASSERT_EQ(heldQuickChecks.size(), 1u);
  auto staleRun = heldQuickChecks.front();
  live->resetToCalibration();
  staleRun(true);
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
}

}  // namespace
