// The processing model over a generation driver that publishes from its own threads: what the
// screen sees on the main queue, when a close asks first, the notification question, the
// counters, the stop question, failures and the result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "flow/models/ProcessingViewModel.h"
#include "planning/StickerOperations.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "sharing/models/ShareViewModel.h"
#include "shell/models/SceneLifecycle.h"
#include "tests/planning/PlanningTestSupport.h"
#include "tests/support/DefaultCenter.h"
#include "tests/support/FakeServices.h"
#include "tests/support/StandardDefaults.h"

namespace {

using flow::ProcessingViewModel;
using Segue = ProcessingViewModel::SegueType;
using Action = planning::OperationWithAction::Action;

// A plan step around an operation and an action chosen by the test, so the test decides what runs
// and what its completion reports to the driver.
class Step final : public planning::VEInstruction {
 public:
  Step(std::shared_ptr<foundation::ProgressOperation> op, Action action)
      : op_(std::move(op)), action_(std::move(action)) {}
  // Hands out the same operation on every call, so a test that keeps the pointer controls the very
  // object the driver runs.
  planning::OperationWithAction operation() const override { return {{op_}, action_}; }
  compositing::RecordSettings outputSettings() const override {
    return compositing::RecordSettings::gif(0);
  }
  std::vector<std::filesystem::path> writtenFiles() const override { return {}; }

 private:
  std::shared_ptr<foundation::ProgressOperation> op_;
  Action action_;
};

using planningtest::FakeStep;

// A rendering step that reports nothing and runs until it is cancelled.
class Held final : public foundation::ProgressOperation {
 public:
  Held() : foundation::ProgressOperation(1.0) {}
  // Returns without calling finish(), which leaves the operation executing until someone cancels
  // it.
  void main() override {}
};

// A step that ends when the test says so, from the test's thread.
class Gate final : public foundation::ProgressOperation {
 public:
  Gate() : foundation::ProgressOperation(1.0) {}
  void main() override {}
  // Ends the step from the calling thread. The failure carries noFaceInSquare, which the model
  // words as processingFailedNoFace, so the test can tell it from the general failure message.
  void open(bool succeeds) {
    finish(succeeds ? FinishedType::success()
                    : FinishedType::failure(foundation::Error::of(
                          planning::StickerError::noFaceInSquare, "no face")));
  }
};

// Sets a driver's value from another thread and waits for it to be set.
template <class F>
void fromWorker(F set) {
  // The join also keeps whatever set captured by reference alive while the worker uses it. It only
  // guarantees that the driver's value is set: the model receives it on the main queue, so callers
  // still have to run the main loop before they look at the model.
  std::thread worker(set);
  worker.join();
}

// Fixture for a model over fake services. make() builds a model without starting it and started()
// also runs it. The default planner leaves the run hanging, so a test plays the driver by setting
// values through driver(), or replaces the planner when it needs a run that ends by itself.
class ProcessingModel : public ::testing::Test {
 protected:
  // The standard user defaults, which the quality choice reads.
  testsupport::StandardDefaults standard;
  void SetUp() override {
    planningtest::cachesFolder();
    std::filesystem::remove(file);
    // A plan that runs until it is cancelled: the test publishes the driver's values itself.
    generation.planner = [this](const planning::VideoGenerationInfo&) {
      // Keeps only the newest operation, so after a second start cancelled() speaks of the second
      // run.
      hanging = std::make_shared<Held>();
      return planning::Plan{std::make_shared<Step>(hanging, Action{})};
    };
  }
  void TearDown() override {
    // The order matters. A held operation never finishes by itself, so waiting before cancelling
    // would block for good. The pump afterwards delivers what the queues still sent to the main
    // thread while the fixture's members exist.
    for (auto& model : generation.models) {
      model->operationQueue().cancelAllOperations();
      model->operationQueue().waitUntilAllOperationsAreFinished();
    }
    dispatch::MainLoop::pump();
    std::filesystem::remove(file);
  }

