#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "planning/GenerationAnalytics.h"
#include "planning/GenerationEnd.h"
#include "planning/VideoGenerationModel.h"
#include "platform/dispatch/Cores.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "tests/planning/PlanningTestSupport.h"

namespace {

using namespace planning;
using planningtest::FakeStep;
using Action = OperationWithAction::Action;
using Outcome = VideoGenerationModel::Outcome;

// A step of a hand-made plan: its operations, its action and the files it writes.
class FakeInstruction final : public VEInstruction {
 public:
  FakeInstruction(std::vector<std::shared_ptr<foundation::ProgressOperation>> ops, Action action,
                  std::filesystem::path written = {}, bool besideOthers = false)
      : FakeInstruction(std::move(ops), std::move(action),
                        written.empty() ? std::vector<std::filesystem::path>{}
                                        : std::vector{std::move(written)},
                        besideOthers) {}
  FakeInstruction(std::vector<std::shared_ptr<foundation::ProgressOperation>> ops, Action action,
                  std::vector<std::filesystem::path> written, bool besideOthers)
      : ops_(std::move(ops)),
        action_(std::move(action)),
        written_(std::move(written)),
        besideOthers_(besideOthers) {}
  OperationWithAction operation() const override { return {ops_, action_}; }
  compositing::RecordSettings outputSettings() const override {
    return compositing::RecordSettings::gif(0);
  }
  std::vector<std::filesystem::path> writtenFiles() const override { return written_; }
  bool runsBesideOtherSteps() const override { return besideOthers_; }

 private:
  std::vector<std::shared_ptr<foundation::ProgressOperation>> ops_;
  Action action_;
  std::vector<std::filesystem::path> written_;
  bool besideOthers_;
};

// A face step that may run ahead of its place, writing the face's picture video.
std::shared_ptr<const VEInstruction> faceStep(std::shared_ptr<foundation::ProgressOperation> op,
                                              int face) {
  return std::make_shared<FakeInstruction>(
      std::vector<std::shared_ptr<foundation::ProgressOperation>>{std::move(op)}, Action::none(),
      "/r/gif_" + std::to_string(face) + ".mp4", true);
}

// A step that goes on only once `awaited` has run (or after `patience`), then ends as it was
// made to; it notes whether it saw it run. With `untilFinished` it waits for `awaited` to
// finish instead.
class WaitingStep final : public FakeStep {
 public:
  WaitingStep(std::string name, std::shared_ptr<FakeStep> awaited, dispatch::Seconds patience,
              End end = End::success, bool untilFinished = false)
      : FakeStep(std::move(name), end),
        awaited(std::move(awaited)),
        patience(patience),
        untilFinished(untilFinished) {}
  void main() override {
    ran = true;
    auto until = std::chrono::steady_clock::now() + patience;
    auto seen = [this] { return untilFinished ? awaited->isFinished() : awaited->ran.load(); };
    while (!seen() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sawItRun = seen();
    FakeStep::main();
  }
  std::shared_ptr<FakeStep> awaited;
  const dispatch::Seconds patience;
  bool untilFinished;
  std::atomic<bool> sawItRun{false};
};

// A step that runs `work` and then ends as it was made to.
class WorkingStep final : public FakeStep {
 public:
  WorkingStep(std::string name, std::function<void()> work, End end = End::success)
      : FakeStep(std::move(name), end), work_(std::move(work)) {}
  void main() override {
    ran = true;
    work_();
    FakeStep::main();
  }

 private:
  std::function<void()> work_;
};

// A whole-photo step: reads the films named, writes "fullbody.mov" (its name as the content)
// with the operation `make` gives, into its own folder when asked to.
class WholePhotoInstruction final : public VEInstruction {
 public:
  using Maker = std::function<std::shared_ptr<FakeStep>(std::filesystem::path written)>;
  WholePhotoInstruction(std::vector<std::filesystem::path> reads, Maker make,
                        bool readsAsMade = false)
      : reads_(std::move(reads)), make_(std::move(make)), readsAsMade_(readsAsMade) {}
  OperationWithAction operation() const override { return chainWritingInto(nullptr); }
  std::optional<OperationWithAction> operationWritingInto(
      std::shared_ptr<compositing::RecordsFolder> folder) const override {
    return chainWritingInto(folder);
  }
  compositing::RecordSettings outputSettings() const override {
    return compositing::RecordSettings::fullbody(4, 2);
  }
  std::vector<std::filesystem::path> readFiles() const override { return reads_; }
  bool readsItsFilmAsItIsMade() const override { return readsAsMade_; }

