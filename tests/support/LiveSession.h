#pragma once
// One live session on the real engine, for the integration test, the probe tool and the
// benchmark: a movie plays as the camera in real time; the live model calibrates on it, syncs,
// animates a photo and records both streams for a while. The report counts every stage (so that
// drops show where they happen) and times each camera frame from its arrival on
// "VideoDataOutput" to its generated frame being shown on the main queue.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "content/AppResources.h"
#include "content/CloudServices.h"
#include "face/ModelWrapper.h"
#include "face/PhotoFaces.h"
#include "foundation/FilledCrop.h"
#include "foundation/Print.h"
#include "live/models/LiveEngine.h"
#include "platform/media/FileCamera.h"
#include "tests/support/MovieFixtures.h"

namespace testsupport {

struct LiveSessionOptions {
  std::filesystem::path movie;  // played as the camera
  std::filesystem::path photo;  // animated
  // The photo is an avatar's picture, a face crop already (a bundled avatar): animated as it is,
  // as the carousel hands it over, rather than cut to its face as a picked photo is.
  bool photoIsAvatar = false;
  // Recordings go to <folder>/vivicanto/records (XDG_CACHE_HOME is pointed there).
  std::filesystem::path folder;
  double recordSeconds = 10;
  // The recording's seconds on the wall clock (what the benchmark measures), or on the camera's
  // own clock: it then ends with the frame stamped recordSeconds after its first, however long
  // the camera took to hand that out on a loaded machine.
  bool recordOnCameraClock = false;
  double calibrationTimeout = 12;
  std::shared_ptr<const face::ConfigNumbers> config;       // empty: the program's configuration
  const vision::FaceLandmarkDetector* detector = nullptr;  // empty: one is loaded
  // The program's model set (a services root's); empty: the session loads its own.
  face::ModelWrapper* modelWrapper = nullptr;
  bool echo = false;  // print the model's lines as they come
  // The movie's second at which its face leaves (0: it stays): the session goes on after the
  // recording until the user's own camera shows again, or for five seconds past it.
  double faceLeavesAt = 0;
};

struct LiveSessionReport {
  bool synced = false;              // reached animation before the timeout
  double secondsToSync = 0;         // from the session start
  std::vector<std::string> states;  // each state as it was published
  int cameraFrames = 0;             // handed out by the camera
  int deliveredFrames = 0;          // reached the model (the rest the mailbox dropped)
  int animatingFrames = 0;          // of those, while animating: offered to the key-point queue
  int keypointJobs = 0;             // key-point jobs run
  int generationJobs = 0;           // generation jobs run
  int generatedFrames = 0;          // generation jobs that gave a frame
  int shownFrames = 0;              // generated frames shown on the main queue
  int recordingCameraFrames = 0;    // camera frames from the origin until the stop
  int recordingHandedOut = 0;       // of those, handed out by the camera (delivered or dropped)
  int generatedWhileRecording = 0;
  std::vector<double> latencies;  // milliseconds, arrival to shown, while recording
  // From the sync until the face leaves: camera frames, and those that came while the user's own
  // camera showed instead of the animated photo.
  int framesWhileFaceInView = 0;
  int ownCameraWhileFaceInView = 0;
  // Camera seconds from the face leaving to the own camera showing (the newest frame's time
  // then); nothing when it never did.
  std::optional<double> secondsToOwnCamera;
  std::optional<live::SyncRecordingManager::Outcome> outcome;
  std::optional<std::int64_t> offset;  // origStartTimeMinusModStartTime
  std::vector<std::string> lines;      // everything printed
  std::filesystem::path originalMovie, modifiedMovie;
  MovieFacts original, modified;  // as ffprobe reports them

