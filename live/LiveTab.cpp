#include "live/LiveTab.h"

#include "content/UserAvatarController.h"
#include "flow/models/FlowFactories.h"
#include "intake/FlowScreens.h"
#include "intake/ImagePicker.h"
#include "intake/models/AccessChecker.h"
#include "intake/models/LibraryManager.h"
#include "live/LiveViewController.h"
#include "live/models/LiveEngine.h"
#include "services/Services.h"
#include "shell/Tabs.h"
#include "shell/models/ServiceLocator.h"

namespace live {

void installLiveTab(services::Services& root) {
  LiveViewController::Routes routes;
  routes.presentImagePicker = [](uikit::Screen* from,
                                 const intake::ImagePickerConfiguration& configuration,
                                 std::weak_ptr<intake::ImagePickerDelegate> delegate) {
    intake::ImagePicker::present(from, configuration, std::move(delegate));
  };
  routes.makeProcessing = [](std::shared_ptr<flow::ProcessingViewModel> model) -> uikit::Screen* {
    const auto& make = intake::FlowScreens::installed().makeProcessing;
    return make ? make(std::move(model)) : nullptr;
  };
  LiveViewController::installRoutes(std::move(routes));

  // The processing models of the flow, made the way the flow makes its own, on the first
  // screen (the locator's slots are installed by then).
  auto factories = std::make_shared<std::optional<flow::FlowFactories>>();
  shell::Tab::installScreenFactory("Live", [&root, factories]() -> uikit::Screen* {
    auto& locator = shell::ServiceLocator::shared();
    if (!*factories)
      factories->emplace(flow::makeFlowFactories(
          {.root = root,
           .notificationCenter = dispatch::NotificationCenter::defaultCenter(),
           .libraryManager = locator.service<intake::LibraryManager>(),
           .isLibraryAccessGranted = {},
           .recentPhotos = nullptr,
           .viewContext = nullptr,
           .attribution = nullptr}));
    auto dependencies = engineLiveDependencies(root);
    dependencies.accessChecker = locator.service<intake::AccessChecker>();
    dependencies.libraryManager = locator.service<intake::LibraryManager>();
    // The model's own controller of the user's avatars, not the locator's.
    dependencies.userAvatarController = content::UserAvatarController::make();
    dependencies.defaults = &root.userDefaults();
    dependencies.makeProcessingViewModel = (*factories)->makeProcessingViewModel;
    return new LiveViewController(LiveViewModel::make(std::move(dependencies)));
  });
}

}  // namespace live
