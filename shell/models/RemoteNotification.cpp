/*
 * Carries a permission answer through to the published status and the registration token.
 * RemoteNotificationAsker makes the request; its answer subscribes to the countdown topic and
 * reads the settings again, an authorized status leads to registration, and registration posts the
 * token on the notification centre. The static handlers take a weak reference and lock it when
 * they need the instance, so queued work does not keep it alive and leaves it out once it is gone.
 * Settings answers are handled on the global queue, while the registration and status change they
 * cause run on the main queue.
 */
#include "shell/models/RemoteNotification.h"

#include <cstdio>
#include <map>

#include "platform/base/HeldInstance.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/EventSink.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "shell/models/KeptIdentifier.h"
#include "shell/models/ViAnalytics.h"

namespace shell {

// The header declares folder_ before messaging_, so the path is settled first; messaging_ must
// read the member, because the parameter may already have been moved from.
CloudMessagingService::CloudMessagingService(std::filesystem::path folder)
    : folder_(folder.empty() ? cloud::appDataFolder() / "cloud" : std::move(folder)),
      messaging_(std::make_unique<cloud::Messaging>(folder_)) {}

// Defined here because the header only forward-declares cloud::Messaging, and unique_ptr needs the
// complete type to delete it.
CloudMessagingService::~CloudMessagingService() = default;

std::optional<std::string> CloudMessagingService::token() {
  return keptUUIDString(folder_ / "messaging_token");
}

void CloudMessagingService::subscribe(const std::string& topic,
                                      std::function<void(std::optional<std::string>)> completion) {
  auto error = messaging_->subscribe(topic);
  // The subscribe call has already returned its result by now; the completion receives it on the
  // global queue and must not assume the caller's thread.
  if (completion)
    dispatch::DispatchQueue::global().async([completion, error] { completion(error); });
}

std::string notificationSettingsMessage(desktop::AuthorizationStatus status) {
  using S = desktop::AuthorizationStatus;
  switch (status) {
    case S::notDetermined:
      return "Notification permission haven't been asked yet";
    case S::denied:
      return "User denied notification permission";
    case S::authorized:
      return "User granted permission for notification";
    case S::provisional:
      return "The application is authorized to post non-interruptive user notifications.";
    case S::ephemeral:
      return "The application is temporarily authorized to post notifications. Only available to "
             "app clips.";
    default:
      break;
  }
  return "Unknow Status";
}

RemoteNotification::RemoteNotification(std::shared_ptr<MessagingService> messaging,
                                       desktop::PermissionStore& permissions)
    : messaging_(std::move(messaging)), permissions_(permissions) {}

std::shared_ptr<RemoteNotification> RemoteNotification::shared() {
  return base::HeldInstance<RemoteNotification>::object();
}

void RemoteNotification::register_() {
  std::printf(
      "Push messages do not reach this desktop: the messaging stand-in keeps the registration "
      "token and records the topics only.\n");
  registerForRemoteNotifications();
}

// Without a token the device handler is skipped, but didReceiveRegistrationToken still runs and
// posts, so observers hear of that outcome too.
void RemoteNotification::registerForRemoteNotifications() {
  auto token = messaging_->token();
  if (token && didRegisterWithDeviceToken) didRegisterWithDeviceToken(*token);
  didReceiveRegistrationToken(token);
}

void RemoteNotification::requestNotificationSettings() {
  // weak_from_this gives an empty reference unless a shared_ptr owns the object, and the answer
  // would then update nothing.
  std::weak_ptr<RemoteNotification> weak = weak_from_this();
  auto status = permissions_.status(desktop::PermissionKind::notifications);
  // The phone answers on a queue of its notification centre.
  dispatch::DispatchQueue::global().async(
      [weak, status] { handleNotificationSettings(status, weak); });
}

void RemoteNotification::handleNotificationSettings(desktop::AuthorizationStatus status,
                                                    std::weak_ptr<RemoteNotification> instance) {
  // Only authorized leads to registration; provisional and ephemeral are just printed and
  // published.
  if (status == desktop::AuthorizationStatus::authorized) {
    dispatch::DispatchQueue::main().async([instance] {
      if (auto strong = instance.lock()) strong->registerForRemoteNotifications();
    });
  }
  std::printf("%s\n", notificationSettingsMessage(status).c_str());
  // Screens observe the status: it is published on the main queue.
  dispatch::DispatchQueue::main().async([instance, status] {
    if (auto strong = instance.lock()) strong->authorizationStatus.set(status);
  });
}

// Subscribes whether or not permission was granted. The completion is queued before the settings
// are read again, so it can run while authorizationStatus still holds the earlier value.
void RemoteNotification::handleAuthorizationResult(bool granted, std::function<void()> completion,
                                                   std::weak_ptr<RemoteNotification> instance) {
  if (auto strong = instance.lock()) {
    strong->messaging_->subscribe(countdownTopic, [](std::optional<std::string> error) {
      if (error) {
        std::printf("Subscribing to the topic failed: %s\n", error->c_str());
      } else {
        std::printf("Subscribed to weather topic\n");
      }
    });
  }
  ViAnalytics::log(AmplitudeEvent::ask_notification, {{"status", granted}});
  if (completion) dispatch::DispatchQueue::main().async(completion);
  if (auto strong = instance.lock()) strong->requestNotificationSettings();
}

void RemoteNotification::printMessage(const nlohmann::json& userInfo) {
  if (userInfo.is_object() && userInfo.contains(gcmMessageIDKey)) {
    const auto& id = userInfo[gcmMessageIDKey];
    // The temporary strings live until printf returns, which keeps the c_str pointers valid; an id
    // that is not a string is printed as its JSON text.
    std::printf("Message ID: %s\n",
                id.is_string() ? id.get<std::string>().c_str() : id.dump().c_str());
  }
  std::printf("%s\n", userInfo.dump().c_str());
}

int RemoteNotification::willPresentNotification(const nlohmann::json& userInfo) {
  printMessage(userInfo);
  return 0;
}

void RemoteNotification::didReceiveNotificationResponse(const nlohmann::json& userInfo) {
  printMessage(userInfo);
}

void RemoteNotification::didReceiveRegistrationToken(const std::optional<std::string>& token) {
  // The token addresses this installation: it is handed on, never printed.
  std::printf("Firebase registration token: %s\n", token ? "received" : "none");
  std::map<std::string, std::string> userInfo{{"token", token.value_or("")}};
  if (auto center = dispatch::NotificationCenter::defaultCenter())
    center->post(fcmTokenNotification, userInfo);
}

RemoteNotificationAsker::RemoteNotificationAsker(
    defaults::UserDefaults& store,
    std::function<std::shared_ptr<RemoteNotification>()> notification)
    : store_(store), notification_(std::move(notification)) {}

bool RemoteNotificationAsker::askPermissionIfNeeded() {
  if (alreadyAskPermissionForNotification) return false;
  // Set before the count is checked, so the first call decides: with the default limit of 2, a
  // count of 1 returns false, and a later call at 2 also returns false while the flag stays set.
  alreadyAskPermissionForNotification = true;
  if (store_.integerForKey("numberOfFinishedProcessing") < askPermissionIfCountEqualOrGreraterThan)
    return false;
  auto notification = notification_ ? notification_() : nullptr;
  if (!notification) return false;
  std::weak_ptr<RemoteNotification> weak = notification;
  notification->permissions().request(
      desktop::PermissionKind::notifications, [weak](bool granted, desktop::AuthorizationStatus) {
        RemoteNotification::handleAuthorizationResult(granted, {}, weak);
      });
  // True means the request was made, not that permission was granted.
  return true;
}

}  // namespace shell
