#pragma once
// What the live screen's views tell their owner, the live view model: the avatar carousel's taps,
// scrolling and deletions, and the access panel's two buttons.

#include <optional>

#include "content/UniversalItemModel.h"

namespace live {

class AvatarsCollectionViewControllerDelegate {
 public:
  virtual ~AvatarsCollectionViewControllerDelegate() = default;
  // The user tapped an item.
  virtual void selectAvatar(const content::UniversalItemModel& item) = 0;
  // A drag began, and again when its deceleration began.
  virtual void avatarsWillBeginScrolling() = 0;
  // A programmatic scroll ended; the item is the one now centred.
  virtual void avatarsDidSettle(const content::UniversalItemModel& item) = 0;
  // The user confirmed the deletion of the item.
  virtual void removeAvatar(const content::UniversalItemModel& item) = 0;
  // Written directly when a deceleration ends (not through selectAvatar).
  virtual void setHidePlayButtonInnerCircle(bool hidden) = 0;
  virtual void setSelectedAvatar(const content::UniversalItemModel& item) = 0;
};

class AccessPhotoAudioView;

class AccessPhotoAudioViewDelegate {
 public:
  virtual ~AccessPhotoAudioViewDelegate() = default;
  virtual void didTapCameraAccess(AccessPhotoAudioView* view) = 0;
  virtual void didTapAudioAccess(AccessPhotoAudioView* view) = 0;
};

}  // namespace live
