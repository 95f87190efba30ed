/*
 * Keeps a run of correct frames with its start time and count, and tells the delegate as frames
 * come in. The owner sets isCorrectPosition before calling validate(), which extends the run or
 * clears it.
 */
#include "live/models/CalibrationValidator.h"

#include <chrono>

#include "foundation/Fatal.h"

namespace live {

CalibrationValidator::CalibrationValidator(std::shared_ptr<const face::ConfigNumbers> config,
                                           std::function<double()> now)
    : config(std::move(config)), now_(std::move(now)) {}

double CalibrationValidator::now() const {
  if (now_) return now_();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double CalibrationValidator::minRequiredSecondsPast() {
  if (!minRequiredSecondsPast_) {
    auto value = config ? config->doubleValue("min_required_seconds_past") : std::nullopt;
    if (!value)
      foundation::fatal("Fatal error: no remote configuration value min_required_seconds_past");
    minRequiredSecondsPast_ = *value;
  }
  return *minRequiredSecondsPast_;
}

double CalibrationValidator::elapsed() const {
  return startTime ? now() - *startTime : 0;
}

bool CalibrationValidator::isRunComplete() {
  // The count check matters when the minimum is 0: elapsed() is 0 without a run and would pass.
  return elapsed() >= minRequiredSecondsPast() && successInRawCount > 0;
}

void CalibrationValidator::validate() {
  auto listener = delegate.lock();
  if (isCorrectPosition) {
    if (isRunComplete()) return;
    // Told before the run is updated, so on the first correct frame the listener still sees a
    // count of 0 and no startTime.
    if (listener) listener->validatorDidChangePosition(*this, true);
    ++successInRawCount;
    if (!startTime) startTime = now();
  } else {
    if (listener) listener->validatorDidChangePosition(*this, false);
    successInRawCount = 0;
    startTime.reset();
  }
}

}  // namespace live
