#include "planning/VideoGenerationModel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>

#include "foundation/Print.h"
#include "planning/GenerationAnalytics.h"
#include "platform/base/Allocator.h"
#include "platform/dispatch/Cores.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/MovieHandOff.h"
#include "platform/vision/FaceLandmarks.h"

namespace planning {

using FinishedType = foundation::AsyncOperation::FinishedType;

// A step that runs ahead of its place in the chain, on the generation's second queue. Its place
// holds a stand-in that finishes as the step does.
class StepAhead {
 public:
  // What a step that wrote into a folder of its own does at its place once it has succeeded:
  // move its films into the generation's folder; the error when it cannot.
  using Delivery = std::function<std::optional<std::string>()>;

  explicit StepAhead(Delivery deliver = nullptr) : deliver_(std::move(deliver)) {}

  void finished(const FinishedType& type) {
    std::shared_ptr<foundation::AsyncOperation> standIn;
    {
      std::lock_guard lock(mutex_);
      outcome_ = type;
      if (reached_) standIn = place_.lock();
    }
    if (standIn && !standIn->isFinished()) complete(*standIn, type);
  }
  // Ends the stand-in with the step's outcome, once both the step and the chain have reached
  // the place (exactly one of reach and finished sees both).
  void complete(foundation::AsyncOperation& standIn, const FinishedType& type) {
    if (type.isSuccess() && deliver_) {
      if (auto error = deliver_()) {
        standIn.finish(FinishedType::failure(foundation::Error(*error)));
        return;
      }
    }
    standIn.finish(type);
  }
  // The chain has reached the place: the step's outcome when it has finished already.
  std::optional<FinishedType> reach(const std::shared_ptr<foundation::AsyncOperation>& place) {
    std::lock_guard lock(mutex_);
    reached_ = true;
    place_ = place;
    return outcome_;
  }
  // The stand-in in the place has ended: with success, the step's files are the chain's.
  void placeEnded(const FinishedType& type) {
    std::lock_guard lock(mutex_);
    delivered_ = type.isSuccess();
  }
  bool delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }

 private:
  std::mutex mutex_;
  const Delivery deliver_;
  bool reached_ = false;
  std::optional<FinishedType> outcome_;
  bool delivered_ = false;
  std::weak_ptr<foundation::AsyncOperation> place_;
};

namespace {

// The memory returns handed out and not yet done (see waitForReturnedMemory).
dispatch::DispatchGroup& memoryReturns() {
  static auto* group = new dispatch::DispatchGroup();
  return *group;
}

std::atomic<bool>& returnsMemoryAtEnd() {
  static std::atomic<bool> returns{true};
  return returns;
}

// Once a generation has ended its steps' pictures, encoders and models are gone: what the
// allocator keeps of them goes back to the system (see returnFilmMemory).
void returnFilmMemoryAtEnd() {
  if (returnsMemoryAtEnd()) VideoGenerationModel::returnFilmMemory();
}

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

class StepAheadInPlace final : public foundation::ProgressOperation {
 public:
  explicit StepAheadInPlace(std::shared_ptr<StepAhead> step)
      : ProgressOperation(1.0), step_(std::move(step)) {}
  void main() override {
    auto self = std::static_pointer_cast<foundation::AsyncOperation>(shared_from_this());
    if (auto outcome = step_->reach(self)) step_->complete(*this, *outcome);
  }

 protected:
  void didFinish(const FinishedType& type) override { step_->placeEnded(type); }

