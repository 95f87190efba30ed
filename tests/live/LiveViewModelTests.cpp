// The live model's pipeline over fakes: calibrating, sync and animating, the two inference
// queues, the recording of both streams, the hint, the preview and the carousel's debounce.
#include <gtest/gtest.h>

#include <future>

#include "foundation/ImageUtils.h"
#include "tests/live/LiveTestSupport.h"

namespace {

using namespace livetest;
using face::FaceDistance;

class LivePipeline : public LiveFixture {
 protected:
  static graphics::Image photo() {
    return *foundation::imageFromPixelBuffer(*livefakes::filledBuffer(8, 8, 50));
  }
  void SetUp() override {
    LiveFixture::SetUp();
    make();
  }
};

TEST_F(LivePipeline, StartsCalibratingWithThePublishedDefaults) {
  EXPECT_EQ(live->viewState.get(), LiveViewModel::ViewState::defaultState());
  EXPECT_EQ(live->maskColor.get(), (live::PaletteColor{"gray", 0.32}));
  EXPECT_TRUE(live->previewIsVisible.get());
  EXPECT_TRUE(live->enableCollectionViewUserInteraction.get());
  EXPECT_TRUE(live->accessViewIsHidden.get());
  EXPECT_TRUE(live->isShowImagePicker.get());
  EXPECT_FALSE(live->videoBounds.get());
  EXPECT_EQ(live->faceDistance.get(), FaceDistance::good);
  EXPECT_EQ(live->modelKPDetectorManager()->queue().label(),
            "com.n58ocean.vivicanto.ModelKPDetectorManager");
  EXPECT_EQ(live->modelVivicantoModelManager()->queue().label(),
            "com.n58ocean.vivicanto.ModelBufferManager");
  auto analytics = live->sharingAnalytics();
  EXPECT_EQ(std::any_cast<std::string>(analytics["segment_screen_name"]), "live");
  EXPECT_EQ(std::any_cast<std::string>(analytics["screen_name"]), "live_screen");
}

TEST_F(LivePipeline, CalibratingFramesAreShownAsTheyAreAndCheckedOnAWorker) {
  faces = std::vector<vision::FaceObservation>{};  // no face found
  live->previewIsVisible = false;
  live->handleVideoFrame(cameraFrame(0, 77));
  ASSERT_TRUE(live->videoImage.get());
  EXPECT_EQ(live->videoImage.get()->size(), (graphics::Size{256, 256}));
  EXPECT_TRUE(live->previewIsVisible.get());
  settle();
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
  EXPECT_EQ(original->frameCount(), 0u) << "nothing is recorded while calibrating";
  EXPECT_TRUE(fakeModel->calls().empty()) << "and the model is not asked";
}

TEST_F(LivePipeline, OneCalibrationCheckRunsAtATimeAndFramesMeanwhileAreOnlyShown) {
  faces = std::vector<vision::FaceObservation>{};
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  calibrationQueue.async([held] { held.wait(); });  // a slow detector
  for (int i = 0; i < 5; ++i) live->handleVideoFrame(cameraFrame(33 * i));
  release.set_value();
  settle();
  EXPECT_EQ(landmarkChecks, 1) << "no check is queued while one is pending";
  live->handleVideoFrame(cameraFrame(200));
  settle();
  EXPECT_EQ(landmarkChecks, 2) << "the next frame after a check is checked";
}

TEST_F(LivePipeline, SyncAnimatesBeforeThePhotoIsSetUpButGeneratesNothingUntilItIs) {
  recorder->startRecording();
  auto syncSquare = square(60);
  animate(syncSquare, 1000);
  EXPECT_EQ(fakeModel->calls(),
            (std::vector<std::string>{"setFinishedSetupInitialImage false", "detectKeypoints",
                                      "setInitialKeypoints"}))
      << "the reference is taken from the frame sync carried";
  EXPECT_FALSE(live->previewIsVisible.get());
  EXPECT_TRUE(live->watermarkMerger());
  ASSERT_TRUE(live->initialKp());
  EXPECT_EQ(live->initialKp()->count(), 20);
  EXPECT_FLOAT_EQ(float(live->initialKp()->valueAt(0)), 60.0f / 255);

  int shown = 0;
  auto watch = live->videoImage.publisher().dropFirst().sink([&](const auto&) { ++shown; });
  live->handleVideoFrame(cameraFrame(1033));
  settle();
  EXPECT_EQ(original->frameCount(), 1u);
  EXPECT_EQ(modified->frameCount(), 0u) << "no generated frame before the photo is set up";
  EXPECT_EQ(shown, 0);

  fakeModel->setupSourceImage(photo());
  live->handleVideoFrame(cameraFrame(1066));
  settle();
  ASSERT_EQ(modified->frameCount(), 1u);
  ASSERT_EQ(original->frameCount(), 2u);
  std::lock_guard lock(original->mutex);
  EXPECT_EQ(original->frames[1], media::MediaTime::make(1066, 1000));
  EXPECT_EQ(modified->frames[0], media::MediaTime::make(1066, 1000))
      << "the modified frame carries its camera frame's time";
  EXPECT_EQ(modified->buffers[0], fakeModel->generated.back());
  auto driven = fakeModel->detectedFrames();
  ASSERT_EQ(driven.size(), 2u);
  EXPECT_EQ(driven[0], original->buffers[0]) << "the recorded square is the one detected";
  EXPECT_EQ(driven[1], original->buffers[1]);
  auto calls = fakeModel->calls();
  std::vector<std::string> tail(calls.end() - 5, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"updateLastCorrectDrivingKeypoints",
                                            "generateFromLastCorrectKeypoints", "setupSourceImage",
                                            "updateLastCorrectDrivingKeypoints",
                                            "generateFromLastCorrectKeypoints"}))
      << "per frame the key points, then the generation the key-point job offers";
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(live->videoImage.get()->size(), (graphics::Size{256, 256}))
      << "the generated 256 x 256 frame is shown";
  EXPECT_EQ(live->validatorSuccessCount(), 0);
  EXPECT_EQ(live->maskColor.get(), (live::PaletteColor{"gray", 0.32})) << "grey while animating";
}

