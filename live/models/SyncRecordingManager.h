#pragma once
// Records a live session's two streams side by side: the original one (camera frames) and the
// modified one (the animated frames made from them, which come later). Both carry the camera's
// time stamps; the first accepted frame is the common origin, each writer's session starts at
// its stream's first frame, the modified stream's sound waits until that stream has started, and
// the offset between the two starts is measured for post-processing.
//
// All state lives on one serial queue, "SyncRecordingManager": appends are queued there and
// return at once; start and stop run there synchronously and must not be called from it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "compositing/Recording.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/MediaTypes.h"
#include "platform/reactive/Reactive.h"

namespace live {

class SyncRecordingManager : public std::enable_shared_from_this<SyncRecordingManager> {
 public:
  using RecordingRef = std::shared_ptr<compositing::Recording>;
  // Hands one sound buffer to a recording's sound input.
  using AudioAppender = std::function<void(compositing::Recording&, const media::SampleBufferRef&)>;

  // What a stopped recording got: whether each stream received frames (a stream without frames
  // has no writing session and so no usable movie), and how long the original movie is: from
  // its first frame to the end of the last one written, by the frames' own time stamps. The
  // result film follows the original movie's frames, so this is the length the user gets; the
  // seconds timer can fall behind it when the machine is busy.
  struct Outcome {
    bool originalHasFrames = false;
    bool modifiedHasFrames = false;
    double originalSeconds = 0;
  };
  using StopCompletion = std::function<void(Outcome)>;

  // The two live presets' recordings.
  static std::shared_ptr<SyncRecordingManager> make();
  // Given recordings; appendAudio null: the recording's own sound input.
  static std::shared_ptr<SyncRecordingManager> make(RecordingRef modified, RecordingRef original,
                                                    AudioAppender appendAudio = nullptr);
  ~SyncRecordingManager();

  void appendAudio(media::SampleBufferRef buffer, bool isModified);
  void appendVideo(graphics::PixelBufferRef buffer, media::MediaTime time, bool isModified);
  void startRecording();
  // completion (optional) runs on the main queue once the original movie is written. Pictures
  // stop at once; the writers are stopped when each stream's sound has reached the end of its
  // pictures (it arrives a little later than they do), or after kSoundWait at the latest.
  void stopRecording(StopCompletion completion = nullptr);
  static constexpr double kSoundWait = 0.2;

  // Seconds recorded so far, as the original recording reports them.
  reactive::Published<double> secondsPast{0.0};
  // The measured start offset in 1/600 s: first original time minus first modified time.
  std::optional<std::int64_t> origStartTimeMinusModStartTime() const;
  std::optional<media::MediaTime> startTime() const;
  // Held modified sound (tests and diagnostics).
  std::size_t heldModifiedAudioCount() const;

  const RecordingRef& modifiedRecording() const { return modified_; }
  const RecordingRef& originalRecording() const { return original_; }

  // Runs queued appends to the end (tests and shutdown). Not from the queue itself.
  void drain() const;

 private:
  SyncRecordingManager(RecordingRef modified, RecordingRef original, AudioAppender appendAudio);
  void appendVideoNow(const graphics::PixelBufferRef& buffer, const media::MediaTime& time,
                      bool isModified);
  void appendAudioNow(const media::SampleBufferRef& buffer, bool isModified);
  bool bothStarted() const { return modified_->started && original_->started; }
  // Sound goes to a stream only as far as its pictures reach, so that a movie's sound ends with
  // its video (within one buffer): a buffer that starts past the end of the stream's latest
  // frame waits for the next frame, and what still waits at the stop is dropped.
  void appendOrHoldSound(bool isModified, const media::SampleBufferRef& buffer);
  void releaseHeldSound(bool isModified);
  // The stop, once the sound has caught up (or the wait is over); on queue_.
  void finishStopIfSoundCaughtUp(bool waitIsOver);
  void finishStop();

  dispatch::DispatchQueue queue_{"SyncRecordingManager", dispatch::DispatchQueue::Kind::serial,
                                 dispatch::QualityOfService::userInitiated};
  reactive::Subscription secondsPastMirror_;
  // On queue_ only:
  std::optional<media::MediaTime> startTime_;
  std::optional<std::int64_t> offset_;
  std::vector<media::SampleBufferRef> modifiedAudioBuffers_;
  struct StreamEnd {
    std::optional<media::MediaTime> lastFrame;  // the latest accepted frame's time
    std::optional<media::MediaTime> end;        // and its end (one frame interval later)
    std::vector<media::SampleBufferRef> heldSound;
    std::optional<media::MediaTime> soundEnd;  // the end of the sound written so far
  };
  bool stopping_ = false;
  StopCompletion stopCompletion_;
  StreamEnd ends_[2];                                   // [isModified]
  std::optional<media::MediaTime> originalWrittenEnd_;  // the last written original frame's end
  int notReadyOriginal_ = 0;
  int notReadyModified_ = 0;
  int generation_ = 0;

  RecordingRef modified_;
  RecordingRef original_;
  AudioAppender appendAudio_;
};

}  // namespace live