 private:
  const std::shared_ptr<StepAhead> step_;
};

// Steps that may run ahead: they share nothing with the others but their files, and no other
// step writes those files (a later face step of the same face must wait for the readers of the
// earlier one).
std::vector<bool> stepsThatRunAhead(const Plan& plan,
                                    const std::vector<OperationWithAction>& chains) {
  std::vector<bool> ahead(plan.size(), false);
  std::vector<std::set<std::filesystem::path>> files;
  for (const auto& instruction : plan) {
    auto written = instruction->writtenFiles();
    files.emplace_back(written.begin(), written.end());
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (!plan[i]->runsBesideOtherSteps() || chains[i].operations.size() != 1 ||
        !chains[i].operations.front())
      continue;
    bool shared = false;
    for (std::size_t j = 0; j < plan.size() && !shared; ++j) {
      if (j == i) continue;
      for (const auto& file : files[i]) shared = shared || files[j].count(file) > 0;
    }
    ahead[i] = !shared;
  }
  return ahead;
}

// The steps whose films step `i` reads, when it may run ahead into a folder of its own: every
// film it reads is written by exactly one earlier step, one that runs ahead. nullopt otherwise
// (a film made in the chain, or by two steps, is only ready at the reader's place).
std::optional<std::vector<std::size_t>> writersAhead(
    const Plan& plan, const std::vector<std::vector<std::filesystem::path>>& files,
    const std::vector<bool>& ahead, std::size_t i) {
  auto read = plan[i]->readFiles();
  if (read.empty()) return std::nullopt;
  std::set<std::size_t> writers;
  for (const auto& file : read) {
    std::vector<std::size_t> writing;
    for (std::size_t j = 0; j < plan.size(); ++j)
      if (j != i && std::find(files[j].begin(), files[j].end(), file) != files[j].end())
        writing.push_back(j);
    if (writing.size() != 1 || writing.front() > i || !ahead[writing.front()]) return std::nullopt;
    writers.insert(writing.front());
  }
  return std::vector<std::size_t>(writers.begin(), writers.end());
}

// Whether an operation that `op` waits for has ended without success.
bool anInputFailed(const dispatch::Operation& op) {
  for (const auto& input : op.dependencies()) {
    auto* async = dynamic_cast<foundation::AsyncOperation*>(input.get());
    if (!async) continue;
    auto state = async->state();
    if (const auto* type = state.finishedType(); type && !type->isSuccess()) return true;
  }
  return false;
}

// A step that waits for others does not run when one of them did not succeed: its films are
// missing. It is stopped as it becomes ready, since a finished operation's dependants become
// ready, and its queue starts them, before its own observers (the one that ends the generation
// among them) hear of the end.
void skipWhenAnInputFailed(const std::shared_ptr<foundation::ProgressOperation>& op) {
  op->addObserver(
      [](dispatch::Operation& changed, const std::string& key, dispatch::KeyChange change) {
        if (key == "isReady" && change == dispatch::KeyChange::didChange &&
            !changed.isCancelled() && anInputFailed(changed))
          changed.cancel();
      });
}

// The whole-photo steps that run ahead read the films of all their faces together, each film
// with a decoder, a face picture and layers of its own while the step runs: the films those
// steps read at once are bounded, or a photo of many faces holds many steps of many faces at
// once. Step `c` waits for every earlier one with which, together with the counted steps
// between them, it would read more films than that; a step that reads more alone runs alone.
// Any steps running at once then read at most that many films together: the latest of them
// did not wait for the earliest.
constexpr std::size_t kFilmsReadAtOnce = 32;
std::vector<std::size_t> stepsReadingTooMuchBeside(const std::vector<std::size_t>& films,
                                                   const std::vector<bool>& counted,
                                                   std::size_t c) {
  std::vector<std::size_t> earlier;
  std::size_t together = films[c];
  for (std::size_t j = c; j-- > 0;) {
    if (!counted[j]) continue;
    together += films[j];
    if (together > kFilmsReadAtOnce) earlier.push_back(j);
  }
  return earlier;
}

// Calls `tell` once every one of `writers` has ended, when all of them succeeded.
void tellOnceWritersEnded(const std::vector<std::shared_ptr<dispatch::Operation>>& writers,
                          std::function<void()> tell) {
  auto succeeded = [writers] {
    return std::none_of(writers.begin(), writers.end(), [](const auto& writer) {
      auto* async = dynamic_cast<foundation::AsyncOperation*>(writer.get());
      if (!async) return false;
      auto state = async->state();
      const auto* type = state.finishedType();
      return !type || !type->isSuccess();
    });
  };
  auto left = std::make_shared<std::atomic<int>>(int(writers.size()) + 1);
  auto ended = [left, succeeded, tell] {
    if (left->fetch_sub(1) == 1 && succeeded()) tell();
  };
  for (const auto& writer : writers) {
    auto counted = std::make_shared<std::atomic<bool>>(false);
    auto once = [counted, ended] {
      if (!counted->exchange(true)) ended();
    };
    writer->addObserver([once](dispatch::Operation& changed, const std::string& key,
                               dispatch::KeyChange change) {
      if (key == "isFinished" && change == dispatch::KeyChange::didChange && changed.isFinished())
        once();
    });
    if (writer->isFinished()) once();
  }
  ended();
}

// Moves everything in `from` into `to` (in name order), replacing what is there.
std::optional<std::string> moveFilms(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  std::error_code ec;
  std::set<std::filesystem::path> films;
  for (std::filesystem::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    films.insert(it->path());
  if (ec) return "Cannot read " + from.string() + ": " + ec.message();
  for (const auto& film : films) {
    std::filesystem::rename(film, to / film.filename(), ec);
    if (ec) return "Cannot move " + film.filename().string() + " into place: " + ec.message();
  }
  return std::nullopt;
}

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
  // Each face step keeps a few threads busy (its generation, two encoders): half the cores.
  aheadQueue_.setMaxConcurrentOperationCount(std::clamp(dispatch::usableCores() / 2, 1, 4));
}

bool VideoGenerationModel::waitForReturnedMemory(std::chrono::duration<double> limit) {
  return memoryReturns().wait(limit);
}

void VideoGenerationModel::returnFilmMemory() {
  dispatch::DispatchQueue::global(dispatch::QualityOfService::utility).async(memoryReturns(), [] {
    base::returnFreedMemory();
    vision::LandmarkModel::restSharedPages();
  });
}

void VideoGenerationModel::setReturnsMemoryAtEnd(bool returns) {
  returnsMemoryAtEnd() = returns;
}

std::optional<face::VideoModel> VideoGenerationModel::previewVideoModel() const {
  std::lock_guard lock(mutex_);
  return previewVideoModel_;
}

std::optional<face::VideoModel> VideoGenerationModel::fullbodyVideoModel() const {
  std::lock_guard lock(mutex_);
  return fullbodyVideoModel_;
}

std::optional<foundation::Error> VideoGenerationModel::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::optional<std::string> VideoGenerationModel::failureDescription() const {
  std::lock_guard lock(mutex_);
  if (!failure_) return std::nullopt;
  return failure_->description();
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
  std::vector<bool> ahead;
  std::vector<std::vector<std::filesystem::path>> files;
  // Steps that run ahead writing into a folder of their own (the whole-photo steps, once the
  // faces they read are made): the folder and the steps whose films they wait for.
  std::vector<std::shared_ptr<compositing::RecordsFolder>> ownFolders;
  std::vector<std::vector<std::size_t>> awaited;
  std::vector<std::size_t> filmsRead;
  // The films a step takes from their writer as they are made, and the films each step hands over.
  std::vector<std::vector<std::shared_ptr<media::MovieHandOff>>> handedOver;
  std::vector<std::vector<std::shared_ptr<media::MovieHandOff>>> handedBy;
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
    // The chains of steps that read other steps' films are made once it is known where they
    // write.
    for (const auto& instruction : plan) {
      chains.push_back(instruction->readFiles().empty() ? instruction->operation()
                                                        : OperationWithAction{});
      files.push_back(instruction->writtenFiles());
      filmsRead.push_back(instruction->readFiles().size());
    }
    ahead = stepsThatRunAhead(plan, chains);
    ownFolders.resize(plan.size());
    handedOver.resize(plan.size());
    handedBy.resize(plan.size());
    awaited.resize(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (plan[i]->readFiles().empty()) continue;
      if (auto writers = writersAhead(plan, files, ahead, i); writers && folder) {
        if (auto own = compositing::RecordsFolder::make(folder->url())) {
          if (auto chain = plan[i]->operationWritingInto(own)) {
            chains[i] = std::move(*chain);
            ownFolders[i] = std::move(own);
            awaited[i] = std::move(*writers);
            // A step that reads the films of one writer takes them as that writer makes them,
            // beside that step.
            if (auto read = plan[i]->readFiles();
                plan[i]->readsItsFilmAsItIsMade() && awaited[i].size() == 1) {
              for (const auto& film : read) {
                handedOver[i].push_back(media::MovieHandOff::offer(film));
                handedBy[awaited[i].front()].push_back(handedOver[i].back());
              }
            }
            continue;
          }
        }
      }
      chains[i] = plan[i]->operation();
    }
  }

