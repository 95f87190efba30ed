#include "planning/VideoGenerationModel.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "foundation/Print.h"
#include "planning/GenerationAnalytics.h"
#include "platform/dispatch/DispatchQueue.h"

namespace planning {
namespace {

double secondsSinceEpoch() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The last operation of every generation; a cancelled one never runs its work.
class FinalBlockOperation final : public dispatch::Operation {
 public:
  explicit FinalBlockOperation(dispatch::Work work) : work_(std::move(work)) {}
  void main() override {
    if (!isCancelled()) work_();
  }

 private:
  dispatch::Work work_;
};

}  // namespace

std::shared_ptr<VideoGenerationModel> VideoGenerationModel::make(VideoGenerationInfo info,
                                                                 Planner planner) {
  if (!planner)
    planner = [](const VideoGenerationInfo& request) { return planVideoGeneration(request); };
  return std::shared_ptr<VideoGenerationModel>(
      new VideoGenerationModel(std::move(info), std::move(planner)));
}

VideoGenerationModel::VideoGenerationModel(VideoGenerationInfo info, Planner planner)
    : planner_(std::move(planner)), videoGenerationInfo_(std::move(info)) {
  operationQueue_.setMaxConcurrentOperationCount(1);
}

std::optional<face::VideoModel> VideoGenerationModel::previewVideoModel() const {
  std::lock_guard lock(mutex_);
  return previewVideoModel_;
}

std::optional<face::VideoModel> VideoGenerationModel::fullbodyVideoModel() const {
  std::lock_guard lock(mutex_);
  return fullbodyVideoModel_;
}

std::optional<std::string> VideoGenerationModel::failureDescription() const {
  std::lock_guard lock(mutex_);
  return failureDescription_;
}

std::shared_ptr<compositing::RecordsFolder> VideoGenerationModel::recordsFolder() const {
  std::lock_guard lock(mutex_);
  return recordsFolder_;
}

VideoGenerationInfo VideoGenerationModel::videoGenerationInfo() const {
  std::lock_guard lock(mutex_);
  return videoGenerationInfo_;
}

void VideoGenerationModel::startGeneration(bool hdQualitySelected) {
  std::optional<VideoGenerationInfo> request;
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    videoGenerationInfo_.hdQualitySelected = hdQualitySelected;
    request = videoGenerationInfo_;
  }
  const double startTime = secondsSinceEpoch();
  // Every preset the plan builds names a file in this generation's own folder.
  auto folder = compositing::RecordsFolder::make();
  {
    std::lock_guard lock(mutex_);
    recordsFolder_ = folder;
  }
  std::vector<OperationWithAction> chains;
  {
    compositing::RecordsFolder::Scope scope(folder);
    Plan plan = planner_(*request);

    // Files named by the plan may exist already (a live recording's, or a folder that could not
    // be made): clear them before anything runs.
    for (const auto& instruction : plan) {
      for (const auto& file : instruction->writtenFiles()) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
      }
    }
    for (const auto& instruction : plan) chains.push_back(instruction->operation());
  }

  std::weak_ptr<VideoGenerationModel> weak = weak_from_this();
  std::vector<std::shared_ptr<foundation::ProgressOperation>> all;
  for (const auto& chain : chains) {
    for (std::size_t k = 0; k < chain.operations.size(); ++k) {
      const auto& op = chain.operations[k];
      if (!op) continue;
      bool isLast = k + 1 == chain.operations.size();
      auto action = chain.action;
      auto handled = std::make_shared<std::atomic<bool>>(false);
      // Observed before the queue observes it: the outcome is handled before the next step
      // starts, so publications keep plan order and the end comes after them.
      op->addObserver([weak, isLast, action, handled](dispatch::Operation& finished,
                                                      const std::string& key,
                                                      dispatch::KeyChange change) {
        if (key != "isFinished" || change != dispatch::KeyChange::didChange) return;
        auto* async = dynamic_cast<foundation::AsyncOperation*>(&finished);
        if (!async || !async->isFinished() || handled->exchange(true)) return;
        auto self = weak.lock();
        if (!self) return;
        auto state = async->state();
        const auto* type = state.finishedType();
        if (!type || type->isCancelled()) {
          self->end(Outcome::cancelled, std::nullopt);
        } else if (type->isFailure()) {
          self->end(Outcome::failed,
                    type->error() ? type->error()->description() : finished.typeName() + " failed");
        } else if (isLast) {
          self->apply(action);
        }
      });
      op->setProgressCallback([weak](double value) {
        if (auto self = weak.lock()) self->reportProgress(value);
      });
      all.push_back(op);
    }
  }
  auto strong = shared_from_this();
  auto finalBlock = std::make_shared<FinalBlockOperation>([strong, startTime] {
    std::weak_ptr<VideoGenerationModel> weakModel = strong;
    dispatch::DispatchQueue::main().async([weakModel, startTime] {
      auto self = weakModel.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex_);
        if (self->ended_) return;
        self->ended_ = true;
      }
      auto properties = self->videoGenerationInfo().sharingAnalytics;
      properties["total_processed_time"] = std::abs(secondsSinceEpoch() - startTime);
      logAnalyticsEvent("gif_generated", properties);
      self->outcome = std::optional<Outcome>(Outcome::finished);
      self->isFinished = true;
    });
  });
  {
    std::lock_guard lock(mutex_);
    for (const auto& op : all) chain_.push_back(op);
    chain_.push_back(finalBlock);
  }
  for (const auto& op : all) operationQueue_.addOperation(op);
  operationQueue_.addOperation(finalBlock);
}