  std::int64_t valueAfter(const std::string& prefix) const {
    for (const auto& line : lines)
      if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    return 0;
  }
  int linesStartingWith(const std::string& prefix) const {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
};

namespace detail {

// The engine's model wrapper, counting its jobs: the detections while animating are the
// key-point jobs (the one of a sync is not).
class CountingModel : public live::EngineModelWrapper {
 public:
  using EngineModelWrapper::EngineModelWrapper;
  std::function<bool()> animating;
  std::optional<face::Pose> detectKeypoints(const graphics::PixelBufferRef& frame) override {
    if (animating && animating()) ++keypointJobs;
    return EngineModelWrapper::detectKeypoints(frame);
  }
  std::optional<face::GeneratedFrame> generateFromLastCorrectKeypoints(bool large) override {
    ++generationJobs;
    auto frame = EngineModelWrapper::generateFromLastCorrectKeypoints(large);
    if (frame) ++generated;
    return frame;
  }
  std::atomic<int> keypointJobs{0}, generationJobs{0}, generated{0};
};

// Stands between the capture source and the model: notes each frame's arrival.
class ArrivalTap : public live::AVCaptureOutputDelegate {
 public:
  std::weak_ptr<live::LiveViewModel> model;
  std::function<void(const media::SampleBufferRef&)> arrived;
  void captureOutputVideoWithDidOutput(const media::SampleBufferRef& buffer) override {
    arrived(buffer);
    if (auto m = model.lock()) m->captureOutputVideoWithDidOutput(buffer);
  }
  void captureOutputAudioWithDidOutput(const media::SampleBufferRef& buffer) override {
    if (auto m = model.lock()) m->captureOutputAudioWithDidOutput(buffer);
  }
};

inline const char* stateName(live::LiveViewModel::ViewState::Kind kind) {
  switch (kind) {
    case live::LiveViewModel::ViewState::Kind::defaultState:
      return "defaultState";
    case live::LiveViewModel::ViewState::Kind::sync:
      return "sync";
    case live::LiveViewModel::ViewState::Kind::startCapturing:
      return "startCapturing";
  }
  return "?";
}

// The numbers of a remote configuration this holds.
class HeldConfigNumbers : public face::ConfigNumbers {
 public:
  explicit HeldConfigNumbers(std::shared_ptr<cloud::RemoteConfig> remote)
      : adapter_(std::move(remote)), numbers_(adapter_) {}
  std::optional<double> doubleValue(const std::string& key) const override {
    return numbers_.doubleValue(key);
  }

