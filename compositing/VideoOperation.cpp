#include "compositing/VideoOperation.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <system_error>

#include "foundation/Fatal.h"
#include "foundation/Print.h"
#include "foundation/TimeChecker.h"

namespace compositing {

using media::AssetReaderStatus;

foundation::Error makeError(PostProcessingError error) {
  switch (error) {
    case PostProcessingError::NoMediaData:
      break;
  }
  return foundation::Error::of(error, "NoMediaData");
}

VideoOperation::VideoOperation(std::vector<media::AssetRef> inputAssets, RecordSettings settings,
                               double progressRate, SharingAnalytics analytics)
    : foundation::ProgressOperation(progressRate),
      sharingAnalytics(std::move(analytics)),
      outputURL(settings.makeOutputURL()),
      recordSettings(std::move(settings)),
      assets(std::move(inputAssets)) {}

std::shared_ptr<VideoOperation> VideoOperation::sharedSelf() {
  auto self = weak_from_this().lock();
  return std::static_pointer_cast<VideoOperation>(self);
}

void VideoOperation::main() {
  foundation::ProgressOperation::main();
  if (isCancelled()) return;
  loadAssets(assets, 0);
}

void VideoOperation::loadAssets(std::vector<media::AssetRef> list, std::size_t index) {
  if (index >= list.size()) {
    startTranscoding(list);
    return;
  }
  std::weak_ptr<dispatch::Operation> weak = weak_from_this();
  auto asset = list[index];
  asset->loadValuesAsynchronously({"tracks"}, [weak, list = std::move(list), index]() mutable {
    auto self = std::static_pointer_cast<VideoOperation>(weak.lock());
    if (self) self->loadAssets(std::move(list), index + 1);
  });
}

std::string VideoOperation::transferQueueLabel(const media::AssetReaderTrackOutputRef& output,
                                               const media::AssetWriterInputRef& input) {
  return "Track data transfer queue: " + output->description() + " -> " + input->description() +
         ".";
}

void VideoOperation::startTranscoding(const std::vector<media::AssetRef>& list) {
  if (isCancelled()) return;
  std::vector<media::AssetReaderRef> readers;
  media::AssetWriterRef writer;
  try {
    for (auto& asset : list) {
      std::optional<media::Error> error;
      if (asset->statusOfValue("tracks", &error) != media::KeyValueStatus::loaded) {
        throw foundation::Error(error ? error->message
                                      : "The tracks of " + asset->url().filename().string() +
                                            " did not load");
      }
    }
    std::vector<std::vector<media::AssetTrackRef>> tracks;
    for (auto& asset : list) tracks.push_back(asset->tracks());
    for (auto& asset : list) {
      auto reader = media::AssetReader::make(asset);
      if (!reader) throw foundation::Error(reader.error().message);
      readers.push_back(reader.value());
    }
    // The container is always a QuickTime movie; the name and extension come from the preset.
    auto madeWriter = media::AssetWriter::make(outputURL, media::FileType::quickTimeMovie);
    if (!madeWriter) throw foundation::Error(madeWriter.error().message);
    writer = madeWriter.value();
    writer->setPrefersEncodingSpeed(recordSettings.isIntermediate);

    std::vector<std::vector<media::AssetReaderTrackOutputRef>> videoOutputs(list.size());
    std::vector<std::vector<media::AssetReaderTrackOutputRef>> otherOutputs(list.size());
    auto accepted = writer->availableMediaTypes();
    for (std::size_t i = 0; i < list.size(); ++i) {
      for (auto& track : tracks[i]) {
        if (std::find(accepted.begin(), accepted.end(), track->mediaType()) == accepted.end())
          continue;
        if (track->mediaType() == media::MediaType::video) {
          videoOutputs[i].push_back(media::AssetReaderTrackOutput::make(
              track, media::VideoDecodeSettings{graphics::kPixelFormat32ARGB}));
        } else {
          otherOutputs[i].push_back(media::AssetReaderTrackOutput::make(track));
        }
      }
    }
    auto videoPairs = prepareTrack(videoOutputs);

    if (list.empty()) throw makeError(PostProcessingError::NoMediaData);
    std::vector<PassthroughPair> passthrough;
    for (auto& output : otherOutputs[0]) {
      const auto& formats = output->track()->formatDescriptions();
      if (formats.empty()) throw makeError(PostProcessingError::NoMediaData);
      passthrough.push_back({output, media::AssetWriterInput::make(output->mediaType(),
                                                                   std::nullopt, formats.front())});
    }

    for (auto& pair : videoPairs) {
      for (std::size_t k = 0; k < pair.outputs.size() && k < readers.size(); ++k)
        readers[k]->addOutput(pair.outputs[k]);
      writer->addInput(pair.input);
      pixelBufferAdaptor = media::AssetWriterInputPixelBufferAdaptor::make(
          pair.input, recordSettings.pixelBufferAttributes());
    }
    for (auto& pair : passthrough) {
      readers[0]->addOutput(pair.output);
      writer->addInput(pair.input);
    }
    std::error_code ec;
    std::filesystem::remove(outputURL, ec);
    for (std::size_t j = 0; j < readers.size(); ++j) {
      if (!readers[j]->startReading()) {
        for (std::size_t k = 0; k < j; ++k) readers[k]->cancelReading();
        auto error = readers[j]->error();
        throw foundation::Error("Cant start reading at index " + std::to_string(j) + " " +
                                (error ? error->message : std::string("unknown error")));
      }
    }
    if (!writer->startWriting()) {
      throw foundation::Error(writer->error() ? writer->error()->message
                                              : "The writer cannot start");
    }
    writer->startSession(media::MediaTime::zero());
    videoPairs_ = videoPairs;
    passthroughPairs_ = passthrough;
    dispatch::DispatchGroup group;
    transferVideoSamples(videoPairs, group);
    transferSamples(passthrough, group);
    std::weak_ptr<dispatch::Operation> weak = weak_from_this();
    group.notify(dispatch::DispatchQueue::global(), [weak, readers, writer] {
      if (auto self = std::static_pointer_cast<VideoOperation>(weak.lock()))
        self->finish(readers, writer);
    });
  } catch (const foundation::Error& error) {
    finish(FinishedType::failure(error));
    foundation::printLine("VideoOperation error " + error.description());
  }
}

std::vector<VideoTrackPair> VideoOperation::prepareTrack(
    const std::vector<std::vector<media::AssetReaderTrackOutputRef>>& videoOutputsPerAsset) {
  std::size_t trackCount = videoOutputsPerAsset.empty() ? 0 : videoOutputsPerAsset[0].size();
  // Track k of every input, and the writer's input it goes to.
  auto pairOf = [&](std::size_t k) {
    VideoTrackPair pair;
    for (auto& outputs : videoOutputsPerAsset) {
      // Every input must have as many video tracks as the main one.
      if (k >= outputs.size()) throw makeError(PostProcessingError::NoMediaData);
      pair.outputs.push_back(outputs[k]);
    }
    std::optional<media::OutputSettings> settings;
    if (recordSettings.avOutputParams) settings = *recordSettings.avOutputParams;
    pair.input = media::AssetWriterInput::make(media::MediaType::video, settings);
    return pair;
  };
  // A movie this process hands over as it writes it has the streams its writer described, and
  // the writer described them once it had a picture: that picture is not decoded beforehand to
  // find its format (the writer would start only after it). A writer that fails later fails its
  // readers.
  if (trackCount > 0) {
    auto main = videoOutputsPerAsset[0].front()->track()->asset();
    if (main && main->handOff()) {
      std::vector<VideoTrackPair> pairs;
      for (std::size_t k = 0; k < trackCount; ++k) pairs.push_back(pairOf(k));
      return pairs;
    }
  }
  std::vector<media::AssetReaderRef> probes;
  std::vector<std::vector<media::AssetReaderTrackOutputRef>> copies(videoOutputsPerAsset.size());
  for (std::size_t i = 0; i < videoOutputsPerAsset.size(); ++i) {
    auto asset = videoOutputsPerAsset[i].empty()
                     ? (i < assets.size() ? assets[i] : nullptr)
                     : videoOutputsPerAsset[i].front()->track()->asset();
    auto probe = media::AssetReader::make(asset);
    if (!probe) throw foundation::Error(probe.error().message);
    for (auto& output : videoOutputsPerAsset[i]) {
      auto copy = media::AssetReaderTrackOutput::make(output->track(), output->outputSettings());
      probe.value()->addOutput(copy);
      copies[i].push_back(copy);
    }
    probes.push_back(probe.value());
  }
  for (auto& probe : probes) {
    if (!probe->startReading()) {
      throw foundation::Error(probe->error() ? probe->error()->message : "A movie cannot be read");
    }
  }
  std::vector<VideoTrackPair> pairs;
  for (std::size_t k = 0; k < trackCount; ++k) {
    VideoTrackPair pair = pairOf(k);
    media::FormatDescriptionRef format;
    while (!format) {
      auto sample = copies[0][k]->copyNextSampleBuffer();
      if (!sample) {
        // A damaged movie says what is wrong with it; a track that simply holds no samples has
        // no media data.
        auto damage = probes[0]->status() == media::AssetReaderStatus::failed ? probes[0]->error()
                                                                              : std::nullopt;
        for (auto& probe : probes) probe->cancelReading();
        if (damage) throw foundation::Error(damage->message);
        throw makeError(PostProcessingError::NoMediaData);
      }
      format = sample->formatDescription;
    }
    pairs.push_back(pair);
  }
  for (auto& probe : probes) probe->cancelReading();
  return pairs;
}

void VideoOperation::transferVideoSamples(const std::vector<VideoTrackPair>&,
                                          dispatch::DispatchGroup) {}

void VideoOperation::transferSamples(const std::vector<PassthroughPair>& pairs,
                                     dispatch::DispatchGroup group) {
  for (const auto& pair : pairs) {
    dispatch::DispatchQueue queue(transferQueueLabel(pair.output, pair.input));
    group.enter();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<dispatch::Operation> weak = weak_from_this();
    auto output = pair.output;
    auto input = pair.input;
    input->requestMediaDataWhenReady(queue, [weak, output, input, group, done]() mutable {
      auto self = weak.lock();
      bool stop = !self;
      while (!stop && input->isReadyForMoreMediaData()) {
        if (self->isCancelled()) {
          stop = true;
          break;
        }
        auto sample = output->copyNextSampleBuffer();
        if (!sample || !input->appendSampleBuffer(sample)) {
          stop = true;
          break;
        }
      }
      if (stop && !done->exchange(true)) {
        input->markAsFinished();
        group.leave();
      }
    });
  }
}

namespace {

// The frames of a transfer: the samples of each frame, one from each output, decoded ahead on a
// queue of their own while the feeder composes and encodes the frame before, so that decoding,
// composing and encoding overlap. With `composedAhead` frames the pictures are composed ahead
// too, that many at once on a concurrent queue. The outputs are read in order by one thread at a
// time and the feeder takes the frames in order.
using FrameComposer =
    std::function<graphics::PixelBufferRef(const std::vector<media::SampleBufferRef>& samples)>;
using FrameRead = std::function<void(const std::vector<media::SampleBufferRef>& samples)>;

class FramePipeline : public std::enable_shared_from_this<FramePipeline> {
 public:
  struct Frame {
    std::vector<media::SampleBufferRef> samples;  // fewer than the outputs at the end of a track
    graphics::PixelBufferRef picture;             // composed ahead (else made by the feeder)
  };

