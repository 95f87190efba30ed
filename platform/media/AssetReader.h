#pragma once
// Asset readers in the manner of AVFoundation: a reader reads one asset; each track output pulls
// the samples of one track, decoded (video to 32-bit pixels, sound to float PCM) or as stored.
// Outputs of one reader may be pulled from different threads.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Asset.h"
#include "platform/media/MediaTypes.h"

namespace media {

enum class AssetReaderStatus { unknown, reading, completed, failed, cancelled };
std::string statusName(AssetReaderStatus status);

struct ReaderCore;
class AssetReader;
class AssetReaderTrackOutput;
using AssetReaderRef = std::shared_ptr<AssetReader>;
using AssetReaderTrackOutputRef = std::shared_ptr<AssetReaderTrackOutput>;

class AssetReaderTrackOutput {
 public:
  // settings absent: samples as stored. Video settings must name 32ARGB or 32BGRA.
  static AssetReaderTrackOutputRef make(
      AssetTrackRef track, std::optional<ReaderOutputSettings> settings = std::nullopt);
  ~AssetReaderTrackOutput();

  // Ensures: the next sample, or nullptr at the end of the track, after an error (the reader is
  // then failed with a readable error), after cancellation, or before the reader started.
  SampleBufferRef copyNextSampleBuffer();

  MediaType mediaType() const;
  const AssetTrackRef& track() const { return track_; }
  const std::optional<ReaderOutputSettings>& outputSettings() const { return settings_; }
  std::string description() const;
  // Whether the output has handed out its last sample (the end of its track was reached).
  bool hasReachedEnd() const;
  bool hasDeliveredSamples() const;

 private:
  friend class AssetReader;
  friend struct ReaderCore;
  AssetReaderTrackOutput() = default;
  struct Decoding;

  AssetTrackRef track_;
  std::optional<ReaderOutputSettings> settings_;
  std::weak_ptr<ReaderCore> core_;
  std::unique_ptr<Decoding> decoding_;
  mutable std::mutex mutex_;
  bool reachedEnd_ = false;
  bool delivered_ = false;
};

class AssetReader {
 public:
  // Ensures: a reader over a loadable asset, or the asset's load error.
  static Expected<AssetReaderRef> make(AssetRef asset);
  ~AssetReader();

  const AssetRef& asset() const { return asset_; }
  bool canAddOutput(const AssetReaderTrackOutputRef& output) const;
  // Requires: canAddOutput.
  void addOutput(const AssetReaderTrackOutputRef& output);
  const std::vector<AssetReaderTrackOutputRef>& outputs() const { return outputs_; }

  // Opens the file and the decoders. Ensures: true and status reading, or false, status failed
  // and error set.
  bool startReading();
  void cancelReading();
  AssetReaderStatus status() const;
  std::optional<Error> error() const;

 private:
  AssetReader() = default;
  bool startReadingHandedOver();
  AssetRef asset_;
  std::vector<AssetReaderTrackOutputRef> outputs_;
  std::shared_ptr<ReaderCore> core_;
};

}  // namespace media
