/*
 * Writes two streams, the original and the modified one, into two recordings that share one time
 * line. Frames and sound are posted to queue_, where the stream state is kept. The original stream
 * has to start first; the modified one may start later, and the distance between the two is kept
 * as an offset. Sound is held until the frames of its own stream have reached it. A stop refuses
 * further frames but lets sound catch up for a limited time, then ends both recordings and reports
 * the outcome on the main queue.
 */
#include "live/models/SyncRecordingManager.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/Print.h"
#include "platform/base/Fatal.h"

namespace live {

namespace {

constexpr std::int32_t kOffsetTimescale = 600;

// Seconds rounded half away from zero to four decimals, printed without trailing zeros.
std::string fourDecimals(double seconds) {
  double rounded = std::round(seconds * 10000.0) / 10000.0;
  if (rounded == 0) rounded = 0;  // no "-0"
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", rounded);
  std::string s = text;
  while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  return s;
}

const char* streamName(bool isModified) {
  return isModified ? "modified" : "original";
}

void appendToSoundInput(compositing::Recording& recording, const media::SampleBufferRef& buffer) {
  if (!recording.assetWriter || !recording.audioWriterInput)
    base::fatal("SyncRecordingManager: a started recording has no sound input");
  recording.audioWriterInput->appendSampleBuffer(buffer);
}

}  // namespace

std::shared_ptr<SyncRecordingManager> SyncRecordingManager::make() {
  return make(std::make_shared<compositing::Recording>(compositing::RecordSettings::modified()),
              std::make_shared<compositing::Recording>(compositing::RecordSettings::original()));
}

std::shared_ptr<SyncRecordingManager> SyncRecordingManager::make(RecordingRef modified,
                                                                 RecordingRef original,
                                                                 AudioAppender appendAudio) {
  std::shared_ptr<SyncRecordingManager> manager(new SyncRecordingManager(
      std::move(modified), std::move(original),
      appendAudio ? std::move(appendAudio) : AudioAppender(appendToSoundInput)));
  // The manager owns this subscription, so a strong pointer in the sink would form a cycle and the
  // manager would never be destroyed.
  std::weak_ptr<SyncRecordingManager> weak = manager;
  manager->secondsPastMirror_ = manager->original_->secondsPast.sink([weak](const double& value) {
    if (auto self = weak.lock()) self->secondsPast = value;
  });
  return manager;
}

SyncRecordingManager::SyncRecordingManager(RecordingRef modified, RecordingRef original,
                                           AudioAppender appendAudio)
    : modified_(std::move(modified)),
      original_(std::move(original)),
      appendAudio_(std::move(appendAudio)) {}

SyncRecordingManager::~SyncRecordingManager() = default;

void SyncRecordingManager::appendAudio(media::SampleBufferRef buffer, bool isModified) {
  std::weak_ptr<SyncRecordingManager> weak = weak_from_this();
  queue_.async([weak, buffer = std::move(buffer), isModified] {
    if (auto self = weak.lock()) self->appendAudioNow(buffer, isModified);
  });
}

void SyncRecordingManager::appendVideo(graphics::PixelBufferRef buffer, media::MediaTime time,
                                       bool isModified) {
  std::weak_ptr<SyncRecordingManager> weak = weak_from_this();
  queue_.async([weak, buffer = std::move(buffer), time, isModified] {
    if (auto self = weak.lock()) self->appendVideoNow(buffer, time, isModified);
  });
}

void SyncRecordingManager::appendVideoNow(const graphics::PixelBufferRef& buffer,
                                          const media::MediaTime& time, bool isModified) {
  // Frames are refused as soon as a stop is pending, which fixes the end that the sound still has
  // to reach.
  if (!bothStarted() || stopping_) return;
  if (isModified && !original_->startTime) return;  // the modified stream never starts first
  if (!startTime_) {
    startTime_ = time;
  } else if (time < *startTime_) {
    foundation::printLine("SyncRecordingManager: dropped " +
                          fourDecimals((time - *startTime_).seconds()));
    return;
  }
  foundation::printLine(std::string("SyncRecordingManager: ") + streamName(isModified) + " " +
                        std::to_string(time.value) + "  and  " +
                        fourDecimals((time - *startTime_).seconds()));

  compositing::Recording& target = isModified ? *modified_ : *original_;
  if (!target.startTime) {
    if (time != *startTime_) {
      // Both times become whole ticks of 1/600 second before they are subtracted. With a start at
      // 10 seconds (6000) and a first modified frame at 10.1 (6060) the offset is -60, or -0.1
      // seconds. If the two times are equal the offset stays empty.
      std::int64_t start = startTime_->convertScaleQuickTime(kOffsetTimescale).value;
      std::int64_t frame = time.convertScaleQuickTime(kOffsetTimescale).value;
      offset_ = isModified ? start - frame : frame - start;
      foundation::printLine(
          std::string(isModified ? "SyncRecordingManager mod" : "SyncRecordingManager original") +
          " distanceTimeBetweenOriginalAndModifiedRecords: " + std::to_string(*offset_) + " and " +
          fourDecimals(double(*offset_) / kOffsetTimescale));
    }
    foundation::printLine(std::string(isModified ? "SyncRecordingManager mod startTime: "
                                                 : "SyncRecordingManager orig startTime: ") +
                          std::to_string(time.value));
  }
  // The recording starts its writing session at its first frame.
  const bool written = target.appendPixelBuffer(buffer, time);
  // A frame the writer did not take is counted, yet it still moves the stream's end below, so its
  // sound is released. originalWrittenEnd_ moves for written frames alone, since it gives the
  // length of the film.
  if (!written) ++(isModified ? notReadyModified_ : notReadyOriginal_);
  StreamEnd& stream = ends_[isModified];
  // A frame is taken to last as long as the gap before it: after frames at 1.00 and 1.04 seconds
  // the end is 1.08. The first frame, or one not later than its predecessor, counts as 1/30
  // second.
  const media::MediaTime interval = stream.lastFrame && *stream.lastFrame < time
                                        ? time - *stream.lastFrame
                                        : media::MediaTime::make(1, 30);
  if (written && !isModified) originalWrittenEnd_ = time + interval;
  stream.lastFrame = time;
  stream.end = time + interval;
  releaseHeldSound(isModified);
}

void SyncRecordingManager::appendOrHoldSound(bool isModified,
                                             const media::SampleBufferRef& buffer) {
  StreamEnd& stream = ends_[isModified];
  stream.heldSound.push_back(buffer);
  releaseHeldSound(isModified);
}

void SyncRecordingManager::releaseHeldSound(bool isModified) {
  StreamEnd& stream = ends_[isModified];
  compositing::Recording& target = isModified ? *modified_ : *original_;
  std::size_t released = 0;
  // Stops at the first buffer that begins at or after the stream's end, which keeps the sound in
  // order. With an end of 1.08 seconds a buffer at 1.07 goes out and one at 1.09 waits for a later
  // frame. Before the first frame there is no end, so nothing is released.
  while (released < stream.heldSound.size() && stream.end && bothStarted() &&
         stream.heldSound[released]->presentationTime < *stream.end) {
    const auto& sound = stream.heldSound[released++];
    appendAudio_(target, sound);
    stream.soundEnd =
        sound->presentationTime +
        media::MediaTime::make(sound->pcmFrameCount(), std::max(1, sound->pcmSampleRate));
  }
  stream.heldSound.erase(stream.heldSound.begin(), stream.heldSound.begin() + long(released));
  // Has to stay the last step: finishStop resets the stream that the code above works on.
  if (stopping_) finishStopIfSoundCaughtUp(false);
}

void SyncRecordingManager::finishStopIfSoundCaughtUp(bool waitIsOver) {
  if (!stopping_) return;
  bool caughtUp = true;
  // A stream without frames has no end and holds nothing up. One with frames but no sound written
  // yet counts as behind, so in that case the stop lasts until the wait is over.
  for (const auto& stream : ends_)
    if (stream.end && (!stream.soundEnd || *stream.soundEnd < *stream.end)) caughtUp = false;
  if (caughtUp || waitIsOver) finishStop();
}

void SyncRecordingManager::appendAudioNow(const media::SampleBufferRef& buffer, bool isModified) {
  if (!isModified) {
    if (original_->startTime && bothStarted()) appendOrHoldSound(false, buffer);
    return;
  }
  if (!modified_->started) return;
  if (!modified_->startTime) {
    // The modified stream starts later than its sound may, so early sound is kept until the first
    // frame's time is known. The original's sound from before its first frame is dropped instead.
    modifiedAudioBuffers_.push_back(buffer);
    return;
  }
  if (!modifiedAudioBuffers_.empty()) {
    double start = modified_->startTime->seconds();
    for (const auto& held : modifiedAudioBuffers_) {
      // Sound from before the first modified frame is left out: with a start at 10.1 seconds a
      // buffer at 10.05 goes and one at 10.12 stays. This runs when the next modified sound
      // arrives, not at the frame itself.
      if (held->presentationTime.seconds() >= start && bothStarted()) appendOrHoldSound(true, held);
    }
    modifiedAudioBuffers_.clear();
  }
  if (bothStarted()) appendOrHoldSound(true, buffer);
}

void SyncRecordingManager::startRecording() {
  queue_.sync([&] {
    if (stopping_) finishStop();  // the previous recording ends before this one begins
    offset_.reset();
    modifiedAudioBuffers_.clear();
    for (auto& stream : ends_) stream = StreamEnd{};
    originalWrittenEnd_.reset();
    notReadyOriginal_ = 0;
    notReadyModified_ = 0;
    modified_->startRecording();
    original_->startRecording();
    ++generation_;
  });
}

void SyncRecordingManager::stopRecording(StopCompletion completion) {
  queue_.sync([&] {
    if (stopping_) finishStop();  // a second stop: the first one ends now
    if (!modified_->started && !original_->started) {
      if (completion)
        dispatch::DispatchQueue::main().async([completion] { completion(Outcome{}); });
      return;
    }
    stopping_ = true;
    stopCompletion_ = std::move(completion);
    const int generation = generation_;
    std::weak_ptr<SyncRecordingManager> weak = weak_from_this();
    // Bounds the wait for sound that may never come. finishStop and startRecording both change
    // generation_, so a timer left over from a stop that has already ended does nothing.
    queue_.asyncAfter(dispatch::Seconds(kSoundWait), [weak, generation] {
      auto self = weak.lock();
      if (self && self->generation_ == generation) self->finishStopIfSoundCaughtUp(true);
    });
    finishStopIfSoundCaughtUp(false);
  });
}

void SyncRecordingManager::finishStop() {
  stopping_ = false;
  StopCompletion completion = std::move(stopCompletion_);
  stopCompletion_ = nullptr;
  const int generation = ++generation_;
  Outcome outcome;
  outcome.originalHasFrames = original_->startTime.has_value() && original_->numberOfFrames > 0;
  outcome.modifiedHasFrames = modified_->startTime.has_value() && modified_->numberOfFrames > 0;
  // Measured from the first frame to the end of the last written one: a start at 10.0 and a last
  // frame at 14.96 lasting 0.04 give 5 seconds.
  if (outcome.originalHasFrames && originalWrittenEnd_)
    outcome.originalSeconds =
        std::max(0.0, (*originalWrittenEnd_ - *original_->startTime).seconds());
  originalWrittenEnd_.reset();
  if (notReadyOriginal_ > 0 || notReadyModified_ > 0)
    foundation::printLine("SyncRecordingManager: frames the writer was not ready for: original " +
                          std::to_string(notReadyOriginal_) + ", modified " +
                          std::to_string(notReadyModified_));
  notReadyOriginal_ = 0;
  notReadyModified_ = 0;
  // Sound held for a modified stream that never started, or past a stream's last frame, is of
  // no use any more.
  modifiedAudioBuffers_.clear();
  for (auto& stream : ends_) stream = StreamEnd{};
  modified_->stopRecording();
  std::weak_ptr<SyncRecordingManager> weak = weak_from_this();
  original_->stopRecording(
      [weak, generation, outcome, completion](std::optional<foundation::Error>) {
        auto finish = [completion, outcome] {
          if (completion)
            dispatch::DispatchQueue::main().async([completion, outcome] { completion(outcome); });
        };
        auto self = weak.lock();
        // The caller still gets its outcome when the manager is gone, because finish captures just
        // the completion and the outcome.
        if (!self) return finish();
        // Queued, not waited for: the recording may call back while this queue is busy.
        self->queue_.async([weak, generation, finish] {
          if (auto manager = weak.lock()) {
            // If another recording has begun meanwhile, the generation differs and startTime_ is
            // left alone.
            if (manager->generation_ == generation) manager->startTime_.reset();
          }
          finish();
        });
      });
}

// The offset outlives finishStop and is cleared by the next startRecording, so it can be read
// after the stop. It waits for queue_, so do not call it from work running there.
std::optional<std::int64_t> SyncRecordingManager::origStartTimeMinusModStartTime() const {
  std::optional<std::int64_t> value;
  queue_.sync([&] { value = offset_; });
  return value;
}

std::optional<media::MediaTime> SyncRecordingManager::startTime() const {
  std::optional<media::MediaTime> value;
  queue_.sync([&] { value = startTime_; });
  return value;
}

std::size_t SyncRecordingManager::heldModifiedAudioCount() const {
  std::size_t count = 0;
  queue_.sync([&] { count = modifiedAudioBuffers_.size(); });
  return count;
}

void SyncRecordingManager::drain() const {
  // An empty block that returns once the work queued before it has run; a delayed block that is
  // not yet due is not waited for.
  queue_.sync([] {});
}

}  // namespace live
