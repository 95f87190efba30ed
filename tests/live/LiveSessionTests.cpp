// A whole live session on the real engine: a face video with sound plays as the camera in real
// time; the model calibrates, syncs, animates a photo and records ten seconds of both streams;
// the animated photo stays on screen for the twenty seconds the face is in view, and the user's
// own camera comes back soon after the face leaves.
#include <gtest/gtest.h>

#include "live/models/LiveEngine.h"
#include "tests/live/LiveFakes.h"
#include "tests/live/LiveTestSupport.h"
#include "tests/support/FaceMovie.h"
#include "tests/support/LiveSession.h"

namespace {

// The ten seconds are the camera's: on a loaded machine the file camera can fall behind the wall
// clock, and the recording then takes longer but still holds ten seconds of its frames.
TEST(LiveSession, TenSecondsOfFileCameraCalibrateSyncAnimateAndRecord) {
  testsupport::TemporaryFolder folder;
  auto detector = vision::FaceLandmarkDetector::create();
  ASSERT_TRUE(detector);
  testsupport::LiveSessionOptions options;
  options.folder = folder.path();
  options.recordOnCameraClock = true;
  options.movie = folder / "face.mov";
  options.photo = testsupport::kLivePhoto;
  options.detector = detector.get();
  options.config = std::make_shared<livefakes::BundledConfig>();
  // The face holds still for calibration, then moves, then leaves after twenty seconds of
  // animation (calibration takes about two).
  options.faceLeavesAt = 22;
  ASSERT_TRUE(testsupport::makeFaceMovie(options.movie, 26, 4, testsupport::kFaceVideoPhoto,
                                         detector.get(), options.faceLeavesAt));
  auto report = testsupport::runLiveSession(options);
  ASSERT_TRUE(report.synced) << "the framed face calibrates and syncs";
  ASSERT_TRUE(report.outcome);
  std::printf(
      "sync after %.2f s; camera %d, delivered %d, animating %d, key points %d, "
      "generations %d, generated %d; recording: camera %d, generated %d; movies: "
      "original %d, modified %d\n",
      report.secondsToSync, report.cameraFrames, report.deliveredFrames, report.animatingFrames,
      report.keypointJobs, report.generationJobs, report.generatedFrames,
      report.recordingCameraFrames, report.generatedWhileRecording,
      int(report.original.first("video") ? report.original.first("video")->frames : 0),
      int(report.modified.first("video") ? report.modified.first("video")->frames : 0));

  ASSERT_TRUE(report.original.first("video") && report.modified.first("video"));
  ASSERT_TRUE(report.original.first("audio") && report.modified.first("audio"));
  const int originalFrames = int(report.original.first("video")->frames);
  const int modifiedFrames = int(report.modified.first("video")->frames);
  EXPECT_EQ((std::vector<std::string>(report.states.begin(), report.states.begin() + 3)),
            (std::vector<std::string>{"defaultState", "sync", "startCapturing"}));
  // Whether the mailbox dropped frames depends on the machine's load: bench/live measures that.
  EXPECT_TRUE(report.outcome->originalHasFrames);
  EXPECT_TRUE(report.outcome->modifiedHasFrames);

  EXPECT_NEAR(originalFrames, report.recordingCameraFrames, 1)
      << "one original frame per camera frame from the origin";
  // Frames the mailbox dropped while calibrating or after the stop are no part of the recording.
  EXPECT_NEAR(originalFrames + report.recordingHandedOut - report.recordingCameraFrames, 300, 3)
      << "ten seconds at 30 frames a second";
  EXPECT_EQ(originalFrames, report.linesStartingWith("SyncRecordingManager: original "));
  EXPECT_EQ(modifiedFrames, report.linesStartingWith("SyncRecordingManager: modified "))
      << "every modified frame the recorder accepts is written";
  EXPECT_GE(modifiedFrames, report.generatedWhileRecording - 2)
      << "every frame generated while recording is recorded";
  EXPECT_GT(modifiedFrames, 30);
  for (const auto* facts : {&report.original, &report.modified}) {
    EXPECT_EQ(facts->first("audio")->codecName, "aac");
    EXPECT_NEAR(facts->first("audio")->duration, facts->first("video")->duration,
                1024.0 / 44100 + 1e-3)
        << "the sound is as long as the video within one buffer";
  }
  auto at600 = [](std::int64_t ns) {
    return media::MediaTime::make(ns, 1000000000).convertScaleQuickTime(600).value;
  };
  const std::int64_t offset = at600(report.valueAfter("SyncRecordingManager orig startTime: ")) -
                              at600(report.valueAfter("SyncRecordingManager mod startTime: "));
  // Two starts on one camera frame leave no offset.
  EXPECT_EQ(report.offset, offset == 0 ? std::nullopt : std::optional<std::int64_t>(offset));

  // Steady: the face in view, the animated photo shows for at least 99 % of the frames.
  std::printf("face in view: %d frames, %d with the own camera; own camera %.3f s after it left\n",
              report.framesWhileFaceInView, report.ownCameraWhileFaceInView,
              report.secondsToOwnCamera.value_or(-1));
  EXPECT_GT(report.framesWhileFaceInView, 10 * 30) << "most of twenty seconds of frames";
  EXPECT_LE(report.ownCameraWhileFaceInView, report.framesWhileFaceInView / 100);
  ASSERT_TRUE(report.secondsToOwnCamera) << "the own camera shows once the face has left";
  EXPECT_LT(*report.secondsToOwnCamera, 0.5);
}

// The landmarks of the largest face of a picture; nothing without a face.
std::optional<vision::Landmarks68> landmarksOf(const vision::FaceLandmarkDetector& detector,
                                               const graphics::PixelBuffer& picture) {
  auto faces = detector.detectFaceLandmarks(vision::grayImage(picture));
  if (faces.empty()) return std::nullopt;
  return faces.front().imagePoints;
}

using live::LiveViewModel;

class CalibratedSquare : public livetest::LiveFixture {};

// A face the mask admits, near its largest and a little below its eye line: its chin at rest
// lies below the centred square of the frame (rows 80 to 560). The square that calibrates must
// hold it, brows to chin, with room to spare.
TEST_F(CalibratedSquare, HoldsTheWholeFaceOfOneWhoseChinTheCentredSquareCutsOff) {
  testsupport::TemporaryFolder folder;
  auto detector = vision::FaceLandmarkDetector::create();
  ASSERT_TRUE(detector);
  const auto movie = folder / "face.mov";
  ASSERT_TRUE(testsupport::makeFaceMovie(movie, 6, 6, testsupport::kFaceVideoPhoto, detector.get(),
                                         0, 344, 316));
  media::FileCameraOptions pacing;
  pacing.pacing = media::FileCameraOptions::Pacing::afterHandler;
  auto camera = std::make_shared<media::FileCamera>(movie, pacing);

  config->overrides["min_required_seconds_past"] = 0;
  auto d = dependencies();
  d.cameras = [camera](media::CameraPosition) { return camera; };
  std::mutex held;
  std::optional<double> chinInFrame;  // of the first face calibration saw
  d.faceLandmarks = [&](const graphics::PixelBuffer& frame)
      -> std::optional<std::vector<vision::FaceObservation>> {
    auto faces = live::cameraFaceLandmarks(detector->landmarkModel(), frame);
    std::lock_guard lock(held);
    if (!faces.empty() && !chinInFrame) chinInFrame = faces.front().imagePoints[8].y;
    return faces;
  };
  d.quickFaceCheck = live::quickFaceCheck;
  live = LiveViewModel::make(d);
  graphics::PixelBufferRef synced;
  auto states = live->viewState.publisher().sink([&](const LiveViewModel::ViewState& state) {
    std::lock_guard lock(held);
    if (state.kind == LiveViewModel::ViewState::Kind::sync && !synced) synced = state.frame;
  });
  // However the test ends, the camera stops and no calibration is left using the detector.
  struct Stop {
    std::function<void()> stop;
    ~Stop() { stop(); }
  } stop{[&] {
    live->source()->setRunning(false);
    calibrationQueue.sync([] {});
  }};
  live->source()->setDelegate(live);
  live->source()->configureSession(media::CameraPosition::front);
  live->videoBounds = graphics::Rect(0, 0, 480, 640);  // the frame pixel for pixel
  live->startSession();
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] {
        std::lock_guard lock(held);
        return synced != nullptr;
      },
      dispatch::Seconds(60)))
      << "the face calibrates";
  states.cancel();

  // The fixture shows the fault: the chin at rest is below the centred square.
  ASSERT_TRUE(chinInFrame);
  ASSERT_GT(*chinInFrame, 560 + 10) << "the chin below the centred square";

  auto inSquare = landmarksOf(*detector, *synced);
  ASSERT_TRUE(inSquare) << "a face in the calibrated square";
  const double side = LiveViewModel::kSquareSide, margin = 0.05 * side;
  EXPECT_LT((*inSquare)[8].y, side - margin) << "the chin inside, with room below";
  EXPECT_GT(std::min((*inSquare)[19].y, (*inSquare)[24].y), margin) << "the brows inside";
}

}  // namespace