  // Builds a request with the given number of faces, all of them selected. Their boxes differ only
  // in x: three faces start at 0, 0.1 and 0.2. A screenIndex of 0 stands for a first generation
  // and a higher one for a regeneration.
  planning::ProcessingInfo record(int faces, int screenIndex = 0) {
    content::ImageCropInfo crops;
    for (int i = 0; i < faces; ++i) {
      crops.arrayOfShouldUsedIndexes.push_back(i);
      crops.arrayOfCropInfo.push_back({{0.5, 0.5}, 0, {{0.1 * i, 0.1}, {0.1, 0.1}}});
    }
    auto request = planning::VideoGenerationInfo::make(planning::ProcessOperationType::film({}),
                                                       planningtest::photo(8, 8), crops);
    auto info = planning::ProcessingInfo::make(request, 24, {{"gif_id", std::string("song")}});
    // Each record gets its own action, so processedVideoCount starts anew, while the store behind
    // it is shared by all records of a test and remembers the first finished video.
    info.qualityAction = std::make_shared<planning::SelectQualityAction>(store);
    info.screenIndex = screenIndex;
    return info;
  }
  // The callbacks read the fixture's members when they are called, so a test can change clock or
  // fast after the model is made. The localizer wraps the key in angle brackets, which lets a test
  // see which key was used without depending on the wording.
  std::shared_ptr<ProcessingViewModel> make(planning::ProcessingInfo info) {
    return ProcessingViewModel::make(
        std::move(info),
        {generation, settings, analytics, [this] { ++asked; },
         [this](const std::string& event) { attributed.push_back(event); }, [this] { return fast; },
         [this] { return clock; }, [](const std::string& key) { return "<" + key + ">"; }});
  }
  std::shared_ptr<ProcessingViewModel> started(int faces, int screenIndex = 0) {
    auto model = make(record(faces, screenIndex));
    model->start();
    // Delivers what start() has already queued for the main thread, so that the test begins from a
    // settled model.
    dispatch::MainLoop::pump();
    return model;
  }
  // The driver created last. Some generation must have been started before, since back() on an
  // empty list is undefined.
  planning::VideoGenerationModel& driver() { return *generation.models.back(); }
  void settle() {
    // Past the finish debounce of 100 ms.
    dispatch::MainLoop::runUntil([] { return false; }, dispatch::Seconds(0.25));
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& [name, properties] : analytics.events) names.push_back(name);
    return names;
  }
  // False until the default planner has run. A test's own planner does not touch hanging, so this
  // tells nothing about the runs it plans.
  bool cancelled() const { return hanging && hanging->isCancelled(); }

  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("processing-model-" + std::to_string(::getpid()) + ".json");
  defaults::UserDefaults store{file};
  fakes::Generation generation;
  fakes::Settings settings;
  fakes::Analytics analytics;
  std::shared_ptr<Held> hanging;
  int asked = 0;
  std::vector<std::string> attributed;
  bool fast = false;
  // The time the model reads, moved by hand: setting it from 1000 to 1012.5 makes a run last 12.5.
  double clock = 1000;
};

TEST_F(ProcessingModel, StartStoresTheQualityAndDeliversTheDriversValuesOnMain) {
  auto model = make(record(2));
  EXPECT_FALSE(model->isHDQuality);  // a new user on a slow device
  EXPECT_TRUE(generation.requests.empty()) << "nothing is generated before the screen starts";
  model->start();
  ASSERT_EQ(generation.requests.size(), 1u);
  // The record came without a chosen quality; start() fills it in from the rule for the device and
  // stores it in the action, the sharing analytics and the request alike.
  EXPECT_EQ(model->processingInfo.qualityAction->selectedQuality,
            planning::SelectQualityAction::VideoQuality::sd);
  EXPECT_EQ(std::any_cast<std::string>(model->sharingAnalytics.at("video_quality")), "sd_quality");
  EXPECT_TRUE(driver().videoGenerationInfo().hdQualitySelected == false);

  std::vector<bool> onMain;
  // Subscribing delivers the current value at once on the test's own thread. Dropping it leaves
  // only values that came from the driver.
  auto watch = model->currentProgress.publisher().dropFirst().sink(
      [&](const double&) { onMain.push_back(dispatch::MainLoop::isMainThread()); });
  fromWorker([&] {
    driver().currentProgress = 0.25;
    driver().numberOfCompletedFaces = 1;
    driver().fullbodyVideoURL = std::optional<std::filesystem::path>("/r/face_0.mp4");
  });
  // The counter names the face being made, which is the completed count plus one: one completed
  // face of two gives 2.
  dispatch::MainLoop::runUntil([&] { return model->currentGeneratingFaceCount.get() == 2; });
  EXPECT_DOUBLE_EQ(model->currentProgress.get(), 0.25);
  EXPECT_EQ(model->lastGeneratedVideoUrl.get(), std::filesystem::path("/r/face_0.mp4"));
  // Both faces are done, so completed plus one would be 3; the counter has to stop at the number
  // of faces.
  fromWorker([&] { driver().numberOfCompletedFaces = 2; });
  // The counter should stay as it is, so there is no change to wait for and the loop simply runs
  // for 50 ms.
  dispatch::MainLoop::runUntil([&] { return false; }, dispatch::Seconds(0.05));
  EXPECT_EQ(model->currentGeneratingFaceCount.get(), 2);  // never past N
  // Without this check the count below would also be zero if no value had arrived at all.
  ASSERT_FALSE(onMain.empty());
  EXPECT_EQ(std::count(onMain.begin(), onMain.end(), false), 0);
}

