#pragma once
// Makes the generation model of a request: the processing screens' way to the planner.

#include <memory>

#include "planning/VideoGenerationModel.h"

namespace services {

class Generation {
 public:
  virtual ~Generation() = default;
  virtual std::shared_ptr<planning::VideoGenerationModel> makeModel(
      planning::VideoGenerationInfo request) = 0;
};

}  // namespace services
