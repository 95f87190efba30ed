#pragma once
// The tracking permission: the request (with its analytics), and the report of the current status
// to analytics and to the social network's SDK.

#include <functional>
#include <memory>
#include <string>

#include "platform/system/PermissionStore.h"
#include "shell/models/OutsideClients.h"

namespace shell {

// "notDetermined", "restricted", "denied", "authorized"; "unknown" for any other status.
std::string trackingStatusName(desktop::AuthorizationStatus status);
// restricted and denied: disallowed; authorized: allowed; anything else: unspecified.
AdvertiserTrackingStatus advertiserTrackingStatus(desktop::AuthorizationStatus status);

class ATTManager : public std::enable_shared_from_this<ATTManager> {
 public:
  ATTManager(desktop::PermissionStore& permissions, std::shared_ptr<SocialSDK> social);

  // The process's one manager: the program's, which it holds in a
  // base::HeldInstance<ATTManager>; none without.
  static std::shared_ptr<ATTManager> shared();

  // Asks when the status is undecided; the completion always runs on the main queue.
  void requestAuthorization(std::function<void()> completion = {});
  void reportTrackingStatus();
  // Whether the question is still to be put.
  bool isUndetermined() const;

 private:
  desktop::PermissionStore& permissions_;
  std::shared_ptr<SocialSDK> social_;
};

}  // namespace shell
