#pragma once
// The operations that animate one face of one scene. The face is cut out of the photo and handed
// to the model wrapper, the wrapper is driven with the motion's poses frame by frame, and what it
// makes is written into the face's picture video ("gif_" + index, 544 x 544) and its head-mask
// video ("alpha_" + index, 256 x 256). Without a sound file both videos go through recorders;
// with one, the picture video is written over the sound file so that it carries the sound.
//
// Frames follow the quality frame rule; frame k of n is written at k x duration / n seconds (at
// the preset's time scale of 600), so skipped frames leave gaps but the video keeps the motion's
// length. A cancelled operation stops its recorders and leaves neither video on disk.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "compositing/RecordSettings.h"
#include "compositing/Recording.h"
#include "compositing/VideoOperation.h"
#include "face/ModelWrapper.h"
#include "face/PhotoDetailLayer.h"
#include "face/StickerModelInfo.h"
#include "foundation/AsyncOperation.h"
#include "planning/GenerationRecords.h"
#include "planning/InstructionRoles.h"
#include "planning/Planner.h"
#include "planning/Scene.h"
#include "platform/media/MediaTime.h"

namespace planning {

// What the frame rule needs to know of the machine, read once when an operation is made.
struct FrameRuleDevice {
  bool isHighPerformanceDevice = false;
  bool enableCustomQuality = false;

  // The running device and the switch "enableCustomQuality" of the standard user defaults.
  static FrameRuleDevice current();
  // Counts the frame and answers whether it is rendered (see takesFrame).
  bool takesFrame(ProcessingLogic& logic) const;
  // Whether the counted frame `c` is rendered, without counting; a skipped frame is the caller's
  // to reset.
  bool takes(const ProcessingLogic& logic, int c) const;
};

// The time of frame k of a motion with `frames` frames lasting `duration` seconds, at `timeScale`.
media::MediaTime stickerFrameTime(std::size_t k, std::size_t frames, double duration,
                                  std::int32_t timeScale = 600);

// The wrapper a face operation animates with.
enum class FaceWrapper {
  // The given wrapper, or the app's one wrapper: the operations over it run one at a time.
  shared,
  // A wrapper of the operation's own, made when first needed over an instance of the given
  // wrapper's model set (or of the app's): operations of different faces run beside each other.
  ofItsOwn,
};

// The generated picture and head mask of one frame, both 32-bit and 544 x 544.
struct StickerFrame {
  graphics::PixelBufferRef picture;
  graphics::PixelBufferRef mask;
};

// The films' frame of the wrapper's picture and head mask, as the operations write it (on their
// writing queue, beside the wrapper), the picture given the face photo's own detail when
// `detail` is (see faceVideoDetail); false when either cannot be made.
bool stickerFilmFrame(const face::GeneratedFrame& generated, StickerFrame& frame,
                      const face::PhotoDetailLayer* detail = nullptr);
// The detail of the face picture the models animate, for the films' frames of its face video
// (the face video is also shown on its own); nullptr when there is no face picture or nothing
// is missing.
std::shared_ptr<const face::PhotoDetailLayer> faceVideoDetail(const CroppedImageGenerator& face);

// The wrapper of one face operation: the given or the app's one, or its own made on first use.
class OperationWrapper {
 public:
  OperationWrapper(face::ModelWrapper* given, FaceWrapper use) : given_(given), use_(use) {}
  face::ModelWrapper& get() const;
  // Whether get() is the operation's own wrapper, over a fresh instance of its model set.
  bool isItsOwn() const { return use_ == FaceWrapper::ofItsOwn; }
  // Begins making the operation's own wrapper on a thread of its own, for a get() to come.
  void prepare();
  // Lets the operation's own wrapper go once its face is animated: its model set is the
  // largest part of a face in flight, and a photo of many faces keeps its finished steps until
  // the film is made. Called on the one thread that animates, after its last frame; a later
  // get() makes a fresh wrapper.
  void release();

