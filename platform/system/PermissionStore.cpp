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
};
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

PermissionStore& PermissionStore::shared() {
  static PermissionStore store(defaults::UserDefaults::standard());
  return store;
}

std::string PermissionStore::key(PermissionKind kind) {
  return kind == PermissionKind::notifications ? "notificationAuthorizationStatus"
                                               : "trackingAuthorizationStatus";
}

AuthorizationStatus PermissionStore::status(PermissionKind kind) const {
  auto name = store_.stringForKey(key(kind));
  return name ? statusFromName(*name).value_or(AuthorizationStatus::notDetermined)
              : AuthorizationStatus::notDetermined;
}

void PermissionStore::setStatus(PermissionKind kind, AuthorizationStatus status) {
  store_.set(key(kind), statusName(status));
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
               current == AuthorizationStatus::ephemeral,
           current);
    return;
  }
  Prompter prompter;
  {
    std::lock_guard lock(mutex_);
    prompter = prompter_;
  }
  if (!prompter) {
    std::printf("No permission dialog is installed: the request is left unanswered.\n");
    answer(false, AuthorizationStatus::notDetermined);
    return;
  }
  dispatch::DispatchQueue::main().async([this, kind, prompter, answer] {
    prompter(kind, [this, kind, answer](bool granted) {
      auto status = granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
      setStatus(kind, status);
      answer(granted, status);
    });
  });
}

}  // namespace desktop
