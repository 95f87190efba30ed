#pragma once
// The base of every operation that rewrites input movies into one output movie frame by frame:
// it loads the inputs, opens one reader per input and one writer, decodes the video tracks to
// 32-bit ARGB, copies the other tracks of the first input unchanged, and hands the video tracks
// to the subclass (transferVideoSamples), which composes and appends the new frames. When every
// track is written it closes the output and ends the operation.

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compositing/RecordSettings.h"
#include "foundation/AsyncOperation.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"

namespace compositing {

enum class PostProcessingError { NoMediaData };
// The error value of PostProcessingError (its description is the case's name).
foundation::Error makeError(PostProcessingError error);

// Analytics properties of a generation, keyed by the property's raw value.
using SharingAnalytics = std::map<std::string, std::any>;

// The reader outputs (one per input, in input order) whose frames make one output video track,
// and that track's writer input.
struct VideoTrackPair {
  std::vector<media::AssetReaderTrackOutputRef> outputs;
  media::AssetWriterInputRef input;
};
// A non-video track of the main input, copied as stored.
struct PassthroughPair {
  media::AssetReaderTrackOutputRef output;
  media::AssetWriterInputRef input;
};

class VideoOperation : public foundation::ProgressOperation, public OutputSettingsProtocol {
 public:
  VideoOperation(std::vector<media::AssetRef> assets, RecordSettings recordSettings,
                 double progressRate, SharingAnalytics sharingAnalytics = {});

  // Absent until transcoding has set up the writer; then the adaptor of the (last) video input.
  std::shared_ptr<media::AssetWriterInputPixelBufferAdaptor> pixelBufferAdaptor;
  const SharingAnalytics sharingAnalytics;
  const std::filesystem::path outputURL;
  const RecordSettings recordSettings;
  // A subclass's frame error; finish then ends the operation with it.
  std::optional<foundation::Error> sampleTransferError;
  const std::vector<media::AssetRef> assets;

  RecordSettings outputSettings() const override { return recordSettings; }
  void main() override;

  using foundation::AsyncOperation::finish;

  // The reader statuses combined: unknown wins, then failed, cancelled, reading, completed.
  static media::AssetReaderStatus combineReaderStatuses(
      const std::vector<media::AssetReaderStatus>& statuses);
  // "Track data transfer queue: <output> -> <input>."
  static std::string transferQueueLabel(const media::AssetReaderTrackOutputRef& output,
                                        const media::AssetWriterInputRef& input);

 protected:
  // The hook. For each writer input it feeds: enter the group once, feed the input from a
  // serial queue of its own through requestMediaDataWhenReady, append through
  // pixelBufferAdaptor at the source frames' times, stop when cancelled or out of frames, then
  // mark the input finished and leave the group exactly once.
  virtual void transferVideoSamples(const std::vector<VideoTrackPair>& pairs,
                                    dispatch::DispatchGroup group);
  virtual void startTranscoding(const std::vector<media::AssetRef>& assets);
  virtual void loadAssets(std::vector<media::AssetRef> assets, std::size_t index);
  // Throws foundation::Error.
  virtual std::vector<VideoTrackPair> prepareTrack(
      const std::vector<std::vector<media::AssetReaderTrackOutputRef>>& videoOutputsPerAsset);
  virtual void transferSamples(const std::vector<PassthroughPair>& pairs,
                               dispatch::DispatchGroup group);
  virtual void finish(const std::vector<media::AssetReaderRef>& readers,
                      const media::AssetWriterRef& writer);

  // The usual video hook for one pair, for subclasses: per frame, one sample from each reader
  // output (stopping when any runs out or the operation is cancelled), `compose` makes the
  // picture (null: nothing is written for that frame), which is appended at the first sample's
  // time; progress is reported once per frame. Feeds from its own serial queue and keeps the
  // group as the hook must. When the input is marked finished, the timing line `finished` is
  // logged at its level (no line when its message is empty). With `composedAhead` above 0 the
  // pictures are composed ahead of the feeder, up to that many frames at once on other threads,
  // and appended in order: `compose` must then be safe to run for several frames at once.
  // `read`, when given, sees each whole frame's samples in the order they are read, before the
  // frame is composed.
  using FrameComposer =
      std::function<graphics::PixelBufferRef(const std::vector<media::SampleBufferRef>& samples)>;
  using FrameRead = std::function<void(const std::vector<media::SampleBufferRef>& samples)>;
  struct TimingLine {
    std::string message;
    std::string level;
  };
  void transferFrames(const VideoTrackPair& pair, dispatch::DispatchGroup group,
                      FrameComposer compose, TimingLine finished = {}, int composedAhead = 0,
                      FrameRead read = nullptr);

 private:
  void checkWriterStatus(const media::AssetWriterRef& writer);
  bool stoppedBeforeTheEnd() const;
  std::shared_ptr<VideoOperation> sharedSelf();

  std::vector<VideoTrackPair> videoPairs_;
  std::vector<PassthroughPair> passthroughPairs_;
};

}  // namespace compositing
