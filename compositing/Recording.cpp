#include "compositing/Recording.h"

#include "foundation/Fatal.h"
#include "platform/dispatch/NotificationCenter.h"

namespace compositing {

Recording::Recording(RecordSettings recordSettings) : settings(std::move(recordSettings)) {}

Recording::~Recording() {
  if (timer) timer->invalidate();
}

void Recording::startRecording() {
  if (started) return;
  numberOfFrames = 0;
  startSecondsTimer();
  auto url = settings.makeOutputURL();
  filer.removeItem(url);
  assetWriter = makeAssetWriter();
  media::AssetWriterInputRef audio;
  if (settings.enableAudio) {
    audio = media::AssetWriterInput::make(media::MediaType::audio,
                                          media::OutputSettings{settings.audioParams});
    audio->setExpectsMediaDataInRealTime(settings.expectsMediaDataInRealTime);
    audio->setPreferredVolume(1);
    if (!assetWriter->canAddInput(audio)) return;
  }
  std::optional<media::OutputSettings> videoSettings;
  if (settings.avOutputParams) videoSettings = *settings.avOutputParams;
  auto video = media::AssetWriterInput::make(media::MediaType::video, videoSettings);
  video->setExpectsMediaDataInRealTime(settings.expectsMediaDataInRealTime);
  if (!assetWriter->canAddInput(video)) return;
  assetWriter->setMovieTimeScale(settings.movieTimeScale);
  if (audio) assetWriter->addInput(audio);
  assetWriter->addInput(video);
  audioWriterInput = audio;
  videoWriterInput = video;
  pixelBufferAdaptor =
      media::AssetWriterInputPixelBufferAdaptor::make(video, settings.pixelBufferAttributes());
  assetWriter->startWriting();  // a failure shows in the writer's status and at the stop
  started = true;
}

media::AssetWriterRef Recording::makeAssetWriter() {
  auto made = media::AssetWriter::make(settings.makeOutputURL(), settings.aVFileType);
  if (!made) foundation::fatal("AVAssetWriter() failed");
  auto writer = made.value();
  writer->setPrefersEncodingSpeed(settings.isIntermediate);
  std::optional<media::OutputSettings> videoSettings;
  if (settings.avOutputParams) videoSettings = *settings.avOutputParams;
  if (!writer->canApplyOutputSettings(videoSettings, media::MediaType::video)) {
    foundation::fatal("canApplyOutputSettings() failed");
  }
  if (settings.enableAudio &&
      !writer->canApplyOutputSettings(media::OutputSettings{settings.audioParams},
                                      media::MediaType::audio)) {
    foundation::fatal("canApplyOutputSettings() failed");
  }
  return writer;
}

bool Recording::appendPixelBuffer(const graphics::PixelBufferRef& buffer,
                                  const media::MediaTime& time) {
  if (!started) return false;
  if (!startTime) {
    assetWriter->startSession(time);
    startTime = time;
  }
  if (!videoWriterInput->isReadyForMoreMediaData()) return false;
  numberOfFrames += 1;
  pixelBufferAdaptor->appendPixelBuffer(buffer, time);
  return true;
}

void Recording::stopRecording(StopCompletion completion) {
  if (!started) return;
  if (timer) timer->invalidate();
  timer = nullptr;
  {
    std::lock_guard lock(timerMutex_);
    ++timerGeneration_;
    secondsPast = 0.0;
  }
  if (settings.enableAudio && audioWriterInput) audioWriterInput->markAsFinished();
  videoWriterInput->markAsFinished();
  auto writer = assetWriter;
  writer->finishWriting([writer, completion = std::move(completion)] {
    if (!completion) return;
    std::optional<foundation::Error> error;
    if (writer->status() != media::AssetWriterStatus::completed) {
      error = foundation::Error(writer->error() ? writer->error()->message
                                                : "Recording: the movie was not written (" +
                                                      media::statusName(writer->status()) + ")");
    }
    dispatch::DispatchQueue::main().async([completion, error] { completion(error); });
  });
  startTime.reset();
  started = false;
}

void Recording::startSecondsTimer() {
  int generation = 0;
  {
    std::lock_guard lock(timerMutex_);
    generation = ++timerGeneration_;
    secondsPast = 0.0;
  }
  if (auto center = dispatch::NotificationCenter::defaultCenter())
    center->post(kRecordingPastTimerNotification, 0.0);
  std::weak_ptr<Recording> weak = weak_from_this();
  auto queue = dispatch::MainLoop::isMainThread() ? dispatch::DispatchQueue::main() : timerQueue_;
  timer = dispatch::Timer::scheduled(dispatch::Seconds(0.1), true, queue, [weak, generation] {
    auto self = weak.lock();
    std::any object;
    if (self) {
      std::lock_guard lock(self->timerMutex_);
      if (self->timerGeneration_ != generation) return;
      self->secondsPast = self->secondsPast.get() + 0.1;
      object = self->secondsPast.get();
    }
    if (auto center = dispatch::NotificationCenter::defaultCenter())
      center->post(kRecordingPastTimerNotification, object);
  });
}

std::optional<foundation::Error> Recording::writerError() const {
  if (!assetWriter) return std::nullopt;
  if (auto error = assetWriter->error()) return foundation::Error(error->message);
  return std::nullopt;
}

}  // namespace compositing