 private:
  face::ModelWrapper* const given_;
  const FaceWrapper use_;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<face::ModelWrapper> own_;
  mutable std::future<std::unique_ptr<face::ModelWrapper>> making_;
};

// Why a face step failed, carried by its error (foundation::Error::as) for those who tell the
// user: the face's square holds no face the key-point detector finds, or the face cannot be cut
// out of the photo. Both are known before the first frame.
enum class StickerError { noFaceInSquare, faceNotCutOut };

// Frames of one face generated at once by a face step while `faceSteps` face steps are made (the
// step's own included): three when it is the only one and there are eight cores or more, which
// leaves room beside its encoders; two otherwise, as steps of several faces run side by side. One
// when the face's film is read as it is made (`readAsMade`): its reader, the photo's film, then
// runs beside it and needs the memory the other lanes would take, and one lane keeps it fed.
int faceGenerationLanes(int faceSteps, bool readAsMade = false);

// Counts the face steps made and not yet gone, while it lives.
class FaceStepCount {
 public:
  FaceStepCount();
  ~FaceStepCount();
  FaceStepCount(const FaceStepCount&) = delete;
  FaceStepCount& operator=(const FaceStepCount&) = delete;
  // The face steps made and not yet gone, in this process.
  static int now();
};

class StickerOperationWithoutAudio final : public foundation::ProgressOperation,
                                           public SelectQualityProtocol,
                                           public compositing::OutputSettingsProtocol {
 public:
  // `model`: a given wrapper (tools, tests) that outlives the operation; null: the app's one
  // wrapper, taken when it is first needed. `use`: that wrapper, or one of the operation's own
  // over its model set.
  explicit StickerOperationWithoutAudio(const FlatScene& scene, face::ModelWrapper* model = nullptr,
                                        FaceWrapper use = FaceWrapper::shared);

  const std::shared_ptr<compositing::Recording> recording;       // "gif_" + index
  const std::shared_ptr<compositing::Recording> alphaRecording;  // "alpha_" + index
  const face::StickerModelInfo stickerInfo;
  const std::shared_ptr<ProcessingLogic> logic;
  const FlatScene croppedImageGenerator;
  FrameRuleDevice device = FrameRuleDevice::current();
  // Frames of the face generated at once, each by a wrapper of its own over the model set; unset:
  // faceGenerationLanes() when the frames start.
  std::optional<int> generationLanes;

  face::ModelWrapper& model() const;
  void setHdQualitySelected(bool selected) override;
  bool hdQualitySelected() const override;
  std::filesystem::path outputURL() const override;
  compositing::RecordSettings outputSettings() const override;
  // The mask video's file.
  std::filesystem::path maskURL() const;

  // Runs the whole frame loop on the calling thread; finishes once both recorders have closed
  // their movies (their completions arrive on the main queue). Fails, leaving no video, when
  // the motion's poses have the wrong lengths, the face cannot be cut out, a recorder cannot
  // start or write, or no frame at all could be generated.
  void main() override;

 private:
  void discardRecordings();
  void stopRecordings(int writtenFrames);

  OperationWrapper wrapper_;
  FaceStepCount counted_;
};

class StickerOperationWithAudio final : public compositing::VideoOperation,
                                        public SelectQualityProtocol {
 public:
  // `model` and `use` as for StickerOperationWithoutAudio.
  StickerOperationWithAudio(const FlatScene& scene, const std::filesystem::path& soundURL,
                            face::ModelWrapper* model = nullptr,
                            FaceWrapper use = FaceWrapper::shared);

  const std::shared_ptr<compositing::Recording> alphaRecording;  // "alpha_" + index
  const face::StickerModelInfo stickerInfo;
  const compositing::RecordSettings settings;  // "gif_" + index, also recordSettings
  const std::shared_ptr<ProcessingLogic> logic;
  const FlatScene croppedImageGenerator;
  FrameRuleDevice device = FrameRuleDevice::current();
  // Frames of the face generated at once, each by a wrapper of its own over the model set; unset:
  // faceGenerationLanes() when the frames start.
  std::optional<int> generationLanes;

  face::ModelWrapper& model() const;
  void setHdQualitySelected(bool selected) override;
  bool hdQualitySelected() const override;
  std::filesystem::path outputURL() const override { return VideoOperation::outputURL; }
  std::filesystem::path maskURL() const;

  void main() override;
  // A success with no frame written (the face could not be animated) is a failure; a failed or
  // cancelled end removes the mask video.
  void finish(FinishedType type) override;
  using compositing::VideoOperation::finish;

 protected:
  // One picture track of generated frames, whatever video the sound file holds: its pictures
  // are never read, and a sound file with no video track still gets its animated film. A sound
  // file without a sound track, or whose sound starts at or after the film's end, fails the
  // step: the film would be silent.
  std::vector<compositing::VideoTrackPair> prepareTrack(
      const std::vector<std::vector<media::AssetReaderTrackOutputRef>>& videoOutputsPerAsset)
      override;
  void transferVideoSamples(const std::vector<compositing::VideoTrackPair>& pairs,
                            dispatch::DispatchGroup group) override;

 private:
  struct Pairing;
  void feed(const std::shared_ptr<Pairing>& pairing);
  void endPairing(const std::shared_ptr<Pairing>& pairing);

  OperationWrapper wrapper_;
  // The face video's detail, begun with the step (the sound opened and the writer started
  // meanwhile) and handed to the frames' writer: the first frame waits for it.
  std::shared_future<std::shared_ptr<const face::PhotoDetailLayer>> detail_;
  FaceStepCount counted_;
  std::atomic<int> writtenFrames_{0};
};

// Whether the face of `scene` can be animated: its picture is cut out and gives the wrapper the
// key points every frame starts from (what the sticker operations set up first). A face that
// cannot would write no frame at all. `fresh`: `model` is a wrapper as setUpFreshSource takes.
bool faceCanBeAnimated(const CroppedImageGenerator& scene, face::ModelWrapper& model,
                       bool fresh = false);

// setupSourceImage(face) on `fresh`, a wrapper over an instance of its model set that nothing
// else runs. Until its key-point detector has run, such a wrapper makes of a picture what any
// other one over the same model set makes of it; the last few set-ups are kept, so that a face
// checked and then animated is set up once. True when a kept set-up was taken.
bool setUpFreshSource(face::ModelWrapper& fresh, const graphics::Image& face);

// The faces of a photo that can be animated, in photo order: the first `wanted` of them, every
// one when there is no limit. Several faces are checked at once, each on a wrapper of its own
// over `model`'s model set; the outcome is that of checking one face after another and
// stopping once `wanted` faces are found.
struct AnimatableFaces {
  std::vector<std::size_t> animated;  // indices into the crops
  std::vector<std::size_t> leftOut;   // checked, and giving no key points
};
AnimatableFaces animatableFaces(const graphics::Image& photo, const face::StickerModelInfo& motion,
                                const std::vector<foundation::CropInfo>& crops,
                                std::optional<std::size_t> wanted, face::ModelWrapper& model);

// The planner's makers of face rendering steps: both operations over `model` (null: the app's
// wrapper) as `use` says, each with its mask video among the files its step writes. With a
// wrapper of its own, each face step may run beside the other steps of its generation.
RenderingOperationMakers stickerOperationMakers(face::ModelWrapper* model = nullptr,
                                                FaceWrapper use = FaceWrapper::ofItsOwn);

}  // namespace planning
