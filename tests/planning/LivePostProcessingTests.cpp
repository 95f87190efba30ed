// Live post-processing on small synthetic recording pairs: which frame each original moment
// takes (the printed actions), what the video holds, its analytics, and runs that must leave
// nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "foundation/Print.h"
#include "planning/GenerationAnalytics.h"
#include "planning/PostProcessingOperation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AssetWriter.h"
#include "tests/planning/FaceMotionFixtures.h"
#include "tests/support/StandardDefaults.h"

namespace planningtest {
namespace {

using foundation::AsyncOperation;
using planning::PostProcessingOperation;
using Case = AsyncOperation::FinishedType::Case;

// A 64 x 64 H.264 movie with one picture at each time (units of 1/600 s).
void writeRecording(const std::filesystem::path& path, const std::vector<std::int64_t>& times) {
  std::filesystem::remove(path);
  auto writer = media::AssetWriter::make(path, media::FileType::quickTimeMovie).value();
  auto settings = compositing::RecordSettings::original().withFrameSize(64, 64);
  auto input = media::AssetWriterInput::make(
      media::MediaType::video,
      media::OutputSettings{compositing::RecordSettings::videoOutputSettings(64, 64)});
  writer->addInput(input);
  writer->setMovieTimeScale(600);
  auto adaptor =
      media::AssetWriterInputPixelBufferAdaptor::make(input, settings.pixelBufferAttributes());
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(media::MediaTime::zero());
  for (auto time : times) {
    auto picture = graphics::PixelBuffer::create(64, 64, graphics::kPixelFormat32BGRA);
    picture->mat().setTo(cv::Scalar(double(time % 256), 80, 160, 255));
    ASSERT_TRUE(adaptor->appendPixelBuffer(picture, media::MediaTime::make(time, 600)));
  }
  input->markAsFinished();
  std::promise<void> done;
  writer->finishWriting([&] { done.set_value(); });
  done.get_future().wait();
  ASSERT_EQ(writer->status(), media::AssetWriterStatus::completed);
}

std::vector<std::int64_t> every60(int frames, std::int64_t start = 0) {
  std::vector<std::int64_t> times;
  for (int k = 0; k < frames; ++k) times.push_back(start + 60 * k);
  return times;
}

class LivePostProcessing : public ::testing::Test {
 protected:
  // The standard user defaults, which hold the custom-quality switch.
  testsupport::StandardDefaults standard;
  void SetUp() override {
    cachesFolder();
    dispatch::MainLoop::adoptCurrentThread();
    std::filesystem::remove(output());
    foundation::setPrintSink([this](const std::string& line) {
      std::lock_guard lock(mutex);
      if (line.rfind("     Action: ", 0) == 0) actions += line.substr(13, 6) + " ";
    });
    planning::installAnalyticsSink(
        [this](const std::string& event, const compositing::SharingAnalytics& properties) {
          std::lock_guard lock(mutex);
          events.push_back(event);
          for (const auto& [key, value] : properties) eventKeys.push_back(key);
        });
  }
  void TearDown() override {
    foundation::setPrintSink(nullptr);
    planning::installAnalyticsSink(nullptr);
    // The recordings are the live recording's, which the run only reads: they go with the test,
    // so that the records folder the program shares holds nothing of it afterwards.
    std::filesystem::remove(original());
    std::filesystem::remove(modified());
  }

  static std::filesystem::path output() { return cachesFolder() / "vivicanto.mp4"; }
  static std::filesystem::path original() { return cachesFolder() / "original.mov"; }
  static std::filesystem::path modified() {
    return compositing::RecordSettings::modified().makeOutputURL();
  }

  // Live mode's wrapper: its source face and reference pose, and a last correct pose.
  static face::ModelWrapper& liveWrapper(bool withLargeModel) {
    auto& models = Models::shared();
    auto& wrapper = withLargeModel ? *models.other : *models.fast;
    wrapper.setupSourceImage(imageOf(models.face));
    wrapper.setInitialKeypoints(models.pose);
    wrapper.setLastCorrectDriving(models.pose);
    return wrapper;
  }

  planning::PostProcessingInfo info(face::ModelWrapper* wrapper, std::int64_t offset = 0) {
    planning::PostProcessingInfo made;
    made.modelSettings = compositing::RecordSettings::modified();
    made.realtimeURL = original();
    made.origStartTimeMinusModStartTime = offset;
    made.outputURL = output();
    made.progressRate = 0.1;
    made.sharingAnalytics["screen_index"] = 0;
    made.model = wrapper;
    return made;
  }

  Case run(const std::shared_ptr<PostProcessingOperation>& operation) {
    dispatch::DispatchQueue queue("test generation queue");
    queue.async([operation] { operation->start(); });
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return operation->isFinished(); },
                                             dispatch::Seconds(120)));
    auto state = operation->state();
    auto type = state.finishedType();
    return type ? type->kind() : Case::failure;
  }

  std::mutex mutex;
  std::string actions;
  std::vector<std::string> events, eventKeys;
};

