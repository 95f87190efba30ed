#pragma once
// Waiting out a generation before its caller goes. A cancelled generation publishes its end at
// once, and a failed one once its face steps under way have ended, but a cancelled step stops
// only at its next check: a program that returns as soon as the end is published can leave a
// step working on a worker thread while its objects and the program's tables go.
#include "planning/VideoGenerationModel.h"
#include "platform/dispatch/DispatchQueue.h"

namespace planning {

// Pumps the main loop until the generation has published how it ended and nothing it queued
// still runs (a step counts until it has returned), at most `limit` in all. True when both came
// in time.
bool runUntilGenerationHasEnded(const VideoGenerationModel& model, dispatch::Seconds limit);

}  // namespace planning
