// Live avatars and capture access: the user's own avatars before the built-in ones, selection
// from the carousel and the picker, loading the chosen photo into the model wrapper and its
// full-size picture for the result, removal, and the camera and microphone permissions.
#include "compositing/FaceLayer.h"
#include "foundation/FilledCrop.h"
#include "foundation/Print.h"
#include "intake/models/AccessChecker.h"
#include "live/models/LiveViewModel.h"
#include "services/EngineServices.h"

namespace live {

namespace {
// Side of the square box handed to the image manager in loadFullImage. With aspect fit the longer
// side is what meets it, so a 4:3 photo is asked for at about 1024 by 768.
constexpr double kFullImageSide = 1024;
}  // namespace

// Turns stored records into carousel items, keeping their order. The record's id serves as the
// storing key, the item's identifier and the key its PNG is loaded by, so the three must stay
// equal: removeAvatar later passes that identifier to the controller. A record without an id is
// skipped, since nothing could load or delete it.
std::vector<content::UniversalItemModel> LiveViewModel::makeUserAvatarItems(
    const std::vector<content::ImageStoredUUID>& records) {
  std::vector<content::UniversalItemModel> items;
  for (const auto& record : records) {
    if (!record.id) continue;
    content::UniversalItemModel item;
    item.keyForStoring = {content::RetrievingKey::Kind::imageStoredUUIDKey, *record.id};
    item.type = content::ItemModelType::recentAvatar;
    item.identifier = *record.id;
    item.imageDataOperation = std::make_shared<content::ImageOperationByKeyForPng>(*record.id);
    item.additionalInformation = content::UniversalItemModel::CoreData{record};
    item.analyticProperties = {{"avatar_uuid", *record.id}, {"avatar_type", "recentAvatar"}};
    items.push_back(std::move(item));
  }
  return items;
}

// Connects the stored avatars, the selection and the access statuses to this model. The object
// must already be owned by a shared_ptr, because weak_from_this gives an empty pointer before
// that. Handlers hold the model weakly, so the subscriptions kept in cancellable_ do not keep it
// alive.
void LiveViewModel::subscribeAvatars() {
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  auto main = dispatch::DispatchQueue::main();
  if (auto& controller = userAvatarController_) {
    cancellable_.push_back(controller->items.publisher().receiveOn(main).sink(
        weak, std::function<void(LiveViewModel&, const std::vector<content::ImageStoredUUID>&)>(
                  [](LiveViewModel& self, const std::vector<content::ImageStoredUUID>& records) {
                    // The user's items are kept apart from the published list, so refreshAvatars
                    // can rebuild the whole list each time without piling up duplicates.
                    self.userAvatars_ = makeUserAvatarItems(records);
                    self.refreshAvatars();
                  })));
  }
  // A new selection loads off the main queue; what it publishes goes through the main queue.
  cancellable_.push_back(
      selectedAvatar.publisher()
          .removeDuplicates()
          .receiveOn(avatarQueue_)
          .sink(weak, std::function<void(LiveViewModel&,
                                         const std::optional<content::UniversalItemModel>&)>(
                          [](LiveViewModel& self,
                             const std::optional<content::UniversalItemModel>& item) {
                            // refreshAvatars assigns the current selection again; removeDuplicates
                            // above keeps such an equal item from starting another load. An empty
                            // selection loads nothing.
                            if (item) self.loadSelectedAvatar(*item);
                          })));

  if (auto& checker = dependencies_.accessChecker) {
    // Only full authorization counts as granted; denied, restricted and not yet determined all
    // become false.
    auto authorized = [](const desktop::AuthorizationStatus& status) {
      return status == desktop::AuthorizationStatus::authorized;
    };
    cancellable_.push_back(checker->audioAccessStatus.publisher()
                               .map(authorized)
                               .receiveOn(main)
                               .sink(weak, std::function<void(LiveViewModel&, const bool&)>(
                                               [](LiveViewModel& self, const bool& granted) {
                                                 self.isAudioAlreadyActivated = granted;
                                               })));
    cancellable_.push_back(checker->videoAccessStatus.publisher()
                               .map(authorized)
                               .receiveOn(main)
                               .sink(weak, std::function<void(LiveViewModel&, const bool&)>(
                                               [](LiveViewModel& self, const bool& granted) {
                                                 self.isCameraAlreadyActivated = granted;
                                               })));
    // The pair is judged again when either status changes, so camera granted with microphone
    // denied gives false, and true comes only once both are authorized.
    cancellable_.push_back(
        checker->videoAccessStatus.publisher()
            .combineLatest(checker->audioAccessStatus.publisher())
            .map([authorized](
                     const std::pair<desktop::AuthorizationStatus, desktop::AuthorizationStatus>&
                         pair) { return authorized(pair.first) && authorized(pair.second); })
            .receiveOn(main)
            .sink(weak, std::function<void(LiveViewModel&, const bool&)>(
                            [](LiveViewModel& self, const bool& both) {
                              self.applyCaptureAccess(both);
                            })));
  }
}

void LiveViewModel::refreshAvatars() {
  auto list = userAvatars_;
  list.insert(list.end(), dependencies_.builtInAvatars.begin(), dependencies_.builtInAvatars.end());
  avatars = list;
  // Assigning the selection to itself publishes it again, after the new list is in place, so
  // observers can find the selected item in the list they now have.
  selectedAvatar = selectedAvatar.get();
}

// A tap on another avatar selects it, while a tap on the one already selected in the
// startCapturing state also acts as the record button.
void LiveViewModel::selectAvatar(const content::UniversalItemModel& item) {
  // Read before the assignment at the end; afterwards the item would compare equal on every tap
  // and each one would look like a repeated tap.
  auto current = selectedAvatar.get();
  bool isSelected = current && *current == item;
  if (!isSelected) hidePlayButtonInnerCircle = false;
  if (isSelected && state().kind == ViewState::Kind::startCapturing) {
    isTapRecord = true;
    showSquarePlay = true;
  }
  // Carousel input stays off from here until avatarsDidSettle turns it on again, so a selection
  // has to be followed by that call.
  enableCollectionViewUserInteraction = false;
  selectedAvatar = item;
}

void LiveViewModel::avatarsWillBeginScrolling() {
  hidePlayButtonInnerCircle = true;
}

void LiveViewModel::avatarsDidSettle(const content::UniversalItemModel&) {
  enableCollectionViewUserInteraction = true;
}

void LiveViewModel::setHidePlayButtonInnerCircle(bool hidden) {
  hidePlayButtonInnerCircle = hidden;
}

// Changes the selection alone, without the recording, play button and interaction flags that
// selectAvatar touches.
void LiveViewModel::setSelectedAvatar(const content::UniversalItemModel& item) {
  selectedAvatar = item;
}

namespace {

// The picked face as live mode shows it, on its own: the crop's corners outside the photo are
// filled from the photo's edge rather than black. The same item otherwise.
content::UniversalItemModel withFaceFilledToItsCorners(const content::UniversalItemModel& item) {
  auto picked = std::get_if<content::UniversalItemModel::YPMediaPhoto>(&item.additionalInformation);
  if (!picked || !picked->photo || !picked->photo->modifiedImage) return item;
  const auto& crops = picked->photo->arrayOfNormalizedCropInfo;
  const int chosen = picked->photo->cropInfoIndex;
  // The index must point into the crop list: with three crops 0 to 2 pass, while -1 or 3 returns
  // the picked item unchanged.
  if (chosen < 0 || chosen >= int(crops.size())) return item;
  auto face = foundation::cropImageFilledFromEdges(crops[std::size_t(chosen)],
                                                   picked->photo->originalImage);
  if (!face) return item;
  // The photo is held through a shared pointer, so a copy is changed; writing through the pointer
  // would alter the caller's picked item too.
  auto photo = std::make_shared<content::MediaPhoto>(*picked->photo);
  photo->modifiedImage = *face;
  content::UniversalItemModel filled = item;
  // The load operation and the photo's modified image both get the filled face, so what live mode
  // loads matches what imagePickerDidSelect hands over for saving.
  filled.imageDataOperation = std::make_shared<content::ImageOperationSimple>(*face);
  filled.additionalInformation = content::UniversalItemModel::YPMediaPhoto{std::move(photo)};
  return filled;
}

// The pixels of a 32-bit buffer in the generated frames' order (BGRA); empty for other formats.
cv::Mat bgraPixels(graphics::PixelBuffer& buffer) {
  // The clone gives the result its own memory, independent of the buffer's later life or changes.
  if (buffer.pixelFormat() == graphics::kPixelFormat32BGRA) return buffer.mat().clone();
  if (buffer.pixelFormat() != graphics::kPixelFormat32ARGB) return {};
  const cv::Mat argb = buffer.mat();
  // mixChannels writes into existing matrices and does not allocate them, so the destination needs
  // its size and type first.
  cv::Mat bgra(argb.size(), CV_8UC4);
  // Pairs of source and destination channel: A 0 to 3, R 1 to 2, G 2 to 1, B 3 to 0. An ARGB pixel
  // (255, 10, 20, 30) becomes BGRA (30, 20, 10, 255).
  const int fromTo[] = {0, 3, 1, 2, 2, 1, 3, 0};
  cv::mixChannels(&argb, 1, &bgra, 1, fromTo, 4);
  return bgra;
}

}  // namespace

// The face is filled before anything else, so the same item is both saved and selected. Without a
// controller, or for an item that is not a picked photo, saving is skipped and the selection still
// happens.
void LiveViewModel::imagePickerDidSelect(const content::UniversalItemModel& pickedItem) {
  const content::UniversalItemModel item = withFaceFilledToItsCorners(pickedItem);
  if (auto picked =
          std::get_if<content::UniversalItemModel::YPMediaPhoto>(&item.additionalInformation)) {
    if (picked->photo && userAvatarController_)
      userAvatarController_->saveFaceImages(*picked->photo);
  }
  selectedAvatar = item;
}

// Guard for the asynchronous steps of loading: each compares its own item by value with the
// current selection, so a late result for avatar A is dropped once B is selected.
bool LiveViewModel::isStillSelected(const content::UniversalItemModel& item) const {
  auto current = selectedAvatar.get();
  return current && *current == item;
}

// First step of a chain that alternates between queues: reset on the main queue, fetch on
// avatarQueue_, publish in applyAvatarImage on the main queue, then prepare on avatarQueue_ again.
// Each step captures the item by value and the model weakly.
void LiveViewModel::loadSelectedAvatar(const content::UniversalItemModel& item) {
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  // Off the main queue only the picture is fetched; the state and the analytics change on the
  // main queue, and only while the item is still the selected one.
  dispatch::DispatchQueue::main().async([weak, item] {
    auto self = weak.lock();
    if (!self || !self->isStillSelected(item)) return;
    compositing::SharingAnalytics properties;
    for (const auto& [key, value] : item.analyticProperties) properties[key] = value;
    self->addSharingAnalytics(properties);
    {
      // The previous avatar's full picture must never serve the new one.
      std::lock_guard lock(self->fieldsMutex_);
      self->fullImage_.reset();
    }
    // Runs before the check below, so an item with no image operation still returns the model to
    // calibration.
    self->resetToCalibration();
    if (!item.imageDataOperation) return;
    self->avatarQueue_.async([weak, item] {
      item.imageDataOperation->loadImage([weak, item](content::ImageResult result) {
        if (auto self = weak.lock()) self->applyAvatarImage(item, std::move(result));
      });
    });
  });
}

void LiveViewModel::applyAvatarImage(const content::UniversalItemModel& item,
                                     content::ImageResult result) {
  // A failed load ends the chain here: no image is published, no event logged and nothing
  // prepared.
  if (!result) return;
  graphics::Image image = *result;
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  dispatch::DispatchQueue::main().async([weak, item, image] {
    auto self = weak.lock();
    if (!self || !self->isStillSelected(item)) return;
    // Has to be set before the job below is queued, because loadFullImage falls back to this
    // image.
    self->currentDrivingImage = image;
    if (self->dependencies_.analytics) {
      nlohmann::json properties = nlohmann::json::object();
      for (const auto& [key, value] : item.analyticProperties) properties[key] = value;
      self->dependencies_.analytics->logEvent("select_avatar", properties);
    }
    // Setting up the photo runs the encoder: not on the main queue.
    self->avatarQueue_.async([weak, item, image] {
      JobHold self(weak);
      if (!self) return;
      self->prepareAvatar(image);
      self->loadFullImage(item);
    });
  });
}

// Loads the photo into the model wrapper and derives the data that goes with it. The slow work
// runs without fieldsMutex_; the lock is held only to clear the old results and to store the new
// ones.
void LiveViewModel::prepareAvatar(const graphics::Image& image) {
  {
    std::lock_guard lock(fieldsMutex_);
    // Cleared before the model gets the new photo, so readers find no detail rather than the
    // previous face's detail during the setup.
    detail_.reset();
    stillNeighbours_.reset();
  }
  dependencies_.model->setupSourceImage(image);
  auto detail = compositing::stretchedFaceDetail(image, kDisplaySide);
  std::shared_ptr<const StillNeighbours> still;
  // Must follow setupSourceImage, as the picture read back belongs to the photo just set. A
  // missing picture or an unsupported pixel format gives an empty matrix, and the neighbours then
  // stay null.
  auto picture = dependencies_.model->sourcePicture();
  const cv::Mat bgra = picture ? bgraPixels(*picture) : cv::Mat();
  if (!bgra.empty() && dependencies_.photoFaces) {
    if (auto made = StillNeighbours::make(bgra, dependencies_.photoFaces(*picture)))
      still = std::make_shared<const StillNeighbours>(std::move(*made));
  }
  // Both results are stored under one lock, so a reader holding the mutex sees them change
  // together.
  std::lock_guard lock(fieldsMutex_);
  detail_ = std::move(detail);
  stillNeighbours_ = std::move(still);
}

// Finds the larger picture for the result by the item's library identifier. An item without an
// identifier, a missing library or an asset no longer found leads to the driving image instead.
void LiveViewModel::loadFullImage(const content::UniversalItemModel& item) {
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  auto fallBack = [weak, item] {
    // The driving image is read when this runs on the main queue, where applyAvatarImage sets it,
    // and only if the item is still selected.
    dispatch::DispatchQueue::main().async([weak, item] {
      auto self = weak.lock();
      if (!self || !self->isStillSelected(item)) return;
      std::lock_guard lock(self->fieldsMutex_);
      self->fullImage_ = self->currentDrivingImage.get();
    });
  };
  auto identifier = item.localIdentifier();
  auto& library = dependencies_.libraryManager;
  if (!identifier || !library) return fallBack();
  auto assets = library->assetsWithLocalIdentifiers({*identifier});
  if (assets.empty()) return fallBack();
  auto manager = library->cachingImageManager();
  // Without the image manager the driving picture serves (never the previous avatar's).
  if (!manager) return fallBack();
  manager->requestImage(assets.front(), {kFullImageSide, kFullImageSide},
                        photos::ContentMode::aspectFit,
                        [weak, item](std::optional<graphics::Image> image) {
                          auto self = weak.lock();
                          if (!self || !self->isStillSelected(item)) return;
                          // The callback's queue is not fixed here, so the write takes the mutex
                          // that fullImage also takes.
                          std::lock_guard lock(self->fieldsMutex_);
                          self->fullImage_ = image ? image : self->currentDrivingImage.get();
                        });
}

// Returns a copy taken under the lock. It is empty from the reset in loadSelectedAvatar until
// loadFullImage delivers a picture, so callers must handle no value.
std::optional<graphics::Image> LiveViewModel::fullImage() const {
  std::lock_guard lock(fieldsMutex_);
  return fullImage_;
}

void LiveViewModel::removeAvatar(const content::UniversalItemModel& item) {
  if (!userAvatarController_) return;
  // A file that cannot be removed keeps the avatar; otherwise the fetch publishes the list
  // without it.
  userAvatarController_->deleteAvatar(item.identifier);
}

void LiveViewModel::applyCaptureAccess(bool bothAuthorized) {
  // The source is configured once, on the first time both permissions are present. Losing access
  // later shows the access view again but leaves isSetuped_ set, so regaining it does not
  // configure the session twice.
  if (bothAuthorized && !isSetuped_) {
    source_->setDelegate(weak_from_this());
    source_->configureSession(media::CameraPosition::front);
    isSetuped_ = true;
  }
  accessViewIsHidden = bothAuthorized;
}

// Chooses by the current status: a refused or restricted permission is sent to the settings, since
// the system does not prompt again after a refusal, and an undecided one triggers the request. An
// authorized status needs nothing.
void LiveViewModel::requestCaptureAccess(intake::CaptureMediaType mediaType) {
  auto& checker = dependencies_.accessChecker;
  if (!checker) return;
  auto status = mediaType == intake::CaptureMediaType::video ? checker->videoAccessStatus.get()
                                                             : checker->audioAccessStatus.get();
  switch (status) {
    case desktop::AuthorizationStatus::restricted:
    case desktop::AuthorizationStatus::denied:
      openSettings = true;
      break;
    case desktop::AuthorizationStatus::notDetermined:
      checker->requestAccess(mediaType);
      break;
    default:
      break;
  }
}

void LiveViewModel::didTapCameraAccess(AccessPhotoAudioView*) {
  requestCaptureAccess(intake::CaptureMediaType::video);
}

void LiveViewModel::didTapAudioAccess(AccessPhotoAudioView*) {
  requestCaptureAccess(intake::CaptureMediaType::audio);
}

}  // namespace live
