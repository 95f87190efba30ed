// The live model's pipeline over fakes: calibrating, sync and animating, the two inference
// queues, the recording of both streams, the hint, the preview and the carousel's debounce.
#include <gtest/gtest.h>

#include <future>

#include "foundation/ImageUtils.h"
#include "tests/live/LiveTestSupport.h"

namespace {

using namespace livetest;
using face::FaceDistance;

// SetUp builds the live model once the base fixture is set up, so a test can use live at once and
// starts from its calibrating state. A test that needs other dependencies has to build its own
// model, as the mask test does.
class LivePipeline : public LiveFixture {
 protected:
  // A flat 8 x 8 image for tests that need some photo to be set up but do not look at its content.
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
  // Turned off beforehand, so the true value checked below must come from handling the frame and
  // not from the default.
  live->previewIsVisible = false;
  live->handleVideoFrame(cameraFrame(0, 77));
  // The image and the preview flag are read before settle(), so the handler has to publish them
  // itself without waiting for the worker's check.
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
  // The held job occupies the calibration queue. The first frame's check waits behind it, and the
  // four later frames find that check pending and add none. The future is shared so that the
  // lambda can hold its own copy.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  calibrationQueue.async([held] { held.wait(); });  // a slow detector
  for (int i = 0; i < 5; ++i) live->handleVideoFrame(cameraFrame(33 * i));
  // The release has to come before settle(), since the waiting check cannot run until the held job
  // ends.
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
  // There is no setLastCorrectDriving yet: the sync's detection becomes the reference the later
  // poses are compared with, not a driving pose itself.
  EXPECT_EQ(fakeModel->calls(),
            (std::vector<std::string>{"setFinishedSetupInitialImage false", "detectKeypoints",
                                      "setInitialKeypoints"}))
      << "the reference is taken from the frame sync carried";
  EXPECT_FALSE(live->previewIsVisible.get());
  EXPECT_TRUE(live->watermarkMerger());
  ASSERT_TRUE(live->initialKp());
  EXPECT_EQ(live->initialKp()->count(), 20);
  // The fake's first key-point value follows the brightness of the square, here 60 / 255 or about
  // 0.235. Other tests use this to steer poses through the grey level of a frame.
  EXPECT_FLOAT_EQ(float(live->initialKp()->valueAt(0)), 60.0f / 255);

  int shown = 0;
  // dropFirst skips the image already held at the time of subscribing, so shown counts later
  // publications and nothing else.
  auto watch = live->videoImage.publisher().dropFirst().sink([&](const auto&) { ++shown; });
  live->handleVideoFrame(cameraFrame(1033));
  settle();
  EXPECT_EQ(original->frameCount(), 1u);
  EXPECT_EQ(modified->frameCount(), 0u) << "no generated frame before the photo is set up";
  EXPECT_EQ(shown, 0);

  // The same kind of frame now yields a picture. What held the frame at 1033 ms back was the
  // missing source image, not the recording, which had already taken the original.
  fakeModel->setupSourceImage(photo());
  live->handleVideoFrame(cameraFrame(1066));
  settle();
  ASSERT_EQ(modified->frameCount(), 1u);
  ASSERT_EQ(original->frameCount(), 2u);
  std::lock_guard lock(original->mutex);
  // The original stream holds the frames at 1033 and 1066 ms, the modified one just the second.
  // Index 1 of the one therefore pairs with index 0 of the other, and the times must agree for the
  // streams to line up.
  EXPECT_EQ(original->frames[1], media::MediaTime::make(1066, 1000));
  EXPECT_EQ(modified->frames[0], media::MediaTime::make(1066, 1000))
      << "the modified frame carries its camera frame's time";
  EXPECT_EQ(modified->buffers[0], fakeModel->generated.back());
  auto driven = fakeModel->detectedFrames();
  ASSERT_EQ(driven.size(), 3u) << "the sync's frame, then one a camera frame";
  EXPECT_EQ(driven[1], original->buffers[0]) << "the recorded square is the one detected";
  EXPECT_EQ(driven[2], original->buffers[1]);
  auto calls = fakeModel->calls();
  // Seven calls cover three for the frame at 1033 ms, the photo's set-up and three for the frame
  // at 1066 ms. Generation is thus requested before the photo is there as well, but gives no frame
  // then.
  std::vector<std::string> tail(calls.end() - 7, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"detectKeypoints", "setLastCorrectDriving",
                                            "generateFromLastCorrectKeypoints", "setupSourceImage",
                                            "detectKeypoints", "setLastCorrectDriving",
                                            "generateFromLastCorrectKeypoints"}))
      << "per frame the key points, then the generation the key-point job offers";
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(live->videoImage.get()->size(), (graphics::Size{544, 544}))
      << "the generated frame is shown at the display's size";
  EXPECT_EQ(live->validatorSuccessCount(), 0);
  EXPECT_EQ(live->maskColor.get(), (live::PaletteColor{"gray", 0.32})) << "grey while animating";
}