 private:
  content::RemoteConfigAdapter adapter_;
  live::RemoteConfigNumbers numbers_;
};

}  // namespace detail

// A photo's largest face as live mode animates a picked photo: cut as the picker cuts a face,
// the crop's corners outside the photo filled from its edge; nothing when the photo has no face.
inline std::optional<graphics::Image> faceOfPhoto(const std::filesystem::path& photo,
                                                  const vision::FaceLandmarkDetector* detector) {
  if (!detector) return std::nullopt;
  auto faces = face::photoFaceCrops(photo, *detector);
  if (!faces || faces.value().crops.empty()) return std::nullopt;
  return foundation::cropImageFilledFromEdges(faces.value().crops.front(), faces.value().photo);
}

// Requires the main queue's thread (it pumps it). Returns the report; the movies stay.
inline LiveSessionReport runLiveSession(const LiveSessionOptions& options) {
  using Clock = std::chrono::steady_clock;
  using Kind = live::LiveViewModel::ViewState::Kind;
  LiveSessionReport report;
  std::filesystem::create_directories(options.folder);
  setenv("XDG_CACHE_HOME", options.folder.c_str(), 1);
  dispatch::MainLoop::adoptCurrentThread();

  std::mutex mutex;
  foundation::setPrintSink([&](const std::string& line) {
    std::lock_guard lock(mutex);
    report.lines.push_back(line);
    if (options.echo) std::printf("%s\n", line.c_str());
  });
  // Calibrations still running when the session ends keep the detector they use.
  std::shared_ptr<const vision::FaceLandmarkDetector> detector;
  if (options.detector)
    detector =
        std::shared_ptr<const vision::FaceLandmarkDetector>(options.detector, [](const auto*) {});
  else
    detector = vision::FaceLandmarkDetector::create();

  std::optional<face::ModelWrapper> ownWrapper;
  face::ModelWrapper& wrapper = options.modelWrapper ? *options.modelWrapper : ownWrapper.emplace();
  auto model = std::make_shared<detail::CountingModel>(wrapper);

  std::map<std::int64_t, Clock::time_point> arrivals;
  std::optional<media::MediaTime> firstStamp;
  double newestSecond = 0;  // of the movie, the newest frame's
  std::optional<Clock::time_point> faceLeft;
  std::optional<double> ownCameraShownAt;  // the movie's second then
  bool recording = false;
  std::int64_t origin = std::numeric_limits<std::int64_t>::max();
  double secondsPastOrigin = 0;  // of the newest frame that reached the model while recording
  live::LiveViewModel::Dependencies dependencies;
  dependencies.model = model;
  dependencies.config = options.config;
  if (!options.config) {
    // The program's configuration (its root's, else one of its own): its bundled defaults,
    // nothing fetched.
    auto remote = content::sharedRemoteConfig();
    if (!remote)
      remote = std::make_shared<cloud::RemoteConfig>("file:///nonexistent",
                                                     std::make_shared<net::Client>());
    if (auto plist = content::resourceURL("RemoteConfigDefaults", "plist"))
      remote->setDefaultsFromPropertyList(*plist);
    dependencies.config = std::make_shared<detail::HeldConfigNumbers>(std::move(remote));
  }
  auto camera = std::make_shared<media::FileCamera>(options.movie);
  dependencies.cameras = [camera](media::CameraPosition) { return camera; };
  dependencies.faceLandmarks = [detector](const graphics::PixelBuffer& frame)
      -> std::optional<std::vector<vision::FaceObservation>> {
    if (!detector) return std::nullopt;
    return live::cameraFaceLandmarks(detector->landmarkModel(), frame);
  };
  dependencies.quickFaceCheck = live::quickFaceCheck;
  if (detector)
    dependencies.photoFaces = [detector](const graphics::PixelBuffer& picture) {
      return live::photoFaceBoxes(*detector, picture);
    };
  dependencies.generatedFrameShown = [&](media::MediaTime time) {
    std::lock_guard lock(mutex);
    ++report.shownFrames;
    auto found = arrivals.find(time.value);
    if (recording && found != arrivals.end())
      report.latencies.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - found->second).count());
  };
  auto live = live::LiveViewModel::make(dependencies);
  // The live screen animates face pictures (the avatars are face crops): the photo is cut to
  // its face first.
  if (options.photoIsAvatar) {
    if (auto picture = graphics::Image::fromData(face::readPhotoFile(options.photo)))
      live->prepareAvatar(*picture);
  } else if (auto face = faceOfPhoto(options.photo, detector.get())) {
    live->prepareAvatar(*face);
  }
  model->animating = [weak = std::weak_ptr<live::LiveViewModel>(live)] {
    auto model = weak.lock();
    return model && model->state().kind == Kind::startCapturing;
  };
  auto tap = std::make_shared<detail::ArrivalTap>();
  tap->model = live;
  tap->arrived = [&](const media::SampleBufferRef& frame) {
    auto now = Clock::now();
    bool animating = live->state().kind == Kind::startCapturing;
    const bool ownCamera = live->previewIsVisible.get();
    std::lock_guard lock(mutex);
    ++report.deliveredFrames;
    if (animating) ++report.animatingFrames;
    if (!firstStamp) firstStamp = frame->presentationTime;
    newestSecond = (frame->presentationTime - *firstStamp).seconds();
    const bool faceGone = options.faceLeavesAt > 0 && newestSecond >= options.faceLeavesAt - 1e-6;
    if (faceGone && !faceLeft) faceLeft = now;
    if (animating && !faceGone) {
      ++report.framesWhileFaceInView;
      report.ownCameraWhileFaceInView += ownCamera;
    }
    if (recording && frame->presentationTime.value >= origin) {
      ++report.recordingCameraFrames;
      // The frame's own length counts: the recording holds the frames that start before its end.
      if (origin != std::numeric_limits<std::int64_t>::min())
        secondsPastOrigin =
            double(frame->presentationTime.value - origin) / frame->presentationTime.timescale +
            (frame->duration.isNumeric() ? frame->duration.seconds() : 0);
    }
    arrivals[frame->presentationTime.value] = now;
  };
  auto states = live->viewState.publisher().sink([&](const live::LiveViewModel::ViewState& s) {
    std::lock_guard lock(mutex);
    report.states.push_back(detail::stateName(s.kind));
  });
  auto ownCamera = live->previewIsVisible.publisher().sink([&](const bool& shown) {
    std::lock_guard lock(mutex);
    if (shown && faceLeft && !ownCameraShownAt) ownCameraShownAt = newestSecond;
  });
  live->source()->setDelegate(tap);
  live->source()->configureSession(media::CameraPosition::front);
  live->videoBounds = graphics::Rect(0, 0, 480, 640);  // the view shows the frame pixel for pixel
  const auto started = Clock::now();
  live->startSession();
  report.synced =
      dispatch::MainLoop::runUntil([&] { return live->state().kind == Kind::startCapturing; },
                                   dispatch::Seconds(options.calibrationTimeout));
  report.secondsToSync = std::chrono::duration<double>(Clock::now() - started).count();

