#include "platform/media/ExportSession.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "platform/dispatch/Cores.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/PictureRepeater.h"
#include "platform/media/WrittenMovies.h"

namespace media {

std::string statusName(ExportSessionStatus status) {
  switch (status) {
    case ExportSessionStatus::unknown:
      return "unknown";
    case ExportSessionStatus::waiting:
      return "waiting";
    case ExportSessionStatus::exporting:
      return "exporting";
    case ExportSessionStatus::completed:
      return "completed";
    case ExportSessionStatus::failed:
      return "failed";
    case ExportSessionStatus::cancelled:
      return "cancelled";
  }
  return "unknown";
}

std::shared_ptr<AssetExportSession> AssetExportSession::make(MutableCompositionRef composition,
                                                             const std::string& presetName) {
  if (!composition || presetName != kAssetExportPresetHighestQuality) return nullptr;
  std::shared_ptr<AssetExportSession> session(new AssetExportSession());
  session->composition_ = std::move(composition);
  return session;
}

ExportSessionStatus AssetExportSession::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<Error> AssetExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void AssetExportSession::end(ExportSessionStatus status, std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  status_ = status;
  error_ = std::move(error);
}

void AssetExportSession::exportAsynchronously(std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    if (status_ != ExportSessionStatus::unknown) return;
    status_ = ExportSessionStatus::waiting;
  }
  auto self = shared_from_this();
  std::thread([self, completion = std::move(completion)] {
    self->run();
    if (completion) completion();
  }).detach();
}

namespace {

// Pulls the pictures of one segment in order and keeps the one that shows at a given time.
struct PictureSource {
  AssetReaderRef reader;
  AssetReaderTrackOutputRef output;
  SampleBufferRef current;
  SampleBufferRef next;
  bool ended = false;

  std::optional<Error> open(const AssetRef& asset, const AssetTrackRef& track,
                            graphics::FourCC format = graphics::kPixelFormat32BGRA) {
    auto made = AssetReader::make(asset);
    if (!made) return made.error();
    reader = made.value();
    output = AssetReaderTrackOutput::make(track, VideoDecodeSettings{format});
    reader->addOutput(output);
    if (!reader->startReading()) return reader->error();
    return std::nullopt;
  }

