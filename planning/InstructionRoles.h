#pragma once
// What the generation model, the instructions and the rendering operations share: one step's
// chain of operations with the action for its end, and the roles they take.
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "compositing/RecordSettings.h"
#include "foundation/AsyncOperation.h"
#include "platform/graphics/Geometry.h"

namespace planning {

struct OperationWithAction {
  struct Action {
    enum class Case { completedCroppedVideo, completedFullVideo, effect, none };
    Case kind = Case::none;
    std::filesystem::path url;
    graphics::Size size;  // completedFullVideo and effect

    static Action completedCroppedVideo(std::filesystem::path url) {
      return {Case::completedCroppedVideo, std::move(url), {}};
    }
    static Action completedFullVideo(std::filesystem::path url, graphics::Size size) {
      return {Case::completedFullVideo, std::move(url), size};
    }
    static Action effect(std::filesystem::path url, graphics::Size size) {
      return {Case::effect, std::move(url), size};
    }
    static Action none() { return {}; }
  };

  std::vector<std::shared_ptr<foundation::ProgressOperation>> operations;  // run in list order
  Action action;
};

// A rendering operation whose quality can be chosen.
class SelectQualityProtocol {
 public:
  virtual ~SelectQualityProtocol() = default;
  // true stores best, false medium, in the operation's ProcessingLogic.
  virtual void setHdQualitySelected(bool selected) = 0;
  virtual bool hdQualitySelected() const = 0;
  // Where the operation writes its picture video.
  virtual std::filesystem::path outputURL() const = 0;
};

// One step of a plan. Every instruction also tells the preset of the video it writes last.
class VEInstruction : public compositing::OutputSettingsProtocol {
 public:
  // Builds the step's chain (the create step hands out the operation it carries, so read it
  // once per plan).
  virtual OperationWithAction operation() const = 0;
  // The files the step writes. A generation removes them all before its first step runs, so
  // that nothing a failed or earlier run left can pass for this run's result.
  virtual std::vector<std::filesystem::path> writtenFiles() const {
    return {outputSettings().makeOutputURL()};
  }
  // Whether the step's chain shares nothing with the other steps but the files it writes, so
  // that it may run ahead of its place, beside them.
  virtual bool runsBesideOtherSteps() const { return false; }
  // The films of other steps that the step reads (beside the images it carries), for a step
  // that can write into a folder of its own: once those films are made it may run ahead of its
  // place, and what it wrote is moved into the generation's folder when the chain reaches it.
  virtual std::vector<std::filesystem::path> readFiles() const { return {}; }
  // Whether the step reads the one film of readFiles() through a media asset from its first
  // sample to its last, so that it can take the film from its writer as it is made and run
  // beside that step instead of after it.
  virtual bool readsItsFilmAsItIsMade() const { return false; }
  // The step's chain writing every file into `folder` (its action still names the file the
  // chain's own preset names); nullopt for a step that cannot.
  virtual std::optional<OperationWithAction> operationWritingInto(
      std::shared_ptr<compositing::RecordsFolder> folder) const {
    (void)folder;
    return std::nullopt;
  }
};

// A rendering operation held with its two roles (the operation types differ in their bases).
struct GenerateOperation {
  std::shared_ptr<foundation::ProgressOperation> operation;
  SelectQualityProtocol* quality = nullptr;
  const compositing::OutputSettingsProtocol* output = nullptr;
  // Files besides the picture video (the mask video).
  std::vector<std::filesystem::path> otherFiles;
  // The operation shares nothing with the other steps of its generation but the files it
  // writes (it animates through a wrapper of its own): it may run beside them.
  bool runsBesideOtherSteps = false;

  template <class Op>
  static GenerateOperation of(std::shared_ptr<Op> op,
                              std::vector<std::filesystem::path> otherFiles = {}) {
    GenerateOperation held;
    held.quality = op.get();
    held.output = op.get();
    held.operation = std::move(op);
    held.otherFiles = std::move(otherFiles);
    return held;
  }
};

}  // namespace planning