TEST_F(LivePipeline, TheShownFrameHasTheAvatarsDetailAndTheRecordedOneIsTheModelsOwn) {
  // Fine stripes around the flat grey the fake generates: detail no 256 x 256 frame can hold.
  cv::Mat stripes(512, 512, CV_8UC4);
  // Columns alternate in pairs, 0 and 1 at 180, 2 and 3 at 220, so their mean is 200, the grey the
  // fake generates. Overlaying the detail should therefore raise the deviation and leave the mean
  // where it was.
  for (int x = 0; x < stripes.cols; ++x)
    stripes.col(x).setTo(x / 2 % 2 ? cv::Scalar(220, 220, 220, 255)
                                   : cv::Scalar(180, 180, 180, 255));
  live->prepareAvatar(graphics::Image(graphics::Bitmap::makeBGRA(stripes, false)));
  recorder->startRecording();
  animate(square(60));
  live->handleVideoFrame(cameraFrame(1033));
  settle();
  ASSERT_EQ(modified->frameCount(), 1u);
  cv::Scalar mean, deviation;
  // A deviation of zero means the pixels are equal, so none of the stripes has leaked into the
  // recorded buffer.
  cv::meanStdDev(modified->buffers[0]->mat(), mean, deviation);
  EXPECT_EQ(deviation[0], 0) << "the recording holds the generated frame as it is";
  ASSERT_TRUE(live->videoImage.get());
  auto shown = foundation::pixelBufferOfSize(*live->videoImage.get(), 544, 544);
  const cv::Mat pixels = shown->mat();
  // The 144-pixel square lies in the middle of the 544-pixel picture, where the face is. Channel 1
  // is measured because channel 0 of this buffer is alpha, which would hide the stripes.
  cv::meanStdDev(pixels(cv::Rect(200, 200, 144, 144)), mean, deviation);
  EXPECT_GT(deviation[1], 5) << "the photo's stripes are laid over the shown face";
  EXPECT_NEAR(mean[1], 200, 3) << "over the generated picture, not instead of it";
  // The top left corner lies outside the face, so the overlay has to fade out before it and leave
  // the generated grey flat.
  cv::meanStdDev(pixels(cv::Rect(0, 0, 80, 60)), mean, deviation);
  EXPECT_LT(deviation[1], 1) << "the hair and background keep what the models drew";
}

TEST_F(LivePipeline, ThePhotosOtherFacesStayAsThePhotoShowsThemWhileItsOwnIsAnimated) {
  // The models' square of the photo, in their channel order (A R G B), and two faces in it: the
  // animated one in the middle and a smaller one at the left edge, as a friend beside it stands.
  auto picture = graphics::PixelBuffer::create(256, 256, graphics::kPixelFormat32ARGB);
  // Alpha comes first here, so this is red 30, green 60 and blue 90. The recorded buffer is B G R
  // A, which is why the same colour is expected below as 90, 60, 30, 255.
  picture->mat().setTo(cv::Scalar(255, 30, 60, 90));
  fakeModel->sourcePictureValue = picture;
  // The rectangles are x, y, width and height in the 256-pixel square. The neighbour spans x 0 to
  // 60 and y 100 to 166, the animated face x 90 to 190 and y 90 to 200.
  photoFaces = {{0, 100, 60, 66}, {90, 90, 100, 110}};
  live->prepareAvatar(photo());
  recorder->startRecording();
  animate(square(60));
  live->handleVideoFrame(cameraFrame(1033));
  settle();
  ASSERT_EQ(modified->frameCount(), 1u);
  const cv::Mat recorded = modified->buffers[0]->mat();
  const cv::Vec4b photoColour(90, 60, 30, 255), generatedColour(200, 200, 200, 255);
  // at() takes the row first, so this is x 30, y 125, inside the neighbour. The next two points
  // are x 140, y 150 inside the animated face and x 240, y 20 outside both.
  EXPECT_EQ(recorded.at<cv::Vec4b>(125, 30), photoColour) << "the neighbour is the photo's";
  EXPECT_EQ(recorded.at<cv::Vec4b>(150, 140), generatedColour) << "the animated face the models'";
  EXPECT_EQ(recorded.at<cv::Vec4b>(20, 240), generatedColour) << "and so is what lies beyond both";
  ASSERT_TRUE(live->videoImage.get());
  auto shown = foundation::pixelBufferOfSize(*live->videoImage.get(), 544, 544);  // A R G B
  // The same point scaled from 256 to 544 pixels: row 125 becomes 265 and column 30 becomes 63,
  // both rounded down.
  const cv::Vec4b seen = shown->mat().at<cv::Vec4b>(125 * 544 / 256, 30 * 544 / 256);
  // Channel c of A R G B matches channel 3 - c of B G R A: red is 1 against 2, green 2 against 1,
  // blue 3 against 0. Alpha is skipped, and a tolerance of 3 allows for resampling.
  for (int c = 1; c < 4; ++c) EXPECT_NEAR(seen[c], photoColour[3 - c], 3) << "shown as recorded";

  // The photo is prepared again during the animation, now with one face. The neighbour kept from
  // the first photo must be gone from the next frame, although no new sync took place.
  photoFaces = {{90, 90, 100, 110}};
  live->prepareAvatar(photo());
  live->handleVideoFrame(cameraFrame(1066));
  settle();
  ASSERT_EQ(modified->frameCount(), 2u);
  EXPECT_EQ(modified->buffers[1]->mat().at<cv::Vec4b>(125, 30), generatedColour)
      << "a photo of one face is animated whole";
}

