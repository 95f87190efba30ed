// Movie demuxing and decoding through platform/media: the asset is opened with the format and
// protocol allow-list and the pixel limit, and every track is read to its end.

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Ensures: a clean outcome, never a crash; the reader's error when it fails.
void readEverything(const std::filesystem::path& path) {
  using namespace media;
  auto asset = Asset::make(path);
  if (asset->loadError()) return;
  auto made = AssetReader::make(asset);
  if (!made) return;
  auto reader = made.value();
  std::vector<AssetReaderTrackOutputRef> outputs;
  for (auto& track : asset->tracks()) {
    std::optional<ReaderOutputSettings> settings;
    if (track->mediaType() == MediaType::video) settings = VideoDecodeSettings{};
    if (track->mediaType() == MediaType::audio) settings = AudioDecodeSettings{};
    auto output = AssetReaderTrackOutput::make(track, settings);
    if (!reader->canAddOutput(output)) continue;
    reader->addOutput(output);
    outputs.push_back(output);
  }
  if (!reader->startReading()) {
    FUZZ_REQUIRE(reader->error().has_value());
    return;
  }
  for (auto& output : outputs) {
    while (output->copyNextSampleBuffer()) {
    }
  }
  if (reader->status() == AssetReaderStatus::failed) FUZZ_REQUIRE(reader->error().has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzzsupport::scratchFolder() / "movie.mov";
  fuzzsupport::writeFile(file, {data, size});
  readEverything(file);
  return 0;
}
