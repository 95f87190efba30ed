#include <gtest/gtest.h>

#include "compositing/MergeVideoOperation.h"
#include "compositing/WheelOperations.h"
#include "foundation/ImageUtils.h"
#include "platform/graphics/ImageContext.h"
#include "platform/media/AssetReader.h"
#include "tests/compositing/CompositingTestSupport.h"

using namespace compositing;
using compositingtest::Case;

namespace {

graphics::Image solidImage(double width, double height, graphics::Color color) {
  auto context = graphics::ImageContext::make({width, height}, 1, false);
  context->fill(graphics::Rect(0, 0, width, height), color);
  return context->makeImage();
}

// The loudest sample of the first channel inside [from, to) seconds.
double peak(const std::filesystem::path& path, double from, double to) {
  auto asset = media::Asset::make(path);
  auto tracks = asset->tracksWithMediaType(media::MediaType::audio);
  if (tracks.empty()) return -1;
  auto reader = media::AssetReader::make(asset).value();
  auto output = media::AssetReaderTrackOutput::make(tracks[0], media::AudioDecodeSettings{});
  reader->addOutput(output);
  reader->startReading();
  double loudest = 0;
  while (auto sample = output->copyNextSampleBuffer()) {
    for (int i = 0; i < sample->pcmFrameCount(); ++i) {
      double t = (sample->presentationTime + media::MediaTime::make(i, 44100)).seconds();
      if (t >= from && t < to)
        loudest = std::max(loudest, double(std::abs(sample->pcm[std::size_t(i) * 2])));
    }
  }
  return loudest;
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compositingtest::cachesFolder();
    dispatch::MainLoop::adoptCurrentThread();
  }
  testsupport::TemporaryFolder folder_;
};

TEST_F(MergeTest, TwoClipsFollowEachOtherWithEachClipsSoundAtItsOffset) {
  auto silent = folder_ / "silent.mov";
  auto loud = folder_ / "loud.mp4";
  ASSERT_TRUE(testsupport::makeMovie(silent, {48, 48, 1.0, 30, "blue", 0}));
  ASSERT_TRUE(testsupport::makeMovie(loud, {64, 64, 1.5, 30, "red", 440, "mp4"}));
  auto settings = RecordSettings::merged(64, 64);
  std::ofstream(settings.makeOutputURL()) << "old";
  auto operation = std::make_shared<MergeVideoOperation>(
      settings, std::vector<std::filesystem::path>{silent, loud}, 0.1);
  bool endedOnMain = false;
  operation->setCompletionBlock([&] { endedOnMain = dispatch::MainLoop::isMainThread(); });
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  EXPECT_TRUE(endedOnMain);

  auto url = settings.makeOutputURL();
  auto facts = testsupport::probeMovie(url);
  ASSERT_TRUE(facts.first("video") && facts.first("audio"));
  EXPECT_EQ(facts.first("video")->codecName, "h264");
  EXPECT_EQ(facts.first("video")->width, 64);  // the preset's size, whatever the clips' sizes
  EXPECT_EQ(facts.first("video")->frames, 75);
  EXPECT_NEAR(facts.duration, 2.5, 0.05);
  EXPECT_LT(peak(url, 0.0, 0.95), 0.01);   // the first clip has no sound
  EXPECT_GT(peak(url, 1.05, 2.45), 0.05);  // the second clip's tone from its offset on
}

// Cancelled while it exports, a merge stops its export and ends once the export has stopped, so
// that nothing writes on after whoever waited for it has gone: no movie, whole or half written,
// is left where the merged movie would be.
TEST_F(MergeTest, CancelledWhileExportingEndsWithItsExportAndLeavesNoMovie) {
  auto clip = folder_ / "clip.mov";
  ASSERT_TRUE(testsupport::makeMovie(clip, {320, 240, 4.0, 30, "testsrc", 440}));
  auto settings = RecordSettings::merged(320, 240);
  const auto output = settings.makeOutputURL();
  // The merged movie of an earlier test lies at the same place: gone first, so that a movie there
  // is this export's own, being written.
  std::filesystem::remove(output);
  auto operation =
      std::make_shared<MergeVideoOperation>(settings, std::vector{clip, clip, clip}, 0.1);
  dispatch::OperationQueue queue("test queue");
  queue.addOperation(operation);
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return std::filesystem::exists(output) || operation->isFinished(); },
      dispatch::Seconds(120)));
  operation->cancel();
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return operation->isFinished(); },
                                           dispatch::Seconds(120)));
  EXPECT_EQ(compositingtest::endOf(*operation), Case::cancelled);
  EXPECT_FALSE(std::filesystem::exists(output)) << "the export writes on after the cancel";
  queue.waitUntilAllOperationsAreFinished();
}