TEST_F(LivePipeline, ABusyQueueAnswersNothingAndEveryCameraFrameIsStillRecorded) {
  recorder->startRecording();
  fakeModel->setupSourceImage(photo());
  animate(square());
  fakeModel->delaySeconds = 0.15;
  for (int i = 1; i <= 3; ++i) live->handleVideoFrame(cameraFrame(1000 + 33 * i));
  settle();
  EXPECT_EQ(fakeModel->count("updateLastCorrectDrivingKeypoints"), 1u)
      << "frames offered while the key-point job runs are dropped";
  EXPECT_EQ(fakeModel->count("generateFromLastCorrectKeypoints"), 1u);
  EXPECT_EQ(original->frameCount(), 3u);
  EXPECT_EQ(modified->frameCount(), 1u);
}

TEST_F(LivePipeline, SyncWithoutKeyPointsGoesBackToCalibration) {
  fakeModel->detectionFails = true;
  live->enterSyncStateIfIdle(true, square());
  live->handleVideoFrame(cameraFrame(1000));
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
  EXPECT_FALSE(live->initialKp());
  EXPECT_TRUE(printed("no key points on the calibrated frame"));
  fakeModel->detectionFails = false;
  live->enterSyncStateIfIdle(true, square());
  live->handleVideoFrame(cameraFrame(1033));
  EXPECT_EQ(live->state().kind, ViewKind::startCapturing) << "a later sync works";
}

TEST_F(LivePipeline, ResetReturnsToCalibrationFromAnyState) {
  animate(square());
  live->videoRate = 0.5;
  live->resetToCalibration();
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
  EXPECT_TRUE(live->showCollectionView.get());
  EXPECT_EQ(live->videoRate.get(), 0.0);
  EXPECT_EQ(live->currentFaceDistance(), FaceDistance::good);
}

TEST_F(LivePipeline, PreviewFollowsTheFocusScoreThresholds) {
  auto syncSquare = square(60);
  animate(syncSquare);
  face::FaceFocusDetector detector(config);
  auto shifted = [&](float shift) {
    return live::tenPointKeypoints(livefakes::FakeModel::poseOf(syncSquare, shift).kp);
  };
  // A shift whose score lies strictly between 0 and 1.
  float between = 0;
  for (float s = 0.01f; s < 1; s += 0.01f) {
    double score = detector.focusScore(*shifted(s), *live->initialKp());
    if (score > 0.2 && score < 0.8) {
      between = s;
      break;
    }
  }
  ASSERT_GT(between, 0);
  struct Case {
    float shift;
    bool before, after;
  } cases[] = {{0, true, false},       // as still as the reference: 1, hidden
               {10, false, true},      // far away: 0, shown
               {between, true, true},  // in between: unchanged
               {between, false, false}};
  for (const auto& c : cases) {
    live->previewIsVisible = c.before;
    live->updatePreviewVisibility(shifted(c.shift));
    EXPECT_EQ(live->previewIsVisible.get(), c.after) << "shift " << c.shift;
  }
  live->previewIsVisible = true;
  live->updatePreviewVisibility(std::nullopt);
  EXPECT_TRUE(live->previewIsVisible.get()) << "no key points: nothing happens";
}