TEST_F(ProcessingModel, AnIntermediateVideoIsShownOnlyForSeveralFaces) {
  auto model = started(1);
  // The same kind of value reaches the model in the two-face test above; here the single face is
  // what holds it back.
  fromWorker([&] { driver().fullbodyVideoURL = std::optional<std::filesystem::path>("/r/a.mp4"); });
  settle();
  EXPECT_FALSE(model->lastGeneratedVideoUrl.get());
}

TEST_F(ProcessingModel, CloseLeavesAtOnceWhileTheFirstFaceAnimates) {
  auto one = started(1);
  // The run started at 1000, so the interruption has to report 12.5 as the time spent.
  clock = 1012.5;
  one->close();
  EXPECT_EQ(one->segue.get(), Segue::closeWithoutAlert);
  EXPECT_TRUE(cancelled());
  ASSERT_EQ(eventNames(), std::vector<std::string>{"did_interrupt_post_processing"});
  const auto& properties = analytics.events.back().second;
  EXPECT_EQ(properties["interruption_type"], "tap_close_screen");
  EXPECT_DOUBLE_EQ(properties["time_spent"].get<double>(), 12.5);
  EXPECT_EQ(properties["gif_id"], "song");

  // Three faces: in face 1 the same; from face 2 on the screen asks and nothing is cancelled.
  auto three = started(3);
  // The number of faces alone does not bring up the question; what counts is whether the first
  // face is complete.
  three->close();
  EXPECT_EQ(three->segue.get(), Segue::closeWithoutAlert);
  EXPECT_TRUE(cancelled());
  // Starting again replaces hanging, so the checks of cancelled() below concern this run and not
  // the one just closed.
  auto again = started(3);
  fromWorker([&] { driver().numberOfCompletedFaces = 1; });
  dispatch::MainLoop::runUntil([&] { return again->currentGeneratingFaceCount.get() == 2; });
  // The two closes before this logged interruptions. Clearing them makes the final check speak of
  // this close alone.
  analytics.events.clear();
  again->close();
  EXPECT_EQ(again->segue.get(), Segue::close);
  EXPECT_FALSE(cancelled());
  EXPECT_TRUE(analytics.events.empty());
}

// The question needs progress strictly above 0.3, a first generation and enough finished runs: a
// stored count of 2 is enough and 1 is not.
TEST_F(ProcessingModel, TheNotificationQuestionComesOnceAfterAThirdOfTheFirstFace) {
  struct Row {
    const char* name;
    std::int64_t finished;
    int screenIndex;
    std::vector<double> progress;
    int asked;
  } rows[] = {
      {"0.3 is not past it", 2, 0, {0.3}, 0},
      {"0.31 asks once", 2, 0, {0.31, 0.5, 0.9}, 1},
      {"too few videos yet", 1, 0, {0.31}, 0},
      {"a regeneration never asks", 5, 1, {0.31, 0.9}, 0},
  };
  for (const auto& row : rows) {
    asked = 0;
    // Set before the model starts, because the counter belongs to earlier runs and decides whether
    // this one may ask.
    settings.set(services::Setting::numberOfFinishedProcessing, row.finished);
    auto model = started(1, row.screenIndex);
    for (double p : row.progress) {
      fromWorker([&] { driver().currentProgress = p; });
      // Waits for each value before setting the next, so the model really sees 0.31, 0.5 and 0.9
      // in turn and has three chances to ask.
      dispatch::MainLoop::runUntil([&] { return model->currentProgress.get() == p; });
    }
    EXPECT_EQ(asked, row.asked) << row.name;
    if (row.finished == 1) {
      // Marked for good: a counter that rises meanwhile changes nothing in this run.
      EXPECT_TRUE(model->remoteNotificationAsker.alreadyAskPermissionForNotification);
      settings.set(services::Setting::numberOfFinishedProcessing, std::int64_t{3});
      fromWorker([&] { driver().currentProgress = 0.6; });
      dispatch::MainLoop::runUntil([&] { return model->currentProgress.get() == 0.6; });
      EXPECT_EQ(asked, 0) << row.name;
    }
  }
}