 private:
  OperationWithAction chainWritingInto(std::shared_ptr<compositing::RecordsFolder> folder) const {
    auto settings = outputSettings();
    if (folder) settings.recordsFolder = folder;
    return {{make_(settings.makeOutputURL())},
            Action::completedFullVideo(outputSettings().makeOutputURL(), {4, 2})};
  }
  std::vector<std::filesystem::path> reads_;
  Maker make_;
  bool readsAsMade_;
};

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

std::shared_ptr<FakeStep> step(std::string name, FakeStep::End end = FakeStep::End::success) {
  return std::make_shared<FakeStep>(std::move(name), end);
}

std::shared_ptr<const VEInstruction> instruction(
    std::vector<std::shared_ptr<foundation::ProgressOperation>> ops, Action action,
    std::filesystem::path written = {}) {
  return std::make_shared<FakeInstruction>(std::move(ops), std::move(action), std::move(written));
}

// Everything a generation published, in order, as seen on the main queue.
class GenerationModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    planningtest::cachesFolder();
    installAnalyticsSink([this](const std::string& event, const SharingAnalytics& properties) {
      std::lock_guard lock(mutex);
      events.push_back(event);
      if (properties.count("total_processed_time")) sawProcessedTime = true;
    });
  }
  // The generations' last steps and folders end before the test does: left to end on a worker
  // while the program ends, they raced the removal of the caches folder and left it behind.
  void TearDown() override {
    for (auto& model : started) {
      model->operationQueue().cancelAllOperations();  // a failed test may leave a step hanging
      model->operationQueue().waitUntilAllOperationsAreFinished();
    }
    dispatch::MainLoop::pump();
    started.clear();
    installAnalyticsSink(nullptr);
  }

  std::shared_ptr<VideoGenerationModel> start(Plan plan) {
    auto info = VideoGenerationInfo::make(ProcessOperationType::film({}), planningtest::photo(4, 4),
                                          wholeImage());
    auto model =
        VideoGenerationModel::make(info, [plan](const VideoGenerationInfo&) { return plan; });
    subscriptions.push_back(model->fullbodyVideoURL.sink([this](const auto& url) {
      if (url) record("url " + url->filename().string());
    }));
    subscriptions.push_back(model->numberOfCompletedFaces.sink(
        [this](int count) { record("faces " + std::to_string(count)); }));
    subscriptions.push_back(model->isFinished.sink([this](bool done) {
      if (done) record("finished");
    }));
    subscriptions.push_back(model->currentProgress.sink([this](double value) {
      std::lock_guard lock(mutex);
      progress.push_back(value);
    }));
    model->startGeneration(true);
    started.push_back(model);
    return model;
  }

  bool waitForEnd(const std::shared_ptr<VideoGenerationModel>& model) {
    return dispatch::MainLoop::runUntil([&] { return model->outcome.get().has_value(); },
                                        dispatch::Seconds(60));
  }

  void record(std::string text) {
    std::lock_guard lock(mutex);
    published.push_back(std::move(text));
  }

  std::mutex mutex;
  std::vector<std::string> published;
  std::vector<double> progress;
  std::vector<std::string> events;
  bool sawProcessedTime = false;
  std::vector<reactive::Subscription> subscriptions;
  std::vector<std::shared_ptr<VideoGenerationModel>> started;
};

