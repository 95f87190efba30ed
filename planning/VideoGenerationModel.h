#pragma once
// One generation end to end, without a screen: plans the request, turns every step into its
// operations, runs them one at a time on the serial queue
// "com.n58ocean.vivicanto2.video_postprocessing", and publishes progress, the videos as they
// complete and the end of the generation. Steps that share nothing with the others but files
// no other step writes (each face's animation over a wrapper of its own) run ahead, a few at
// once, on a second queue; so do the whole-photo steps that read only the films of such steps,
// once those are made, each writing into a folder of its own whose films are moved into the
// generation's folder when the chain reaches the step's place. The chain waits for each in its
// place, so publications and the files the chain holds keep the chain's order; the progress
// counts every step's work as it is done, wherever it runs. The end is published on the main
// queue: a tool must pump the main loop while a generation runs.
//
// A step that fails ends the generation as failed and one that is cancelled (the owner cancels
// the queue) as cancelled: the rest of the chain is cancelled and nothing later is published.
// A video is published only when the operation that wrote it succeeded, and every file the plan
// writes is removed before its first step, so a result is never a stale file of an earlier run.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compositing/RecordsFolder.h"
#include "face/VideoModel.h"
#include "foundation/AsyncOperation.h"
#include "planning/GenerationRecords.h"
#include "planning/Planner.h"
#include "platform/dispatch/Operation.h"
#include "platform/reactive/Reactive.h"

namespace media {
class MovieHandOff;
}

namespace planning {

class StepAhead;

class VideoGenerationModel : public std::enable_shared_from_this<VideoGenerationModel> {
 public:
  enum class Outcome { finished, failed, cancelled };
  using Planner = std::function<Plan(const VideoGenerationInfo&)>;

  static constexpr const char* kQueueName = "com.n58ocean.vivicanto2.video_postprocessing";

  // `planner` is the generation planner unless a test gives another.
  static std::shared_ptr<VideoGenerationModel> make(VideoGenerationInfo info,
                                                    Planner planner = nullptr);

  // Overall progress 0...1: the share of the steps' work done, each step weighed by the width of
  // its progress range; it never goes back.
  reactive::Published<double> currentProgress{0.0};
  // True once every step has succeeded (published on the main queue, last).
  reactive::Published<bool> isFinished{false};
  reactive::Published<std::optional<std::filesystem::path>> fullbodyVideoURL{std::nullopt};
  reactive::Published<int> numberOfCompletedFaces{0};
  // How the generation ended (published on the main queue; finished just before isFinished).
  reactive::Published<std::optional<Outcome>> outcome{std::nullopt};

  std::optional<face::VideoModel> previewVideoModel() const;
  std::optional<face::VideoModel> fullbodyVideoModel() const;
  // The error of the step that failed, once the generation has failed (its typed value, when
  // the step gave one, tells why: a StickerError, say).
  std::optional<foundation::Error> failure() const;
  std::optional<std::string> failureDescription() const;

  dispatch::OperationQueue& operationQueue() { return operationQueue_; }
  // The operations queued or running, the chain's and the steps' run ahead of it: nothing of
  // the generation runs once there are none.
  std::size_t unfinishedOperationCount() const {
    return operationQueue_.operationCount() + aheadQueue_.operationCount();
  }
  VideoGenerationInfo videoGenerationInfo() const;
  // An ended generation gives its films' memory back off the main thread, after its last
  // operation. Waits at most `limit` until every generation that has ended has done so; true
  // when they have. The program's end waits for this: the return reads tables that the
  // program's statics own.
  static bool waitForReturnedMemory(std::chrono::duration<double> limit);
  // Gives what ended films left with the allocator back to the system, and rests the landmark
  // predictor's pages that their faces' key points read, off the calling thread;
  // waitForReturnedMemory waits for it.
  static void returnFilmMemory();
  // Whether an ended generation does so itself (it does unless told otherwise). The return
  // holds the allocator while it runs, some milliseconds, and whatever the program does next
  // waits for it: a program that works on after the generation can return it when it waits on
  // something else.
  static void setReturnsMemoryAtEnd(bool returns);

  // Plans and enqueues the whole generation and returns at once; call on the main thread.
  // A second call does nothing.
  void startGeneration(bool hdQualitySelected);
  // The folder every film of the generation is written to, once it has started; it goes with
  // the model (and the operations that write into it). nullptr before the start.
  std::shared_ptr<compositing::RecordsFolder> recordsFolder() const;

 private:
  VideoGenerationModel(VideoGenerationInfo info, Planner planner);
  void apply(const OperationWithAction::Action& action);
  // A step of `width` in the progress; its index for reportProgress.
  std::size_t addProgressStep(double width);
  // Step `step`, over `range`, has reached `value`: the overall progress is the share of all the
  // steps' widths done.
  void reportProgress(std::size_t step, foundation::ProgressRange range, double value);
  void end(Outcome outcome, std::optional<foundation::Error> failure);
  void withdrawHandOffs();

  dispatch::OperationQueue operationQueue_{kQueueName};
  // Steps that run ahead of their place in the chain (the faces' steps, each over a wrapper of
  // its own, and the whole-photo steps over their films); the chain holds a stand-in in their
  // place.
  dispatch::OperationQueue aheadQueue_{"Steps ahead"};
  Planner planner_;
  mutable std::mutex mutex_;
  VideoGenerationInfo videoGenerationInfo_;
  std::optional<face::VideoModel> previewVideoModel_;
  std::optional<face::VideoModel> fullbodyVideoModel_;
  std::optional<foundation::Error> failure_;
  std::shared_ptr<compositing::RecordsFolder> recordsFolder_;
  std::vector<std::weak_ptr<dispatch::Operation>> chain_;  // every operation, in queue order
  // A step running ahead: its operation, what holds its place and the files it writes.
  struct RunningAhead {
    std::weak_ptr<dispatch::Operation> operation;
    std::shared_ptr<StepAhead> place;
    std::vector<std::filesystem::path> files;  // or the folder of its own it writes into
  };
  std::vector<RunningAhead> ahead_;
  // The films steps take from their writers as they are made, until the generation ends.
  std::vector<std::shared_ptr<media::MovieHandOff>> handedOver_;
  struct ProgressStep {
    double width;
    double done;
  };
  std::vector<ProgressStep> progressSteps_;
  std::mutex publishing_;
  double progress_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace planning
