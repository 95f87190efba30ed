#pragma once
// Reads a movie the way the program does: every track decoded to its end.

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"

namespace testsupport {

// Loads and reads every track to its end. Ensures the outcome is a clean error: never a crash,
// never a silent success on damaged data.
inline std::optional<media::Error> readEverything(const std::filesystem::path& path) {
  using namespace media;
  auto asset = Asset::make(path);
  if (auto error = asset->loadError()) return error;
  auto made = AssetReader::make(asset);
  if (!made) return made.error();
  auto reader = made.value();
  std::vector<AssetReaderTrackOutputRef> outputs;
  for (auto& track : asset->tracks()) {
    std::optional<ReaderOutputSettings> settings;
    if (track->mediaType() == MediaType::video) settings = VideoDecodeSettings{};
    if (track->mediaType() == MediaType::audio) settings = AudioDecodeSettings{};
    auto output = AssetReaderTrackOutput::make(track, settings);
    reader->addOutput(output);
    outputs.push_back(output);
  }
  if (!reader->startReading()) return reader->error();
  for (auto& output : outputs) {
    while (output->copyNextSampleBuffer()) {
    }
  }
  if (reader->status() != AssetReaderStatus::completed) {
    return reader->error() ? *reader->error() : Error{"status " + statusName(reader->status())};
  }
  return std::nullopt;
}

}  // namespace testsupport