TEST_F(GenerationModelTest, PublishesEachCompletedVideoInPlanOrderThenFinishes) {
  auto face = step("create");
  face->setProgressRange({0, 0.45});
  auto merge = step("merge");
  merge->setProgressRange({0.455, 0.5});
  auto compound = step("compound");
  compound->setProgressRange({0.755, 1.0});
  auto effect = step("effect");
  effect->setProgressRange({0.8, 1.0});  // overlaps what came before
  auto model = start({instruction({face}, Action::completedCroppedVideo("/r/gif_0.mp4")),
                      instruction({merge}, Action::completedFullVideo("/r/a.mov", {4, 2})),
                      instruction({compound}, Action::completedFullVideo("/r/b.mov", {4, 2})),
                      instruction({effect}, Action::effect("/r/c.mov", {2, 2}))});
  ASSERT_TRUE(waitForEnd(model));
  EXPECT_EQ(*model->outcome.get(), Outcome::finished);
  EXPECT_EQ(published, (std::vector<std::string>{"faces 0", "url a.mov", "faces 1", "url b.mov",
                                                 "faces 2", "finished"}));
  ASSERT_TRUE(model->previewVideoModel());
  EXPECT_EQ(model->previewVideoModel()->outputURL, "/r/gif_0.mp4");
  ASSERT_TRUE(model->fullbodyVideoModel());
  EXPECT_EQ(model->fullbodyVideoModel()->outputURL, "/r/c.mov");
  EXPECT_EQ(model->fullbodyVideoModel()->fullbodySize, (graphics::Size{2, 2}));
  EXPECT_TRUE(model->videoGenerationInfo().hdQualitySelected);
  EXPECT_EQ(events, std::vector<std::string>{"gif_generated"});
  EXPECT_TRUE(sawProcessedTime);
  for (std::size_t k = 1; k < progress.size(); ++k) EXPECT_GE(progress[k], progress[k - 1]);
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(GenerationModelTest, AnEmptyPlanFinishesWithNothingSet) {
  auto model = start({});
  ASSERT_TRUE(waitForEnd(model));
  EXPECT_EQ(*model->outcome.get(), Outcome::finished);
  EXPECT_TRUE(model->isFinished.get());
  EXPECT_FALSE(model->previewVideoModel());
  EXPECT_FALSE(model->fullbodyVideoModel());
  EXPECT_FALSE(model->fullbodyVideoURL.get());
}

TEST_F(GenerationModelTest, AFailingStepEndsTheGenerationAndPublishesNothingAfter) {
  auto stale = planningtest::cachesFolder() / "stale.mov";
  for (bool failFirstOfChain : {true, false}) {
    SCOPED_TRACE(failFirstOfChain ? "first of a chain fails" : "last of a chain fails");
    std::ofstream(stale) << "left by an earlier run";
    published.clear();
    events.clear();
    auto first = step("merge", failFirstOfChain ? FakeStep::End::failure : FakeStep::End::success);
    auto cover = step("cover", failFirstOfChain ? FakeStep::End::success : FakeStep::End::failure);
    auto later = step("later");
    Plan plan = {instruction({first, cover}, Action::completedFullVideo("/r/a.mov", {4, 2}), stale),
                 instruction({later}, Action::effect("/r/c.mov", {2, 2}))};
    auto model = start(plan);
    ASSERT_TRUE(waitForEnd(model));
    EXPECT_EQ(*model->outcome.get(), Outcome::failed);
    EXPECT_FALSE(model->isFinished.get());
    EXPECT_EQ(*model->failureDescription(), failFirstOfChain ? "merge broke" : "cover broke");
    EXPECT_EQ(published, std::vector<std::string>{"faces 0"});
    EXPECT_FALSE(model->fullbodyVideoModel());
    EXPECT_FALSE(later->ran);
    EXPECT_FALSE(std::filesystem::exists(stale));
    model->operationQueue().waitUntilAllOperationsAreFinished();
    dispatch::MainLoop::pump();
    EXPECT_TRUE(events.empty());
  }
}

TEST_F(GenerationModelTest, CancellingTheQueueEndsAsCancelledWithoutTheFinalEvent) {
  auto hanging = std::make_shared<FakeStep>("create", FakeStep::End::hang);
  auto later = step("merge");
  auto model = start({instruction({hanging}, Action::completedCroppedVideo("/r/gif_0.mp4")),
                      instruction({later}, Action::completedFullVideo("/r/a.mov", {4, 2}))});
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return hanging->ran.load(); }));
  model->operationQueue().cancelAllOperations();
  ASSERT_TRUE(waitForEnd(model));
  EXPECT_EQ(*model->outcome.get(), Outcome::cancelled);
  model->operationQueue().waitUntilAllOperationsAreFinished();
  dispatch::MainLoop::pump();
  EXPECT_FALSE(model->isFinished.get());
  EXPECT_FALSE(model->previewVideoModel());
  EXPECT_FALSE(later->ran);
  EXPECT_TRUE(events.empty());
}

