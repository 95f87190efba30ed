#pragma once
// The permissions of the phone (notifications, tracking, camera, microphone, the photo library),
// kept in the user defaults. A request that finds the permission undecided asks the user through
// the installed prompter (the app's own dialog; a test's hook) and keeps the answer; a decided one
// answers at once. The photo library can also be "limited" to a selection of photos, which is
// set on the permissions page. No Qt.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/UserDefaults.h"

namespace desktop {

enum class PermissionKind { notifications, tracking, camera, microphone, photoLibrary };

// The union of the phone's notification, tracking, capture and photo-library statuses.
enum class AuthorizationStatus {
  notDetermined,
  restricted,
  denied,
  authorized,
  provisional,
  ephemeral,
  limited
};

std::string statusName(AuthorizationStatus status);
std::optional<AuthorizationStatus> statusFromName(const std::string& name);

class PermissionStore {
 public:
  // Shows the question for the kind and calls `answer` once with the user's choice, or with
  // nothing when the question could not be put (nowhere to show it): then nobody was asked.
  using Answer = std::function<void(std::optional<bool> granted)>;
  using Prompter = std::function<void(PermissionKind, Answer answer)>;
  using Completion = std::function<void(bool granted, AuthorizationStatus status)>;

  // Told of every change of a status or of the limited selection, on the changing thread.
  using Observer = std::function<void(PermissionKind)>;

  explicit PermissionStore(defaults::UserDefaults& store);

  // The user-defaults key of a kind: "notificationAuthorizationStatus",
  // "trackingAuthorizationStatus", "cameraAuthorizationStatus", "microphoneAuthorizationStatus" or
  // "photoLibraryAuthorizationStatus".
  static std::string key(PermissionKind kind);

  AuthorizationStatus status(PermissionKind kind) const;
  // The settings' own change of a permission (and tests).
  void setStatus(PermissionKind kind, AuthorizationStatus status);

  // Undecided: the prompter runs on the main queue; the answer is kept as authorized or denied.
  // Without a prompter, or when it could not put the question, nothing is asked: the answer is
  // "not granted" and the status stays undecided. The completion runs on a background queue, as
  // the phone answers.
  void request(PermissionKind kind, Completion completion);

  void setPrompter(Prompter prompter);
  // Whether a device of the kind is there (the camera, the microphone). Without one a request
  // asks nothing, says so, and answers "not granted" with the status left as it is. Kinds
  // without a check count as present.
  void setDeviceCheck(PermissionKind kind, std::function<bool()> isPresent);
  // Told on the main queue when a request finds no device of its kind, so the person hears why
  // nothing was asked.
  void setAbsentDeviceNotice(std::function<void(PermissionKind)> notice);

  // The photos a "limited" library shows (local identifiers), kept under
  // "photoLibraryLimitedSelection".
  std::vector<std::string> limitedSelection() const;
  void setLimitedSelection(const std::vector<std::string>& localIdentifiers);

  // Observing lasts while the returned handle lives; a handle may outlive the store.
  [[nodiscard]] std::shared_ptr<void> addObserver(Observer observer);

 private:
  void notify(PermissionKind kind);

  defaults::UserDefaults& store_;
  mutable std::mutex mutex_;
  Prompter prompter_;
  std::map<PermissionKind, std::function<bool()>> deviceChecks_;
  std::function<void(PermissionKind)> absentDeviceNotice_;
  struct Observers {
    std::mutex mutex;
    std::map<int, Observer> byToken;
    int next = 1;
  };
  std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

}  // namespace desktop