// A plan that finishes with both videos of one face, written by the driver's own queue.
planning::Plan finishingPlan() {
  // The cropped video is reported before the full one, while the share model lists the full one
  // first, so the order in which they were made is not the order in which they are shared.
  return {std::make_shared<Step>(std::make_shared<FakeStep>("crop"),
                                 Action::completedCroppedVideo("/r/gif_0.mp4")),
          std::make_shared<Step>(std::make_shared<FakeStep>("merge"),
                                 Action::completedFullVideo("/r/full.mp4", {8, 8}))};
}

// The third row is a regeneration: it ends with the same segue and raises its own action's count,
// but leaves both stored counters at 0.
TEST_F(ProcessingModel, EveryFinishedFirstGenerationCountsOnce) {
  generation.planner = [](const planning::VideoGenerationInfo&) { return finishingPlan(); };
  struct Row {
    int faces;
    int screenIndex;
    std::int64_t counted;
  } rows[] = {{1, 0, 1}, {2, 0, 1}, {1, 1, 0}};
  for (const auto& row : rows) {
    // Only the settings counters start over for a row. The user defaults behind the quality action
    // are kept, which is why three finished runs leave a single af_gif_generated.
    settings.stored.clear();
    auto model = started(row.faces, row.screenIndex);
    dispatch::MainLoop::runUntil([&] { return model->segue.get().has_value(); });
    EXPECT_EQ(model->segue.get(), Segue::successGeneratedFullVideo) << row.faces;
    EXPECT_EQ(settings.value(services::Setting::numberOfRecordedVideo), row.counted) << row.faces;
    EXPECT_EQ(settings.value(services::Setting::numberOfFinishedProcessing), row.counted)
        << row.faces;
    // A new action comes with each record, so this is 1 in every row and does not add up over the
    // loop.
    EXPECT_EQ(model->processingInfo.qualityAction->processedVideoCount, 1);
  }
  EXPECT_EQ(attributed, std::vector<std::string>{"af_gif_generated"});
}

TEST_F(ProcessingModel, TwoFinishReportsWithinTheDebounceMakeOneFinish) {
  generation.planner = [](const planning::VideoGenerationInfo&) { return finishingPlan(); };
  auto model = started(1);
  dispatch::MainLoop::runUntil([&] { return model->segue.get().has_value(); });
  int segues = 0;
  // Skips the segue the run has already reached, so that only a further one would be counted.
  auto count = model->segue.publisher().dropFirst().sink([&](const auto&) { ++segues; });
  // Two reports in a row fall into one debounce interval, and they come after the run has ended.
  // Neither may lead to a second segue or a second count.
  fromWorker([&] {
    driver().isFinished = true;
    driver().isFinished = true;
  });
  settle();
  EXPECT_EQ(segues, 0);  // the run has finished once already
  EXPECT_EQ(model->processingInfo.qualityAction->processedVideoCount, 1);

  // Cancelling the complete run logs nothing but still cancels the (empty) queue.
  model->cancelGeneration(false);
  // The finished run logged no interruption of its own, so the list is still empty from the start
  // of the test.
  EXPECT_TRUE(analytics.events.empty());
  auto share = model->makeShareViewModel();
  ASSERT_TRUE(share);
  ASSERT_EQ(share->items.get().size(), 2u);
  EXPECT_EQ(share->items.get()[0].modelType, face::VideoModel::ModelType::fullbody);
  EXPECT_EQ(share->items.get()[1].modelType, face::VideoModel::ModelType::simple);
}

