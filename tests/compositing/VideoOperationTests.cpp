#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "compositing/VideoOperation.h"
#include "foundation/Print.h"
#include "tests/compositing/CompositingTestSupport.h"

using namespace compositing;
using compositingtest::Case;
using testsupport::MovieRecipe;

namespace {

// Writes every frame of the first input's video as it was read (ARGB: the writer honours it).
class PassThroughOperation : public VideoOperation {
 public:
  using VideoOperation::VideoOperation;
  std::vector<VideoTrackPair> seenPairs;
  std::atomic<int> frames{0};
  int stopAfter = -1;  // stop feeding early, as if the input had ended
  int failAt = -1;     // store a transfer error at this frame and stop
  std::chrono::milliseconds delay{0};
  int composedAhead = 0;  // frames composed at once ahead of the feeder; every third one slowly
  std::function<void()> beforeStartReading;

 protected:
  void transferVideoSamples(const std::vector<VideoTrackPair>& pairs,
                            dispatch::DispatchGroup group) override {
    seenPairs = pairs;
    for (const auto& pair : pairs) {
      VideoTrackPair single{{pair.outputs.front()}, pair.input};
      transferFrames(
          single, group,
          [this, input = pair.input](const std::vector<media::SampleBufferRef>& samples) {
            int n = frames++;
            if (delay.count()) std::this_thread::sleep_for(delay);
            if (composedAhead > 0 && n % 3 == 0)
              std::this_thread::sleep_for(std::chrono::milliseconds(15));
            if (n == failAt) {
              sampleTransferError =
                  foundation::Error("frame " + std::to_string(n) + " cannot be composed");
              input->markAsFinished();
            }
            if (n == stopAfter) input->markAsFinished();
            return samples.front()->imageBuffer;
          },
          {}, composedAhead);
    }
  }
  std::vector<VideoTrackPair> prepareTrack(
      const std::vector<std::vector<media::AssetReaderTrackOutputRef>>& outputs) override {
    auto pairs = VideoOperation::prepareTrack(outputs);
    if (beforeStartReading) beforeStartReading();
    return pairs;
  }
};

class VideoOperationTest : public ::testing::Test {
 protected:
  void SetUp() override { compositingtest::cachesFolder(); }
  std::filesystem::path movie(const std::string& name, const MovieRecipe& recipe) {
    auto path = folder_ / name;
    EXPECT_TRUE(testsupport::makeMovie(path, recipe));
    return path;
  }
  testsupport::TemporaryFolder folder_;
};

TEST_F(VideoOperationTest, PassThroughRewritesAMovieWithTheFirstInputsSound) {
  auto first = movie("first.mp4", {64, 64, 1.0, 30, "red", 440, "mp4"});
  auto second = movie("second.mov", {64, 64, 1.0, 30, "blue", 880});
  auto settings = RecordSettings::gif(0).withFrameSize(64, 64);
  auto operation = std::make_shared<PassThroughOperation>(
      std::vector<media::AssetRef>{media::Asset::make(first), media::Asset::make(second)}, settings,
      1.0 / 30);
  std::ofstream(operation->outputURL) << "an old file in the way";
  std::vector<double> progress;
  operation->setProgressCallback([&](double p) { progress.push_back(p); });
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);

  ASSERT_EQ(operation->seenPairs.size(), 1u);
  ASSERT_EQ(operation->seenPairs[0].outputs.size(), 2u);  // one output per input, in input order
  EXPECT_EQ(operation->seenPairs[0].outputs[1]->track()->asset()->url(), second);
  EXPECT_EQ(operation->outputURL.filename(), "gif_0.mp4");
  EXPECT_EQ(compositingtest::majorBrand(operation->outputURL),
            "qt  ");  // QuickTime whatever the preset says
  auto facts = testsupport::probeMovie(operation->outputURL);
  ASSERT_EQ(facts.streams.size(), 2u);
  EXPECT_EQ(facts.streams[0].codecType, "video");  // video tracks first
  EXPECT_EQ(facts.streams[0].codecName, "h264");
  EXPECT_EQ(facts.streams[0].frames, 30);
  EXPECT_EQ(facts.streams[1].codecType, "audio");
  EXPECT_EQ(facts.streams[1].codecName, "aac");
  EXPECT_NEAR(facts.duration, 1.0, 0.05);
  ASSERT_FALSE(progress.empty());
  EXPECT_NEAR(progress.back(), 1.0, 1e-9);

