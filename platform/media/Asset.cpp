#include "platform/media/Asset.h"

#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MovieHandOff.h"
#include "platform/media/WrittenMovies.h"

namespace media {

AssetRef Asset::make(std::filesystem::path url) {
  AssetRef asset(new Asset());
  asset->url_ = std::move(url);
  return asset;
}

void Asset::loadNow() {
  {
    std::lock_guard lock(mutex_);
    if (status_ == KeyValueStatus::loaded || status_ == KeyValueStatus::failed) return;
    status_ = KeyValueStatus::loading;
  }
  if (auto offer = MovieHandOff::find(url_)) {
    std::vector<MovieHandOff::Stream> streams;
    std::string why;
    switch (offer->waitForStreams(streams, why)) {
      case MovieHandOff::State::live:
        return loadHandedOver(std::move(offer));
      case MovieHandOff::State::failed: {
        std::lock_guard lock(mutex_);
        error_ = Error{"Cannot read " + url_.filename().string() + ": " + why};
        status_ = KeyValueStatus::failed;
        return;
      }
      case MovieHandOff::State::waiting:
      case MovieHandOff::State::file:
        break;  // the finished file
    }
  }
  // A movie this process wrote is described by what its writer knew, not by decoding its first
  // samples again.
  auto described = written::describedStreams(url_);
  auto opened = described ? openWrittenMovieFile(url_, *described) : openMovieFile(url_);
  std::vector<AssetTrackRef> tracks;
  MediaTime duration = MediaTime::zero();
  if (opened) {
    AVFormatContext* context = opened.value().get();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      AVStream* stream = context->streams[i];
      auto track = std::shared_ptr<AssetTrack>(new AssetTrack());
      track->streamIndex_ = int(i);
      track->trackID_ = stream->id > 0 ? stream->id : int(i) + 1;
      auto format = makeFormatDescription(stream->codecpar, stream->time_base);
      track->mediaType_ = format->mediaType;
      track->formats_.push_back(format);
      int64_t start =
          stream->start_time == AV_NOPTS_VALUE ? 0 : std::max<int64_t>(0, stream->start_time);
      int64_t length = stream->duration == AV_NOPTS_VALUE ? 0 : stream->duration;
      track->timeRange_ = {timeFrom(start, stream->time_base), timeFrom(length, stream->time_base)};
      track->naturalSize_ = {double(stream->codecpar->width), double(stream->codecpar->height)};
      if (stream->avg_frame_rate.den > 0) track->nominalFrameRate_ = av_q2d(stream->avg_frame_rate);
      track->asset_ = weak_from_this();
      tracks.push_back(track);
    }
    // A movie lasts as long as its pictures; sound that runs on (encoder padding) does not count.
    bool hasVideo = false;
    for (auto& track : tracks) {
      if (track->mediaType_ == MediaType::video) {
        duration = hasVideo ? maximum(duration, track->timeRange_.end()) : track->timeRange_.end();
        hasVideo = true;
      }
    }
    if (!hasVideo) {
      for (auto& track : tracks) duration = maximum(duration, track->timeRange_.end());
    }
  }
  std::lock_guard lock(mutex_);
  if (opened) {
    tracks_ = std::move(tracks);
    duration_ = duration;
    status_ = KeyValueStatus::loaded;
  } else {
    error_ = opened.error();
    status_ = KeyValueStatus::failed;
  }
}

void Asset::loadHandedOver(std::shared_ptr<MovieHandOff> offer) {
  std::vector<MovieHandOff::Stream> streams;
  std::string why;
  offer->waitForStreams(streams, why);
  std::vector<AssetTrackRef> tracks;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto& stream = streams[i];
    auto track = std::shared_ptr<AssetTrack>(new AssetTrack());
    track->streamIndex_ = int(i);
    track->trackID_ = stream.id;
    const AVCodecParameters* parameters = stream.parameters->parameters;
    auto format = makeFormatDescription(parameters, stream.parameters->timeBase);
    track->mediaType_ = format->mediaType;
    track->formats_.push_back(format);
    track->timeRange_ = {MediaTime::zero(), MediaTime::zero()};
    track->naturalSize_ = {double(parameters->width), double(parameters->height)};
    track->nominalFrameRate_ = stream.frameRate;
    track->asset_ = weak_from_this();
    tracks.push_back(track);
  }
  std::lock_guard lock(mutex_);
  tracks_ = std::move(tracks);
  duration_ = MediaTime::zero();
  handOff_ = std::move(offer);
  status_ = KeyValueStatus::loaded;
}

std::shared_ptr<MovieHandOff> Asset::handOff() {
  loadNow();
  std::lock_guard lock(mutex_);
  return handOff_;
}

void Asset::loadValuesAsynchronously(const std::vector<std::string>&,
                                     std::function<void()> completion) {
  auto self = shared_from_this();
  dispatch::DispatchQueue::global().async([self, completion = std::move(completion)] {
    self->loadNow();
    if (completion) completion();
  });
}

KeyValueStatus Asset::statusOfValue(const std::string& key, std::optional<Error>* error) const {
  std::lock_guard lock(mutex_);
  if (key != "tracks" && key != "duration") {
    if (error) *error = Error{"Unknown asset key \"" + key + "\""};
    return KeyValueStatus::unknown;
  }
  if (error) *error = error_;
  return status_;
}

std::vector<AssetTrackRef> Asset::tracks() {
  loadNow();
  std::lock_guard lock(mutex_);
  return tracks_;
}

std::vector<AssetTrackRef> Asset::tracksWithMediaType(MediaType type) {
  std::vector<AssetTrackRef> result;
  for (auto& track : tracks()) {
    if (track->mediaType() == type) result.push_back(track);
  }
  return result;
}

MediaTime Asset::duration() {
  loadNow();
  std::lock_guard lock(mutex_);
  return duration_;
}

std::optional<Error> Asset::loadError() {
  loadNow();
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace media