// Three faces: every face step runs ahead (the first merge waits for the last face to have
// run, which it could not do in a chain run one step at a time), yet the videos are published in
// the chain's order; the progress counts each step's work as it is done, so it moves by one
// report at a time (a face done ahead counted only once the chain reached it would jump).
TEST_F(GenerationModelTest, FaceStepsRunAheadYetPublicationsKeepTheChainsOrder) {
  std::shared_ptr<FakeStep> faces[3];
  for (int i = 0; i < 3; ++i) {
    faces[i] = std::make_shared<FakeStep>("render " + std::to_string(i), FakeStep::End::success, 5);
    faces[i]->setProgressRange({i / 3.0, i / 3.0 + 0.3});
  }
  auto merge = std::make_shared<WaitingStep>("merge", faces[2], dispatch::Seconds(30));
  merge->setProgressRange({0.3, 1 / 3.0});
  auto compound1 = step("compound 1"), compound2 = step("compound 2");
  compound1->setProgressRange({1 / 3.0 + 0.3, 2 / 3.0});
  compound2->setProgressRange({2 / 3.0 + 0.3, 1.0});
  auto model = start({faceStep(faces[0], 0),
                      instruction({merge}, Action::completedFullVideo("/r/a.mov", {4, 2})),
                      faceStep(faces[1], 1),
                      instruction({compound1}, Action::completedFullVideo("/r/b.mov", {4, 2})),
                      faceStep(faces[2], 2),
                      instruction({compound2}, Action::completedFullVideo("/r/c.mov", {4, 2}))});
  ASSERT_TRUE(waitForEnd(model));
  ASSERT_EQ(*model->outcome.get(), Outcome::finished) << model->failureDescription().value_or("");
  EXPECT_TRUE(merge->sawItRun) << "the last face did not run before the first merge";
  EXPECT_EQ(published, (std::vector<std::string>{"faces 0", "url a.mov", "faces 1", "url b.mov",
                                                 "faces 2", "url c.mov", "faces 3", "finished"}));
  ASSERT_FALSE(progress.empty());
  // The largest single report: a fifth of a face's 0.3.
  const double report = 0.3 / 5;
  for (std::size_t k = 1; k < progress.size(); ++k) {
    EXPECT_GE(progress[k], progress[k - 1]) << "at " << k;
    EXPECT_LE(progress[k] - progress[k - 1], report + 1e-9) << "a jump at " << k;
  }
  EXPECT_NEAR(progress.back(), 1.0, 1e-9);
}

// The whole-photo steps run ahead once the faces they read are made, each into a folder of its
// own: the last compound is under way before the first merge has ended, which a chain run one
// step at a time never allows. Yet at each step's place the generation's "fullbody" is that
// step's film (a step after it in the chain reads it there), and the publications keep the
// chain's order.
TEST_F(GenerationModelTest, WholePhotoStepsRunAheadYetTheChainHoldsEachStepsFilmAtItsPlace) {
  std::shared_ptr<FakeStep> faces[3];
  for (int i = 0; i < 3; ++i) faces[i] = step("render " + std::to_string(i));
  auto gif = [](int i) { return std::filesystem::path("/r/gif_" + std::to_string(i) + ".mp4"); };
  auto writes = [](std::string name, std::filesystem::path file) {
    return [name, file] { std::ofstream(file) << name; };
  };
  std::shared_ptr<FakeStep> lastCompound;
  auto lastRan = std::make_shared<std::atomic<bool>>(false);
  auto mergeSaw = std::make_shared<std::atomic<bool>>(false);
  auto merge = std::make_shared<WholePhotoInstruction>(
      std::vector{gif(0)}, [&, writes, lastRan, mergeSaw](std::filesystem::path file) {
        return std::make_shared<WorkingStep>("merge", [lastRan, mergeSaw, file, writes] {
          auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!*lastRan && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          *mergeSaw = lastRan->load();
          writes("merge", file)();
        });
      });
  auto compound = [&](std::string name, std::vector<std::filesystem::path> reads) {
    return std::make_shared<WholePhotoInstruction>(
        reads, [name, writes, lastRan](std::filesystem::path file) {
          return std::make_shared<WorkingStep>(name, [name, file, writes, lastRan] {
            if (name == "compound 2") *lastRan = true;
            writes(name, file)();
          });
        });
  };
  // What "fullbody" holds where the chain reaches the reader after each step.
  std::mutex seenMutex;
  std::vector<std::string> seen;
  std::shared_ptr<VideoGenerationModel> model;
  auto reader = [&] {
    auto op = std::make_shared<WorkingStep>("reader", [&] {
      auto folder = model->recordsFolder();
      std::lock_guard lock(seenMutex);
      seen.push_back(folder ? contentOf(folder->url() / "fullbody.mov") : "no folder");
    });
    return instruction({op}, Action::none());
  };
  model = start({faceStep(faces[0], 0), merge, reader(), faceStep(faces[1], 1),
                 compound("compound 1", {gif(0), gif(1)}), reader(), faceStep(faces[2], 2),
                 compound("compound 2", {gif(0), gif(1), gif(2)}), reader()});
  ASSERT_TRUE(waitForEnd(model));
  ASSERT_EQ(*model->outcome.get(), Outcome::finished) << model->failureDescription().value_or("");
  EXPECT_TRUE(*mergeSaw) << "the last compound did not run before the first merge ended";
  EXPECT_EQ(seen, (std::vector<std::string>{"merge", "compound 1", "compound 2"}));
  EXPECT_EQ(published,
            (std::vector<std::string>{"faces 0", "url fullbody.mov", "faces 1", "url fullbody.mov",
                                      "faces 2", "url fullbody.mov", "faces 3", "finished"}));
}

