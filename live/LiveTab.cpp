#include "live/LiveTab.h"

#include "flow/ProcessingViewController.h"
#include "intake/ImagePicker.h"
#include "intake/models/AccessChecker.h"
#include "intake/models/LibraryManager.h"
#include "live/LiveViewController.h"
#include "live/models/LiveEngine.h"
#include "services/Services.h"
#include "shell/Tabs.h"
#include "shell/models/ServiceLocator.h"

namespace live {

namespace {

// The camera picture across a phone, which the configured mask is drawn for; the window can be
// much larger.
constexpr double kPhonePictureWidth = 390;

}  // namespace

void installLiveTab(services::Services& root, ProcessingModelMaker makeProcessingViewModel) {
  LiveViewController::Routes routes;
  routes.presentImagePicker = [](uikit::Screen* from,
                                 const intake::ImagePickerConfiguration& configuration,
                                 std::weak_ptr<intake::ImagePickerDelegate> delegate) {
    intake::ImagePicker::present(from, configuration, std::move(delegate));
  };
  routes.makeProcessing = [](std::shared_ptr<flow::ProcessingViewModel> model) -> uikit::Screen* {
    return new flow::ProcessingViewController(std::move(model));
  };
  LiveViewController::installRoutes(std::move(routes));

  shell::Tab::installScreenFactory("Live", [&root, makeProcessingViewModel]() -> uikit::Screen* {
    auto& locator = shell::ServiceLocator::shared();
    auto dependencies = engineLiveDependencies(root);
    dependencies.accessChecker = locator.service<intake::AccessChecker>();
    dependencies.libraryManager = locator.service<intake::LibraryManager>();
    dependencies.defaults = &root.userDefaults();
    dependencies.makeProcessingViewModel = makeProcessingViewModel;
    dependencies.maskPictureWidth = kPhonePictureWidth;
    return new LiveViewController(LiveViewModel::make(std::move(dependencies)));
  });
}

}  // namespace live
