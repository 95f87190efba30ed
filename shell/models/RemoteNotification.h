#pragma once
// Push notifications: the notification permission as published state, the messaging topic
// subscription after every permission answer, and the registration token. No push message
// reaches a desktop; the messaging stand-in only keeps the token and records the subscriptions.

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/defaults/UserDefaults.h"
#include "platform/reactive/Reactive.h"
#include "platform/system/PermissionStore.h"

namespace cloud {
class Messaging;
}

namespace shell {

// The messaging service as the app uses it.
class MessagingService {
 public:
  virtual ~MessagingService() = default;
  // The registration token, made once per installation; none when it cannot be had.
  virtual std::optional<std::string> token() = 0;
  // The completion gets the error text, or none on success.
  virtual void subscribe(const std::string& topic,
                         std::function<void(std::optional<std::string> error)> completion) = 0;
};

// Over platform/cloud's messaging sink; the token lives in `folder`/"messaging_token" (0600).
class CloudMessagingService : public MessagingService {
 public:
  explicit CloudMessagingService(std::filesystem::path folder = {});
  ~CloudMessagingService() override;
  std::optional<std::string> token() override;
  void subscribe(const std::string& topic,
                 std::function<void(std::optional<std::string>)> completion) override;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<cloud::Messaging> messaging_;
};

// The line printed for a notification settings answer.
std::string notificationSettingsMessage(desktop::AuthorizationStatus status);

inline constexpr const char* fcmTokenNotification = "FCMToken";
inline constexpr const char* countdownTopic = "countdown";

class RemoteNotification : public std::enable_shared_from_this<RemoteNotification> {
 public:
  RemoteNotification(std::shared_ptr<MessagingService> messaging,
                     desktop::PermissionStore& permissions);

  // The process's one instance: the program's, which it holds in a
  // base::HeldInstance<RemoteNotification>; none without.
  static std::shared_ptr<RemoteNotification> shared();

  static constexpr const char* gcmMessageIDKey = "gcm.message_id";

  // The permission; none until the first settings answer. Published on the main queue.
  reactive::Published<std::optional<desktop::AuthorizationStatus>> authorizationStatus{
      std::nullopt};

  // Runs with the device token when the app registers for remote notifications.
  std::function<void(const std::string& deviceToken)> didRegisterWithDeviceToken;

  // Becomes the messaging and notification delegate, then registers for remote notifications.
  void register_();
  void registerForRemoteNotifications();

  // Asks the permission store for the settings; the answer goes to handleNotificationSettings.
  void requestNotificationSettings();
  static void handleNotificationSettings(desktop::AuthorizationStatus status,
                                         std::weak_ptr<RemoteNotification> instance);
  // The answer of a permission request.
  static void handleAuthorizationResult(bool granted, std::function<void()> completion,
                                        std::weak_ptr<RemoteNotification> instance);

  // The notification centre's calls: print the message; nothing is shown in front.
  // Returns the presentation options (none).
  int willPresentNotification(const nlohmann::json& userInfo);
  void didReceiveNotificationResponse(const nlohmann::json& userInfo);
  // The messaging delegate's call: posts "FCMToken" with {"token": the token or ""}.
  void didReceiveRegistrationToken(const std::optional<std::string>& token);

  MessagingService& messaging() { return *messaging_; }
  desktop::PermissionStore& permissions() { return permissions_; }

 private:
  void printMessage(const nlohmann::json& userInfo);
  std::shared_ptr<MessagingService> messaging_;
  desktop::PermissionStore& permissions_;
};

// The rule for asking notification permission during a generation: once per asker, and only
// from the second finished generation on.
class RemoteNotificationAsker {
 public:
  // Asks through the service `notification` gives (none: the rule does not ask).
  RemoteNotificationAsker(defaults::UserDefaults& store,
                          std::function<std::shared_ptr<RemoteNotification>()> notification);

  bool alreadyAskPermissionForNotification = false;
  int askPermissionIfCountEqualOrGreraterThan = 2;

  // Applies the rule; returns whether it asked.
  bool askPermissionIfNeeded();

 private:
  defaults::UserDefaults& store_;
  std::function<std::shared_ptr<RemoteNotification>()> notification_;
};

}  // namespace shell
