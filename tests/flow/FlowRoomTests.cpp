// The flow room: a processing-like view model that gets its generation model from the generation
// service (a fake over a test planner) and follows it on the main queue.
#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/FakeServices.h"

namespace {

class ProgressModel {
 public:
  explicit ProgressModel(services::Generation& generation) : generation_(generation) {}
  void start(planning::VideoGenerationInfo request) {
    model_ = generation_.start(std::move(request), false);
    subscription_ = model_->outcome.publisher()
                        .receiveOn(dispatch::DispatchQueue::main())
                        .sink([this](const auto& outcome) { done = outcome.has_value(); });
  }
  reactive::Published<bool> done{false};

 private:
  services::Generation& generation_;
  std::shared_ptr<planning::VideoGenerationModel> model_;
  reactive::Subscription subscription_;
};

TEST(FlowRoom, ModelRunsTheGenerationItWasGiven) {
  fakes::Generation generation;
  ProgressModel model(generation);
  graphics::Image photo(
      graphics::Bitmap::makeBGRA(cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(255)), false));
  model.start(
      planning::VideoGenerationInfo::make(planning::ProcessOperationType::film({}), photo, {}));
  ASSERT_EQ(generation.requests.size(), 1u);
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return model.done.get(); }));
  EXPECT_EQ(generation.models.front()->outcome.get(),
            planning::VideoGenerationModel::Outcome::finished);
}

}  // namespace