// The hanging plan has recorded no video when the driver reports its finish. The model then closes
// with a short message, offers nothing to share and does not count the run as a processed video.
TEST_F(ProcessingModel, AFinishWithoutAVideoClosesWithAWord) {
  auto model = started(1);
  fromWorker([&] { driver().isFinished = true; });
  dispatch::MainLoop::runUntil([&] { return model->segue.get().has_value(); });
  EXPECT_EQ(model->segue.get(), Segue::closeWithoutAlert);
  EXPECT_EQ(model->snackMessage.get(), "<shareError>");
  EXPECT_FALSE(model->makeShareViewModel());
  EXPECT_EQ(model->processingInfo.qualityAction->processedVideoCount, 0);
}

// Minimised or out of focus, a desktop app's run goes on; it ends with its model (the app
// quitting), logged as the phone logs a run the system took away.
TEST_F(ProcessingModel, TheBackgroundLeavesTheRunGoingAndTheModelsEndStopsIt) {
  auto model = started(2);
  fromWorker([&] { driver().currentProgress = 0.4; });
  dispatch::MainLoop::runUntil([&] { return model->currentProgress.get() == 0.4; });
  // Posts go through the center that this object provides for the length of the test.
  testsupport::DefaultCenter held;
  auto& center = held.center();
  center.post(shell::willResignActiveNotification);
  // The second notification comes from another thread, so the model must cope with both kinds of
  // poster without cancelling, logging or setting a segue.
  std::thread poster([&] { center.post(shell::didEnterBackgroundNotification); });
  poster.join();
  settle();
  EXPECT_FALSE(cancelled());
  EXPECT_TRUE(analytics.events.empty());
  EXPECT_FALSE(model->segue.get());

  // Drops the test's reference to the model. No main loop runs before the checks, so cancelling
  // and logging have to happen within the model's destruction. The operation can still be
  // inspected because the fixture holds it too.
  model.reset();
  EXPECT_TRUE(cancelled());
  ASSERT_EQ(eventNames(), std::vector<std::string>{"did_interrupt_post_processing"});
  EXPECT_EQ(analytics.events.back().second["interruption_type"], "close_app");
  // The rate is the last progress the model received, the 0.4 set at the top.
  EXPECT_DOUBLE_EQ(analytics.events.back().second["progress_rate"].get<double>(), 0.4);

  // A finished run's model goes without a word.
  generation.planner = [](const planning::VideoGenerationInfo&) { return finishingPlan(); };
  auto finished = started(1);
  dispatch::MainLoop::runUntil([&] { return finished->segue.get().has_value(); });
  // Removes the interruption logged for the first model, so the last check concerns only the
  // finished one.
  analytics.events.clear();
  finished.reset();
  EXPECT_TRUE(analytics.events.empty());
}