TEST_F(LivePostProcessing, PairsEachOriginalMomentWithItsFrame) {
  // Action names cut to six letters: useMod, keepFo, useOri, droppe.
  struct Row {
    const char* name;
    std::vector<std::int64_t> modifiedTimes;
    std::int64_t offset;
    bool best, fastDevice, largeModel;
    std::string actions;
    long frames;
  } rows[] = {
      {"one to one, medium", every60(6), 0, false, false, false,
       "useMod droppe useMod droppe useMod droppe ", 3},
      {"one to one, best on a fast device", every60(6), 0, true, true, false,
       "useMod useMod useMod useMod useMod useMod ", 6},
      {"best with the large model on a slower device", every60(6), 0, true, false, true,
       "useOri droppe useOri droppe useOri droppe ", 3},
      {"missing modified frames",
       {0, 60, 180, 240},
       0,
       true,
       true,
       false,
       "useMod useMod useOri useMod useMod useOri ",
       6},
      {"an earlier modified frame",
       {0, 30, 60, 120, 180, 240, 300},
       0,
       true,
       true,
       false,
       "useMod keepFo useMod useMod useMod useMod useMod ",
       7},
      {"half a second of offset", every60(6, 300), 300, true, true, false,
       "useMod useMod useMod useMod useMod useMod ", 6},
      {"offset within a unit",
       {301, 359, 421, 480, 539, 600},
       300,
       true,
       true,
       false,
       "useMod useMod useMod useMod useMod useMod ",
       6},
      {"an empty modified recording",
       {},
       0,
       true,
       true,
       false,
       "useOri useOri useOri useOri useOri useOri ",
       6},
  };
  writeRecording(original(), every60(6));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.modifiedTimes.empty()) {
      // Live mode's file without pictures: a sound-only movie.
      std::filesystem::remove(modified());
      ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=300", "-t", "1", "-c:a", "aac", "-f",
                                           "mov", modified().string()}));
    } else {
      writeRecording(modified(), row.modifiedTimes);
    }
    actions.clear();
    events.clear();
    eventKeys.clear();
    auto operation =
        std::make_shared<PostProcessingOperation>(info(&liveWrapper(row.largeModel), row.offset));
    operation->device = {row.fastDevice, false};
    operation->setHdQualitySelected(row.best);
    ASSERT_EQ(run(operation), Case::success);
    EXPECT_EQ(actions, row.actions);
    auto movie = testsupport::probeMovie(output());
    ASSERT_TRUE(movie.ok && movie.first("video"));
    EXPECT_EQ(movie.first("video")->frames, row.frames);
    EXPECT_EQ(movie.first("video")->width, 544);
    EXPECT_EQ(movie.first("video")->codecName, "h264");
    EXPECT_FALSE(std::filesystem::exists(operation->VideoOperation::outputURL))
        << "the working file stays behind";
    EXPECT_EQ(events, std::vector<std::string>{"post_processed"});
    EXPECT_NE(std::find(eventKeys.begin(), eventKeys.end(), "duration"), eventKeys.end());
    EXPECT_NE(std::find(eventKeys.begin(), eventKeys.end(), "screen_index"), eventKeys.end());
  }
}

TEST_F(LivePostProcessing, FailuresAreReportedAndLeaveNoVideo) {
  writeRecording(modified(), every60(3));
  std::filesystem::remove(original());
  std::ofstream(output()) << "an earlier run's video";
  auto operation = std::make_shared<PostProcessingOperation>(info(&liveWrapper(false)));
  EXPECT_EQ(run(operation), Case::failure);
  EXPECT_FALSE(std::filesystem::exists(output()));
  EXPECT_EQ(events, std::vector<std::string>{"did_interrupt_post_processing"});
  EXPECT_NE(std::find(eventKeys.begin(), eventKeys.end(), "interruption_type"), eventKeys.end());

  events.clear();
  writeRecording(original(), every60(3));
  auto withoutWrapper = std::make_shared<PostProcessingOperation>(info(nullptr));
  EXPECT_EQ(run(withoutWrapper), Case::failure);
  EXPECT_EQ(events, std::vector<std::string>{"did_interrupt_post_processing"});
}

TEST_F(LivePostProcessing, ACancelledRunLeavesNoVideoAndSendsNothing) {
  writeRecording(original(), every60(30));
  writeRecording(modified(), every60(30));
  auto operation = std::make_shared<PostProcessingOperation>(info(&liveWrapper(false)));
  operation->device = {true, false};
  operation->setHdQualitySelected(true);
  std::weak_ptr<PostProcessingOperation> weak = operation;
  operation->setProgressCallback([weak](double value) {
    if (auto self = weak.lock(); self && value >= 0.5) self->cancel();
  });
  EXPECT_EQ(run(operation), Case::cancelled);
  EXPECT_TRUE(dispatch::MainLoop::runUntil(
      [&] {
        return !std::filesystem::exists(operation->VideoOperation::outputURL) &&
               !std::filesystem::exists(output());
      },
      dispatch::Seconds(30)));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace planningtest