  FramePipeline(std::vector<media::AssetReaderTrackOutputRef> outputs, FrameComposer compose,
                int composedAhead, const std::string& label, FrameRead seen)
      : outputs_(std::move(outputs)),
        compose_(std::move(compose)),
        seen_(std::move(seen)),
        depth_(std::max(1, composedAhead)),
        composesAhead_(composedAhead > 0),
        readQueue_(label + " decoding"),
        composeQueue_(label + " composing", dispatch::DispatchQueue::Kind::concurrent, depth_) {}

  // The next frame; the ones after it are then prepared ahead.
  Frame next() {
    if (pending_.empty()) {
      while (int(pending_.size()) < depth_) start();
    }
    Frame frame = pending_.front().get();
    pending_.pop_front();
    if (frame.samples.size() == outputs_.size()) {
      while (int(pending_.size()) < depth_) start();
    }
    if (!composesAhead_ && frame.samples.size() == outputs_.size())
      frame.picture = compose_(frame.samples);
    return frame;
  }
  std::size_t outputCount() const { return outputs_.size(); }
  // Waits for the frames prepared ahead, which are dropped.
  void stop() {
    for (auto& frame : pending_) frame.wait();
    pending_.clear();
  }

 private:
  std::vector<media::SampleBufferRef> read() const {
    std::vector<media::SampleBufferRef> samples;
    for (const auto& output : outputs_) {
      auto sample = output->copyNextSampleBuffer();
      if (!sample) break;
      samples.push_back(std::move(sample));
    }
    return samples;
  }
  void start() {
    auto promise = std::make_shared<std::promise<Frame>>();
    pending_.push_back(promise->get_future());
    readQueue_.async([self = shared_from_this(), promise] {
      Frame frame{self->read(), nullptr};
      if (self->seen_ && frame.samples.size() == self->outputs_.size()) self->seen_(frame.samples);
      if (!self->composesAhead_ || frame.samples.size() < self->outputs_.size()) {
        promise->set_value(std::move(frame));
        return;
      }
      self->composeQueue_.async([self, promise, frame = std::move(frame)]() mutable {
        try {
          frame.picture = self->compose_(frame.samples);
          promise->set_value(std::move(frame));
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      });
    });
  }

  const std::vector<media::AssetReaderTrackOutputRef> outputs_;
  const FrameComposer compose_;
  const FrameRead seen_;
  const int depth_;
  const bool composesAhead_;
  dispatch::DispatchQueue readQueue_;
  dispatch::DispatchQueue composeQueue_;
  std::deque<std::future<Frame>> pending_;
};

}  // namespace

void VideoOperation::transferFrames(const VideoTrackPair& pair, dispatch::DispatchGroup group,
                                    FrameComposer compose, TimingLine finished, int composedAhead,
                                    FrameRead read) {
  if (pair.outputs.empty()) return;
  const auto label = transferQueueLabel(pair.outputs.front(), pair.input);
  dispatch::DispatchQueue queue(label);
  group.enter();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<dispatch::Operation> weak = weak_from_this();
  auto input = pair.input;
  auto frames = std::make_shared<FramePipeline>(pair.outputs, std::move(compose), composedAhead,
                                                label, std::move(read));
  input->requestMediaDataWhenReady(queue, [weak, frames, input, group, done, finished]() mutable {
    auto self = std::static_pointer_cast<VideoOperation>(weak.lock());
    bool stop = !self;
    while (!stop && input->isReadyForMoreMediaData()) {
      if (self->isCancelled()) {
        stop = true;
        break;
      }
      auto frame = frames->next();
      if (frame.samples.size() < frames->outputCount()) {
        stop = true;
        break;
      }
      if (frame.picture) {
        if (self->pixelBufferAdaptor &&
            !self->pixelBufferAdaptor->appendPixelBuffer(frame.picture,
                                                         frame.samples.front()->presentationTime)) {
          // The writer has failed or was cancelled: its status ends the operation.
          stop = true;
          break;
        }
      }
      self->reportProgress();
    }
    if (stop && !done->exchange(true)) {
      frames->stop();
      input->markAsFinished();
      if (!finished.message.empty())
        foundation::TimeChecker::check(finished.message, finished.level);
      group.leave();
    }
  });
}

AssetReaderStatus VideoOperation::combineReaderStatuses(
    const std::vector<AssetReaderStatus>& statuses) {
  auto rank = [](AssetReaderStatus status) {
    switch (status) {
      case AssetReaderStatus::unknown:
        return 4;
      case AssetReaderStatus::failed:
        return 3;
      case AssetReaderStatus::cancelled:
        return 2;
      case AssetReaderStatus::reading:
        return 1;
      case AssetReaderStatus::completed:
        return 0;
    }
    return 5;
  };
  AssetReaderStatus combined = AssetReaderStatus::completed;
  for (auto status : statuses) {
    if (rank(status) > rank(combined)) combined = status;
  }
  return combined;
}

bool VideoOperation::stoppedBeforeTheEnd() const {
  for (const auto& pair : passthroughPairs_) {
    if (!pair.output->hasReachedEnd()) return true;
  }
  for (const auto& pair : videoPairs_) {
    bool pulled = false, ended = false;
    for (const auto& output : pair.outputs) {
      pulled = pulled || output->hasDeliveredSamples();
      ended = ended || output->hasReachedEnd();
    }
    if (pulled && !ended) return true;
  }
  return false;
}

void VideoOperation::finish(const std::vector<media::AssetReaderRef>& readers,
                            const media::AssetWriterRef& writer) {
  bool writingCancelled = false;
  if (isCancelled()) {
    for (auto& reader : readers) reader->cancelReading();
    writer->cancelWriting();
    writingCancelled = true;
  }
  if (sampleTransferError) {
    for (auto& reader : readers) reader->cancelReading();
    writer->cancelWriting();
    finish(FinishedType::failure(*sampleTransferError));
    return;
  }
  std::vector<AssetReaderStatus> statuses;
  for (auto& reader : readers) statuses.push_back(reader->status());
  AssetReaderStatus combined = combineReaderStatuses(statuses);
  switch (combined) {
    case AssetReaderStatus::reading:
    case AssetReaderStatus::completed: {
      if (writingCancelled) {
        finish(FinishedType::cancelled());
        return;
      }
      // A track that stopped while its input still had samples would leave a truncated movie
      // behind a success: report it instead.
      if (combined == AssetReaderStatus::reading && stoppedBeforeTheEnd()) {
        std::optional<media::Error> writerError = writer->error();
        for (auto& reader : readers) reader->cancelReading();
        writer->cancelWriting();
        finish(FinishedType::failure(
            foundation::Error(writerError ? writerError->message
                                          : "VideoOperation stopped before the end of its input")));
        return;
      }
      std::weak_ptr<dispatch::Operation> weak = weak_from_this();
      writer->finishWriting([weak, writer] {
        if (auto self = std::static_pointer_cast<VideoOperation>(weak.lock()))
          self->checkWriterStatus(writer);
      });
      return;
    }
    case AssetReaderStatus::failed:
      for (auto& reader : readers) {
        if (reader->status() == AssetReaderStatus::failed) {
          auto error = reader->error();
          finish(
              FinishedType::failure(foundation::Error(error ? error->message : "A reader failed")));
          return;
        }
      }
      return;
    case AssetReaderStatus::cancelled:
      writer->cancelWriting();
      finish(FinishedType::cancelled());
      return;
    case AssetReaderStatus::unknown:
      break;
  }
  foundation::fatal("Unexpected terminal asset reader status: " + media::statusName(combined) +
                    ".");
}

void VideoOperation::checkWriterStatus(const media::AssetWriterRef& writer) {
  switch (writer->status()) {
    case media::AssetWriterStatus::completed:
      finish(FinishedType::success());
      return;
    case media::AssetWriterStatus::failed: {
      auto error = writer->error();
      finish(
          FinishedType::failure(foundation::Error(error ? error->message : "The writer failed")));
      return;
    }
    case media::AssetWriterStatus::cancelled:
      finish(FinishedType::cancelled());
      return;
    default:
      break;
  }
  foundation::fatal(
      "Unexpected terminal asset writer status: " + media::statusName(writer->status()) + ".");
}

}  // namespace compositing
