#pragma once
// Movie assets in the manner of AVFoundation: an asset names a file; its tracks, duration and
// format descriptions load on request (asynchronously, or at first use).

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/media/MediaTypes.h"

namespace media {

class Asset;
class AssetTrack;
class MovieHandOff;
using AssetRef = std::shared_ptr<Asset>;
using AssetTrackRef = std::shared_ptr<AssetTrack>;

enum class KeyValueStatus { unknown, loading, loaded, failed, cancelled };

class AssetTrack {
 public:
  int trackID() const { return trackID_; }
  MediaType mediaType() const { return mediaType_; }
  const std::vector<FormatDescriptionRef>& formatDescriptions() const { return formats_; }
  TimeRange timeRange() const { return timeRange_; }
  graphics::Size naturalSize() const { return naturalSize_; }
  double nominalFrameRate() const { return nominalFrameRate_; }
  AssetRef asset() const { return asset_.lock(); }
  int streamIndex() const { return streamIndex_; }

 private:
  friend class Asset;
  int trackID_ = 0;
  int streamIndex_ = 0;
  MediaType mediaType_ = MediaType::other;
  std::vector<FormatDescriptionRef> formats_;
  TimeRange timeRange_;
  graphics::Size naturalSize_;
  double nominalFrameRate_ = 0;
  std::weak_ptr<Asset> asset_;
};

class Asset : public std::enable_shared_from_this<Asset> {
 public:
  // Nothing is opened here.
  static AssetRef make(std::filesystem::path url);

  const std::filesystem::path& url() const { return url_; }

  // Loads the keys ("tracks", "duration") on a background queue and then calls completion there.
  void loadValuesAsynchronously(const std::vector<std::string>& keys,
                                std::function<void()> completion);
  // Ensures: loaded or failed for the known keys, unknown for others (error then set too).
  KeyValueStatus statusOfValue(const std::string& key, std::optional<Error>* error = nullptr) const;

  // These load synchronously when nothing has been loaded yet; on a load error they are empty.
  std::vector<AssetTrackRef> tracks();
  std::vector<AssetTrackRef> tracksWithMediaType(MediaType type);
  // The end of the video tracks (sound that runs on past the pictures does not count), or of the
  // longest track in a movie without video.
  MediaTime duration();
  std::optional<Error> loadError();
  // The movie as its writer hands it over while writing it, when this process offered the file
  // (see MovieHandOff) and it loaded so; its tracks then have no length yet.
  std::shared_ptr<MovieHandOff> handOff();

 private:
  Asset() = default;
  void loadNow();
  // Requires: the offer's streams are known.
  void loadHandedOver(std::shared_ptr<MovieHandOff> offer);

  std::filesystem::path url_;
  mutable std::mutex mutex_;
  KeyValueStatus status_ = KeyValueStatus::unknown;
  std::optional<Error> error_;
  std::vector<AssetTrackRef> tracks_;
  MediaTime duration_ = MediaTime::zero();
  std::shared_ptr<MovieHandOff> handOff_;
};

}  // namespace media
