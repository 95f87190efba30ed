// Movie writing and reading at the app's face-animation size (544 x 544), and the export of a
// written 1024 x 1024 film as MP4.
// Targets: writing BGRA frames to H.264 with sound at 150 frames a second or more; reading and
// decoding H.264 to ARGB at 300 frames a second or more.

#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"
#include "platform/media/PictureConverter.h"

using namespace media;

namespace {

constexpr int kSide = 544;
constexpr int kFrames = 150;

std::filesystem::path benchFolder() {
  auto folder = std::filesystem::temp_directory_path() / "vivi-media-bench";
  std::filesystem::create_directories(folder);
  return folder;
}

void paint(graphics::PixelBuffer& pixels, int frame) {
  for (int y = 0; y < pixels.height(); ++y) {
    uint8_t* p = pixels.row(y);
    for (int x = 0; x < pixels.width(); ++x, p += 4) {
      p[0] = uint8_t(x + frame * 3);
      p[1] = uint8_t(y * 2 - frame);
      p[2] = uint8_t((x ^ y) + frame);
      p[3] = 255;
    }
  }
}

// A movie of `frames` pictures at `rate` a second, of the pictures' size, with sound as long.
bool writeMovie(const std::filesystem::path& path,
                const std::vector<graphics::PixelBufferRef>& pictures, int frames = kFrames,
                int rate = 30) {
  const int side = pictures.front()->width();
  auto writer = AssetWriter::make(path, FileType::quickTimeMovie).value();
  auto video = AssetWriterInput::make(MediaType::video,
                                      VideoOutputSettings{"avc1", double(side), double(side)});
  auto audio = AssetWriterInput::make(MediaType::audio, AudioOutputSettings{});
  writer->addInput(audio);
  writer->addInput(video);
  auto adaptor =
      AssetWriterInputPixelBufferAdaptor::make(video, {graphics::kPixelFormat32BGRA, side, side});
  if (!writer->startWriting()) return false;
  writer->startSession(MediaTime::zero());
  const int samplesPerFrame = 44100 / rate;
  std::vector<float> pcm(std::size_t(samplesPerFrame) * 2);
  for (int i = 0; i < frames; ++i) {
    for (int s = 0; s < samplesPerFrame; ++s) {
      pcm[2 * s] = pcm[2 * s + 1] = float(0.3 * std::sin(0.06 * (i * samplesPerFrame + s)));
    }
    audio->appendSampleBuffer(
        SampleBuffer::makeWithPCM(pcm, 2, 44100, MediaTime::make(i * samplesPerFrame, 44100)));
    adaptor->appendPixelBuffer(pictures[std::size_t(i) % pictures.size()],
                               MediaTime::make(i * (600 / rate), 600));
  }
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  writer->finishWriting([&] {
    std::lock_guard lock(mutex);
    done = true;
    condition.notify_all();
  });
  std::unique_lock lock(mutex);
  condition.wait(lock, [&] { return done; });
  return writer->status() == AssetWriterStatus::completed;
}

std::vector<graphics::PixelBufferRef> makePictures(int side = kSide) {
  std::vector<graphics::PixelBufferRef> pictures;
  for (int i = 0; i < 30; ++i) {
    auto pixels = graphics::PixelBuffer::create(side, side, graphics::kPixelFormat32BGRA);
    paint(*pixels, i);
    pictures.push_back(pixels);
  }
  return pictures;
}

void BM_WriteH264WithSound(benchmark::State& state) {
  auto pictures = makePictures();
  auto path = benchFolder() / "write.mov";
  for (auto _ : state) {
    if (!writeMovie(path, pictures)) state.SkipWithError("writing failed");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_WriteH264WithSound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadDecodeToARGB(benchmark::State& state) {
  auto path = benchFolder() / "read.mov";
  if (!writeMovie(path, makePictures())) {
    state.SkipWithError("cannot make the movie");
    return;
  }
  long frames = 0;
  for (auto _ : state) {
    auto asset = Asset::make(path);
    auto reader = AssetReader::make(asset).value();
    auto output = AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::video)[0],
                                               VideoDecodeSettings{graphics::kPixelFormat32ARGB});
    reader->addOutput(output);
    reader->startReading();
    while (auto sample = output->copyNextSampleBuffer()) {
      benchmark::DoNotOptimize(sample->imageBuffer->baseAddress());
      ++frames;
    }
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_ReadDecodeToARGB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The last step of a render: a film this process wrote (1024 x 1024, 3 s of pictures at 15 a
// second, with its sound) exported as MP4 at 30 frames a second, from opening the film to the
// finished file. The pictures and the sound are copied as stored, each picture shown twice.
void BM_ExportWrittenFilmAsMP4(benchmark::State& state) {
  constexpr int kFilmSide = 1024;
  auto film = benchFolder() / "film.mov";
  if (!writeMovie(film, makePictures(kFilmSide), 45, 15)) {
    state.SkipWithError("cannot make the film");
    return;
  }
  auto output = benchFolder() / "film.mp4";
  for (auto _ : state) {
    auto asset = Asset::make(film);
    auto composition = MutableComposition::make();
    auto video = composition->addMutableTrack(MediaType::video);
    auto audio = composition->addMutableTrack(MediaType::audio);
    const TimeRange range{MediaTime::zero(), asset->duration()};
    if (video->insertTimeRange(range, asset->tracksWithMediaType(MediaType::video)[0],
                               MediaTime::zero()) ||
        audio->insertTimeRange(range, asset->tracksWithMediaType(MediaType::audio)[0],
                               MediaTime::zero())) {
      state.SkipWithError("cannot compose the film");
      return;
    }
    VideoCompositionInstruction instruction;
    instruction.timeRange = range;
    instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::make(video));
    auto session = AssetExportSession::make(composition, kAssetExportPresetHighestQuality);
    session->setOutputURL(output);
    session->setOutputFileType(FileType::mpeg4);
    session->setShouldOptimizeForNetworkUse(true);
    session->setVideoComposition(VideoComposition{
        {instruction}, MediaTime::make(1, 30), graphics::Size{kFilmSide, kFilmSide}});
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    session->exportAsynchronously([&] {
      std::lock_guard lock(mutex);
      done = true;
      condition.notify_all();
    });
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return done; });
    if (session->status() != ExportSessionStatus::completed) {
      state.SkipWithError("the export failed");
      return;
    }
  }
}
BENCHMARK(BM_ExportWrittenFilmAsMP4)->Unit(benchmark::kMillisecond)->UseRealTime();

// A composed film's pictures into the encoder's planes: a 1024 x 1024 photo in which a face of
// `side` pixels (range 0) changes from one picture to the next.
void BM_ConvertComposedPicture(benchmark::State& state) {
  constexpr int kPhoto = 1024;
  const int side = int(state.range(0));
  std::vector<graphics::PixelBufferRef> pictures;
  for (int i = 0; i < 2; ++i) {
    auto pixels = graphics::PixelBuffer::create(kPhoto, kPhoto, graphics::kPixelFormat32ARGB);
    paint(*pixels, 0);
    for (int y = 100; y < 100 + side && y < kPhoto; ++y)
      for (int x = 100; x < 100 + side && x < kPhoto; ++x) pixels->row(y)[4 * x + 1] += 40 * i;
    pictures.push_back(pixels);
  }
  std::vector<std::uint8_t> planes(kPhoto * kPhoto * 3 / 2);
  PictureConverter::Planes target{
      {planes.data(), planes.data() + kPhoto * kPhoto, planes.data() + kPhoto * kPhoto * 5 / 4},
      {kPhoto, kPhoto / 2, kPhoto / 2}};
  PictureConverter converter(kPhoto, kPhoto, graphics::kPixelFormat32ARGB);
  long converted = 0;
  for (auto _ : state) {
    converter.convert(*pictures[converted % 2], target);
    ++converted;
  }
  state.SetItemsProcessed(converted);
}
BENCHMARK(BM_ConvertComposedPicture)->Arg(300)->Arg(760)->Unit(benchmark::kMillisecond);

// A picture told to change everywhere (a face whose crop covers the photo) into the encoder's
// planes: the whole `side` x `side` picture (range 0) is converted each time.
void BM_ConvertWholePicture(benchmark::State& state) {
  const int side = int(state.range(0));
  auto picture = graphics::PixelBuffer::create(side, side, graphics::kPixelFormat32ARGB);
  paint(*picture, 0);
  std::vector<std::uint8_t> planes(std::size_t(side) * side * 3 / 2);
  const std::size_t area = std::size_t(side) * side;
  PictureConverter::Planes target{
      {planes.data(), planes.data() + area, planes.data() + area * 5 / 4},
      {side, side / 2, side / 2}};
  PictureConverter converter(side, side, graphics::kPixelFormat32ARGB);
  for (auto _ : state) converter.convertWithin(*picture, target, 0, 0, side, side);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertWholePicture)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
