#include "tools/bundle/ShrinkMovie.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <opencv2/imgproc.hpp>

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "tools/bundle/FinishMovie.h"

namespace bundle {

namespace fs = std::filesystem;

std::string shrinkMovie(const fs::path& input, int longerSide, const fs::path& output) {
  auto asset = media::Asset::make(input);
  if (auto error = asset->loadError())
    return "cannot read " + input.string() + ": " + error->message;
  auto videoTracks = asset->tracksWithMediaType(media::MediaType::video);
  auto soundTracks = asset->tracksWithMediaType(media::MediaType::audio);
  if (videoTracks.size() != 1 || soundTracks.size() > 1)
    return input.string() + " is not one picture track and at most one sound track";
  auto reader = media::AssetReader::make(asset);
  if (!reader) return reader.error().message;
  auto pictures = media::AssetReaderTrackOutput::make(
      videoTracks.front(), media::VideoDecodeSettings{graphics::kPixelFormat32BGRA});
  reader.value()->addOutput(pictures);
  media::AssetReaderTrackOutputRef sound;
  if (!soundTracks.empty()) {
    sound = media::AssetReaderTrackOutput::make(soundTracks.front());
    reader.value()->addOutput(sound);
  }
  if (!reader.value()->startReading()) return "cannot start reading " + input.string();

  const auto natural = videoTracks.front()->naturalSize();
  const double scale = longerSide / std::max(natural.width, natural.height);
  const int width = std::max(2, int(std::lround(natural.width * scale)) / 2 * 2);
  const int height = std::max(2, int(std::lround(natural.height * scale)) / 2 * 2);
  const fs::path partial = output.string() + ".partial.mp4";
  auto writer = media::AssetWriter::make(partial, media::FileType::mpeg4);
  if (!writer) return writer.error().message;
  auto pictureInput = media::AssetWriterInput::make(
      media::MediaType::video, media::VideoOutputSettings{"avc1", double(width), double(height)});
  writer.value()->addInput(pictureInput);
  auto adaptor = media::AssetWriterInputPixelBufferAdaptor::make(
      pictureInput, {graphics::kPixelFormat32BGRA, width, height});
  media::AssetWriterInputRef soundInput;
  if (sound) {
    const auto& formats = sound->track()->formatDescriptions();
    if (formats.empty()) return input.string() + ": its sound track has no format";
    soundInput =
        media::AssetWriterInput::make(media::MediaType::audio, std::nullopt, formats.front());
    writer.value()->addInput(soundInput);
  }
  if (!writer.value()->startWriting()) {
    auto error = writer.value()->error();
    return error ? error->message : "cannot start writing " + output.string();
  }
  writer.value()->startSession(media::MediaTime::zero());
  auto fail = [&](const std::string& what) {
    auto error = writer.value()->error();
    writer.value()->cancelWriting();
    reader.value()->cancelReading();
    return what + (error ? ": " + error->message : std::string());
  };
  // The sound is small: it is read whole, and handed over beside the pictures as far as they
  // have come, so that neither track runs far ahead of the other.
  std::deque<media::SampleBufferRef> sounds;
  if (sound)
    while (auto sample = sound->copyNextSampleBuffer()) sounds.push_back(sample);
  auto soundUpTo = [&](double seconds) {
    while (!sounds.empty() && sounds.front()->presentationTime.seconds() <= seconds) {
      if (!soundInput->appendSampleBuffer(sounds.front())) return false;
      sounds.pop_front();
    }
    return true;
  };
  while (auto sample = pictures->copyNextSampleBuffer()) {
    auto& frame = sample->imageBuffer;
    if (!frame) continue;
    auto small = graphics::PixelBuffer::create(width, height, graphics::kPixelFormat32BGRA);
    if (!small || !frame->lockBaseAddress(graphics::LockFlags::readOnly))
      return fail("cannot scale a picture of " + input.string());
    small->lockBaseAddress();
    cv::resize(frame->mat(), small->mat(), cv::Size(width, height), 0, 0, cv::INTER_AREA);
    small->unlockBaseAddress();
    frame->unlockBaseAddress(graphics::LockFlags::readOnly);
    if (!soundUpTo(sample->presentationTime.seconds() + 0.5))
      return fail("the writer refused the sound of " + input.string());
    if (!adaptor->appendPixelBuffer(small, sample->presentationTime))
      return fail("the writer refused a picture of " + input.string());
  }
  if (reader.value()->status() == media::AssetReaderStatus::failed)
    return fail("cannot read the pictures of " + input.string());
  if (!soundUpTo(1e9)) return fail("the writer refused the sound of " + input.string());
  pictureInput->markAsFinished();
  if (soundInput) soundInput->markAsFinished();
  return finishMovie(writer.value(), partial, output);
}

}  // namespace bundle