// Two faces: once the first is done, close asks. The run goes on under the question, but what
// it ends with waits for the answer: "Continue" shows it, "Stop" leaves it unseen.
TEST_F(ProcessingModel, WhileTheStopQuestionIsUpTheEndWaitsForTheAnswer) {
  struct Row {
    const char* name;
    bool succeeds;
    bool continues;
  } rows[] = {{"a result, then Continue", true, true},
              {"a result, then Stop", true, false},
              {"a failure, then Continue", false, true},
              {"a failure, then Stop", false, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Filled by the planner once it runs, which is why the wait further down tests the pointer
    // before using it.
    std::shared_ptr<Gate> gate;
    generation.planner = [&gate](const planning::VideoGenerationInfo&) {
      gate = std::make_shared<Gate>();
      // The first step completes at once and moves the counter to face 2, where close asks. The
      // second holds the run open until the test decides how it ends.
      return planning::Plan{
          std::make_shared<Step>(std::make_shared<FakeStep>("face 1"),
                                 Action::completedFullVideo("/r/face_0.mp4", {8, 8})),
          std::make_shared<Step>(gate, Action::completedFullVideo("/r/full.mp4", {8, 8}))};
    };
    auto model = started(2);
    // Closing during face 1 would leave at once without a question, so the second face must have
    // begun.
    ASSERT_TRUE(
        dispatch::MainLoop::runUntil([&] { return model->currentGeneratingFaceCount.get() == 2; }));
    model->close();
    ASSERT_EQ(model->segue.get(), Segue::close);
    // The gate has to be the running step before it is opened, so that the end falls under the
    // open question and not before the step has started.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return gate && gate->isExecuting(); }));
    fromWorker([&] { gate->open(row.succeeds); });
    // The end comes from a worker and reaches the model through the main queue, so the loop runs
    // until the model reports that it is holding the end back.
    dispatch::MainLoop::runUntil([&] { return model->endAwaitsAnswer(); });
    EXPECT_TRUE(model->endAwaitsAnswer());
    // Gives a held end more than the debounce time to slip through before the checks that it has
    // not.
    settle();
    EXPECT_EQ(model->segue.get(), Segue::close) << "the end came over the question";
    EXPECT_FALSE(model->failureMessage.get());
    if (row.continues) {
      model->continueGeneration();
    } else {
      model->cancelGeneration(true);
      // After Stop the held end is gone for good, so this call must bring back neither the result
      // nor the failure message.
      model->continueGeneration();  // a late answer changes nothing
    }
    settle();
    // The four rows differ here: a success shows only after Continue, a failure message only after
    // Continue, and Stop leaves both unseen.
    const bool resultShown = model->segue.get() == Segue::successGeneratedFullVideo;
    EXPECT_EQ(resultShown, row.continues && row.succeeds);
    EXPECT_EQ(model->failureMessage.get().has_value(), row.continues && !row.succeeds);
    if (row.continues && !row.succeeds) {
      EXPECT_EQ(*model->failureMessage.get(), "<processingFailedNoFace>");
    }
    // Once the run has ended, close has nothing left to ask.
    const auto before = model->segue.get();
    // The segue at this point depends on the row, so it is compared with its own earlier value
    // instead of a fixed one.
    model->close();
    EXPECT_EQ(model->segue.get(), before);
  }
}

// This failure gets the general message, unlike the missing face in the test above. It sets no
// segue, so the failure message is the only sign of the end.
TEST_F(ProcessingModel, AFailedGenerationIsReported) {
  generation.planner = [](const planning::VideoGenerationInfo&) {
    return planning::Plan{std::make_shared<Step>(
        std::make_shared<FakeStep>("render", FakeStep::End::failure), Action{})};
  };
  auto model = started(1);
  dispatch::MainLoop::runUntil([&] { return model->failureMessage.get().has_value(); });
  ASSERT_TRUE(model->failureMessage.get());
  EXPECT_EQ(*model->failureMessage.get(), "<processingFailedMessage>");
  EXPECT_FALSE(model->segue.get());
}

TEST_F(ProcessingModel, SoundToggleAndSegueAlerts) {
  auto model = started(1);
  model->soundControlViewDidTap();
  EXPECT_TRUE(model->isVideoMuted.get());
  ASSERT_EQ(eventNames(), std::vector<std::string>{"sound_button_clicked"});
  EXPECT_EQ(analytics.events[0].second["status"], true);
  EXPECT_EQ(analytics.events[0].second["screen_name"], "processing");
  // The event's own properties must not leak into the analytics that go on to the share screen.
  EXPECT_FALSE(model->sharingAnalytics.count("status"));

  using Screen = flow::Segue::ProcessingScreen;
  // The mapping from a segue to its alert and target screen is static, so it is checked without
  // bringing the model into each state.
  auto close = ProcessingViewModel::segueAlert(Segue::close);
  ASSERT_TRUE(close.alertToShow());
  EXPECT_EQ(close.alertToShow()->messageKey, "processingAlertCloseTitle");
  EXPECT_EQ(close.alertToShow()->positive.style,
            ProcessingViewModel::AlertAction::Style::destructive);
  EXPECT_EQ(close.segueValue, Screen::close);
  EXPECT_FALSE(ProcessingViewModel::segueAlert(Segue::closeWithoutAlert).alertToShow());
  EXPECT_EQ(ProcessingViewModel::segueAlert(Segue::successGeneratedFullVideo).segueValue,
            Screen::shareView);
}

}  // namespace