// A whole-photo step reads the films of all its faces together: steps that run ahead run beside
// one another only while they read no more than 32 films together. The first step waits for the
// second to start (for two seconds at most): two steps of 10 films each run at once, two of 20
// each one after the other.
TEST_F(GenerationModelTest, WholePhotoStepsReadingManyFilmsRunOneAfterTheOther) {
  if (dispatch::usableCores() < 4) GTEST_SKIP() << "one step ahead at a time on this machine";
  struct Case {
    const char* name;
    int firstFrom, secondFrom, films;
    bool atOnce;
  };
  for (const Case& c :
       {Case{"10 films and 10 others", 0, 10, 10, true}, Case{"20 films twice", 0, 0, 20, false}}) {
    SCOPED_TRACE(c.name);
    Plan plan;
    for (int i = 0; i < 20; ++i) plan.push_back(faceStep(step("face " + std::to_string(i)), i));
    auto reads = [](int from, int films) {
      std::vector<std::filesystem::path> paths;
      for (int i = from; i < from + films; ++i)
        paths.push_back("/r/gif_" + std::to_string(i) + ".mp4");
      return paths;
    };
    auto secondRan = std::make_shared<std::atomic<bool>>(false);
    auto firstSaw = std::make_shared<std::atomic<bool>>(false);
    plan.push_back(std::make_shared<WholePhotoInstruction>(
        reads(c.firstFrom, c.films), [secondRan, firstSaw](std::filesystem::path file) {
          return std::make_shared<WorkingStep>("first", [secondRan, firstSaw, file] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!*secondRan && std::chrono::steady_clock::now() < until)
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            *firstSaw = secondRan->load();
            std::ofstream(file) << "first";
          });
        }));
    plan.push_back(std::make_shared<WholePhotoInstruction>(
        reads(c.secondFrom, c.films), [secondRan](std::filesystem::path file) {
          return std::make_shared<WorkingStep>("second", [secondRan, file] {
            *secondRan = true;
            std::ofstream(file) << "second";
          });
        }));
    auto model = start(plan);
    ASSERT_TRUE(waitForEnd(model));
    ASSERT_EQ(*model->outcome.get(), Outcome::finished) << model->failureDescription().value_or("");
    EXPECT_EQ(firstSaw->load(), c.atOnce);
  }
}