  std::weak_ptr<VideoGenerationModel> weak = weak_from_this();
  // Each operation's share of the whole: the width of its range. Steps that run ahead count as
  // they go, so the progress moves with the work done, whatever order it is done in.
  auto reportOf = [weak](const std::shared_ptr<foundation::ProgressOperation>& op) {
    std::size_t step = 0;
    const auto range = op->progressRange();
    if (auto self = weak.lock()) step = self->addProgressStep(range.upper - range.lower);
    return [weak, step, range](double value) {
      if (auto self = weak.lock()) self->reportProgress(step, range, value);
    };
  };
  // The outcome of a step: observed before the queue observes it, so that it is handled before
  // the next step starts, publications keep plan order and the end comes after them.
  auto observe = [weak](
                     const std::shared_ptr<foundation::ProgressOperation>& op,
                     std::function<void(const FinishedType&, const dispatch::Operation&)> handle) {
    auto handled = std::make_shared<std::atomic<bool>>(false);
    op->addObserver([handle, handled](dispatch::Operation& finished, const std::string& key,
                                      dispatch::KeyChange change) {
      if (key != "isFinished" || change != dispatch::KeyChange::didChange) return;
      auto* async = dynamic_cast<foundation::AsyncOperation*>(&finished);
      if (!async || !async->isFinished() || handled->exchange(true)) return;
      auto state = async->state();
      const auto* type = state.finishedType();
      handle(type ? *type : FinishedType::cancelled(), finished);
    });
  };
  auto failureOf = [](const FinishedType& type, const dispatch::Operation& op) {
    return type.error() ? *type.error() : foundation::Error(op.typeName() + " failed");
  };
  std::vector<std::shared_ptr<foundation::ProgressOperation>> all, runningAhead;
  // The last operation of every chain, as it runs (ahead or in the chain).
  std::vector<std::shared_ptr<foundation::ProgressOperation>> lastOf(chains.size());
  std::vector<bool> readingAhead(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) readingAhead[c] = ownFolders[c] != nullptr;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const auto& chain = chains[c];
    const auto& own = ownFolders[c];
    std::shared_ptr<foundation::ProgressOperation> before;  // the chain's previous operation
    for (std::size_t k = 0; k < chain.operations.size(); ++k) {
      auto op = chain.operations[k];
      if (!op) continue;
      if (ahead[c] || own) {
        // The step runs on the second queue; a failure ends the generation at once. One that
        // writes into its own folder starts once the films it reads are made, and its last
        // operation's place moves what it wrote into the generation's folder.
        StepAhead::Delivery deliver;
        const bool isLast = k + 1 == chain.operations.size();
        const bool readsFilms = own && !before;  // the chain's first operation reads the films
        if (own && isLast) {
          deliver = [own, folder] { return moveFilms(own->url(), folder->url()); };
        }
        if (own) {
          if (before) {
            op->addDependency(before);
          } else {
            // A film handed over as it is made is not waited for: its writer runs beside.
            for (std::size_t writer : awaited[c])
              if (lastOf[writer] && handedOver[c].empty()) op->addDependency(lastOf[writer]);
            for (std::size_t earlier : stepsReadingTooMuchBeside(filmsRead, readingAhead, c))
              if (lastOf[earlier]) op->addDependency(lastOf[earlier]);
          }
          before = op;
          skipWhenAnInputFailed(op);
        }
        auto step = std::make_shared<StepAhead>(deliver);
        op->setProgressCallback(reportOf(op));
        // The writers of the film this operation takes as it is made.
        std::vector<std::shared_ptr<dispatch::Operation>> writersBeside;
        std::vector<std::shared_ptr<media::MovieHandOff>> reads;
        if (readsFilms && !handedOver[c].empty()) {
          reads = handedOver[c];
          for (std::size_t writer : awaited[c])
            if (lastOf[writer]) writersBeside.push_back(lastOf[writer]);
        }
        std::vector<std::shared_ptr<media::MovieHandOff>> hands;
        if (k + 1 == chain.operations.size()) hands = handedBy[c];
        observe(op, [weak, step, failureOf, writersBeside, reads, hands](
                        const FinishedType& type, const dispatch::Operation& finished) {
          // Readers of the films this step made read the file when it did not write them itself,
          // and fail when it did not make them.
          for (const auto& offer : hands) offer->writingWorkEnded(type.isSuccess());
          for (const auto& offer : reads) offer->withdraw();
          // A step that ran all the same (started by its queue before it could be stopped) fails
          // for want of its inputs: the input's own failure is the one to tell, and it does so.
          // So does the writer of a film taken as it was made, once it has ended.
          if (type.isFailure() && !anInputFailed(finished)) {
            auto error = failureOf(type, finished);
            tellOnceWritersEnded(writersBeside, [weak, error] {
              if (auto self = weak.lock()) self->end(Outcome::failed, error);
            });
          }
          step->finished(type);
        });
        runningAhead.push_back(op);
        lastOf[c] = op;
        {
          std::lock_guard lock(mutex_);
          // What a step writes into its own folder stays there until its place: that folder is
          // what a failed generation removes.
          ahead_.push_back(
              {op, step, own ? std::vector<std::filesystem::path>{own->url()} : files[c]});
        }
        op = std::make_shared<StepAheadInPlace>(step);
      } else {
        op->setProgressCallback(reportOf(op));
      }
      bool isLast = k + 1 == chain.operations.size();
      auto action = chain.action;
      observe(op, [weak, isLast, action, failureOf](const FinishedType& type,
                                                    const dispatch::Operation& finished) {
        auto self = weak.lock();
        if (!self) return;
        if (type.isCancelled()) {
          self->end(Outcome::cancelled, std::nullopt);
        } else if (type.isFailure()) {
          self->end(Outcome::failed, failureOf(type, finished));
        } else if (isLast) {
          self->apply(action);
        }
      });
      all.push_back(op);
    }
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& offers : handedOver)
      for (const auto& offer : offers) handedOver_.push_back(offer);
  }
  auto strong = shared_from_this();
  auto finalBlock = std::make_shared<FinalBlockOperation>([strong, startTime] {
    strong->withdrawHandOffs();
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
    returnFilmMemoryAtEnd();
  });
  {
    std::lock_guard lock(mutex_);
    for (const auto& op : runningAhead) chain_.push_back(op);
    for (const auto& op : all) chain_.push_back(op);
    chain_.push_back(finalBlock);
  }
  for (const auto& op : runningAhead) aheadQueue_.addOperation(op);
  for (const auto& op : all) operationQueue_.addOperation(op);
  operationQueue_.addOperation(finalBlock);
}

