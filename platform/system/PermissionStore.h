#pragma once
// The notification and tracking permissions of the phone, kept in the user defaults. A request
// that finds the permission undecided asks the user through the installed prompter (the app's own
// dialog; a test's hook) and keeps the answer; a decided one answers at once. No Qt.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/defaults/UserDefaults.h"

namespace desktop {

enum class PermissionKind { notifications, tracking };

// The union of the phone's notification and tracking statuses.
enum class AuthorizationStatus {
  notDetermined,
  restricted,
  denied,
  authorized,
  provisional,
  ephemeral
};

std::string statusName(AuthorizationStatus status);
std::optional<AuthorizationStatus> statusFromName(const std::string& name);

class PermissionStore {
 public:
  // Shows the question for the kind and calls `answer` once with the user's choice.
  using Prompter = std::function<void(PermissionKind, std::function<void(bool granted)> answer)>;
  using Completion = std::function<void(bool granted, AuthorizationStatus status)>;

  explicit PermissionStore(defaults::UserDefaults& store);
  // The process's store over the standard user defaults.
  static PermissionStore& shared();

  // The user-defaults key of a kind: "notificationAuthorizationStatus" or
  // "trackingAuthorizationStatus".
  static std::string key(PermissionKind kind);

  AuthorizationStatus status(PermissionKind kind) const;
  // The settings' own change of a permission (and tests).
  void setStatus(PermissionKind kind, AuthorizationStatus status);

  // Undecided: the prompter runs on the main queue; the answer is kept as authorized or denied.
  // Without a prompter nothing is asked: the answer is "not granted" and the status stays
  // undecided. The completion runs on a background queue, as the phone answers.
  void request(PermissionKind kind, Completion completion);

  void setPrompter(Prompter prompter);

 private:
  defaults::UserDefaults& store_;
  mutable std::mutex mutex_;
  Prompter prompter_;
};

}  // namespace desktop
