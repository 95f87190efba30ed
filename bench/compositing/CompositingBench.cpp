// Composing faces into a 1024 x 1024 photo frame, and the whole full-photo film of one face for a
// 3-second item (90 frames at 30 per second) on the calling thread.

#include <benchmark/benchmark.h>

#include "compositing/CompositingResources.h"
#include "compositing/CompoundMergers.h"
#include "compositing/CompoundVideoCreationOperation.h"
#include "compositing/FullBodyMergers.h"
#include "compositing/FullImageStaticOperation.h"
#include "foundation/PixelBufferUtils.h"
#include "platform/graphics/ImageContext.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"

using namespace compositing;

namespace {

// Sixteen upright bands side by side, red rising from 0 to 15/16 while blue falls from 1 to 1/16.
// At side 1024 each band is 64 pixels wide, and the division by 16.0 keeps the bands gapless for
// sides that 16 does not divide.
graphics::Image photo(int side) {
  auto context = graphics::ImageContext::make({double(side), double(side)}, 1, true);
  for (int i = 0; i < 16; ++i)
    context->fill(graphics::Rect(i * side / 16.0, 0, side / 16.0, side),
                  graphics::Color{i / 16.0, 0.5, 1 - i / 16.0, 1});
  return context->makeImage();
}

// Alpha comes first in each pixel and is 255, so the frame is opaque. The other bytes are x, y and
// x ^ y cut to eight bits: pixel (5, 3) holds 255, 5, 3, 6. They wrap after 256, which the 256 x
// 256 frames used here never reach.
graphics::PixelBufferRef pattern(int width, int height) {
  auto buffer = graphics::PixelBuffer::create(width, height, graphics::kPixelFormat32ARGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The row pointer is fetched for every y rather than computed from the width, so rows may be
      // padded.
      auto* p = buffer->row(y) + x * 4;
      p[0] = 255, p[1] = std::uint8_t(x), p[2] = std::uint8_t(y), p[3] = std::uint8_t(x ^ y);
    }
  return buffer;
}

// The turning point is the middle of the square, in the same unit as x, y and side. Callers pass
// either pixels or fractions of the photo, but must not mix them within one crop.
foundation::CropInfo crop(double x, double y, double side, double degree) {
  foundation::CropInfo c;
  c.frame = graphics::Rect(x, y, side, side);
  c.rotatePoint = {x + side / 2, y + side / 2};
  c.degree = degree;
  return c;
}

// One 300 x 300 face turned by 12 degrees into the photo, from a 256 x 256 generated frame.
void BM_OneFaceInto1024Photo(benchmark::State& state) {
  auto background = FullImageStaticOperation::redrawnBackground(photo(1024), 1024, 1024);
  // Fractional pixels put the face's edges between whole pixels; the turning point becomes
  // (510.65, 450.95).
  auto c = crop(360.4, 300.7, 300.5, 12);
  AccelerateStaticFullBodyMerger merger(background, namedImage("picMask"), c);
  // Done once before the loop, so the time below covers only scaling and merging.
  merger.prepareBuffers();
  auto frame = pattern(256, 256);
  auto size = faceSize(c);
  for (auto _ : state) {
    // The size is truncated to whole pixels, since a buffer cannot have a fractional side.
    auto face = foundation::scaledBuffer(*frame, int(size->width), int(size->height));
    auto out = merger.merge(*face);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_OneFaceInto1024Photo)->Unit(benchmark::kMillisecond);

// The head mask drawn at the size of the face frame of a whole 1024 x 1024 portrait's face.
void BM_MaskPlaneOfAPortraitsFace(benchmark::State& state) {
  const auto mask = namedImage("picMask");
  for (auto _ : state) {
    auto plane = makeMaskPlane(mask, 1128, 1128);
    benchmark::DoNotOptimize(plane.data);
    // Each round allocates a new plane, so it has to be released here or memory would grow with
    // the number of rounds. Allocation and release are both part of the measured time.
    imaging::release(plane);
  }
}
BENCHMARK(BM_MaskPlaneOfAPortraitsFace)->Unit(benchmark::kMillisecond);

// Three overlapping heads: base frame, one group of three re-composed, pasted back.
void BM_ThreeOverlappingFaces(benchmark::State& state) {
  // Fractions of the photo's side. Unturned, the squares span 0.20 to 0.50, 0.38 to 0.68 and 0.30
  // to 0.60 across, and 0.30 to 0.60, 0.28 to 0.58 and 0.45 to 0.75 down, so each pair overlaps.
  std::vector<FaceVideoInfo> faces{{"a", "b", crop(0.20, 0.30, 0.3, -8)},
                                   {"a", "b", crop(0.38, 0.28, 0.3, 5)},
                                   {"a", "b", crop(0.30, 0.45, 0.3, 15)}};
  for (auto& face : faces)
    face.cropInfo.rotatePoint = {face.cropInfo.frame.midX(), face.cropInfo.frame.midY()};
  CompoundVideoCreationOperation operation(faces, RecordSettings::fullbody(1024, 1024), photo(1024),
                                           {}, 0.01);
  operation.prepareMergers();
  auto color = pattern(256, 256), alpha = pattern(256, 256);
  // One entry per face; all three refer to the same buffer, which spares building more patterns.
  std::vector<graphics::PixelBufferRef> rgbs(3, color), alphas(3, alpha);
  for (auto _ : state) {
    auto out = operation.composeCompoundFrame(rgbs, alphas);
    benchmark::DoNotOptimize(out);
  }
  // Reported so that a reader can check that the faces really formed one group; otherwise the time
  // measures different work.
  state.counters["groups"] = double(operation.groups().size());
  if (!operation.groups().empty()) {
    auto region = CompoundVideoCreationOperation::groupRegion(operation.groups()[0], 1024, 1024);
    state.counters["regionPixels"] = region.width() * region.height();
  }
}
BENCHMARK(BM_ThreeOverlappingFaces)->Unit(benchmark::kMillisecond);

// The base frame alone of the same three faces, for comparison.
void BM_ThreeFacesBaseFrame(benchmark::State& state) {
  // The fractions of the benchmark above times 1024, rounded to pixels: 0.20 gives 204.8, so 205,
  // and the side 0.3 gives 307.2, so 307.
  std::vector<foundation::CropInfo> crops{crop(205, 307, 307, -8), crop(389, 287, 307, 5),
                                          crop(307, 461, 307, 15)};
  AccelerateStaticCompoundFullBodyMerger merger(
      FullImageStaticOperation::redrawnBackground(photo(1024), 1024, 1024), crops,
      namedImage("picMask"));
  merger.prepareBuffers();
  auto color = pattern(256, 256);
  for (auto _ : state) {
    std::vector<graphics::PixelBufferRef> faces;
    for (std::size_t i = 0; i < crops.size(); ++i)
      faces.push_back(foundation::scaledBuffer(*color, 307, 307));
    auto out = merger.merge(faces);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ThreeFacesBaseFrame)->Unit(benchmark::kMillisecond);

// The whole film of one face: decode a 3-second 256 x 256 face movie, merge every frame into the
// 1024 x 1024 photo and encode the result, all on this thread. Real time is 3000 ms.
void BM_FullPhotoFilmOfOneFace(benchmark::State& state) {
  auto folder = std::filesystem::temp_directory_path() / "vivi-compositing-bench";
  std::filesystem::create_directories(folder);
  auto faceMovie = folder / "face.mov";
  {
    auto writer = media::AssetWriter::make(faceMovie, media::FileType::quickTimeMovie).value();
    auto input = media::AssetWriterInput::make(
        media::MediaType::video, compositing::RecordSettings::videoOutputSettings(256, 256));
    writer->addInput(input);
    auto adaptor = media::AssetWriterInputPixelBufferAdaptor::make(input, {});
    writer->startWriting();
    writer->startSession(media::MediaTime::zero());
    // Frame i is stamped i/30 s, so the last one starts at 89/30, about 2.97 s.
    for (int i = 0; i < 90; ++i)
      adaptor->appendPixelBuffer(pattern(256, 256), media::MediaTime::make(i, 30));
    input->markAsFinished();
    bool done = false;
    writer->finishWriting([&] { done = true; });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto background = FullImageStaticOperation::redrawnBackground(photo(1024), 1024, 1024);
  auto c = crop(360, 300, 300, 12);
  auto size = faceSize(c);
  for (auto _ : state) {
    // Merger, reader and writer are built anew in every round, so their setup counts towards the
    // film's time. Only the photo and the face movie are shared between rounds.
    AccelerateStaticFullBodyMerger merger(background, namedImage("picMask"), c);
    merger.prepareBuffers();
    auto asset = media::Asset::make(faceMovie);
    auto reader = media::AssetReader::make(asset).value();
    auto output = media::AssetReaderTrackOutput::make(
        asset->tracksWithMediaType(media::MediaType::video)[0], media::VideoDecodeSettings{});
    reader->addOutput(output);
    reader->startReading();
    auto writer =
        media::AssetWriter::make(folder / "film.mov", media::FileType::quickTimeMovie).value();
    auto input = media::AssetWriterInput::make(
        media::MediaType::video, compositing::RecordSettings::videoOutputSettings(1024, 1024));
    writer->addInput(input);
    auto adaptor = media::AssetWriterInputPixelBufferAdaptor::make(input, {});
    writer->startWriting();
    writer->startSession(media::MediaTime::zero());
    int frames = 0;
    while (auto sample = output->copyNextSampleBuffer()) {
      auto face =
          foundation::scaledBuffer(*sample->imageBuffer, int(size->width), int(size->height));
      // The source frame's own time is passed on, which keeps the film at the movie's pace. A
      // frame without a merged result is left out of the film but still counted below.
      if (auto out = merger.merge(*face)) adaptor->appendPixelBuffer(out, sample->presentationTime);
      ++frames;
    }
    input->markAsFinished();
    bool done = false;
    writer->finishWriting([&] { done = true; });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["frames"] = frames;
  }
  // Only after the last round, because every round reads the face movie again.
  std::filesystem::remove_all(folder);
}
// A fixed count of two rounds. The time is reported per round, so 1500 ms would mean twice as fast
// as real time.
BENCHMARK(BM_FullPhotoFilmOfOneFace)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
