#pragma once
// What the first screen does: starts the anonymous sign-in when it loads; when it first appears,
// clears the recordings of the last run, loads the animation model set (it stays on screen,
// frozen, meanwhile) and hands the user to onboarding or to the main screen. All of that once,
// however often the screen appears again.

#include <functional>

#include "platform/defaults/UserDefaults.h"
#include "shell/models/ServiceLocator.h"

namespace shell {

class FirstScreenRouter {
 public:
  class Presenter {
   public:
    virtual ~Presenter() = default;
    virtual void showMain() = 0;
    virtual void showOnboarding() = 0;
  };
  struct Files {
    // The records folder of the last run, then the output files of the three presets.
    std::function<void()> removeRecordsDirectory;
    std::function<void()> removePresetOutputs;
    static Files recordings();
  };

  // Reads the locator's catalogue query at once, as the screen does when it is made.
  FirstScreenRouter(defaults::UserDefaults& settings, ServiceLocator& locator, Presenter& presenter,
                    Files files = Files::recordings(), std::function<void()> signIn = {});

  void viewDidLoad();
  void viewDidAppear();
  bool hasRouted() const { return routed_; }

 private:
  defaults::UserDefaults& settings_;
  ServiceLocator& locator_;
  Presenter& presenter_;
  Files files_;
  std::function<void()> signIn_;
  bool signedIn_ = false;
  bool routed_ = false;
};

}  // namespace shell