void VideoGenerationModel::apply(const OperationWithAction::Action& action) {
  using Case = OperationWithAction::Action::Case;
  switch (action.kind) {
    case Case::completedCroppedVideo: {
      std::lock_guard lock(mutex_);
      previewVideoModel_ =
          face::VideoModel(face::VideoModel::ModelType::simple, std::nullopt, action.url.string());
      return;
    }
    case Case::completedFullVideo: {
      fullbodyVideoURL = std::optional<std::filesystem::path>(action.url);
      numberOfCompletedFaces = numberOfCompletedFaces.get() + 1;
      std::lock_guard lock(mutex_);
      fullbodyVideoModel_ =
          face::VideoModel(face::VideoModel::ModelType::fullbody, action.size, action.url.string());
      return;
    }
    case Case::effect: {
      std::lock_guard lock(mutex_);
      fullbodyVideoModel_ =
          face::VideoModel(face::VideoModel::ModelType::fullbody, action.size, action.url.string());
      return;
    }
    case Case::none:
      return;
  }
}

void VideoGenerationModel::reportProgress(double value) {
  {
    std::lock_guard lock(mutex_);
    // Steps may cover overlapping ranges (a magazine after an effect): keep the furthest point.
    if (ended_ || !(value > progress_)) return;
    progress_ = value;
  }
  currentProgress = value;
}

void VideoGenerationModel::end(Outcome result, std::optional<std::string> failure) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    failureDescription_ = failure;
  }
  // Only what has not finished: cancelling a finished operation again would repeat its end and
  // let the queue start the next one before that one is cancelled.
  std::vector<std::shared_ptr<dispatch::Operation>> pending;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : chain_) {
      if (auto op = weak.lock(); op && !op->isFinished()) pending.push_back(op);
    }
  }
  for (const auto& op : pending) op->cancel();
  if (failure) foundation::printLine("Generation failed: " + *failure);
  std::weak_ptr<VideoGenerationModel> weak = weak_from_this();
  dispatch::DispatchQueue::main().async([weak, result] {
    if (auto self = weak.lock()) self->outcome = std::optional<Outcome>(result);
  });
}

}  // namespace planning
