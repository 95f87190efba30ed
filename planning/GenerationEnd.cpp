#include "planning/GenerationEnd.h"

namespace planning {

bool runUntilGenerationHasEnded(const VideoGenerationModel& model, dispatch::Seconds limit) {
  return dispatch::MainLoop::runUntil(
      [&] { return model.outcome.get().has_value() && model.unfinishedOperationCount() == 0; },
      limit);
}

}  // namespace planning