TEST_F(LivePipeline, CalibrationFrameFollowsBoundsAndTheUnrotatedBufferSize) {
  struct Case {
    graphics::Rect bounds;
    graphics::Size buffer;
    graphics::Rect frame;
  } cases[] = {{{0, 0, 390, 844}, {640, 480}, {0, 162, 390, 520}},
               {{0, 0, 480, 640}, {640, 480}, {0, 0, 480, 640}},
               {{10, 20, 300, 300}, {640, 480}, {47.5, 20, 225, 300}}};
  for (const auto& c : cases)
    EXPECT_EQ(LiveViewModel::calibrationFrame(c.bounds, c.buffer), c.frame)
        << c.bounds.size.width << " x " << c.bounds.size.height;

  // The subscription waits for both a real bounds and a configured camera.
  live->videoBounds = graphics::Rect();
  live->videoBounds = graphics::Rect(0, 0, 390, 844);
  EXPECT_EQ(live->faceCalibrator().videoFrame, graphics::Rect());
  live->source()->configureSession(media::CameraPosition::front);
  EXPECT_EQ(live->source()->bufferSize.get(), (graphics::Size{640, 480}));
  EXPECT_EQ(live->faceCalibrator().videoFrame, graphics::Rect(0, 162, 390, 520));
}

TEST_F(LivePipeline, TheHintBlinksBetweenTheVerdictAndGoodEveryTwoSeconds) {
  calibrateOverTheWholeFrame();
  live->startSession();
  struct Case {
    double faceWidth;
    std::vector<FaceDistance> shown;  // after each tick
  } cases[] = {
      {100, {FaceDistance::toFar, FaceDistance::good, FaceDistance::toFar}},
      {400, {FaceDistance::toClose, FaceDistance::good, FaceDistance::toClose}},
      {260, {FaceDistance::good, FaceDistance::good, FaceDistance::good}},
  };
  for (const auto& c : cases) {
    live->faceDistance = FaceDistance::good;
    live->calibrate({faceOfWidth(c.faceWidth)}, square());
    timers->advance(1.9);
    EXPECT_EQ(live->faceDistance.get(), FaceDistance::good) << "no tick before 2 s";
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      timers->advance(i == 0 ? 0.1 : 2.0);
      EXPECT_EQ(live->faceDistance.get(), c.shown[i]) << c.faceWidth << " tick " << i;
    }
  }
}

TEST_F(LivePipeline, CarouselTouchesComeBackHalfASecondAfterTheLastRefusal) {
  live->enableCollectionViewUserInteraction = false;
  timers->advance(0.3);
  live->enableCollectionViewUserInteraction = false;
  timers->advance(0.4);
  EXPECT_FALSE(live->enableCollectionViewUserInteraction.get()) << "the window restarted";
  timers->advance(0.1);
  EXPECT_TRUE(live->enableCollectionViewUserInteraction.get());
}

TEST_F(LivePipeline, SessionStartSelectsTheFirstAvatarStartsCaptureAndTheHintTimer) {
  content::UniversalItemModel first, second;
  first.identifier = "first";
  second.identifier = "second";
  live->avatars = std::vector<content::UniversalItemModel>{first, second};
  live->openSettings = true;
  live->source()->configureSession(media::CameraPosition::front);
  live->startSession();
  ASSERT_TRUE(live->selectedAvatar.get());
  EXPECT_EQ(live->selectedAvatar.get()->identifier, "first");
  EXPECT_FALSE(live->openSettings.get());
  EXPECT_TRUE(live->source()->running());
  EXPECT_EQ(camera->starts, 1);
  live->selectedAvatar = second;
  live->startSession();
  EXPECT_EQ(live->selectedAvatar.get()->identifier, "second") << "a selection is kept";
  EXPECT_EQ(camera->starts, 1) << "capture already runs";
  EXPECT_EQ(timers->repeatingMade, 2) << "the hint timer is made afresh";
}

TEST_F(LivePipeline, EveryConfigurationKeyReadIsInTheBundledDefaults) {
  calibrateOverTheWholeFrame();
  live->calibrate({faceOfWidth(260)}, square());
  ASSERT_FALSE(config->asked.empty());
  for (const char* key :
       {"eye_centroid_match", "horizontal_position_match_in_percent", "size_match_in_percent",
        "mask_width", "mask_height", "min_required_seconds_past", "frame_mask_eye_position_rate",
        "kp_shift_high"})
    EXPECT_TRUE(config->asked.count(key)) << key << " is read";
  for (const auto& [key, found] : config->asked) EXPECT_TRUE(found) << key;
}

}  // namespace
