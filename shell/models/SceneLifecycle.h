#pragma once
// The scene's lifecycle, driven by the window's events: activation, loss of focus, hiding or
// minimising, showing again and quitting. Each change calls the scene delegate and is posted on
// the default notification centre. Losing focus is not going to the background; quitting takes
// the background path once.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/models/PhoneOnlyServices.h"

namespace shell {

class AppDelegate;
class ATTManager;
class RemoteNotification;

inline constexpr const char* didBecomeActiveNotification = "didBecomeActiveNotification";
inline constexpr const char* willResignActiveNotification = "willResignActiveNotification";
inline constexpr const char* didEnterBackgroundNotification = "didEnterBackgroundNotification";
inline constexpr const char* willEnterForegroundNotification = "willEnterForegroundNotification";

// The work the scene and the application share on activation and on going to the background.
class SceneUniversal {
 public:
  SceneUniversal(std::function<AppDelegate*()> appDelegate,
                 std::shared_ptr<PhoneOnlyServices> phone,
                 std::function<std::shared_ptr<RemoteNotification>()> notification,
                 std::function<std::shared_ptr<ATTManager>()> tracking);

  // Refreshes the notification permission, reports the tracking status, clears the badge.
  void didBecomeActive();
  // Logs "app_close" and saves the local database of the app's delegate.
  void didEnterBackground();

 private:
  std::function<AppDelegate*()> appDelegate_;
  std::shared_ptr<PhoneOnlyServices> phone_;
  std::function<std::shared_ptr<RemoteNotification>()> notification_;
  std::function<std::shared_ptr<ATTManager>()> tracking_;
};

// A URL the app was opened with, and what came with it.
struct URLContext {
  std::string url;
  std::optional<std::string> sourceApplication;
  std::optional<nlohmann::json> annotation;
};

class SceneDelegate {
 public:
  // `appDelegate` gives the program's delegate (none: links and activities go nowhere).
  SceneDelegate(std::shared_ptr<SceneUniversal> universal,
                std::function<AppDelegate*()> appDelegate);
  virtual ~SceneDelegate() = default;

  virtual void sceneDidBecomeActive();
  virtual void sceneWillResignActive();
  virtual void sceneWillEnterForeground();
  virtual void sceneDidEnterBackground();
  // The first context's URL reaches the attribution client and the social SDK (with its own
  // annotation); the others are ignored, as is a URL of another scheme.
  void openURLContexts(const std::vector<URLContext>& contexts);
  void continueUserActivity(const nlohmann::json& activity);

 private:
  std::shared_ptr<SceneUniversal> universal_;
  std::function<AppDelegate*()> appDelegate_;
};

class SceneLifecycle {
 public:
  enum class WindowEvent { activated, focusLost, hidden, shown, quit };
  enum class State { inactive, active, background, ended };

  explicit SceneLifecycle(SceneDelegate& delegate) : delegate_(delegate) {}
  void handle(WindowEvent event);
  State state() const { return state_; }

 private:
  void becomeActive();
  void resignActive();
  void enterBackground();
  void enterForeground();
  SceneDelegate& delegate_;
  State state_ = State::inactive;
};

}  // namespace shell
