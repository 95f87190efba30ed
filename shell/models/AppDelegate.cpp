/*
 * Runs the launch sequence over a set of injected clients and steps, forwards the application's
 * callbacks to those clients, and opens the local database on demand. The environment given at
 * construction is the shared state: absent clients and empty steps are mostly skipped, so a launch
 * can run with only some of them. Launch sets up the attribution and product analytics clients
 * before it identifies the user and counts the launch. The database is not part of launch; it is
 * loaded at the first request, with one retry after a damaged file is moved aside, and saving does
 * nothing until then.
 */
#include "shell/models/AppDelegate.h"

#include <cstdio>
#include <ctime>

#include "content/ABSetuper.h"
#include "content/CloudServices.h"
#include "content/Configuration.h"
#include "content/ExperimentManager.h"
#include "content/LocalDatabase.h"
#include "foundation/DeviceModel.h"
#include "foundation/Fatal.h"
#include "foundation/TimeChecker.h"
#include "platform/base/DamagedFile.h"
#include "platform/cloud/Auth.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/system/URLOpener.h"
#include "shell/models/Bundle.h"
#include "shell/models/KeptIdentifier.h"
#include "shell/models/RemoteNotification.h"
#include "shell/models/SceneLifecycle.h"
#include "shell/models/ViAnalytics.h"

