/*
 * Puts the tracking question to the user while the status is undecided, and passes the outcome to
 * analytics and the social SDK. A request goes to the permission store; its answer queues the
 * caller's completion, then the status is read back from the store and reported. The manager must
 * be owned by a shared_ptr, or the report after a request is skipped.
 */
#include "shell/models/ATTManager.h"

#include "platform/base/HeldInstance.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shell/models/ViAnalytics.h"

namespace shell {

using desktop::AuthorizationStatus;

std::string trackingStatusName(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::notDetermined:
      return "notDetermined";
    case AuthorizationStatus::restricted:
      return "restricted";
    case AuthorizationStatus::denied:
      return "denied";
    case AuthorizationStatus::authorized:
      return "authorized";
    default:
      break;
  }
  return "unknown";
}

AdvertiserTrackingStatus advertiserTrackingStatus(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::restricted:
    case AuthorizationStatus::denied:
      return AdvertiserTrackingStatus::disallowed;
    case AuthorizationStatus::authorized:
      return AdvertiserTrackingStatus::allowed;
    default:
      break;
  }
  return AdvertiserTrackingStatus::unspecified;
}

ATTManager::ATTManager(desktop::PermissionStore& permissions, std::shared_ptr<SocialSDK> social)
    : permissions_(permissions), social_(std::move(social)) {}

bool ATTManager::isUndetermined() const {
  return permissions_.status(desktop::PermissionKind::tracking) ==
         AuthorizationStatus::notDetermined;
}

std::shared_ptr<ATTManager> ATTManager::shared() {
  return base::HeldInstance<ATTManager>::object();
}

void ATTManager::requestAuthorization(std::function<void()> completion) {
  auto onMain = [completion] {
    if (completion) dispatch::DispatchQueue::main().async(completion);
  };
  // A status already decided still queues the completion, but logs no event and reports nothing.
  if (permissions_.status(desktop::PermissionKind::tracking) !=
      AuthorizationStatus::notDetermined) {
    onMain();
    return;
  }
  ViAnalytics::log(AmplitudeEvent::permission_ask_att);
  // The answer can arrive after the manager is gone. The weak pointer then skips only the report;
  // the completion and the result event do not need the manager.
  std::weak_ptr<ATTManager> weak = weak_from_this();
  permissions_.request(desktop::PermissionKind::tracking,
                       [weak, onMain](bool, AuthorizationStatus status) {
                         onMain();
                         if (auto strong = weak.lock()) strong->reportTrackingStatus();
                         ViAnalytics::log(AmplitudeEvent::permission_ask_att_result,
                                          {{"att_status", trackingStatusName(status)}});
                       });
}

void ATTManager::reportTrackingStatus() {
  auto status = permissions_.status(desktop::PermissionKind::tracking);
  ViAnalytics::setUserProperty(AnalyticUserProperty::text(AnalyticUserProperty::Case::att_status,
                                                          trackingStatusName(status)));
  if (social_) {
    social_->setAdvertiserTrackingStatus(advertiserTrackingStatus(status));
    // Collection is on for authorized alone: an undecided status sends unspecified above and
    // switches collection off here.
    social_->setAdvertiserIDCollectionEnabled(status == AuthorizationStatus::authorized);
  }
}

}  // namespace shell
