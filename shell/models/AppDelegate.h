#pragma once
// The application delegate: the start-up sequence that configures every outside client before
// the first screen, the application's callbacks (opened URLs, user activities, push), the
// attribution client's conversion data, and the local database container it owns and saves.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/store/PersistentContainer.h"
#include "shell/models/OutsideClients.h"
#include "shell/models/PhoneOnlyServices.h"

namespace shell {

// The keys of the outside clients, from the app's configuration ("attributionDeveloperKey",
// "attributionAppStoreIdentifier", "productAnalyticsToken"); never printed or recorded.
struct AppSettings {
  std::string attributionDeveloperKey;
  std::string attributionAppStoreIdentifier;
  std::string productAnalyticsToken;
  static AppSettings fromConfiguration();
};

// The scheme of the URLs that open this app.
inline constexpr const char* appURLScheme = "vivicanto";

// Audio session options: mix with others 1, allow Bluetooth 4, default to speaker 8.
inline constexpr int audioSessionOptions = 1 | 4 | 8;

class AppDelegate {
 public:
  struct Environment {
    OutsideClients clients;
    AppSettings settings;
    defaults::UserDefaults* defaults = nullptr;  // the standard store when none
    std::shared_ptr<PhoneOnlyServices> phone;
    // The steps that are not calls of an outside client.
    std::function<void()> configureCloud;         // the cloud SDK's logger level and default app
    std::function<void()> configureRemoteConfig;  // defaults, fetch and activate, live updates
    std::function<void()> assignGroups;           // the A/B assignment
    std::function<std::string()> deviceName;
    std::function<void()> registerPush;               // the shared RemoteNotification's register
    std::function<void()> configureTabBarAppearance;  // the process's tab bar look
    std::function<double()> absoluteTime;             // for the launch time stamp
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::optional<std::string>()> vendorIdentifier;
    std::filesystem::path databaseFolder;  // the app's data folder when empty
    // Shows the user, in words, why the local database cannot be used (written by a newer
    // version, not a file, unreadable); the file is left as it is. Without it that ends the
    // program with its fatal message.
    std::function<void(const std::string&)> databaseUnusable;
  };
  // The real steps over the given clients.
  static Environment standardEnvironment(OutsideClients clients);

  explicit AppDelegate(Environment environment);
  ~AppDelegate();

  // The start-up sequence; returns true.
  bool didFinishLaunching(const std::optional<nlohmann::json>& launchOptions);
  void configureAppsFlyer();
  void configureMixpanel();
  void identifyUser();
  void countLaunch();
  void configureAudioSession();

  // options: {"sourceApplication": text, "annotation": any}. False unless the URL is of the app's
  // scheme and the options hold a text source application and an annotation; then the
  // short-video client's answer.
  bool openURL(const std::string& url, const nlohmann::json& options);
  void continueUserActivity(const nlohmann::json& activity);
  void didReceiveRemoteNotification(const nlohmann::json& userInfo);
  void didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token);
  // Every activation starts the attribution client.
  void sendLaunchWithApp();
  void handleConversionData(const nlohmann::json& data);

  // The local database, opened on first read and registered with the content layer. A damaged
  // file (unreadable, or pages the check finds damaged) is moved aside under a dated name, the
  // user is told, and a new one made. A store that cannot be used (a newer version's, a folder
  // in its place) goes to `databaseUnusable` and gives nothing, or ends the program without it.
  std::shared_ptr<store::PersistentContainer> persistentContainer();
  // Saves the main context when it has changes; a failure prints its error.
  void saveContext();

  std::optional<std::string> vendorIdentifier() const;
  const Environment& environment() const { return environment_; }

 private:
  Environment environment_;
  std::shared_ptr<store::PersistentContainer> container_;
  std::shared_ptr<dispatch::NotificationCenter> activationCenter_;
  int activationObserver_ = 0;
};

// The identifier kept for this installation in `folder`/"vendor_identifier" (made on first
// read); none when it can neither be read nor written.
std::optional<std::string> keptVendorIdentifier(const std::filesystem::path& folder);

}  // namespace shell