// A whole-photo step whose film is made in the chain (its face step keeps its place) keeps its
// place too; one that fails ahead ends the generation with its error and leaves no film.
TEST_F(GenerationModelTest, AWholePhotoStepRunsAheadOnlyOverFilmsMadeAhead) {
  auto gif = std::filesystem::path("/r/gif_0.mp4");
  for (bool faceAhead : {false, true}) {
    SCOPED_TRACE(faceAhead ? "face ahead, merge fails" : "face in the chain");
    published.clear();
    auto face = step("render 0");
    std::shared_ptr<FakeStep> before = step("before");
    auto merge = std::make_shared<WholePhotoInstruction>(
        std::vector{gif}, [&, faceAhead](std::filesystem::path file) {
          return std::make_shared<WorkingStep>(
              "merge",
              [file, before] {
                std::ofstream(file) << (before->isFinished() ? "after before" : "ahead");
              },
              faceAhead ? FakeStep::End::failure : FakeStep::End::success);
        });
    auto slow = std::make_shared<WorkingStep>(
        "before", [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    before = slow;
    auto faceStepOrInPlace =
        faceAhead ? faceStep(face, 0) : instruction({face}, Action::none(), gif);
    auto model = start({faceStepOrInPlace, instruction({slow}, Action::none()), merge});
    ASSERT_TRUE(waitForEnd(model));
    ASSERT_TRUE(model->recordsFolder());
    auto film = model->recordsFolder()->url() / "fullbody.mov";
    if (faceAhead) {
      EXPECT_EQ(*model->outcome.get(), Outcome::failed);
      EXPECT_EQ(model->failureDescription().value_or(""), "merge broke");
      EXPECT_FALSE(std::filesystem::exists(film));
      EXPECT_EQ(published, std::vector<std::string>{"faces 0"});
    } else {
      EXPECT_EQ(*model->outcome.get(), Outcome::finished);
      EXPECT_EQ(contentOf(film), "after before");
    }
    model->operationQueue().waitUntilAllOperationsAreFinished();
    dispatch::MainLoop::pump();
  }
}

// A whole-photo step whose face step failed does not run, and the face step's error is the
// generation's, even when the face step's own observers hear of its end late (a busy machine):
// a merge of a film never made would fail first and name the missing film.
TEST_F(GenerationModelTest, AStepWhoseInputFailedDoesNotRunNorNameTheFailure) {
  auto face = step("render 0", FakeStep::End::failure);
  // The merge the generation makes (the observers below may outlive the test).
  struct Made {
    std::mutex mutex;
    std::shared_ptr<FakeStep> merge;
    std::shared_ptr<FakeStep> get() {
      std::lock_guard lock(mutex);
      return merge;
    }
  };
  auto made = std::make_shared<Made>();
  auto instruction = std::make_shared<WholePhotoInstruction>(
      std::vector<std::filesystem::path>{"/r/gif_0.mp4"}, [made](std::filesystem::path) {
        std::lock_guard lock(made->mutex);
        made->merge = step("merge", FakeStep::End::failure);
        return made->merge;
      });
  // Registered before the generation's own observers, so this hears of the face step's end
  // first: it holds the news back until the merge has ended, as a busy thread would.
  face->addObserver([made](dispatch::Operation& changed, const std::string& key,
                           dispatch::KeyChange change) {
    if (key != "isFinished" || change != dispatch::KeyChange::didChange || !changed.isFinished())
      return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (auto merge = made->get(); merge && merge->isFinished()) {
        merge->waitUntilFinished();  // its observers too have heard of its end
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto model = start({faceStep(face, 0), instruction});
  ASSERT_TRUE(waitForEnd(model));
  EXPECT_EQ(*model->outcome.get(), Outcome::failed);
  EXPECT_EQ(model->failureDescription().value_or(""), "render 0 broke");
  ASSERT_TRUE(made->get());
  EXPECT_FALSE(made->get()->ran);
  model->operationQueue().waitUntilAllOperationsAreFinished();
  dispatch::MainLoop::pump();
}

// A face step whose video another step writes as well (the same face in two scenes) keeps its
// place: the step between the two writers runs before the second.
TEST_F(GenerationModelTest, AFaceStepWhoseVideoAnotherStepWritesWaitsForItsPlace) {
  auto first = step("render 0"), second = step("render 0 again");
  auto merge = std::make_shared<WaitingStep>("merge", second, dispatch::Seconds(0.3));
  auto model = start({faceStep(first, 0),
                      instruction({merge}, Action::completedFullVideo("/r/a.mov", {4, 2})),
                      faceStep(second, 0)});
  ASSERT_TRUE(waitForEnd(model));
  EXPECT_EQ(*model->outcome.get(), Outcome::finished);
  EXPECT_FALSE(merge->sawItRun);
  EXPECT_TRUE(second->ran);
}

// A face step ahead that fails ends the generation with its error while the chain is still
// busy before its place: the generation ends once the other face step under way has ended on
// its own (it is not left working past the end). Cancelling the queue cancels the steps ahead.
TEST_F(GenerationModelTest, StepsAheadEndWithTheGeneration) {
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "a face step fails" : "the owner cancels");
    published.clear();
    events.clear();
    std::shared_ptr<FakeStep> first, later;
    if (fails) {
      auto waiting = std::make_shared<WaitingStep>("render 0", nullptr, dispatch::Seconds(30));
      auto failing = std::make_shared<WaitingStep>("render 1", waiting, dispatch::Seconds(30),
                                                   FakeStep::End::failure);
      // The first ends only after the second has failed.
      waiting->awaited = failing;
      waiting->untilFinished = true;
      first = waiting, later = failing;
    } else {
      first = std::make_shared<FakeStep>("render 0", FakeStep::End::hang);
      later = std::make_shared<FakeStep>("render 1", FakeStep::End::hang);
    }
    auto merge = step("merge");
    auto model = start({faceStep(first, 0),
                        instruction({merge}, Action::completedFullVideo("/r/a.mov", {4, 2})),
                        faceStep(later, 1)});
    if (!fails) {
      ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return first->ran && later->ran; }));
      model->operationQueue().cancelAllOperations();
    }
    ASSERT_TRUE(waitForEnd(model));
    EXPECT_EQ(*model->outcome.get(), fails ? Outcome::failed : Outcome::cancelled);
    EXPECT_TRUE(first->isFinished());
    EXPECT_TRUE(later->isFinished());
    if (fails) {
      EXPECT_EQ(model->failureDescription().value_or(""), "render 1 broke");
      EXPECT_FALSE(first->isCancelled()) << "the step under way was stopped mid-way";
    } else {
      EXPECT_TRUE(first->isCancelled());
    }
    EXPECT_FALSE(merge->ran);
    model->operationQueue().waitUntilAllOperationsAreFinished();
    dispatch::MainLoop::pump();
    EXPECT_EQ(published, std::vector<std::string>{"faces 0"});
    EXPECT_TRUE(events.empty());
  }
}

// A step that notices a cancel only at its next check, as a merge does between its frames: it
// goes on for a moment after the generation has published its end.
class SlowToStop final : public FakeStep {
 public:
  SlowToStop() : FakeStep("merge", End::hang) {}
  void main() override {
    ran = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!isCancelled() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    returned = true;
  }
  std::atomic<bool> returned{false};
};