  auto recorder = live->syncRecordingManager();
  if (report.synced) {
    const int generatedBefore = model->generated;
    {
      std::lock_guard lock(mutex);
      recording = true;
      origin = std::numeric_limits<std::int64_t>::min();
    }
    recorder->startRecording();
    // The origin is the first original frame the recorder accepts.
    dispatch::MainLoop::runUntil([&] { return recorder->startTime().has_value(); },
                                 dispatch::Seconds(2));
    {
      std::lock_guard lock(mutex);
      if (auto start = recorder->startTime()) {
        origin = start->value;
        report.recordingCameraFrames = 0;
        for (const auto& [time, when] : arrivals) report.recordingCameraFrames += time >= origin;
      }
    }
    // The origin frame and those after it that have already come.
    const int handedOutBefore = camera->deliveredFrames() - report.recordingCameraFrames;
    if (options.recordOnCameraClock) {
      // The limit only ends a session whose camera has stopped; it is no speed check.
      dispatch::MainLoop::runUntil(
          [&] {
            std::lock_guard lock(mutex);
            return secondsPastOrigin >= options.recordSeconds - 1e-6;
          },
          dispatch::Seconds(3 * options.recordSeconds + 30));
    } else {
      dispatch::MainLoop::runFor(dispatch::Seconds(options.recordSeconds));
    }
    {
      std::lock_guard lock(mutex);
      recording = false;
    }
    report.recordingHandedOut = camera->deliveredFrames() - handedOutBefore;
    report.generatedWhileRecording = model->generated - generatedBefore;
    recorder->stopRecording([&](live::SyncRecordingManager::Outcome o) { report.outcome = o; });
    dispatch::MainLoop::runUntil([&] { return report.outcome.has_value(); }, dispatch::Seconds(30));
    report.offset = recorder->origStartTimeMinusModStartTime();
  }
  if (report.synced && options.faceLeavesAt > 0) {
    dispatch::MainLoop::runUntil(
        [&] {
          std::lock_guard lock(mutex);
          return ownCameraShownAt.has_value() ||
                 (faceLeft && Clock::now() - *faceLeft > std::chrono::seconds(5));
        },
        dispatch::Seconds(3 * options.faceLeavesAt + 30));
    std::lock_guard lock(mutex);
    if (ownCameraShownAt) report.secondsToOwnCamera = *ownCameraShownAt - options.faceLeavesAt;
  }
  // The session's jobs read its locals, the detector and the model set, which go with it (a
  // probe's services root right after): the camera stops and the running jobs end first, as the
  // live screen has its model do when it goes.
  if (!live->endBackgroundWork(dispatch::Seconds(30)))
    foundation::printLine("LiveSession: the live model's work did not end in time");
  dispatch::MainLoop::pump();
  states.cancel();
  ownCamera.cancel();
  report.cameraFrames = camera->deliveredFrames();
  report.keypointJobs = model->keypointJobs;
  report.generationJobs = model->generationJobs;
  report.generatedFrames = model->generated;
  live.reset();
  dispatch::MainLoop::pump();
  foundation::setPrintSink(nullptr);

  const auto records = options.folder / "vivicanto" / "records";
  report.originalMovie = records / "original.mov";
  report.modifiedMovie = records / "modified.mov";
  if (report.outcome) {
    report.original = probeMovie(report.originalMovie);
    report.modified = probeMovie(report.modifiedMovie);
  }
  return report;
}

}  // namespace testsupport