TEST_F(LivePipeline, ABusyQueueAnswersNothingAndEveryCameraFrameIsStillRecorded) {
  recorder->startRecording();
  fakeModel->setupSourceImage(photo());
  animate(square());
  // The delay is set after animate(), so the sync's own detection is not slowed. The three frames
  // then arrive back to back: the first occupies the key-point queue, the other two find it busy,
  // and recording takes all three regardless.
  fakeModel->delaySeconds = 0.15;
  for (int i = 1; i <= 3; ++i) live->handleVideoFrame(cameraFrame(1000 + 33 * i));
  settle();
  EXPECT_EQ(fakeModel->count("setLastCorrectDriving"), 1u)
      << "frames offered while the key-point job runs are dropped";
  EXPECT_EQ(fakeModel->count("generateFromLastCorrectKeypoints"), 1u);
  EXPECT_EQ(original->frameCount(), 3u);
  EXPECT_EQ(modified->frameCount(), 1u);
}

TEST_F(LivePipeline, SyncWithoutKeyPointsGoesBackToCalibration) {
  fakeModel->detectionFails = true;
  live->enterSyncStateIfIdle(true, square());
  live->handleVideoFrame(cameraFrame(1000));
  // The state is read without settle(), so the sync's detection has to be finished, and its
  // failure handled, by the time handleVideoFrame returns.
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
  // Given a value other than zero first, so that the zero read below shows the reset and not the
  // starting value.
  live->videoRate = 0.5;
  live->resetToCalibration();
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
  EXPECT_TRUE(live->showCollectionView.get());
  EXPECT_EQ(live->videoRate.get(), 0.0);
  EXPECT_EQ(live->currentFaceDistance(), FaceDistance::good);
}

TEST_F(LivePipeline, TheOwnCameraShowsOnlyOnceTheFaceHasBeenLostForAWhile) {
  animate(square(60));
  // Builds a finished detection job. A null key-point pointer means the job ran and found no face,
  // while an empty optional in the steps below stands for a job that was dropped and so tells
  // nothing about the face.
  auto seen = [&](std::int64_t ms, bool face) {
    return LiveViewModel::DrivingDetection{face ? live->initialKp() : nullptr,
                                           media::MediaTime::make(ms, 1000)};
  };
  const auto lost = std::int64_t(LiveViewModel::kFaceLostSeconds * 1000);
  // The steps share one model and depend on their order. The grace runs from the first miss at
  // 1033 ms, not from the latest one: the miss 1 ms before the limit neither shows the camera nor
  // restarts the count.
  struct Step {
    std::optional<LiveViewModel::DrivingDetection> detection;
    bool shown;  // previewIsVisible after it
    const char* what;
  } steps[] = {
      {seen(1000, true), false, "a face in view keeps the photo"},
      {seen(1033, false), false, "one frame without a face changes nothing"},
      {std::nullopt, false, "a dropped job says nothing"},
      {seen(1033 + lost - 1, false), false, "still within the grace"},
      {seen(1033 + lost, false), true, "lost for the grace: the own camera shows"},
      {std::nullopt, true, "a dropped job leaves it"},
      {seen(1500, true), false, "the face back hides it at once"},
      {seen(1533, false), false, "a new miss starts a new grace"},
      {seen(1533 + lost, false), true, ""},
  };
  for (const auto& step : steps) {
    // Calling the update directly with made-up frame times tests the limit to the millisecond,
    // with no real waiting.
    live->updatePreviewVisibility(step.detection);
    EXPECT_EQ(live->previewIsVisible.get(), step.shown) << step.what;
  }
}