  // The ARGB frames appended as read come out red, as they went in.
  auto output = media::Asset::make(operation->outputURL);
  auto reader = media::AssetReader::make(output).value();
  auto pictures = media::AssetReaderTrackOutput::make(
      output->tracksWithMediaType(media::MediaType::video)[0], media::VideoDecodeSettings{});
  reader->addOutput(pictures);
  ASSERT_TRUE(reader->startReading());
  auto sample = pictures->copyNextSampleBuffer();
  ASSERT_TRUE(sample);
  const uint8_t* p = sample->imageBuffer->row(32) + 4 * 32;
  EXPECT_GT(p[1], 200);
  EXPECT_LT(p[2], 60);
  EXPECT_LT(p[3], 60);
}

// Frames composed several at once, some slower than the ones after them, are still written in
// their order at their times: the film is its input again.
TEST_F(VideoOperationTest, FramesComposedAheadAreWrittenInTheirOrder) {
  auto input = movie("moving.mov", {64, 64, 1.0, 30, "testsrc", 440});
  auto operation = std::make_shared<PassThroughOperation>(
      std::vector<media::AssetRef>{media::Asset::make(input)}, RecordSettings::fullbody(64, 64),
      1.0 / 30);
  operation->composedAhead = 3;
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  auto gray = [](const std::filesystem::path& path) {
    return testsupport::runProgram({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo",
                                    "-pix_fmt", "gray", "-"})
        .value_or("");
  };
  std::string before = gray(input), after = gray(operation->outputURL);
  const std::size_t size = 64 * 64;
  ASSERT_EQ(before.size(), 30 * size);
  ASSERT_EQ(after.size(), 30 * size);
  auto error = [&](std::size_t a, std::size_t b) {
    double sum = 0;
    for (std::size_t i = 0; i < size; ++i)
      sum += std::abs(int(uint8_t(after[a * size + i])) - int(uint8_t(before[b * size + i])));
    return sum / double(size);
  };
  for (std::size_t n = 0; n + 1 < 30; ++n) {
    SCOPED_TRACE(n);
    EXPECT_LT(error(n, n), error(n, n + 1));
    EXPECT_LT(error(n, n), 3.0);
  }
}

TEST_F(VideoOperationTest, ADamagedInputFailsWithTheReadersError) {
  auto good = movie("good.mov", {64, 64, 1.0, 30, "testsrc", 440});
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  testsupport::damagePictureData(bytes);
  auto damaged = folder_ / "damaged.mov";
  std::ofstream(damaged, std::ios::binary) << bytes;
  auto operation = std::make_shared<PassThroughOperation>(
      std::vector<media::AssetRef>{media::Asset::make(damaged)}, RecordSettings::fullbody(64, 64),
      0.1);
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  EXPECT_EQ(compositingtest::endOf(*operation), Case::failure);
  EXPECT_NE(compositingtest::errorOf(*operation).find("damaged.mov"), std::string::npos)
      << compositingtest::errorOf(*operation);
}

TEST_F(VideoOperationTest, AMainInputWithoutSoundGivesVideoOnly) {
  auto silent = movie("silent.mov", {32, 32, 0.5, 30, "green", 0});
  auto loud = movie("loud.mov", {32, 32, 0.5, 30, "blue", 440});
  auto operation = std::make_shared<PassThroughOperation>(
      std::vector<media::AssetRef>{media::Asset::make(silent), media::Asset::make(loud)},
      RecordSettings::fullbody(32, 32), 0.1);
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  auto facts = testsupport::probeMovie(operation->outputURL);
  ASSERT_EQ(facts.streams.size(), 1u);
  EXPECT_EQ(facts.streams[0].frames, 15);
}

TEST_F(VideoOperationTest, NoInputFailsWithNoMediaData) {
  std::vector<std::string> lines;
  foundation::setPrintSink([&](const std::string& line) { lines.push_back(line); });
  auto operation = std::make_shared<PassThroughOperation>(std::vector<media::AssetRef>{},
                                                          RecordSettings::video(), 1);
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  foundation::setPrintSink(nullptr);
  ASSERT_EQ(compositingtest::endOf(*operation), Case::failure);
  auto state = operation->state();
  const auto* error = state.finishedType()->error();
  ASSERT_TRUE(error && error->as<PostProcessingError>());
  EXPECT_EQ(*error->as<PostProcessingError>(), PostProcessingError::NoMediaData);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "VideoOperation error NoMediaData"), lines.end());
}

