#pragma once
// Counts how long the user's face has held the mask position: a run starts at the first correct
// frame and lasts while frames stay correct; one incorrect frame ends it. Once a run has lasted
// "min_required_seconds_past", later correct frames neither notify nor count.
//
// Not locked: its owner serialises every call (live mode does so under its state lock).

#include <functional>
#include <memory>
#include <optional>

#include "face/FaceChecks.h"

namespace live {

class CalibrationValidator;

class MainCalibrationValidatorDelegate {
 public:
  virtual ~MainCalibrationValidatorDelegate() = default;
  virtual void validatorDidChangePosition(CalibrationValidator& validator, bool isCorrect) = 0;
};

class CalibrationValidator {
 public:
  // `now` gives seconds since 1970 (the system clock when empty).
  explicit CalibrationValidator(std::shared_ptr<const face::ConfigNumbers> config,
                                std::function<double()> now = {});

  std::shared_ptr<const face::ConfigNumbers> config;
  std::optional<double> startTime;
  std::weak_ptr<MainCalibrationValidatorDelegate> delegate;
  int successInRawCount = 0;
  bool isCorrectPosition = false;

  // Read on first use and kept; a missing value ends the program.
  double minRequiredSecondsPast();
  // Applies isCorrectPosition to the run.
  void validate();
  // Seconds since the run's first correct frame, 0 without a run.
  double elapsed() const;
  // The run has lasted the minimum (and has at least one frame).
  bool isRunComplete();
  double now() const;

 private:
  std::function<double()> now_;
  std::optional<double> minRequiredSecondsPast_;
};

}  // namespace live
