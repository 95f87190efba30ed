#pragma once
// The Live tab of the main tab bar: each time the tab bar is made, a live screen over a new live
// view model on the program's services. The picker and the processing screen it leads to are
// the intake folder's (and, once installed there, the flow's).

#include <functional>
#include <memory>

#include "live/models/LiveViewModel.h"

namespace services {
class Services;
}

namespace live {

// Main thread, once at start-up, before the main tab bar is made; `root` and what
// `makeProcessingViewModel` refers to outlive the screens.
void installLiveTab(services::Services& root, ProcessingModelMaker makeProcessingViewModel);

}  // namespace live