TEST_F(VideoOperationTest, CancellingWhileWritingEndsCancelledAndLeavesNoMovie) {
  auto input = movie("long.mov", {64, 64, 4.0, 30, "testsrc", 440});
  auto operation = std::make_shared<PassThroughOperation>(
      std::vector<media::AssetRef>{media::Asset::make(input)}, RecordSettings::fullbody(64, 64),
      1.0 / 120);
  operation->delay = std::chrono::milliseconds(5);
  dispatch::OperationQueue queue("cancel");
  queue.addOperation(operation);
  ASSERT_TRUE(
      dispatch::MainLoop::runUntil([&] { return operation->frames > 5; }, dispatch::Seconds(60)));
  operation->cancel();
  ASSERT_TRUE(
      dispatch::MainLoop::runUntil([&] { return operation->isFinished(); }, dispatch::Seconds(60)));
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(compositingtest::endOf(*operation), Case::cancelled);
  EXPECT_LT(operation->frames.load(), 120);
  // The transfer ends at its next frame; give the writer's clean-up its moment.
  dispatch::MainLoop::runUntil([&] { return !std::filesystem::exists(operation->outputURL); },
                               dispatch::Seconds(30));
  EXPECT_FALSE(std::filesystem::exists(operation->outputURL));
}

TEST_F(VideoOperationTest, AReaderThatCannotStartNamesItsIndex) {
  std::vector<media::AssetRef> assets;
  for (int i = 0; i < 3; ++i)
    assets.push_back(media::Asset::make(movie("in" + std::to_string(i) + ".mov", {32, 32, 0.3})));
  auto operation =
      std::make_shared<PassThroughOperation>(assets, RecordSettings::fullbody(32, 32), 0.1);
  // The third movie disappears between loading and reading.
  operation->beforeStartReading = [&] { std::filesystem::remove(assets[2]->url()); };
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::failure);
  std::string error = compositingtest::errorOf(*operation);
  EXPECT_EQ(error.rfind("Cant start reading at index 2 ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Cant start reading at index 2 ").size());
  EXPECT_FALSE(std::filesystem::exists(operation->outputURL));
}

TEST_F(VideoOperationTest, TransferErrorsAndEarlyStopsAreFailures) {
  struct Stop {
    const char* name;
    int failAt;
    int stopAfter;
    std::string expected;
  };
  const Stop stops[] = {
      {"transfer error", 3, -1, "frame 3 cannot be composed"},
      // The video stopped at frame 5 of 15 while its input still had frames: not a success.
      {"stopped early", -1, 5, "VideoOperation stopped before the end of its input"},
  };
  auto input = movie("in.mov", {32, 32, 0.5, 30, "red", 440});
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    auto operation = std::make_shared<PassThroughOperation>(
        std::vector<media::AssetRef>{media::Asset::make(input)}, RecordSettings::fullbody(32, 32),
        0.1);
    operation->failAt = stop.failAt;
    operation->stopAfter = stop.stopAfter;
    ASSERT_TRUE(compositingtest::runToEnd(operation));
    EXPECT_EQ(compositingtest::endOf(*operation), Case::failure);
    EXPECT_EQ(compositingtest::errorOf(*operation), stop.expected);
  }
}

TEST(VideoOperationStatuses, CombineWithTheirPrecedence) {
  using S = media::AssetReaderStatus;
  struct Row {
    std::vector<S> statuses;
    S expected;
  };
  const Row rows[] = {
      {{}, S::completed},
      {{S::completed, S::completed}, S::completed},
      {{S::completed, S::reading}, S::reading},
      {{S::completed, S::failed, S::cancelled}, S::failed},
      {{S::cancelled, S::reading}, S::cancelled},
      {{S::failed, S::unknown, S::completed}, S::unknown},
      {{S::reading, S::cancelled, S::failed}, S::failed},
  };
  for (const auto& row : rows) {
    std::string trace;
    for (auto s : row.statuses) trace += media::statusName(s) + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(VideoOperation::combineReaderStatuses(row.statuses), row.expected);
  }
}

}  // namespace
