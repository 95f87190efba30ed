#pragma once
// Runs generations: the one way from a request (a photo, its chosen faces and what is made of
// them: an item's films or a live recording) to a running generation, for the processing
// screens and the programs without screens alike.

#include <memory>

#include "planning/VideoGenerationModel.h"

namespace services {

class Generation {
 public:
  virtual ~Generation() = default;
  // Makes the generation model of `request` and starts it at the quality (every frame of the
  // motion animated when `hdQualitySelected`). The model publishes its progress and its end on
  // the main queue; cancelling its queue stops it. Requires: the main thread.
  virtual std::shared_ptr<planning::VideoGenerationModel> start(
      planning::VideoGenerationInfo request, bool hdQualitySelected) = 0;
};

}  // namespace services
