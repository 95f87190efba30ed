/*
 * Mirrors the permission store's camera, microphone and photo-library statuses into published
 * values. Changes arrive by two paths, the store's observer and the answers to requests, and both
 * hop to the main queue before touching a status. The closures hold the checker weakly, so an
 * answer that comes after its release is dropped. Library changes also pass the limited selection,
 * or its absence, to the photo library.
 */
#include "intake/models/AccessChecker.h"

#include <set>

#include "platform/dispatch/DispatchQueue.h"

namespace intake {

using desktop::PermissionKind;

std::shared_ptr<AccessChecker> AccessChecker::make(desktop::PermissionStore& permissions,
                                                   services::Analytics& analytics,
                                                   photos::PhotoLibrary& library) {
  // The observer needs a weak pointer to the checker, so it is registered only once a shared
  // pointer owns the object, not in the constructor.
  std::shared_ptr<AccessChecker> checker(new AccessChecker(permissions, analytics, library));
  std::weak_ptr<AccessChecker> weak = checker;
  checker->observation_ = permissions.addObserver([weak](PermissionKind kind) {
    dispatch::DispatchQueue::main().async([weak, kind] {
      // Only the kind crosses the queue; `follow` reads the status when it runs, so of several
      // quick changes the latest value is published.
      if (auto strong = weak.lock()) strong->follow(kind);
    });
  });
  return checker;
}

AccessChecker::AccessChecker(desktop::PermissionStore& permissions, services::Analytics& analytics,
                             photos::PhotoLibrary& library)
    : videoAccessStatus(permissions.status(PermissionKind::camera)),
      audioAccessStatus(permissions.status(PermissionKind::microphone)),
      libraryAccessStatus(permissions.status(PermissionKind::photoLibrary)),
      permissions_(permissions),
      analytics_(analytics),
      library_(library) {
  // Applied at construction too, so that access already limited at launch restricts the library
  // before any change is reported.
  applyLibraryLimit();
}

std::string AccessChecker::libraryStatusName(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::notDetermined:
      return "notDetermined";
    case AuthorizationStatus::restricted:
      return "restricted";
    case AuthorizationStatus::denied:
      return "denied";
    case AuthorizationStatus::authorized:
      return "authorized";
    case AuthorizationStatus::limited:
      return "limited";
    default:
      return "unknown";
  }
}

void AccessChecker::applyLibraryLimit() {
  if (permissions_.status(PermissionKind::photoLibrary) == AuthorizationStatus::limited) {
    // An empty selection is passed as an empty set, which stays distinct from the `nullopt` given
    // for every other status.
    auto selection = permissions_.limitedSelection();
    library_.setLimitedSelection(std::set<std::string>(selection.begin(), selection.end()));
  } else {
    library_.setLimitedSelection(std::nullopt);
  }
}

void AccessChecker::follow(PermissionKind kind) {
  auto status = permissions_.status(kind);
  switch (kind) {
    case PermissionKind::camera:
      // An equal value is not set again, since a request's own answer may already have published
      // it.
      if (videoAccessStatus.get() != status) videoAccessStatus.set(status);
      break;
    case PermissionKind::microphone:
      if (audioAccessStatus.get() != status) audioAccessStatus.set(status);
      break;
    case PermissionKind::photoLibrary:
      // Runs even when the status is unchanged, because the selection can change while access
      // stays limited; it comes first so that the new limit is in place when the status is
      // published.
      applyLibraryLimit();
      if (libraryAccessStatus.get() != status) libraryAccessStatus.set(status);
      break;
    default:
      break;
  }
}

void AccessChecker::requestAccess(CaptureMediaType mediaType) {
  // The status has to be read before the request, whose answer overwrites it. Repeated requests
  // after a decision are therefore not logged.
  if (mediaType == CaptureMediaType::audio &&
      audioAccessStatus.get() == AuthorizationStatus::notDetermined)
    analytics_.logEvent("request_audio_access", nlohmann::json::object());
  if (mediaType == CaptureMediaType::video &&
      videoAccessStatus.get() == AuthorizationStatus::notDetermined)
    analytics_.logEvent("request_video_access", nlohmann::json::object());
  auto kind =
      mediaType == CaptureMediaType::video ? PermissionKind::camera : PermissionKind::microphone;
  std::weak_ptr<AccessChecker> weak = weak_from_this();
  permissions_.request(kind, [weak, mediaType](bool granted, AuthorizationStatus answered) {
    dispatch::DispatchQueue::main().async([weak, mediaType, granted, answered] {
      auto strong = weak.lock();
      if (!strong) return;
      // A request that asked no one (no device, no dialog) refused nothing: it stays undecided,
      // so a later tap asks again instead of sending the person to the permissions page.
      auto status = granted ? AuthorizationStatus::authorized
                    : answered == AuthorizationStatus::notDetermined ? answered
                                                                     : AuthorizationStatus::denied;
      // Set without comparing, unlike in `follow`. A refusal that was answered as restricted is
      // published here as denied.
      if (mediaType == CaptureMediaType::video)
        strong->videoAccessStatus.set(status);
      else
        strong->audioAccessStatus.set(status);
    });
  });
}

void AccessChecker::requestLibraryAccess(LibraryCompletion completion) {
  // Only the log entry depends on the undecided status; the request below is made in any case.
  if (libraryAccessStatus.get() == AuthorizationStatus::notDetermined)
    analytics_.logEvent("request_images_access", nlohmann::json::object());
  std::weak_ptr<AccessChecker> weak = weak_from_this();
  permissions_.request(PermissionKind::photoLibrary, [weak, completion](
                                                         bool, AuthorizationStatus answered) {
    dispatch::DispatchQueue::main().async([weak, completion, answered] {
      auto strong = weak.lock();
      if (!strong) return;
      strong->libraryAccessStatus.set(answered);
      // Read again: the answer of a request does not tell limited access apart.
      strong->libraryAccessStatus.set(strong->permissions_.status(PermissionKind::photoLibrary));
      // The limit follows the status just read and precedes the completion, so photos fetched from
      // the completion already meet the current selection.
      strong->applyLibraryLimit();
      auto status = strong->libraryAccessStatus.get();
      strong->analytics_.logEvent("access_granted",
                                  {{"photo_access_status", libraryStatusName(status)}});
      // The completion gets the status read back from the store, not the raw answer. It is not
      // called at all if the checker has gone by then.
      if (completion) completion(status);
    });
  });
}

}  // namespace intake
