#pragma once
// The Live tab of the main tab bar: each time the tab bar is made, a live screen over a new live
// view model on the program's services. The picker and the processing screen it leads to are
// the screens'.

#include <functional>
#include <memory>

#include "live/models/LiveViewModel.h"
#include "shell/AppScreens.h"

namespace services {
class Services;
}

namespace live {

// Main thread; `root` and what `makeProcessingViewModel` refers to outlive the screen.
uikit::Screen* makeLiveTab(services::Services& root, const shell::AppScreens& screens,
                           ProcessingModelMaker makeProcessingViewModel);

}  // namespace live
