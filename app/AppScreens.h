#pragma once
// The app's screens wired over the services root: the one shell::AppScreens value every folder's
// screens open each other through, the locator's slots, and the objects the screens share.

#include <memory>
#include <optional>

#include "flow/models/FlowFactories.h"
#include "intake/models/PickerInstances.h"
#include "platform/base/HeldInstance.h"
#include "shell/AppScreens.h"
#include "shell/models/OutsideClients.h"
#include "shell/models/ServiceLocator.h"
#include "ui/KitInstances.h"

namespace services {
class Services;
}
namespace shell {
class OnboardingLogic;
}  // namespace shell
namespace desktop {
class PermissionStore;
}
namespace sharing {
struct ShareScreenServices;
}

namespace app {

class AppWiring {
 public:
  // Main thread, after the root and before the first screen; the wiring outlives every screen.
  AppWiring(services::Services& root, desktop::PermissionStore& permissions,
            const shell::OutsideClients& clients);
  ~AppWiring();
  AppWiring(const AppWiring&) = delete;
  AppWiring& operator=(const AppWiring&) = delete;

  const shell::AppScreens& screens() const { return screens_; }

 private:
  struct Sharing;
  // The flow's models over the app's objects, made on first use (the local database exists by
  // then).
  flow::FlowFactories& flowModels();
  bool isLibraryAccessGranted();
  void fillLocator();
  void fillScreens();

  // The UI kit's shared instances (the snackbars' controller, the tooltips' preferences), which
  // every screen reaches by the names the system gives them.
  ui::KitInstances kit_;
  // The picker's configuration and orientation watcher, and the locator of the long-lived
  // services: ServiceLocator::shared() while the wiring lives.
  intake::PickerInstances picker_;
  base::HeldInstance<shell::ServiceLocator> sharedLocator_{
      std::make_shared<shell::ServiceLocator>()};
  services::Services& root_;
  shell::ServiceLocator& locator_ = shell::ServiceLocator::shared();
  desktop::PermissionStore& permissions_;
  shell::OutsideClients clients_;
  std::optional<flow::FlowFactories> flowFactories_;
  std::unique_ptr<Sharing> sharing_;
  // The onboarding's one logic; its pages open the screens below.
  std::unique_ptr<shell::OnboardingLogic> onboarding_;
  shell::AppScreens screens_;
};

}  // namespace app