// A caller that waits for the end before it goes (a tool returning from main) must not leave a
// cancelled step working: whether the owner cancels or a face step ahead fails while a chain
// step works, the wait returns only once that step has returned, with the end as published.
TEST_F(GenerationModelTest, WaitingForTheEndOutlastsTheCancelledStepsStillWorking) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a face step ahead fails" : "the owner cancels");
    auto slow = std::make_shared<SlowToStop>();
    Plan plan = {instruction({slow}, Action::completedFullVideo("/r/a.mov", {4, 2}))};
    if (fails)
      plan.push_back(faceStep(std::make_shared<WaitingStep>("render 0", slow, dispatch::Seconds(30),
                                                            FakeStep::End::failure),
                              0));
    auto model = start(plan);
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return slow->ran.load(); }));
    if (!fails) model->operationQueue().cancelAllOperations();
    ASSERT_TRUE(runUntilGenerationHasEnded(*model, dispatch::Seconds(60)));
    EXPECT_TRUE(slow->returned) << "the wait ended while a cancelled step still worked";
    ASSERT_TRUE(model->outcome.get());
    EXPECT_EQ(*model->outcome.get(), fails ? Outcome::failed : Outcome::cancelled);
    EXPECT_EQ(model->unfinishedOperationCount(), 0u);
  }
}

// Something one step waits for and another does.
struct Happened {
  std::atomic<bool> done{false};
  bool waitFor(const std::function<bool()>& stop = nullptr) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && !(stop && stop()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done;
  }
};

// A face step that writes its films (a picture to each in turn) through movie writers. Past its
// tenth picture it goes on only once the films' reader has a picture; past the fifteenth it ends
// as it was made to: with the whole films, failing (its writers given up), or once it is
// cancelled.
class FilmWritingStep final : public FakeStep {
 public:
  FilmWritingStep(std::vector<std::filesystem::path> files, End end,
                  std::shared_ptr<Happened> readerHasAPicture)
      : FakeStep("render 0", end),
        files_(std::move(files)),
        readerHasAPicture_(readerHasAPicture) {}
  void main() override {
    ran = true;
    std::vector<media::AssetWriterRef> writers;
    std::vector<std::shared_ptr<media::AssetWriterInputPixelBufferAdaptor>> adaptors;
    for (const auto& file : files_) {
      auto writer = media::AssetWriter::make(file, media::FileType::quickTimeMovie).value();
      auto input = media::AssetWriterInput::make(media::MediaType::video,
                                                 media::VideoOutputSettings{"avc1", 32, 32});
      writer->addInput(input);
      adaptors.push_back(media::AssetWriterInputPixelBufferAdaptor::make(
          input, {graphics::kPixelFormat32BGRA, 32, 32}));
      writer->startWriting();
      writer->startSession(media::MediaTime::zero());
      writers.push_back(writer);
    }
    auto cancelAll = [&] {
      for (auto& writer : writers) writer->cancelWriting();
    };
    for (int i = 0; i < kFrames; ++i) {
      for (auto& adaptor : adaptors)
        adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(),
                                   media::MediaTime::make(i * 20, 600));
      if (i == 10) sawTheReaderBeside = readerHasAPicture_->waitFor();
      if (i == 15 && end == End::failure) {
        cancelAll();
        finish(FinishedType::failure(foundation::Error(name + " broke")));
        return;
      }
      if (i == 15 && end == End::hang) {
        waiting = true;
        Happened never;
        never.waitFor([this] { return isCancelled(); });
        cancelAll();
        finish(FinishedType::cancelled());
        return;
      }
    }
    std::atomic<int> written = 0;
    for (auto& writer : writers) writer->finishWriting([&] { ++written; });
    Happened{}.waitFor([&] { return written.load() == int(writers.size()); });
    finish(FinishedType::success());
  }
  static constexpr int kFrames = 30;
  std::atomic<bool> sawTheReaderBeside{false};
  std::atomic<bool> waiting{false};

 private:
  const std::vector<std::filesystem::path> files_;
  const std::shared_ptr<Happened> readerHasAPicture_;
};

