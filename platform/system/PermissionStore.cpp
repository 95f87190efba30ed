#include "platform/system/PermissionStore.h"

#include <cstdio>

#include "platform/dispatch/DispatchQueue.h"

namespace desktop {

namespace {
constexpr std::pair<AuthorizationStatus, const char*> names[] = {
    {AuthorizationStatus::notDetermined, "notDetermined"},
    {AuthorizationStatus::restricted, "restricted"},
    {AuthorizationStatus::denied, "denied"},
    {AuthorizationStatus::authorized, "authorized"},
    {AuthorizationStatus::provisional, "provisional"},
    {AuthorizationStatus::ephemeral, "ephemeral"},
    {AuthorizationStatus::limited, "limited"},
};

const char* deviceName(PermissionKind kind) {
  return kind == PermissionKind::camera ? "camera" : "microphone";
}
}  // namespace

std::string statusName(AuthorizationStatus status) {
  for (auto [value, name] : names)
    if (value == status) return name;
  return "notDetermined";
}

std::optional<AuthorizationStatus> statusFromName(const std::string& name) {
  for (auto [value, text] : names)
    if (name == text) return value;
  return std::nullopt;
}

PermissionStore::PermissionStore(defaults::UserDefaults& store) : store_(store) {}

std::string PermissionStore::key(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::notifications:
      return "notificationAuthorizationStatus";
    case PermissionKind::tracking:
      return "trackingAuthorizationStatus";
    case PermissionKind::camera:
      return "cameraAuthorizationStatus";
    case PermissionKind::microphone:
      return "microphoneAuthorizationStatus";
    case PermissionKind::photoLibrary:
      return "photoLibraryAuthorizationStatus";
  }
  return "notificationAuthorizationStatus";
}

AuthorizationStatus PermissionStore::status(PermissionKind kind) const {
  auto name = store_.stringForKey(key(kind));
  return name ? statusFromName(*name).value_or(AuthorizationStatus::notDetermined)
              : AuthorizationStatus::notDetermined;
}

void PermissionStore::setStatus(PermissionKind kind, AuthorizationStatus status) {
  store_.set(key(kind), statusName(status));
  notify(kind);
}

void PermissionStore::setDeviceCheck(PermissionKind kind, std::function<bool()> isPresent) {
  std::lock_guard lock(mutex_);
  deviceChecks_[kind] = std::move(isPresent);
}

void PermissionStore::setAbsentDeviceNotice(std::function<void(PermissionKind)> notice) {
  std::lock_guard lock(mutex_);
  absentDeviceNotice_ = std::move(notice);
}

std::vector<std::string> PermissionStore::limitedSelection() const {
  std::vector<std::string> identifiers;
  auto value = store_.objectForKey("photoLibraryLimitedSelection");
  if (!value || !value->is_array()) return identifiers;
  for (const auto& entry : *value)
    if (entry.is_string()) identifiers.push_back(entry.get<std::string>());
  return identifiers;
}

void PermissionStore::setLimitedSelection(const std::vector<std::string>& localIdentifiers) {
  store_.setObject("photoLibraryLimitedSelection", nlohmann::json(localIdentifiers));
  notify(PermissionKind::photoLibrary);
}

std::shared_ptr<void> PermissionStore::addObserver(Observer observer) {
  auto observers = observers_;
  int token;
  {
    std::lock_guard lock(observers->mutex);
    token = observers->next++;
    observers->byToken[token] = std::move(observer);
  }
  std::weak_ptr<Observers> weak = observers;
  return std::shared_ptr<void>(nullptr, [weak, token](void*) {
    if (auto alive = weak.lock()) {
      std::lock_guard lock(alive->mutex);
      alive->byToken.erase(token);
    }
  });
}

void PermissionStore::notify(PermissionKind kind) {
  std::vector<Observer> observers;
  {
    std::lock_guard lock(observers_->mutex);
    for (const auto& [token, observer] : observers_->byToken) observers.push_back(observer);
  }
  for (const auto& observer : observers) observer(kind);
}

void PermissionStore::setPrompter(Prompter prompter) {
  std::lock_guard lock(mutex_);
  prompter_ = std::move(prompter);
}

void PermissionStore::request(PermissionKind kind, Completion completion) {
  auto answer = [completion](bool granted, AuthorizationStatus status) {
    if (!completion) return;
    dispatch::DispatchQueue::global().async([=] { completion(granted, status); });
  };
  auto current = status(kind);
  if (current != AuthorizationStatus::notDetermined) {
    answer(current == AuthorizationStatus::authorized ||
               current == AuthorizationStatus::provisional ||
               current == AuthorizationStatus::ephemeral || current == AuthorizationStatus::limited,
           current);
    return;
  }
  Prompter prompter;
  std::function<bool()> isPresent;
  std::function<void(PermissionKind)> notice;
  {
    std::lock_guard lock(mutex_);
    prompter = prompter_;
    notice = absentDeviceNotice_;
    if (auto found = deviceChecks_.find(kind); found != deviceChecks_.end())
      isPresent = found->second;
  }
  if (isPresent && !isPresent()) {
    std::printf("No %s is connected: access to it is not asked for.\n", deviceName(kind));
    if (notice) dispatch::DispatchQueue::main().async([notice, kind] { notice(kind); });
    answer(false, AuthorizationStatus::notDetermined);
    return;
  }
  if (!prompter) {
    std::printf("No permission dialog is installed: the request is left unanswered.\n");
    answer(false, AuthorizationStatus::notDetermined);
    return;
  }
  dispatch::DispatchQueue::main().async([this, kind, prompter, answer] {
    prompter(kind, [this, kind, answer](std::optional<bool> granted) {
      if (!granted) {
        std::printf(
            "The permission question could not be shown: the request is left unanswered.\n");
        answer(false, AuthorizationStatus::notDetermined);
        return;
      }
      auto status = *granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
      setStatus(kind, status);
      answer(*granted, status);
    });
  });
}

}  // namespace desktop