TEST_F(LivePipeline, KeyPointsFarFromTheReferenceKeepThePhotoShown) {
  // A wide-open mouth moves points far from the reference: the photo still shows.
  recorder->startRecording();
  fakeModel->setupSourceImage(photo());
  animate(square(60));
  for (int i = 1; i <= 8; ++i) {
    // Brightness climbs from 80 to 220 against a reference of 60, so the first key-point value
    // ends 160 / 255, about 0.63, away from it. The largest value still fits in eight bits.
    live->handleVideoFrame(cameraFrame(1000 + 33 * i, std::uint8_t(60 + 20 * i)));
    settle();
    EXPECT_FALSE(live->previewIsVisible.get()) << "frame " << i;
  }
  // Settling after each frame keeps the queues free, so none of the eight is dropped and each
  // yields a generated frame.
  EXPECT_EQ(modified->frameCount(), 8u);
}

TEST_F(LivePipeline, DrivingPosesAreSmoothedAndStartAfreshAtEachSync) {
  fakeModel->setupSourceImage(photo());
  animate(square(60));
  // A still face whose detection trembles between two values.
  for (int i = 1; i <= 12; ++i) {
    live->handleVideoFrame(cameraFrame(1000 + 33 * i, i % 2 ? 60 : 64));
    settle();
  }
  std::vector<face::Pose> driving;
  {
    // The poses are copied in a block of their own, so the lock is released before the next sync
    // makes the fake record again.
    std::lock_guard lock(fakeModel->mutex);
    driving = fakeModel->driving;
  }
  ASSERT_EQ(driving.size(), 12u);
  // The detected value swings by 4 / 255, about 0.0157, between neighbouring frames, so the
  // smoothed swing must stay below about 0.0078.
  const double raw = (64 - 60) / 255.0;
  double swing = 0;
  // The first differences are left out to give the smoothing time to settle; the six between poses
  // 5 and 11 are judged.
  for (std::size_t i = 6; i < driving.size(); ++i)
    swing = std::max(swing, std::fabs(driving[i].kp->valueAt(0) - driving[i - 1].kp->valueAt(0)));
  EXPECT_LT(swing, raw / 2) << "the tremor is at least halved";

  live->resetToCalibration();
  // The new face is far from the old one, 200 against about 62. Had any smoothing state survived
  // the reset, the first pose would lie between the two instead of at 200 / 255.
  animate(square(200), 2000);
  live->handleVideoFrame(cameraFrame(2033, 200));
  settle();
  std::lock_guard lock(fakeModel->mutex);
  EXPECT_FLOAT_EQ(float(fakeModel->driving.back().kp->valueAt(0)), 200.0f / 255)
      << "the first pose after a sync is taken as it is";
}

TEST_F(LivePipeline, CalibrationFrameFollowsBoundsAndTheUnrotatedBufferSize) {
  // The 640 x 480 buffer is unrotated, so the upright picture is 480 : 640. A width of 390 gives a
  // height of 520, centred at (844 - 520) / 2 = 162. In the 300-pixel square at x 10 the height
  // limits: the width is 225 and x is 10 + 75 / 2 = 47.5.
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
  // The bounds are real by now, but no camera has given a buffer size, so the calibrator's frame
  // stays empty until the session is configured.
  EXPECT_EQ(live->faceCalibrator().videoFrame, graphics::Rect());
  live->source()->configureSession(media::CameraPosition::front);
  EXPECT_EQ(live->source()->bufferSize.get(), (graphics::Size{640, 480}));
  EXPECT_EQ(live->faceCalibrator().videoFrame, graphics::Rect(0, 162, 390, 520));
}

