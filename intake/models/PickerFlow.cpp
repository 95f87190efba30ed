/*
 * Takes a chosen or shot picture through the two-face check, the crop to a face, the saving and
 * the answer to the client. Library and camera choices meet in pickerDidSelect. With cropping on,
 * the photo waits in selectedMediaPhoto until the detector or the face screen settles its crop;
 * finishPicking then either delivers it or has it saved first. The steps after a detection or a
 * save are queued on the main queue, and callbacks hold the flow weakly, so an answer that comes
 * after it is gone is dropped.
 */
#include "intake/models/PickerFlow.h"

#include "face/PhotoFaces.h"
#include "foundation/UUID.h"
#include "intake/models/AccessChecker.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/photos/PhotoLibrary.h"
#include "shell/models/ServiceLocator.h"

namespace intake {

using content::MediaPhoto;
using content::UniversalItemModel;

std::shared_ptr<PickerFlow> PickerFlow::make(ImagePickerConfiguration configuration,
                                             PickerPresenter* presenter, Detector detector,
                                             Saver saver) {
  // Filled in here because the flow calls both functions without testing them, and calling an
  // empty std::function throws.
  if (!detector) detector = face::detectFaceLandmarks;
  if (!saver)
    saver = [](const graphics::Image& image, const std::string& album,
               PickPhotoSaver::Completion completion) {
      // Into the library under the access the program's checker keeps.
      auto checker = shell::ServiceLocator::shared().service<AccessChecker>();
      PickPhotoSaver::trySaveImage(image, album, std::move(completion),
                                   photos::PhotoLibrary::shared(), checker->permissions());
    };
  // The private constructor rules out make_shared. The flow must be owned by a shared_ptr, or
  // weak_from_this would give the callbacks an empty pointer.
  return std::shared_ptr<PickerFlow>(
      new PickerFlow(std::move(configuration), presenter, std::move(detector), std::move(saver)));
}

PickerFlow::PickerFlow(ImagePickerConfiguration config, PickerPresenter* presenter,
                       Detector detector, Saver saver)
    : configuration(std::move(config)),
      presenter_(presenter),
      detector_(std::move(detector)),
      saver_(std::move(saver)) {}

foundation::CropInfo PickerFlow::cropOfObservation(const vision::FaceObservation& face,
                                                   const graphics::Image& image) {
  const auto size = image.size();
  return face::cropOfFace(face::faceOfObservation(face, size), size);
}

void PickerFlow::libraryDidSelect(const UniversalItemModel& item) {
  if (!configuration.isDuet) {
    pickerDidSelect(item);
    return;
  }
  checkTwoFaces(item, false);
}

void PickerFlow::cameraDidTakePhoto(const graphics::Image& image) {
  auto photo = std::make_shared<MediaPhoto>(image);
  photo->fromCamera = true;
  // Index 0 is the place where the one-face path later stores its single crop.
  photo->arrayOfShouldUsedIndexes = {0};
  auto item = UniversalItemModel::initFromLibraryPhoto(photo);
  if (!configuration.isDuet) {
    pickerDidSelect(item);
    return;
  }
  checkTwoFaces(item, true);
}

// Lets a duet item on to pickerDidSelect only when its picture shows at least two faces. The
// spinner is hidden before the alert or the next step, since pickerDidSelect may show it again for
// its own detection.
void PickerFlow::checkTwoFaces(const UniversalItemModel& item, bool fromCamera) {
  presenter_->showSpinner();
  std::weak_ptr<PickerFlow> weak = weak_from_this();
  auto failed = [weak, fromCamera](const std::string& key) {
    auto self = weak.lock();
    if (!self) return;
    self->presenter_->showAlert(key);
    // Only a shot needs the camera running again; a library choice leaves it alone.
    if (fromCamera) self->presenter_->restartCamera();
  };
  // Without an operation there is nothing to load, so the item is treated like a picture that
  // cannot be read.
  if (!item.imageDataOperation) {
    presenter_->hideSpinner();
    failed(unreadablePhotoAlertKey);
    return;
  }
  item.imageDataOperation->loadImage([weak, item, failed](content::ImageResult result) {
    auto self = weak.lock();
    if (!self) return;
    if (!result) {
      self->presenter_->hideSpinner();
      failed(unreadablePhotoAlertKey);
      return;
    }
    self->detector_(result.value(), [weak, item, failed](face::FaceObservations faces) {
      // Only the count crosses to the main queue; with cropping on, pickerDidSelect detects the
      // faces again for their positions.
      dispatch::DispatchQueue::main().async([weak, item, failed, count = faces.size()] {
        auto self = weak.lock();
        if (!self) return;
        self->presenter_->hideSpinner();
        // Two faces or more pass; none or one brings the alert.
        if (count > 1)
          self->pickerDidSelect(item);
        else
          failed("libraryNeedTwoFacesMsg");
      });
    });
  });
}

void PickerFlow::pickerDidSelect(const UniversalItemModel& item) {
  const auto* picked = std::get_if<UniversalItemModel::YPMediaPhoto>(&item.additionalInformation);
  // An item without a library photo has nothing to crop or save and is delivered unchanged.
  if (!picked || !picked->photo) {
    deliver(item);
    return;
  }
  // The picker owns the photo until it answers; the item shares it.
  auto photo = std::const_pointer_cast<MediaPhoto>(picked->photo);
  if (!configuration.enableCropping) {
    finishPicking(photo);
    return;
  }
  // Kept because the crop is settled later, in handleDetectedFaces or, after the user's choice, in
  // faceSelectionDidFinish.
  selectedMediaPhoto = photo;
  presenter_->showSpinner();
  std::weak_ptr<PickerFlow> weak = weak_from_this();
  detector_(photo->originalImage, [weak](face::FaceObservations faces) {
    dispatch::DispatchQueue::main().async([weak, faces = std::move(faces)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      self->presenter_->hideSpinner();
      face::splitFaceObservations(std::move(faces), [&](face::DetectedFaces detected) {
        self->handleDetectedFaces(detected);
      });
    });
  });
}

void PickerFlow::handleDetectedFaces(const face::DetectedFaces& detected) {
  auto photo = selectedMediaPhoto;
  // Without a picked photo there is nothing to apply the faces to.
  if (!photo) return;
  const auto& image = photo->originalImage;
  switch (detected.kind) {
    // A single face leaves no choice, so the photo is cropped and finished without the face
    // screen.
    case face::DetectedFaces::Kind::one: {
      auto crop = cropOfObservation(detected.faces.front(), image);
      photo->modifiedImage = crop.cropImage(image);
      photo->cropInfoIndex = 0;
      photo->arrayOfNormalizedCropInfo = {crop};
      finishPicking(photo);
      return;
    }
    case face::DetectedFaces::Kind::many: {
      std::vector<foundation::CropInfo> crops;
      // One crop per face, in the order of the detected faces; the photo stays unfinished until
      // the screen answers.
      for (const auto& face : detected.faces) crops.push_back(cropOfObservation(face, image));
      presenter_->showFaceScreen(image, std::move(crops));
      return;
    }
    case face::DetectedFaces::Kind::none:
      presenter_->showFaceScreen(image, {});
      return;
  }
}

void PickerFlow::faceSelectionDidFinish(const FaceCropResult& result) {
  auto photo = selectedMediaPhoto;
  if (!photo) return;
  const auto& image = photo->originalImage;
  if (result.kind == FaceCropResult::Kind::faces) {
    // An empty selection changes nothing and delivers nothing; the photo stays selected for a
    // later answer.
    if (result.selectedIndexes.empty()) return;
    const int first = result.selectedIndexes.front();
    // The first chosen index must lie within the crops. With three crops and the choice {2, 0},
    // crop 2 makes the modified image and becomes cropInfoIndex, while all three crops and both
    // indexes are kept.
    if (first < 0 || first >= static_cast<int>(result.cropInfos.size())) return;
    photo->modifiedImage = result.cropInfos[first].cropImage(image);
    photo->cropInfoIndex = first;
    photo->arrayOfNormalizedCropInfo = result.cropInfos;
    photo->arrayOfShouldUsedIndexes = result.selectedIndexes;
  } else {
    photo->modifiedImage = result.crop.cropImage(image);
    photo->cropInfoIndex = 0;
    // Marks a crop the user framed, as opposed to one taken from a detected face; it is then the
    // only crop, at index 0.
    photo->custom = true;
    photo->arrayOfNormalizedCropInfo = {result.crop};
    photo->arrayOfShouldUsedIndexes = {0};
  }
  finishPicking(photo);
}

void PickerFlow::finishPicking(const std::shared_ptr<MediaPhoto>& photo) {
  // Only camera shots are saved, and only when configured; other photos are delivered at once.
  if (!(configuration.shouldSaveNewPicturesToAlbum && photo->fromCamera)) {
    deliverPhoto(photo);
    return;
  }
  std::weak_ptr<PickerFlow> weak = weak_from_this();
  // The original is saved, not the crop. Delivery waits for the saver's answer.
  saver_(photo->originalImage, configuration.albumName,
         [weak, photo](std::optional<std::string> localIdentifier) {
           if (auto self = weak.lock()) self->handleSavedPhoto(photo, std::move(localIdentifier));
         });
}

void PickerFlow::handleSavedPhoto(const std::shared_ptr<MediaPhoto>& photo,
                                  std::optional<std::string> localIdentifier) {
  using Id = MediaPhoto::CameraLocalIdentifier;
  // A failed save does not stop the delivery: the photo gets a fresh UUID, and the kind tells it
  // from a real library identifier.
  photo->fromCameraLocalIdentifier =
      localIdentifier ? Id{Id::Kind::localId, *localIdentifier}
                      : Id{Id::Kind::generatedLocalId, foundation::makeUUIDString()};
  std::weak_ptr<PickerFlow> weak = weak_from_this();
  dispatch::DispatchQueue::main().async([weak, photo] {
    if (auto self = weak.lock()) self->deliverPhoto(photo);
  });
}

void PickerFlow::deliverPhoto(const std::shared_ptr<MediaPhoto>& photo) {
  // The item is built anew from the photo, which by now carries the crop and any identifier.
  deliver(UniversalItemModel::initFromLibraryPhoto(photo));
}

void PickerFlow::deliver(const UniversalItemModel& item) {
  if (answered_) return;  // one answer per picker
  // Set before the client is called, so a client that leads back here does not get a second
  // answer.
  answered_ = true;
  // The client is held weakly; if it is gone, the picker is still dismissed.
  if (auto client = imagePickerDelegate.lock()) client->imagePickerDidSelect(item);
  presenter_->dismissPicker();
}

void PickerFlow::albumDidSelect(const PickAlbum& album) {
  albumTitle = album.title;
  presenter_->showAlbum(album);
}

void PickerFlow::close() {
  presenter_->dismissPicker();
}

}  // namespace intake