  // Ensures: the last picture whose time is at or before `time` (the first picture before that).
  std::optional<Error> advance(const MediaTime& time) {
    for (;;) {
      if (!next && !ended) {
        next = output->copyNextSampleBuffer();
        if (!next) {
          ended = true;
          if (reader->status() == AssetReaderStatus::failed) return reader->error();
        }
      }
      if (next && (!current || next->presentationTime <= time)) {
        current = std::move(next);
        next = nullptr;
        continue;
      }
      return std::nullopt;
    }
  }
};

void drawLayer(graphics::PixelBuffer& canvas, const graphics::PixelBuffer& picture,
               double opacity) {
  int width = std::min(canvas.width(), picture.width());
  int height = std::min(canvas.height(), picture.height());
  if (opacity >= 1.0) {
    for (int y = 0; y < height; ++y)
      std::memcpy(canvas.row(y), picture.row(y), std::size_t(width) * 4);
    return;
  }
  int a = int(std::lround(opacity * 256));
  for (int y = 0; y < height; ++y) {
    uint8_t* d = canvas.row(y);
    const uint8_t* s = picture.row(y);
    for (int i = 0; i < width * 4; ++i) d[i] = uint8_t((s[i] * a + d[i] * (256 - a)) >> 8);
  }
}

constexpr int kMixRate = 44100;
constexpr int kMixChannels = 2;

// Mixes every sound segment into one buffer of the movie's length.
std::optional<Error> mixSound(const MutableComposition& composition, const MediaTime& length,
                              std::vector<float>& mix, const std::atomic<bool>& cancelled) {
  int64_t frames = length.convertScale(kMixRate).value;
  mix.assign(std::size_t(std::max<int64_t>(0, frames)) * kMixChannels, 0.0f);
  for (auto& track : composition.tracksWithMediaType(MediaType::audio)) {
    for (auto& segment : track->segments()) {
      auto made = AssetReader::make(segment.asset);
      if (!made) return made.error();
      auto reader = made.value();
      auto output =
          AssetReaderTrackOutput::make(segment.source, AudioDecodeSettings{kMixRate, kMixChannels});
      reader->addOutput(output);
      if (!reader->startReading()) return reader->error();
      MediaTime sourceEnd = segment.sourceRange.end();
      while (auto sample = output->copyNextSampleBuffer()) {
        if (cancelled) return std::nullopt;
        MediaTime start = sample->presentationTime;
        if (start >= sourceEnd) break;
        int64_t at = (segment.insertionTime + (start - segment.sourceRange.start))
                         .convertScale(kMixRate)
                         .value;
        int64_t endAt =
            (segment.insertionTime + segment.sourceRange.duration).convertScale(kMixRate).value;
        int count = sample->pcmFrameCount();
        for (int i = 0; i < count; ++i) {
          int64_t position = at + i;
          if (position < 0) continue;
          if (position >= endAt || position >= frames) break;
          for (int c = 0; c < kMixChannels; ++c) {
            mix[std::size_t(position) * kMixChannels + c] +=
                sample->pcm[std::size_t(i) * kMixChannels + c];
          }
        }
      }
      if (reader->status() == AssetReaderStatus::failed) return reader->error();
    }
  }
  for (float& value : mix) value = std::clamp(value, -1.0f, 1.0f);
  return std::nullopt;
}

// The segment of a composition that shows one whole clip at its own size, opaque throughout:
// every picture of the export is then a picture of that clip as it was decoded. Nothing when the
// composition is any other.
const CompositionTrack::Segment* unchangedClip(const MutableComposition& composition,
                                               const VideoComposition& video,
                                               const MediaTime& length) {
  auto tracks = composition.tracksWithMediaType(MediaType::video);
  if (tracks.size() != 1 || tracks[0]->segments().size() != 1) return nullptr;
  const auto& segment = tracks[0]->segments().front();
  if (!segment.source || !segment.asset || segment.insertionTime != MediaTime::zero() ||
      segment.sourceRange.start != MediaTime::zero() ||
      segment.source->formatDescriptions().empty())
    return nullptr;
  const auto& format = segment.source->formatDescriptions().front();
  if (double(format->width) != video.renderSize.width ||
      double(format->height) != video.renderSize.height)
    return nullptr;
  if (video.instructions.size() != 1) return nullptr;
  const auto& instruction = video.instructions.front();
  if (instruction.timeRange.start > MediaTime::zero() || instruction.timeRange.end() < length ||
      instruction.layerInstructions.size() != 1 ||
      instruction.layerInstructions.front().trackID != tracks[0]->trackID())
    return nullptr;
  for (const auto& [at, opacity] : instruction.layerInstructions.front().opacitySettings)
    if (at < length && opacity < 1.0) return nullptr;
  return &segment;
}

// The samples of a track as stored.
struct StoredTrack {
  FormatDescriptionRef format;
  std::vector<SampleBufferRef> samples;  // in decoding order
};

// Whether every stored picture decodes: damaged data is never copied on, it fails the export
// as it fails a render.
bool decodesCleanly(const StoredTrack& stored) {
  if (!stored.format->parameters) return false;
  const int threads = std::min(8, dispatch::usableCores());
  auto decoder = openDecoder(stored.format->parameters->parameters, threads);
  if (!decoder) return false;
  AVCodecContext* codec = decoder.value().get();
  Frame frame(av_frame_alloc());
  auto drain = [&] {
    for (;;) {
      int code = avcodec_receive_frame(codec, frame.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
      if (code < 0) return false;
      av_frame_unref(frame.get());
    }
  };
  for (const auto& sample : stored.samples) {
    int code = avcodec_send_packet(codec, sample->packet->packet);
    if (code < 0 && code != AVERROR(EAGAIN)) return false;
    if (!drain()) return false;
  }
  avcodec_send_packet(codec, nullptr);
  return drain();
}

// A stored sample at `time` lasting one export frame: the picture's own data, or `data`.
SampleBufferRef storedSample(const SampleBuffer& picture, const MediaTime& time,
                             const MediaTime& frameDuration, FormatDescriptionRef format,
                             const std::vector<std::uint8_t>* data) {
  auto sample = std::make_shared<SampleBuffer>();
  sample->mediaType = MediaType::video;
  sample->presentationTime = sample->decodeTime = time;
  sample->duration = frameDuration;
  sample->formatDescription = std::move(format);
  sample->packet = std::make_shared<Packet>();
  AVPacket* packet = sample->packet->packet;
  const AVRational timeBase = picture.packet->timeBase;
  if (data) {
    if (av_new_packet(packet, int(data->size())) < 0) return nullptr;
    std::copy(data->begin(), data->end(), packet->data);
  } else if (av_packet_ref(packet, picture.packet->packet) < 0) {
    return nullptr;
  }
  sample->packet->timeBase = timeBase;
  packet->pts = packet->dts = timestampIn(time, timeBase);
  packet->duration = std::max<int64_t>(1, timestampIn(frameDuration, timeBase));
  return sample;
}

// The clip's pictures each followed by `repeats` repeats, one export frame apart, up to the
// export's length. Nothing when the stream's pictures cannot be repeated.
std::optional<StoredTrack> withRepeats(const StoredTrack& stored, int repeats,
                                       const MediaTime& frameDuration, const MediaTime& length) {
  auto repeater = PictureRepeater::make(*stored.format->parameters);
  if (!repeater || stored.samples.empty()) return std::nullopt;
  // The repeats' times must be exact in the stream's timebase.
  const AVRational timeBase = stored.samples.front()->packet->timeBase;
  if (timeFrom(timestampIn(frameDuration, timeBase), timeBase) != frameDuration)
    return std::nullopt;
  auto format = std::make_shared<FormatDescription>(*stored.format);
  format->parameters = repeater->parameters();
  StoredTrack repeated{format, {}};
  MediaTime previous = MediaTime::invalid();
  for (const auto& picture : stored.samples) {
    // Repeats go between pictures in decoding order, which must be their showing order.
    if (previous.isValid() && picture->presentationTime <= previous) return std::nullopt;
    previous = picture->presentationTime;
    auto repeat = repeater->repeatOf(*picture->packet->packet);
    if (!repeat) return std::nullopt;
    MediaTime time = picture->presentationTime;
    repeated.samples.push_back(storedSample(*picture, time, frameDuration, format, nullptr));
    for (int n = 0; n < repeats && (time = time + frameDuration) < length; ++n)
      repeated.samples.push_back(storedSample(*picture, time, frameDuration, format, &*repeat));
  }
  for (const auto& sample : repeated.samples)
    if (!sample) return std::nullopt;
  return repeated;
}

// The stored pictures of an unchanged H.264 clip whose pictures lie on the export's frame times
// (on each, or on every other, each picture then shown twice): rendering it again would decode
// and encode the same pictures, losing quality and time, so its stream is copied instead, with
// a repeat after each picture where the clip has none.
std::optional<StoredTrack> copyableVideo(const CompositionTrack::Segment& segment,
                                         const VideoComposition& video, const MediaTime& length,
                                         const std::atomic<bool>& cancelled) {
  // One repeat at most after each picture: two pictures that are no references, one after the
  // other, would share their place in the showing order.
  constexpr std::int64_t kMostShowings = 2;
  const auto& format = segment.source->formatDescriptions().front();
  if (format->codecName != "h264" || !format->parameters) return std::nullopt;
  auto made = AssetReader::make(segment.asset);
  if (!made) return std::nullopt;
  auto reader = made.value();
  auto output = AssetReaderTrackOutput::make(segment.source);
  reader->addOutput(output);
  if (!reader->startReading()) return std::nullopt;
  StoredTrack stored{format, {}};
  std::vector<MediaTime> times;
  while (auto sample = output->copyNextSampleBuffer()) {
    if (cancelled || !sample->packet || !sample->presentationTime.isNumeric()) return std::nullopt;
    times.push_back(sample->presentationTime);
    stored.samples.push_back(std::move(sample));
  }
  if (reader->status() != AssetReaderStatus::completed || times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  // Each picture shows for `showings` export frames.
  std::int64_t showings = 1;
  if (times.size() > 1) {
    const MediaTime step = times[1] - times[0];
    for (; showings <= kMostShowings; ++showings) {
      if (MediaTime::make(video.frameDuration.value * showings, video.frameDuration.timescale) ==
          step)
        break;
    }
    if (showings > kMostShowings) return std::nullopt;
  }
  std::int64_t frames = 0;
  for (;; ++frames) {
    MediaTime time =
        MediaTime::make(video.frameDuration.value * frames, video.frameDuration.timescale);
    if (time >= length) break;
    if (frames % showings != 0) continue;
    const auto picture = std::size_t(frames / showings);
    if (picture >= times.size() || times[picture] != time) return std::nullopt;
  }
  if (std::size_t((frames + showings - 1) / showings) != times.size()) return std::nullopt;
  if (showings > 1) {
    auto repeated = withRepeats(stored, int(showings - 1), video.frameDuration, length);
    if (!repeated) return std::nullopt;
    stored = std::move(*repeated);
  }
  // A movie this process wrote and nobody has changed since holds the encoder's own pictures;
  // any other is decoded to the end first.
  if (!written::holdsWhatWasWritten(segment.asset->url()) && !decodesCleanly(stored))
    return std::nullopt;
  return stored;
}

// The stored sound of a composition whose sound is one whole AAC track from its start, as long
// as the export, at the mix's rate and channels: the mix is then that track as it decodes, and
// encoding it again would only lose quality and time. Nothing when the sound is any other.
std::optional<StoredTrack> copyableSound(const MutableComposition& composition,
                                         const MediaTime& length) {
  const CompositionTrack::Segment* only = nullptr;
  for (auto& track : composition.tracksWithMediaType(MediaType::audio)) {
    for (auto& segment : track->segments()) {
      if (only) return std::nullopt;
      only = &segment;
    }
  }
  if (!only || !only->source || !only->asset || only->insertionTime != MediaTime::zero() ||
      only->sourceRange.start != MediaTime::zero() || only->sourceRange.duration < length ||
      only->source->formatDescriptions().empty())
    return std::nullopt;
  const auto& format = only->source->formatDescriptions().front();
  if (format->codecName != "aac" || format->sampleRate != kMixRate ||
      format->channels != kMixChannels || !format->parameters)
    return std::nullopt;
  auto made = AssetReader::make(only->asset);
  if (!made) return std::nullopt;
  auto reader = made.value();
  auto output = AssetReaderTrackOutput::make(only->source);
  reader->addOutput(output);
  if (!reader->startReading()) return std::nullopt;
  StoredTrack stored{format, {}};
  MediaTime end = MediaTime::zero();
  while (auto sample = output->copyNextSampleBuffer()) {
    if (!sample->packet || !sample->presentationTime.isNumeric() || !sample->duration.isNumeric())
      return std::nullopt;
    end = maximum(end, sample->presentationTime + sample->duration);
    stored.samples.push_back(std::move(sample));
  }
  if (reader->status() != AssetReaderStatus::completed || end != length) return std::nullopt;
  return stored;
}

// Whether every sound segment comes from a movie this process wrote that still holds exactly
// what was written.
bool soundWasWrittenHere(const MutableComposition& composition) {
  bool any = false;
  for (auto& track : composition.tracksWithMediaType(MediaType::audio)) {
    for (auto& segment : track->segments()) {
      if (!segment.asset || !written::holdsWhatWasWritten(segment.asset->url())) return false;
      any = true;
    }
  }
  return any;
}

}  // namespace

void AssetExportSession::run() {
  {
    std::lock_guard lock(mutex_);
    status_ = ExportSessionStatus::exporting;
  }
  auto fail = [&](const std::string& message) { end(ExportSessionStatus::failed, Error{message}); };
  if (outputURL_.empty()) return fail("The export has no output URL");

  auto videoTracks = composition_->tracksWithMediaType(MediaType::video);
  VideoComposition video;
  if (videoComposition_) {
    video = *videoComposition_;
  } else {
    VideoCompositionInstruction all;
    all.timeRange = {MediaTime::zero(), composition_->duration()};
    for (auto& track : videoTracks) {
      all.layerInstructions.push_back(VideoCompositionLayerInstruction::make(track));
      for (auto& segment : track->segments()) {
        video.renderSize.width =
            std::max(video.renderSize.width, segment.source->naturalSize().width);
        video.renderSize.height =
            std::max(video.renderSize.height, segment.source->naturalSize().height);
      }
    }
    video.instructions.push_back(all);
  }
  MediaTime length = MediaTime::zero();
  for (auto& track : videoTracks) length = maximum(length, track->endTime());
  if (length <= MediaTime::zero()) return fail("The composition has no video to export");
  int width = int(std::lround(video.renderSize.width));
  int height = int(std::lround(video.renderSize.height));
  if (width < 2 || height < 2) return fail("The render size is empty");
  if (!video.frameDuration.isNumeric() || video.frameDuration <= MediaTime::zero()) {
    return fail("The frame duration is not valid");
  }

  // The stored pictures of an unchanged clip are read and checked while the sound is mixed: each
  // has a reader of its own.
  const auto* unchanged = unchangedClip(*composition_, video, length);
  std::future<std::optional<StoredTrack>> storedVideo;
  if (unchanged)
    storedVideo = std::async(std::launch::async, [this, unchanged, &video, &length] {
      return copyableVideo(*unchanged, video, length, cancelled_);
    });
  std::vector<float> mix;
  bool hasSound = false;
  for (auto& track : composition_->tracksWithMediaType(MediaType::audio))
    hasSound = hasSound || !track->segments().empty();
  // Stored sound of a movie this process wrote, unchanged since, is the encoder's own: it is
  // copied without being decoded to check it. Any other sound is mixed, which reads it whole.
  std::optional<StoredTrack> storedSound;
  if (hasSound && soundWasWrittenHere(*composition_))
    storedSound = copyableSound(*composition_, length);
  const bool mixed = hasSound && !storedSound;
  if (mixed) {
    if (auto error = mixSound(*composition_, length, mix, cancelled_)) return fail(error->message);
  }
  if (cancelled_) return end(ExportSessionStatus::cancelled, std::nullopt);

  // The mix above has read the whole sound: data that does not decode has failed the export.
  if (mixed) storedSound = copyableSound(*composition_, length);
  auto stored = unchanged ? storedVideo.get() : std::nullopt;
  if (cancelled_) return end(ExportSessionStatus::cancelled, std::nullopt);

  std::error_code ec;
  std::filesystem::remove(outputURL_, ec);
  auto madeWriter = AssetWriter::make(outputURL_, fileType_);
  if (!madeWriter) return fail(madeWriter.error().message);
  auto writer = madeWriter.value();
  writer->setShouldOptimizeForNetworkUse(optimizeForNetwork_);
  auto videoInput =
      stored ? AssetWriterInput::make(MediaType::video, std::nullopt, stored->format)
             : AssetWriterInput::make(MediaType::video,
                                      VideoOutputSettings{"avc1", double(width), double(height)});
  writer->addInput(videoInput);
  auto adaptor = AssetWriterInputPixelBufferAdaptor::make(
      videoInput, PixelBufferAttributes{graphics::kPixelFormat32BGRA, width, height});
  AssetWriterInputRef audioInput;
  if (hasSound) {
    audioInput = storedSound
                     ? AssetWriterInput::make(MediaType::audio, std::nullopt, storedSound->format)
                     : AssetWriterInput::make(MediaType::audio, AudioOutputSettings{});
    writer->addInput(audioInput);
  }
  if (!writer->startWriting())
    return fail(writer->error() ? writer->error()->message : "Cannot start writing");
  writer->startSession(MediaTime::zero());

  std::map<const CompositionTrack::Segment*, PictureSource> sources;
  int64_t mixFrames = int64_t(mix.size() / kMixChannels);
  int64_t soundWritten = 0;
  std::size_t storedSoundWritten = 0;
  auto writeSoundUntil = [&](const MediaTime& until) {
    if (storedSound) {
      auto& samples = storedSound->samples;
      for (; storedSoundWritten < samples.size() &&
             samples[storedSoundWritten]->presentationTime < until;
           ++storedSoundWritten) {
        if (!audioInput->appendSampleBuffer(samples[storedSoundWritten])) return false;
      }
      return true;
    }
    int64_t target = std::min(mixFrames, until.convertScale(kMixRate).value);
    while (audioInput && soundWritten < target) {
      int64_t count = std::min<int64_t>(4096, target - soundWritten);
      std::vector<float> chunk(mix.begin() + soundWritten * kMixChannels,
                               mix.begin() + (soundWritten + count) * kMixChannels);
      if (!audioInput->appendSampleBuffer(SampleBuffer::makeWithPCM(
              std::move(chunk), kMixChannels, kMixRate, MediaTime::make(soundWritten, kMixRate)))) {
        return false;
      }
      soundWritten += count;
    }
    return true;
  };

  // An unchanged clip that cannot be copied (its pictures lie on other times than the export's,
  // or its stream's form allows no repeats) is encoded again from its pictures as decoded: each
  // export frame is the picture shown then, without a round trip through 32-bit pixels.
  const bool asDecoded = unchanged && !stored;
  if (asDecoded) {
    auto& source = sources[unchanged];
    if (auto error = source.open(unchanged->asset, unchanged->source, kPixelFormatAsDecoded))
      return fail(error->message);
  }
  MediaTime shown = MediaTime::zero();
  for (const auto& sample : stored ? stored->samples : std::vector<SampleBufferRef>{}) {
    if (cancelled_) {
      writer->cancelWriting();
      return end(ExportSessionStatus::cancelled, std::nullopt);
    }
    if (!videoInput->appendSampleBuffer(sample))
      return fail(writer->error() ? writer->error()->message : "Cannot append a frame");
    shown = maximum(shown, sample->presentationTime + video.frameDuration);
    if (!writeSoundUntil(shown))
      return fail(writer->error() ? writer->error()->message : "Cannot append the sound");
  }
  for (int64_t n = 0; !stored; ++n) {
    MediaTime time = MediaTime::make(video.frameDuration.value * n, video.frameDuration.timescale);
    if (time >= length) break;
    if (cancelled_) {
      writer->cancelWriting();
      return end(ExportSessionStatus::cancelled, std::nullopt);
    }
    if (asDecoded) {
      auto& source = sources[unchanged];
      if (auto error = source.advance(time)) return fail(error->message);
      if (source.current) {
        auto picture = std::make_shared<SampleBuffer>(*source.current);
        picture->presentationTime = picture->decodeTime = time;
        if (!videoInput->appendSampleBuffer(picture))
          return fail(writer->error() ? writer->error()->message : "Cannot append a frame");
        if (!writeSoundUntil(time + video.frameDuration))
          return fail(writer->error() ? writer->error()->message : "Cannot append the sound");
        continue;
      }
    }
    const VideoCompositionInstruction* instruction = nullptr;
    for (auto& candidate : video.instructions) {
      if (candidate.timeRange.containsTime(time)) instruction = &candidate;
    }
    auto canvas = adaptor->pixelBufferPool()->makeBuffer();
    if (!canvas) return fail("Out of memory for a frame");
    for (int y = 0; y < height; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(canvas->row(y));
      std::fill(row, row + width, 0xFF000000u);  // opaque black, BGRA in memory
    }
    if (instruction) {
      for (auto layer = instruction->layerInstructions.rbegin();
           layer != instruction->layerInstructions.rend(); ++layer) {
        double opacity = layer->opacityAt(time);
        auto track = composition_->trackWithID(layer->trackID);
        if (opacity <= 0 || !track) continue;
        const auto* segment = track->segmentAt(time);
        if (!segment) continue;
        auto found = sources.find(segment);
        if (found == sources.end()) {
          found = sources.emplace(segment, PictureSource{}).first;
          if (auto error = found->second.open(segment->asset, segment->source))
            return fail(error->message);
        }
        MediaTime sourceTime = segment->sourceRange.start + (time - segment->insertionTime);
        if (auto error = found->second.advance(sourceTime)) return fail(error->message);
        if (found->second.current) drawLayer(*canvas, *found->second.current->imageBuffer, opacity);
      }
    }
    if (!adaptor->appendPixelBuffer(canvas, time)) {
      return fail(writer->error() ? writer->error()->message : "Cannot append a frame");
    }
    if (!writeSoundUntil(time + video.frameDuration)) {
      return fail(writer->error() ? writer->error()->message : "Cannot append the sound");
    }
    // Readers of segments that have passed are closed at once.
    for (auto it = sources.begin(); it != sources.end();) {
      if (it->first->targetRange().end() <= time)
        it = sources.erase(it);
      else
        ++it;
    }
  }
  writeSoundUntil(length);
  videoInput->markAsFinished();
  if (audioInput) audioInput->markAsFinished();
  std::mutex doneMutex;
  std::condition_variable doneCondition;
  bool done = false;
  writer->finishWriting([&] {
    std::lock_guard lock(doneMutex);
    done = true;
    doneCondition.notify_all();
  });
  std::unique_lock lock(doneMutex);
  doneCondition.wait(lock, [&] { return done; });
  if (writer->status() == AssetWriterStatus::completed)
    return end(ExportSessionStatus::completed, std::nullopt);
  fail(writer->error() ? writer->error()->message : "The movie could not be written");
}

}  // namespace media