TEST_F(LivePipeline, TheMaskGrowsOnlyWithAPictureWiderThanAPhones) {
  const graphics::Size configured{260, 340};  // "mask_width", "mask_height"
  const graphics::Size camera{640, 480};
  struct Case {
    const char* name;
    std::optional<double> pictureWidth;
    graphics::Rect bounds;
    // A height of 950 fits a picture 712.5 wide, so the mask grows by 712.5 / 390, from 260 to 475
    // across. At 320 the factor would fall below 1 and the configured size stays. Without a
    // reference width nothing is scaled.
    graphics::Size mask;
  } cases[] = {
      {"phone", 390, {0, 0, 390, 844}, configured},
      {"narrower than a phone", 390, {0, 0, 320, 568}, configured},
      // The picture is 712.5 across: the mask keeps its two thirds of it.
      {"large window", 390, {0, 0, 1200, 950}, {475, 340 * 712.5 / 390}},
      {"headless, the camera frame's own bounds", std::nullopt, {0, 0, 480, 640}, configured},
      {"headless, a large bounds", std::nullopt, {0, 0, 1200, 950}, configured},
  };
  for (const auto& c : cases) {
    auto d = dependencies();
    // The reference width is part of the dependencies, so it has to be set before the model is
    // made; the fixture's own model cannot serve here.
    d.maskPictureWidth = c.pictureWidth;
    auto model = LiveViewModel::make(d);
    EXPECT_EQ(model->maskSize.get(), configured) << c.name << ": before any bounds";
    model->updateCalibrationFrame(c.bounds, camera);
    const auto calibrator = model->faceCalibrator();
    EXPECT_NEAR(calibrator.calibratorSize.width, c.mask.width, 1e-9) << c.name;
    EXPECT_NEAR(calibrator.calibratorSize.height, c.mask.height, 1e-9) << c.name;
    EXPECT_EQ(model->maskSize.get(), calibrator.calibratorSize)
        << c.name << ": the screen draws the calibrator's mask";
  }
}

TEST_F(LivePipeline, TheHintBlinksBetweenTheVerdictAndGoodEveryTwoSeconds) {
  calibrateOverTheWholeFrame();
  live->startSession();
  struct Case {
    // The faces are measured against the 260-wide mask: 100 is too small, 400 too large, and 260
    // fits, in which case the blinking cannot be seen.
    double faceWidth;
    std::vector<FaceDistance> shown;  // after each tick
  } cases[] = {
      {100, {FaceDistance::toFar, FaceDistance::good, FaceDistance::toFar}},
      {400, {FaceDistance::toClose, FaceDistance::good, FaceDistance::toClose}},
      {260, {FaceDistance::good, FaceDistance::good, FaceDistance::good}},
  };
  for (const auto& c : cases) {
    // Clears the verdict the previous case ended on, which would otherwise still show during the
    // 1.9 s before the first tick.
    live->faceDistance = FaceDistance::good;
    live->calibrate({faceOfWidth(c.faceWidth)}, square());
    timers->advance(1.9);
    EXPECT_EQ(live->faceDistance.get(), FaceDistance::good) << "no tick before 2 s";
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      // The 0.1 s completes the first 2 s period. A case advances 1.9 + 0.1 + 2 + 2 = 6 s in
      // total, so the next one starts right after a tick and needs no new timer.
      timers->advance(i == 0 ? 0.1 : 2.0);
      EXPECT_EQ(live->faceDistance.get(), c.shown[i]) << c.faceWidth << " tick " << i;
    }
  }
}

TEST_F(LivePipeline, CarouselTouchesComeBackHalfASecondAfterTheLastRefusal) {
  live->enableCollectionViewUserInteraction = false;
  timers->advance(0.3);
  // Writing false over false still counts as a refusal. At 0.7 s from the start just 0.4 s have
  // passed since this one, and the last 0.1 s completes the half second.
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
  // A second start separates what happens once from what is repeated: the selection and the
  // running capture are left alone, while the hint timer is made again.
  live->startSession();
  EXPECT_EQ(live->selectedAvatar.get()->identifier, "second") << "a selection is kept";
  EXPECT_EQ(camera->starts, 1) << "capture already runs";
  EXPECT_EQ(timers->repeatingMade, 2) << "the hint timer is made afresh";
}

TEST_F(LivePipeline, EveryConfigurationKeyReadIsInTheBundledDefaults) {
  // A calibration pass is run first because keys are noted as they are read; without it there
  // would be nothing to check.
  calibrateOverTheWholeFrame();
  live->calibrate({faceOfWidth(260)}, square());
  ASSERT_FALSE(config->asked.empty());
  for (const char* key :
       {"eye_centroid_match", "horizontal_position_match_in_percent", "size_match_in_percent",
        "mask_width", "mask_height", "min_required_seconds_past", "frame_mask_eye_position_rate"})
    EXPECT_TRUE(config->asked.count(key)) << key << " is read";
  // The value tells whether the defaults held the key, so a key newly read by the calibrator but
  // absent there fails here by name, even if the list above does not mention it.
  for (const auto& [key, found] : config->asked) EXPECT_TRUE(found) << key;
}

}  // namespace