// A whole-photo step reading films to their end through movie readers, a picture of each in
// turn; it fails when the films cannot be read whole.
class FilmReadingStep final : public FakeStep {
 public:
  FilmReadingStep(std::vector<std::filesystem::path> films, std::filesystem::path written,
                  std::shared_ptr<Happened> hasAPicture)
      : FakeStep("merge"),
        films_(std::move(films)),
        written_(std::move(written)),
        hasAPicture_(std::move(hasAPicture)) {}
  void main() override {
    ran = true;
    std::vector<media::AssetReaderRef> readers;
    std::vector<media::AssetReaderTrackOutputRef> outputs;
    for (const auto& film : films_) {
      auto asset = media::Asset::make(film);
      auto tracks = asset->tracksWithMediaType(media::MediaType::video);
      auto reader = media::AssetReader::make(asset);
      if (tracks.empty() || !reader)
        return finish(FinishedType::failure(foundation::Error("no film")));
      outputs.push_back(media::AssetReaderTrackOutput::make(
          tracks[0], media::VideoDecodeSettings{graphics::kPixelFormat32ARGB}));
      reader.value()->addOutput(outputs.back());
      reader.value()->startReading();
      readers.push_back(reader.value());
    }
    for (;;) {
      std::size_t read = 0;
      for (auto& output : outputs) read += output->copyNextSampleBuffer() ? 1 : 0;
      if (read < outputs.size()) break;
      ++pictures;
      hasAPicture_->done = true;
    }
    for (auto& reader : readers)
      if (reader->status() != media::AssetReaderStatus::completed)
        return finish(FinishedType::failure(foundation::Error("merge could not read the film")));
    std::ofstream(written_) << "merge";
    finish(FinishedType::success());
  }
  std::atomic<int> pictures{0};

 private:
  const std::vector<std::filesystem::path> films_;
  const std::filesystem::path written_;
  const std::shared_ptr<Happened> hasAPicture_;
};

// The whole-photo step over one face reads the face's films (its picture film, and its head mask
// film when it has one) as the face step writes them, beside that step: it has pictures before
// the face step is done. A face step that fails mid-way fails the generation with its own error,
// and a cancel while both work ends both; neither hangs.
TEST_F(GenerationModelTest, AWholePhotoStepReadsItsFaceFilmsAsTheyAreMade) {
  struct Case {
    const char* name;
    FakeStep::End faceEnd;
    Outcome outcome;
  };
  for (int filmCount : {1, 2})
    for (const Case& c :
         {Case{"whole", FakeStep::End::success, Outcome::finished},
          Case{"face step fails mid-way", FakeStep::End::failure, Outcome::failed},
          Case{"owner cancels while both work", FakeStep::End::hang, Outcome::cancelled}}) {
      SCOPED_TRACE(std::string(c.name) + ", films " + std::to_string(filmCount));
      published.clear();
      testsupport::TemporaryFolder folder;
      std::vector films{folder.path() / "gif_0.mov", folder.path() / "alpha_0.mov"};
      films.resize(std::size_t(filmCount));
      auto readerHasAPicture = std::make_shared<Happened>();
      auto face = std::make_shared<FilmWritingStep>(films, c.faceEnd, readerHasAPicture);
      struct Made {
        std::mutex mutex;
        std::shared_ptr<FilmReadingStep> merge;
      };
      auto made = std::make_shared<Made>();
      auto merge = std::make_shared<WholePhotoInstruction>(
          films,
          [made, films, readerHasAPicture](std::filesystem::path written) {
            std::lock_guard lock(made->mutex);
            made->merge = std::make_shared<FilmReadingStep>(films, written, readerHasAPicture);
            return made->merge;
          },
          true);
      auto model = start({std::make_shared<FakeInstruction>(
                              std::vector<std::shared_ptr<foundation::ProgressOperation>>{face},
                              Action::none(), films, true),
                          merge});
      if (c.faceEnd == FakeStep::End::hang) {
        ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return face->waiting.load(); },
                                                 dispatch::Seconds(60)));
        model->operationQueue().cancelAllOperations();
      }
      ASSERT_TRUE(waitForEnd(model));
      EXPECT_EQ(*model->outcome.get(), c.outcome) << model->failureDescription().value_or("");
      EXPECT_TRUE(face->sawTheReaderBeside) << "the reader waited for the finished films";
      model->operationQueue().waitUntilAllOperationsAreFinished();
      dispatch::MainLoop::pump();
      std::shared_ptr<FilmReadingStep> reader;
      {
        std::lock_guard lock(made->mutex);
        reader = made->merge;
      }
      ASSERT_TRUE(reader);
      EXPECT_TRUE(reader->isFinished());
      if (c.outcome == Outcome::finished) {
        EXPECT_EQ(reader->pictures, FilmWritingStep::kFrames);
        EXPECT_EQ(published,
                  (std::vector<std::string>{"faces 0", "url fullbody.mov", "faces 1", "finished"}));
      }
      if (c.outcome == Outcome::failed) {
        EXPECT_EQ(model->failureDescription().value_or(""), "render 0 broke");
      }
    }
}

}  // namespace
