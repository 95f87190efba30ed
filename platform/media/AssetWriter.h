#pragma once
// Asset writers in the manner of AVFoundation: a writer writes one movie file (QuickTime or
// MPEG-4) from inputs, one track each. An input with video settings encodes pictures with
// H.264, one with sound settings encodes float PCM with AAC, one without settings takes
// pictures as raw video or samples as stored. Feeders pull: an input asks for data on the
// feeder's queue and the feeder appends while the input is ready.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/media/MediaTypes.h"

namespace media {

enum class AssetWriterStatus { unknown, writing, completed, failed, cancelled };
std::string statusName(AssetWriterStatus status);

struct WriterCore;
struct InputState;
class AssetWriter;
class AssetWriterInput;
using AssetWriterRef = std::shared_ptr<AssetWriter>;
using AssetWriterInputRef = std::shared_ptr<AssetWriterInput>;

class AssetWriterInput : public std::enable_shared_from_this<AssetWriterInput> {
 public:
  // settings: VideoOutputSettings for video, AudioOutputSettings for sound, or absent.
  // sourceFormatHint: the stored format of samples appended as stored.
  static AssetWriterInputRef make(MediaType type, std::optional<OutputSettings> settings,
                                  FormatDescriptionRef sourceFormatHint = nullptr);
  ~AssetWriterInput();

  MediaType mediaType() const { return type_; }
  const std::optional<OutputSettings>& outputSettings() const { return settings_; }
  bool expectsMediaDataInRealTime() const { return realTime_; }
  void setExpectsMediaDataInRealTime(bool value) { realTime_ = value; }
  float preferredVolume() const { return volume_; }
  void setPreferredVolume(float value) { volume_ = value; }
  std::string description() const;

  // True once writing has started, until the input is marked finished or the movie completed,
  // except while an input that does not expect real-time data is more than a second ahead of
  // another input that is still being fed. A failed or cancelled writer stays "ready" so that
  // feeders see their appends fail and stop instead of waiting for ever.
  bool isReadyForMoreMediaData() const;
  // Calls block on queue whenever the input is ready, until it is marked finished or the writer
  // has ended. The block appends while isReadyForMoreMediaData and returns.
  void requestMediaDataWhenReady(dispatch::DispatchQueue queue, std::function<void()> block);
  // Ensures: true when the sample was taken; false when the writer is not writing, the session
  // has not started, the input is finished or the sample does not fit the input.
  bool appendSampleBuffer(const SampleBufferRef& sample);
  // Flushes the input's encoder; later appends fail.
  void markAsFinished();
  // A promise of whoever appends the pictures: from now on each picture equals the one appended
  // before it outside `rect` (in the pictures' pixels). Only that part of a picture is then
  // converted for the encoder, without comparing the pictures.
  void setPicturesChangeOnlyWithin(const graphics::Rect& rect);

 private:
  friend class AssetWriter;
  friend class AssetWriterInputPixelBufferAdaptor;
  AssetWriterInput() = default;
  bool appendPicture(const graphics::PixelBufferRef& pixels, const MediaTime& time);
  bool appendDecodedPicture(const DecodedPicture& picture, const MediaTime& time);
  void pump();

  MediaType type_ = MediaType::video;
  std::optional<OutputSettings> settings_;
  FormatDescriptionRef hint_;
  bool realTime_ = false;
  float volume_ = 1;
  std::weak_ptr<WriterCore> core_;
  std::shared_ptr<InputState> state_;
};

class AssetWriterInputPixelBufferAdaptor {
 public:
  static std::shared_ptr<AssetWriterInputPixelBufferAdaptor> make(AssetWriterInputRef input,
                                                                  PixelBufferAttributes attributes);
  const AssetWriterInputRef& assetWriterInput() const { return input_; }
  // Buffers of the attributes' format and size (null when the size is empty).
  std::shared_ptr<graphics::PixelBufferPool> pixelBufferPool() const { return pool_; }
  // Appends a picture of any 32-bit format and size; its own format code is honoured.
  bool appendPixelBuffer(const graphics::PixelBufferRef& pixels, const MediaTime& presentationTime);

 private:
  AssetWriterInputRef input_;
  std::shared_ptr<graphics::PixelBufferPool> pool_;
};

// For developer tools that measure films: from this call on, every picture appended to a video
// input is also written as it was given, before any encoder, as a PNG file
// FOLDER/<movie file's stem>/<presentation time in the movie's time scale>.png (9 digits). An
// empty folder stops it. Pictures that cannot be written are left out of the dump only.
void setPictureDump(std::filesystem::path folder);

class AssetWriter {
 public:
  // Ensures: a writer for the file (nothing is created on disk yet), or an error when the folder
  // does not exist.
  static Expected<AssetWriterRef> make(std::filesystem::path url, FileType fileType);
  ~AssetWriter();

  const std::filesystem::path& outputURL() const;
  FileType outputFileType() const;
  std::vector<MediaType> availableMediaTypes() const {
    return {MediaType::video, MediaType::audio};
  }
  bool canApplyOutputSettings(const std::optional<OutputSettings>& settings, MediaType type) const;
  bool canAddInput(const AssetWriterInputRef& input) const;
  void addInput(const AssetWriterInputRef& input);
  const std::vector<AssetWriterInputRef>& inputs() const { return inputs_; }
  void setMovieTimeScale(std::int32_t timescale);
  void setShouldOptimizeForNetworkUse(bool value);
  // For a movie that is read back rather than shown: H.264 encoded about a third faster, at a
  // higher quality (and about four times the size) than the default.
  void setPrefersEncodingSpeed(bool value);

  // Opens the file and the encoders; an H.264 encoder opens aside, in time for the first picture
  // (an encoder that cannot open fails the writer then: its settings were checked when its input
  // was added). Ensures: true and status writing, or false, failed, error.
  bool startWriting();
  // Samples are placed relative to this source time; earlier pictures are dropped.
  void startSession(const MediaTime& sourceTime);
  bool hasSessionStarted() const;
  // Flushes every input, closes the file and then calls completion on a background thread.
  void finishWriting(std::function<void()> completion);
  // Stops writing and removes the partial file.
  void cancelWriting();
  AssetWriterStatus status() const;
  std::optional<Error> error() const;

 private:
  AssetWriter() = default;
  std::shared_ptr<WriterCore> core_;
  std::vector<AssetWriterInputRef> inputs_;
};

}  // namespace media