namespace shell {

// A key missing from the configuration becomes an empty text, so reading the settings does not
// fail here.
AppSettings AppSettings::fromConfiguration() {
  return {content::configurationValue("attributionDeveloperKey").value_or(""),
          content::configurationValue("attributionAppStoreIdentifier").value_or(""),
          content::configurationValue("productAnalyticsToken").value_or("")};
}

std::optional<std::string> keptVendorIdentifier(const std::filesystem::path& folder) {
  return keptUUIDString(folder / "vendor_identifier");
}

// Leaves the tab bar step, the database folder and databaseUnusable unset for the caller to fill
// in before constructing the delegate. The defaults store is unset too, but the constructor
// supplies it.
AppDelegate::Environment AppDelegate::standardEnvironment(OutsideClients clients) {
  Environment environment;
  environment.clients = std::move(clients);
  environment.settings = AppSettings::fromConfiguration();
  environment.phone = std::make_shared<PhoneOnlyServices>();
  // The stand-ins print errors only, and the services root has made the clients: the default
  // app is configured.
  environment.configureCloud = [] {};
  environment.configureRemoteConfig = [] {
    // The listener stays registered for the life of the process.
    static std::shared_ptr<cloud::ListenerRegistration> registration;
    // The static outlives this call, since a local holder would be destroyed on return; running
    // the step again replaces the registration held before.
    registration = content::configureRemoteConfig(content::sharedRemoteConfig());
  };
  environment.assignGroups = [] {
    auto manager = content::AB::ExperimentManager::shared();
    // Without a shared manager the step does nothing: no listening, no assignment and no analytics
    // property.
    if (!manager) return;
    manager->listen();
    manager->setuper.assignGroups(
        defaults::UserDefaults::standard(), content::AB::allExperiments(),
        [](const std::vector<std::string>& names) {
          ViAnalytics::setUserProperty(AnalyticUserProperty::abTest(names));
        });
  };
  environment.deviceName = [] { return foundation::name(foundation::currentDeviceModel()); };
  environment.registerPush = [] {
    if (auto notification = RemoteNotification::shared()) notification->register_();
  };
  environment.absoluteTime = [] { return foundation::TimeChecker::currentAbsoluteTime(); };
  environment.now = [] { return std::chrono::system_clock::now(); };
  environment.vendorIdentifier = [] { return keptVendorIdentifier(cloud::appDataFolder()); };
  return environment;
}

// Fills in the three members that later code uses without a check. The other functions may stay
// empty, because their callers test them first.
AppDelegate::AppDelegate(Environment environment) : environment_(std::move(environment)) {
  if (!environment_.defaults) environment_.defaults = &defaults::UserDefaults::standard();
  if (!environment_.phone) environment_.phone = std::make_shared<PhoneOnlyServices>();
  if (!environment_.now) environment_.now = [] { return std::chrono::system_clock::now(); };
}

AppDelegate::~AppDelegate() {
  // The observer captures a plain this, so it has to be removed before the delegate's memory goes;
  // otherwise the next activation would call into a destroyed object.
  if (activationCenter_) activationCenter_->removeObserver(activationObserver_);
}

bool AppDelegate::didFinishLaunching(const std::optional<nlohmann::json>& launchOptions) {
  auto& clients = environment_.clients;
  // Lets an empty step pass, where calling an empty std::function would throw.
  auto run = [](const std::function<void()>& step) {
    if (step) step();
  };
  if (clients.social) clients.social->didFinishLaunching(launchOptions);  // 1
  run(environment_.configureCloud);                                       // 2
  run(environment_.configureRemoteConfig);                                // 3
  configureAppsFlyer();                                                   // 4
  configureMixpanel();                                                    // 5
  identifyUser();                                                         // 6
  countLaunch();                                                          // 7
  run(environment_.assignGroups);                                         // 8
  if (clients.cloudAnalytics && environment_.deviceName)                  // 9
    clients.cloudAnalytics->setUserProperty("ios_device", environment_.deviceName());
  environment_.phone->setIdleTimerDisabled(true);  // 10
  if (environment_.absoluteTime)                   // 11
    foundation::TimeChecker::setStartTime(environment_.absoluteTime());
  configureAudioSession();                                                        // 12
  run(environment_.registerPush);                                                 // 13
  run(environment_.configureTabBarAppearance);                                    // 14
  if (clients.shortVideo) clients.shortVideo->didFinishLaunching(launchOptions);  // 15
  return true;                                                                    // 16
}

void AppDelegate::configureAppsFlyer() {
  auto& attribution = environment_.clients.attribution;
  if (!attribution) return;
  attribution->configure(environment_.settings.attributionDeveloperKey,
                         environment_.settings.attributionAppStoreIdentifier);
  attribution->waitForTrackingAuthorization(20);
  attribution->logEvent("af_app_start", nlohmann::json::object());
  // The held centre doubles as the mark that the observer exists. A second call configures the
  // client again but does not add a second observer, which would start the client twice per
  // activation.
  if (activationCenter_) return;
  activationCenter_ = dispatch::NotificationCenter::defaultCenter();
  if (!activationCenter_) return;
  activationObserver_ = activationCenter_->addObserver(
      didBecomeActiveNotification, [this](const dispatch::Notification&) { sendLaunchWithApp(); });
}

void AppDelegate::sendLaunchWithApp() {
  if (environment_.clients.attribution) environment_.clients.attribution->start();
}

void AppDelegate::configureMixpanel() {
  if (auto& product = environment_.clients.productAnalytics)
    product->initialize(environment_.settings.productAnalyticsToken, true, 60);
}

std::optional<std::string> AppDelegate::vendorIdentifier() const {
  return environment_.vendorIdentifier ? environment_.vendorIdentifier() : std::nullopt;
}

void AppDelegate::identifyUser() {
  auto& clients = environment_.clients;
  if (clients.productAnalytics) {
    auto id = vendorIdentifier();
    // Without a kept identifier the client is identified by the distinct id it already has, so
    // identify is called either way.
    clients.productAnalytics->identify(id ? *id : clients.productAnalytics->distinctId(), true);
  }
  ViAnalytics::setUserProperty(AnalyticUserProperty::text(
      AnalyticUserProperty::Case::start_version_and_build, Bundle::versionAndBuild()));
  ViAnalytics::setUserProperty(
      AnalyticUserProperty::isAneDevice(foundation::isHighPerformanceDevice()));
  ViAnalytics::setUserProperty(AnalyticUserProperty::startDate());
  // Logged after the user properties above, so they are already set when the launch event goes
  // out.
  ViAnalytics::log(AmplitudeEvent::app_start);
  if (clients.cloudAnalytics) {
    // The property needs a text and gets an empty one when there is no identifier, while the user
    // ID is passed on as none.
    clients.cloudAnalytics->setUserProperty("deviceId", vendorIdentifier().value_or(""));
    clients.cloudAnalytics->setUserID(vendorIdentifier());
  }
}

void AppDelegate::countLaunch() {
  auto& store = *environment_.defaults;
  double stored = store.doubleForKey("firstLaunchTime");
  // Zero stands for "no launch recorded yet". With 0 stored at time 1000.5, 1000.5 is written; a
  // launch at 2000 reads 1000.5 and keeps it, so the first time is never overwritten by a later
  // one.
  double firstLaunch =
      stored != 0 ? stored
                  : std::chrono::duration<double>(environment_.now().time_since_epoch()).count();
  // Written every launch: after the first, the same value again.
  store.set("firstLaunchTime", firstLaunch);
  store.set("launchCount", store.integerForKey("launchCount") + 1);
}

void AppDelegate::configureAudioSession() {
  auto& phone = *environment_.phone;
  auto error = phone.setAudioSessionCategory(audioSessionOptions);
  // The session is activated only once its category was accepted. An error from either call is
  // printed and the launch goes on.
  if (!error) error = phone.activateAudioSession();
  if (error) std::printf("Failed to set audio session category.\n");
}

// The attribution client gets the options whole, the social client gets whatever source and
// annotation were found, and the short-video client is asked only when both are there. The social
// client's answer does not affect the result.
bool AppDelegate::openURL(const std::string& url, const nlohmann::json& options) {
  // Only the app's own links reach the clients.
  if (desktop::urlScheme(url) != appURLScheme) return false;
  auto& clients = environment_.clients;
  if (clients.attribution) clients.attribution->handleOpenURL(url, options);
  std::optional<std::string> source;
  std::optional<nlohmann::json> annotation;
  if (options.is_object()) {
    // The key is tested first because operator[] on a const JSON object must not be used with a
    // missing key. A source that is not text counts as absent.
    if (options.contains("sourceApplication") && options["sourceApplication"].is_string())
      source = options["sourceApplication"].get<std::string>();
    // Any value counts, even a JSON null: the optional then holds null and still passes the test
    // for an annotation below.
    if (options.contains("annotation")) annotation = options["annotation"];
  }
  if (clients.social) clients.social->openURL(url, source, annotation);
  if (source && annotation && clients.shortVideo)
    return clients.shortVideo->openURL(url, source, *annotation);
  return false;
}

void AppDelegate::continueUserActivity(const nlohmann::json& activity) {
  if (environment_.clients.attribution)
    environment_.clients.attribution->continueUserActivity(activity);
}

void AppDelegate::didReceiveRemoteNotification(const nlohmann::json& userInfo) {
  if (environment_.clients.attribution)
    environment_.clients.attribution->handlePushNotification(userInfo);
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token) {
  if (environment_.clients.attribution) environment_.clients.attribution->registerUninstall(token);
}

// Works in two passes: text values first become user properties, then the install kind and the
// first-launch flag are printed. The second pass needs a text "af_status"; without one the
// function returns early, though the properties are already set.
void AppDelegate::handleConversionData(const nlohmann::json& data) {
  if (!data.is_object()) return;
  using C = AnalyticUserProperty::Case;
  const std::pair<const char*, C> keys[] = {{"install_time", C::install_time},
                                            {"af_status", C::af_status},
                                            {"af_message", C::af_message},
                                            {"campaign", C::campaign},
                                            {"media_source", C::media_source}};
  for (auto [key, property] : keys) {
    // Values of another type are skipped, not converted: a campaign of 7 sets no property,
    // although the print below would show it as 7.
    if (data.contains(key) && data[key].is_string())
      ViAnalytics::setUserProperty(
          AnalyticUserProperty::text(property, data[key].get<std::string>()));
  }
  if (!data.contains("af_status")) return;
  const auto& status = data["af_status"];
  if (!status.is_string()) return;
  auto plain = [](const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
  };
  if (status == "Non-organic") {
    // Both keys must be present before they are indexed; a non-organic install lacking either
    // prints nothing about its source.
    if (data.contains("media_source") && data.contains("campaign")) {
      std::printf("This is a Non-Organic install. Media source: %s  Campaign: %s\n",
                  plain(data["media_source"]).c_str(), plain(data["campaign"]).c_str());
    }
  } else {
    std::printf("This is an organic install.\n");
  }
  if (data.contains("is_first_launch")) {
    const auto& first = data["is_first_launch"];
    std::optional<long long> number;
    // Booleans are tested separately because the JSON library does not count them as integers. A
    // floating-point value such as 1.0 matches no branch and prints nothing.
    if (first.is_number_integer() || first.is_boolean()) {
      number = first.is_boolean() ? (first.get<bool>() ? 1 : 0) : first.get<long long>();
    } else if (first.is_string()) {
      // stoll throws on text without a leading number and on one too large for long long; both
      // leave the number unset.
      try {
        std::size_t used = 0;
        long long parsed = std::stoll(first.get<std::string>(), &used);
        // The whole text must be used up: "1" uses 1 of 1 characters and counts, while "1x" uses 1
        // of 2 and is ignored.
        if (used == first.get<std::string>().size()) number = parsed;
      } catch (const std::exception&) {
      }
    }
    if (number) std::printf("%s\n", *number == 1 ? "First Launch" : "Not First Launch");
  }
}

namespace {
// SQLite's "database disk image is malformed" (with its extended kinds), "file is not a
// database", and damage the page check found.
bool isDamaged(const store::Error& error) {
  // SQLite keeps the primary code in the low byte, so the extended code 267 (256 + 11) gives 11
  // and counts as damage. The sign test comes first because a negative code can have the same low
  // byte: -245 & 0xff is also 11.
  return error.code > 0 && ((error.code & 0xff) == 11 || (error.code & 0xff) == 26);
}

// What the user reads when the local database cannot be used at all; nothing was changed.
std::string unusableDatabaseMessage(const store::Error& error, const std::filesystem::path& file) {
  if (error.code == store::kNewerSchema)
    return "Your recent photos, avatars and face crops were saved by a newer version of "
           "Vivicanto, which this version cannot read. They were left as they are in " +
           file.string() +
           ". Start the newer version to use them, or move the file away to start afresh.";
  return "Vivicanto cannot open its local data at " + file.string() + " (" +
         error.localizedDescription() +
         "). Nothing was changed. Move it away or make it readable, then start Vivicanto again.";
}
}  // namespace

// Only a container that loaded is cached. After a failure reported through databaseUnusable the
// result is null and nothing is kept, so the next call tries to load again; callers must handle
// null.
std::shared_ptr<store::PersistentContainer> AppDelegate::persistentContainer() {
  if (container_) return container_;
  auto folder = environment_.databaseFolder.empty() ? store::PersistentContainer::defaultDirectory()
                                                    : environment_.databaseFolder;
  auto container =
      std::make_shared<store::PersistentContainer>(content::localDatabaseModel(), folder);
  auto error = container->loadPersistentStores();
  if (error && isDamaged(*error)) {
    // The damaged file (with its journal) stays beside the new one, so nothing is lost for good.
    const auto file = container->storeURL();
    // Lets go of the failed container before its files are moved. The path was copied out above
    // because the container is gone from here on.
    container.reset();
    // The "-wal" and "-shm" files belong to the old database and move with it; a stale journal
    // must not be left beside the new file. If the move fails, the first error stays set and is
    // handled below as an unusable database.
    if (auto aside = base::moveDamagedFileAside(file, {"-wal", "-shm"})) {
      std::printf(
          "The local database could not be read (%s): it was moved to %s and a new one "
          "made.\n",
          error->localizedDescription().c_str(), aside->c_str());
      base::tellUser(
          "Your recent photos, avatars and face crops could not be read, so Vivicanto starts "
          "them afresh. The damaged data was kept as " +
          aside->string() + ".");
      container =
          std::make_shared<store::PersistentContainer>(content::localDatabaseModel(), folder);
      // Overwrites the first error, so success clears it. A second failure, even for damage, is
      // not retried and goes to the branch below.
      error = container->loadPersistentStores();
    }
  }
  if (error) {
    // The container may already have been released above, so a temporary one that is never loaded
    // supplies the path for the message.
    const auto file = store::PersistentContainer(content::localDatabaseModel(), folder).storeURL();
    if (environment_.databaseUnusable) {
      std::printf("The local database cannot be used: %s\n", error->localizedDescription().c_str());
      environment_.databaseUnusable(unusableDatabaseMessage(*error, file));
      return nullptr;
    }
    foundation::fatal("Unresolved error " + error->localizedDescription() +
                      ", {code: " + std::to_string(error->code) + "}");
  }
  // Reached only after a successful load, so neither the cache nor the content layer receives a
  // container that failed.
  container_ = container;
  content::setPersistentContainer(container_);
  return container_;
}

void AppDelegate::saveContext() {
  // A database that was never opened has nothing to save, and saving does not open it.
  if (!container_) return;
  if (auto error = container_->saveContext())
    std::printf("Failed to save the local database: %s\n", error->localizedDescription().c_str());
}

}  // namespace shell
