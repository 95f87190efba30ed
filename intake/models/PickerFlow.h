#pragma once
// The picker's decisions, apart from its screens: the two-face rule of duet items, cropping a
// picked photo to its face (or asking the user to choose or frame one), saving camera shots to
// the app's album and the one answer to the client. The screens give it a presenter, which shows
// what it decides; the face detector and the photo saver are injected so tests can drive it.
// Main thread only; the detector and the saver answer on their own threads and the flow moves
// back to the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/MediaPhoto.h"
#include "content/UniversalItemModel.h"
#include "face/FaceDetection.h"
#include "intake/models/FaceCropResult.h"
#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/PickAlbumsManager.h"
#include "platform/reactive/Reactive.h"

namespace intake {

// How the picker hands its one picture to the client.
class ImagePickerDelegate {
 public:
  virtual ~ImagePickerDelegate() = default;
  virtual void imagePickerDidSelect(const content::UniversalItemModel& item) = 0;
};

class PickCameraVC;
// How the camera tab hands over a finished shot.
class PickCameraVCDelegate {
 public:
  virtual ~PickCameraVCDelegate() = default;
  virtual void cameraDidTakePhoto(PickCameraVC* camera, const graphics::Image& image) = 0;
};

class LibrarySelectFaceViewController;
// How the face screen hands back the user's choice.
class LibrarySelectFaceViewControllerDelegate {
 public:
  virtual ~LibrarySelectFaceViewControllerDelegate() = default;
  virtual void librarySelectFaceDidFinish(LibrarySelectFaceViewController* controller,
                                          const FaceCropResult& result) = 0;
};

// What the flow asks its screens to do.
class PickerPresenter {
 public:
  virtual ~PickerPresenter() = default;
  virtual void showSpinner() = 0;
  virtual void hideSpinner() = 0;
  // An alert titled with the text of `titleKey`, no message and one "OK".
  virtual void showAlert(const std::string& titleKey) = 0;
  // The face screen over `image` with one crop per detected face (none: the user frames one).
  virtual void showFaceScreen(const graphics::Image& image,
                              std::vector<foundation::CropInfo> crops) = 0;
  // The camera runs again with its shot button enabled.
  virtual void restartCamera() = 0;
  virtual void dismissPicker() = 0;
  // The album title view shows `title` and the library shows `album`'s photos.
  virtual void showAlbum(const PickAlbum& album) = 0;
};

// The alert title key for a picture that cannot be read during the two-face check.
inline constexpr const char* unreadablePhotoAlertKey = "libraryUnreadablePhotoMsg";

class PickerFlow : public std::enable_shared_from_this<PickerFlow> {
 public:
  using Detector = std::function<void(const graphics::Image&, face::FaceRequestCompletion)>;
  using Saver = std::function<void(const graphics::Image&, const std::string& albumTitle,
                                   PickPhotoSaver::Completion)>;

  // The standard detector is the landmark request on a worker; the standard saver is
  // PickPhotoSaver::trySaveImage.
  static std::shared_ptr<PickerFlow> make(ImagePickerConfiguration configuration,
                                          PickerPresenter* presenter, Detector detector = {},
                                          Saver saver = {});

  const ImagePickerConfiguration configuration;
  std::weak_ptr<ImagePickerDelegate> imagePickerDelegate;
  std::shared_ptr<content::MediaPhoto> selectedMediaPhoto;
  reactive::Published<std::string> albumTitle;

  // The library tab's choice.
  void libraryDidSelect(const content::UniversalItemModel& item);
  // The camera tab's shot.
  void cameraDidTakePhoto(const graphics::Image& image);
  // The face screen's answer.
  void faceSelectionDidFinish(const FaceCropResult& result);
  void albumDidSelect(const PickAlbum& album);
  // The close button: the picker goes, the client hears nothing.
  void close();

  // Steps, public for the screens and tests.
  void checkTwoFaces(const content::UniversalItemModel& item, bool fromCamera);
  void pickerDidSelect(const content::UniversalItemModel& item);
  void handleDetectedFaces(const face::DetectedFaces& faces);
  void finishPicking(const std::shared_ptr<content::MediaPhoto>& photo);
  void handleSavedPhoto(const std::shared_ptr<content::MediaPhoto>& photo,
                        std::optional<std::string> localIdentifier);
  void deliverPhoto(const std::shared_ptr<content::MediaPhoto>& photo);

  // The crop of one detected face of `image`.
  static foundation::CropInfo cropOfObservation(const vision::FaceObservation& face,
                                                const graphics::Image& image);

 private:
  PickerFlow(ImagePickerConfiguration configuration, PickerPresenter* presenter, Detector detector,
             Saver saver);
  void deliver(const content::UniversalItemModel& item);

  PickerPresenter* presenter_;
  Detector detector_;
  Saver saver_;
  bool answered_ = false;
};

}  // namespace intake