TEST_F(MergeTest, FailuresNameTheirCause) {
  auto audioOnly = folder_ / "audio.mov";
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                       "sine=duration=0.5", "-c:a", "aac", audioOnly.string()}));
  // Picture data overwritten with noise (the index intact): the export itself fails.
  auto good = folder_ / "good.mp4";
  ASSERT_TRUE(testsupport::makeMovie(good, {64, 64, 1.0, 30, "testsrc", 0, "mp4"}));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto damaged = folder_ / "damaged.mp4";
  std::size_t box = bytes.find("mdat") - 4;
  std::size_t boxSize =
      (std::size_t(uint8_t(bytes[box])) << 24) | (std::size_t(uint8_t(bytes[box + 1])) << 16) |
      (std::size_t(uint8_t(bytes[box + 2])) << 8) | std::size_t(uint8_t(bytes[box + 3]));
  for (std::size_t i = box + 64; i < box + boxSize; i += 5) bytes[i] = char(i * 7919);
  std::ofstream(damaged, std::ios::binary) << bytes;

  struct Row {
    const char* name;
    std::vector<std::filesystem::path> urls;
    std::string prefix;
    bool exact;
  };
  const Row rows[] = {
      {"no urls", {}, "MergeVideoOperation cant get urls", true},
      {"clip without video", {audioOnly}, "MergeVideoOperation ", true},
      {"missing clip", {folder_ / "nothing.mov"}, "MergeVideoOperation Cannot open movie", false},
      {"export fails", {damaged}, "MergeVideoOperation ", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto operation =
        std::make_shared<MergeVideoOperation>(RecordSettings::merged(64, 64), row.urls, 0.1);
    ASSERT_TRUE(compositingtest::runToEnd(operation));
    EXPECT_EQ(compositingtest::endOf(*operation), Case::failure);
    std::string error = compositingtest::errorOf(*operation);
    if (row.exact) {
      EXPECT_EQ(error, row.prefix);
    } else {
      EXPECT_EQ(error.rfind(row.prefix, 0), 0u) << error;
      EXPECT_GT(error.size(), row.prefix.size());
    }
  }
}

TEST(WheelShots, RepeatTheListAsOftenAsItFits) {
  struct Row {
    int images;
    std::size_t shots;
  };
  for (Row row : {Row{3, 33}, Row{4, 32}, Row{20, 20}, Row{40, 40}, Row{1, 35}}) {
    SCOPED_TRACE(row.images);
    std::vector<int> images(std::size_t(row.images));
    for (int i = 0; i < row.images; ++i) images[std::size_t(i)] = i;
    auto shots = makeWheelShots(images, 2.5, 0.07);
    ASSERT_EQ(shots.size(), row.shots);
    for (std::size_t i = 0; i < shots.size(); ++i) {
      EXPECT_EQ(shots[i].image, images[i % images.size()]);
      EXPECT_EQ(shots[i].duration, 0.07);
    }
  }
}