void VideoGenerationModel::withdrawHandOffs() {
  std::vector<std::shared_ptr<media::MovieHandOff>> offers;
  {
    std::lock_guard lock(mutex_);
    offers.swap(handedOver_);
  }
  for (const auto& offer : offers) offer->withdraw();
}

void VideoGenerationModel::apply(const OperationWithAction::Action& action) {
  using Case = OperationWithAction::Action::Case;
  {
    // A step ahead may have ended the generation while this one finished.
    std::lock_guard lock(mutex_);
    if (ended_) return;
  }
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

std::size_t VideoGenerationModel::addProgressStep(double width) {
  std::lock_guard lock(mutex_);
  progressSteps_.push_back({std::max(width, 0.0), 0});
  return progressSteps_.size() - 1;
}

void VideoGenerationModel::reportProgress(std::size_t step, foundation::ProgressRange range,
                                          double value) {
  // Held while publishing too: two steps reporting at once publish in the order they counted.
  std::lock_guard publishing(publishing_);
  double overall = 0;
  {
    std::lock_guard lock(mutex_);
    if (ended_ || step >= progressSteps_.size()) return;
    auto& counted = progressSteps_[step];
    if (counted.width <= 0) return;
    const double fraction = std::clamp((value - range.lower) / counted.width, 0.0, 1.0);
    counted.done =
        std::max(counted.done, fraction >= 1 - 1e-9 ? counted.width : fraction * counted.width);
    double done = 0, whole = 0;
    for (const auto& each : progressSteps_) {
      done += each.done;
      whole += each.width;
    }
    overall = whole > 0 ? std::min(done / whole, 1.0) : 0;
    if (!(overall > progress_)) return;
    progress_ = overall;
  }
  currentProgress = overall;
}

void VideoGenerationModel::end(Outcome result, std::optional<foundation::Error> failure) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    failure_ = failure;
  }
  // Readers waiting for films that will not be made now stop.
  withdrawHandOffs();
  // Only what has not finished: cancelling a finished operation again would repeat its end and
  // let the queue start the next one before that one is cancelled. After a failure the steps
  // ahead that are under way are left to end on their own (a cancelled one would go on working
  // until its next check, past the end of the generation) and the end waits for them.
  std::vector<std::shared_ptr<dispatch::Operation>> pending, windingUp;
  std::vector<RunningAhead> ahead;
  {
    std::lock_guard lock(mutex_);
    ahead = ahead_;
    for (const auto& weak : chain_) {
      auto op = weak.lock();
      if (!op || op->isFinished()) continue;
      bool underWay = failure && op->isExecuting() &&
                      std::any_of(ahead.begin(), ahead.end(), [&](const RunningAhead& step) {
                        return step.operation.lock() == op;
                      });
      (underWay ? windingUp : pending).push_back(op);
    }
  }
  // Last first: an operation under way may finish as it is cancelled, and its queue then starts
  // the next one at once, which must be cancelled by then.
  for (auto op = pending.rbegin(); op != pending.rend(); ++op) (*op)->cancel();
  if (failure) foundation::printLine("Generation failed: " + failure->description());
  std::weak_ptr<VideoGenerationModel> weak = weak_from_this();
  const bool failed = failure.has_value();
  // The memory return counts from here, not from when the last step winding up hands it out:
  // whoever waits for the generation's operations and then for the return never falls between.
  memoryReturns().enter();
  auto publish = [weak, result, failed, ahead] {
    // Films made ahead for places the chain never reached belong to no result.
    if (failed) {
      for (const auto& step : ahead) {
        if (step.place->delivered()) continue;
        for (const auto& file : step.files) {
          std::error_code ec;
          std::filesystem::remove_all(file, ec);
        }
      }
    }
    dispatch::DispatchQueue::main().async([weak, result] {
      if (auto self = weak.lock()) self->outcome = std::optional<Outcome>(result);
    });
    returnFilmMemoryAtEnd();
    memoryReturns().leave();
  };
  if (windingUp.empty()) {
    publish();
    return;
  }
  auto left = std::make_shared<std::atomic<int>>(int(windingUp.size()));
  for (const auto& op : windingUp) {
    auto counted = std::make_shared<std::atomic<bool>>(false);
    auto ended = [left, counted, publish] {
      if (!counted->exchange(true) && left->fetch_sub(1) == 1) publish();
    };
    op->addObserver([ended](dispatch::Operation& changed, const std::string& key,
                            dispatch::KeyChange change) {
      if (key == "isFinished" && change == dispatch::KeyChange::didChange && changed.isFinished())
        ended();
    });
    if (op->isFinished()) ended();
  }
}

}  // namespace planning
