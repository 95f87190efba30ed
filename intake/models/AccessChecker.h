#pragma once
// The one tracker of the camera, microphone and photo-library permissions: publishes their
// statuses (on the main queue, following every change of the permission store, so a change on
// the permissions page shows at once), asks for access and reports the answers to analytics.
// It also keeps the photo library's fetches to the limited selection while access is limited.

#include <functional>
#include <memory>

#include "platform/photos/PhotoLibrary.h"
#include "platform/reactive/Reactive.h"
#include "platform/system/PermissionStore.h"
#include "services/Analytics.h"

namespace intake {

using desktop::AuthorizationStatus;

enum class CaptureMediaType { video, audio, text };

class AccessChecker : public std::enable_shared_from_this<AccessChecker> {
 public:
  using LibraryCompletion = std::function<void(AuthorizationStatus)>;

  // The statuses start from the store's values.
  static std::shared_ptr<AccessChecker> make(desktop::PermissionStore& permissions,
                                             services::Analytics& analytics,
                                             photos::PhotoLibrary& library);

  reactive::Published<AuthorizationStatus> videoAccessStatus;
  reactive::Published<AuthorizationStatus> audioAccessStatus;
  reactive::Published<AuthorizationStatus> libraryAccessStatus;

  // Logs "request_video_access" / "request_audio_access" when that status is undetermined, then
  // asks; the answer sets the status (authorized or denied) on the main queue. A request nobody
  // was asked about (no device of the kind) leaves it undetermined.
  void requestAccess(CaptureMediaType mediaType);
  // Logs "request_images_access" when undetermined, asks on every call, and on the answer (main
  // queue) sets the status, reads it again, logs "access_granted" and calls the completion.
  void requestLibraryAccess(LibraryCompletion completion = nullptr);

  // The store the statuses are kept in.
  desktop::PermissionStore& permissions() const { return permissions_; }

  // The names "photo_access_status" takes.
  static std::string libraryStatusName(AuthorizationStatus status);

 private:
  AccessChecker(desktop::PermissionStore& permissions, services::Analytics& analytics,
                photos::PhotoLibrary& library);
  void follow(desktop::PermissionKind kind);
  void applyLibraryLimit();

  desktop::PermissionStore& permissions_;
  services::Analytics& analytics_;
  photos::PhotoLibrary& library_;
  std::shared_ptr<void> observation_;
};

}  // namespace intake