TEST_F(MergeTest, WheelClipThenMergedWithTheFilm) {
  auto photo = solidImage(200, 100, {0, 0, 1, 1});
  std::vector<graphics::Image> overlays = {solidImage(10, 10, {1, 0, 0, 0.5}),
                                           solidImage(30, 20, {0, 1, 0, 1}),
                                           solidImage(5, 50, {1, 1, 1, 1})};
  VEPBResizer resizer{graphics::Rect(0, 0, 512, 512), {64, 96}};
  auto images = std::make_shared<MergeAndResizeImageOperation>(photo, resizer, overlays, 0.1);
  auto wheel =
      std::make_shared<CreateWheelVideoOperation>(RecordSettings::wheelOfFortune(64, 96), 1.0 / 33);
  auto film = folder_ / "film.mov";
  ASSERT_TRUE(testsupport::makeMovie(film, {64, 96, 1.0, 30, "red", 440}));
  auto merge = std::make_shared<MergeVideoOperation>(RecordSettings::merged(64, 96),
                                                     std::vector<std::filesystem::path>{}, 0.1);
  wheel->addDependency(images);
  merge->addDependency(wheel);
  auto urlBefore = wheel->passedValue().value;
  std::vector<double> progress;
  wheel->setProgressRange({0.5, 1.0});
  wheel->setProgressCallback([&](double p) { progress.push_back(p); });

  dispatch::OperationQueue queue("generation");
  queue.setMaxConcurrentOperationCount(1);
  queue.addOperation(images);
  ASSERT_TRUE(compositingtest::runToEnd(wheel, queue));
  ASSERT_EQ(compositingtest::endOf(*images), Case::success);
  ASSERT_EQ(images->output.size(), 3u);
  for (auto& image : images->output) EXPECT_EQ(image.size(), (graphics::Size{64, 96}));
  ASSERT_EQ(compositingtest::endOf(*wheel), Case::success) << compositingtest::errorOf(*wheel);
  EXPECT_EQ(wheel->recording->numberOfFrames, 33);
  EXPECT_EQ(wheel->passedValue().value, urlBefore);
  ASSERT_EQ(progress.size(), 33u);
  EXPECT_NEAR(progress.front(), 0.5 + 0.5 / 33, 1e-9);
  EXPECT_NEAR(progress.back(), 1.0, 1e-9);
  auto facts = testsupport::probeMovie(*urlBefore);
  ASSERT_TRUE(facts.first("video"));
  EXPECT_EQ(facts.first("video")->frames, 33);
  EXPECT_NEAR(facts.duration, 33 * 0.07, 0.02);

  // The merge takes the wheel clip's URL from its dependency; the film is given after it.
  auto mergeWithFilm = std::make_shared<MergeVideoOperation>(
      RecordSettings::merged(64, 96), std::vector<std::filesystem::path>{*urlBefore, film}, 0.1);
  ASSERT_TRUE(compositingtest::runToEnd(mergeWithFilm, queue));
  ASSERT_EQ(compositingtest::endOf(*mergeWithFilm), Case::success)
      << compositingtest::errorOf(*mergeWithFilm);
  EXPECT_NEAR(testsupport::probeMovie(RecordSettings::merged(64, 96).makeOutputURL()).duration,
              2.31 + 1.0, 0.06);
  ASSERT_TRUE(compositingtest::runToEnd(merge, queue));
  EXPECT_EQ(compositingtest::endOf(*merge), Case::success) << compositingtest::errorOf(*merge);
  queue.waitUntilAllOperationsAreFinished();
}

TEST_F(MergeTest, WheelFailuresAndCancellation) {
  // No images published.
  auto lonely =
      std::make_shared<CreateWheelVideoOperation>(RecordSettings::wheelOfFortune(32, 32), 0.1);
  ASSERT_TRUE(compositingtest::runToEnd(lonely));
  EXPECT_EQ(compositingtest::errorOf(*lonely), "CreateWheelVideoOperation cant get pixelBuffers");

  // A writer that cannot write its file: reported, not a success.
  auto settings = RecordSettings::wheelOfFortune(32, 32);
  settings.videoFilename = std::string(300, 'w');
  auto broken = std::make_shared<CreateWheelVideoOperation>(settings, 0.1);
  broken->takePixelBuffers.value = std::vector<graphics::Image>{solidImage(32, 32, {1, 0, 0, 1})};
  ASSERT_TRUE(compositingtest::runToEnd(broken));
  EXPECT_EQ(compositingtest::endOf(*broken), Case::failure);
  EXPECT_EQ(compositingtest::errorOf(*broken).rfind("CreateWheelVideoOperation ", 0), 0u);

  // A recorder that never starts (raw pictures cannot go into an MPEG-4 file) ends the
  // operation instead of leaving it waiting.
  auto unstartable = RecordSettings::wheelOfFortune(32, 32);
  unstartable.avOutputParams.reset();
  unstartable.aVFileType = media::FileType::mpeg4;
  auto waiting = std::make_shared<CreateWheelVideoOperation>(unstartable, 0.1);
  waiting->takePixelBuffers.value = std::vector<graphics::Image>{solidImage(32, 32, {1, 0, 0, 1})};
  ASSERT_TRUE(compositingtest::runToEnd(waiting));
  EXPECT_EQ(compositingtest::errorOf(*waiting), "CreateWheelVideoOperation recorder did not start");

  // Cancelled while recording.
  auto wheel =
      std::make_shared<CreateWheelVideoOperation>(RecordSettings::wheelOfFortune(32, 32), 0.05);
  wheel->takePixelBuffers.value = std::vector<graphics::Image>{solidImage(32, 32, {1, 0, 0, 1})};
  std::weak_ptr<CreateWheelVideoOperation> weak = wheel;
  wheel->setProgressCallback([weak](double p) {
    if (p > 0.3)
      if (auto self = weak.lock()) self->cancel();
  });
  ASSERT_TRUE(compositingtest::runToEnd(wheel));
  EXPECT_EQ(compositingtest::endOf(*wheel), Case::cancelled);
  EXPECT_LT(wheel->recording->numberOfFrames, 35);
  EXPECT_FALSE(wheel->recording->started);
}

}  // namespace
