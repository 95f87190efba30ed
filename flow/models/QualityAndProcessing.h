#pragma once
// The two steps after a face choice: the quality sheet's model (the estimate it shows and the
// number of faces) and the processing step's model (the record it renders). Kept small: the
// screens over them read the record and run the generation.
#include <memory>

#include "planning/GenerationRecords.h"

namespace flow {

struct SelectQualityViewModel {
  planning::ProcessingTimeCalculation timeCalculation;
  int numberOfFace = 0;
};

class ProcessingViewModel {
 public:
  explicit ProcessingViewModel(planning::ProcessingInfo info) : processingInfo(std::move(info)) {}
  planning::ProcessingInfo processingInfo;
};

// A new user's first video: "alreadyCreateVideo" not set, and the first launch on or after
// 1 February 2021 (or no first launch stored).
bool isNewUserFirstVideo(const planning::SelectQualityAction& action);

}  // namespace flow
