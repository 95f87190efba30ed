#pragma once
// The app's screens wired over the services root: the one shell::AppScreens value every folder's
// screens open each other through, the locator's slots, and the objects the screens share.

#include <memory>
#include <optional>

#include "flow/models/FlowFactories.h"
#include "shell/AppScreens.h"
#include "shell/models/OutsideClients.h"

namespace services {
class Services;
}
namespace shell {
class OnboardingLogic;
class ServiceLocator;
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
  AppWiring(services::Services& root, shell::ServiceLocator& locator,
            desktop::PermissionStore& permissions, const shell::OutsideClients& clients);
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

  services::Services& root_;
  shell::ServiceLocator& locator_;
  desktop::PermissionStore& permissions_;
  shell::OutsideClients clients_;
  std::optional<flow::FlowFactories> flowFactories_;
  std::unique_ptr<Sharing> sharing_;
  // The onboarding's one logic; its pages open the screens below.
  std::unique_ptr<shell::OnboardingLogic> onboarding_;
  shell::AppScreens screens_;
};

}  // namespace app
