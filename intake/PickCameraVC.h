#pragma once
// The camera tab of the image picker: a live preview with the shot, flip and flash buttons,
// tap-to-focus with its square and pinch zoom. The capture runs behind `PickPhotoCapture`:
// Qt Multimedia's camera with its still capture, or, when VIVICANTO_CAMERA_FILE names a movie,
// that movie played as the front camera (the shot is its current frame). The shot is made
// upright, size-capped and handed to the delegate.

#include <QPointer>
#include <QProgressBar>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "intake/PickerTabs.h"
#include "intake/models/PickCamera.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/system/PermissionStore.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

namespace intake {

// How the camera screen drives the capture. Completions run on the main queue.
class PickPhotoCapture {
 public:
  using PhotoData = std::function<void(std::optional<std::vector<std::uint8_t>>)>;
  virtual ~PickPhotoCapture() = default;
  // Configures once, then runs into the preview; `completion` runs once the session runs (also
  // when it was running already).
  virtual void start(uikit::ImageView* previewView, std::function<void()> completion) = 0;
  virtual void stopCamera() = 0;
  virtual bool hasDeviceInput() const = 0;
  virtual bool hasFlash() const = 0;
  // Point of interest from 0 to 1 on both axes; where the camera can focus there.
  virtual void focus(double x, double y) = 0;
  // `began`: the pinch has just started (the factor it started from is kept).
  virtual void zoom(bool began, double scale) = 0;
  virtual void flipCamera(std::function<void()> completion) = 0;
  // The encoded picture of one shot (JPEG), or nothing.
  virtual void shoot(VideoOrientation orientation, PhotoData block) = 0;
  virtual bool isFrontCamera() const = 0;
  PickFlashMode currentFlashMode = PickFlashMode::off;
};

// The capture of the picker's camera on Qt Multimedia, or on the movie of VIVICANTO_CAMERA_FILE.
std::unique_ptr<PickPhotoCapture> makePostiOS10PhotoCapture();

class PickCameraView : public uikit::View {
  Q_OBJECT
 public:
  static PickCameraView* makeCameraView();
  uikit::View* focusView;
  uikit::ImageView* previewViewContainer;
  QWidget* buttonsContainer;
  uikit::Button* flipButton;
  uikit::Button* shotButton;
  uikit::Button* flashButton;
  QProgressBar* progressBar;

 protected:
  explicit PickCameraView(QWidget* parent = nullptr);
  void resizeEvent(QResizeEvent* event) override;
};

class PickCameraVC : public uikit::Screen, public PickerCameraTab {
  Q_OBJECT
 public:
  explicit PickCameraVC(
      PickCameraVCDelegate* delegate, std::unique_ptr<PickPhotoCapture> capture,
      desktop::PermissionStore& permissions,
      PickDeviceOrientationHelper& orientation = PickDeviceOrientationHelper::shared());
  ~PickCameraVC() override;

  PickCameraVCDelegate* delegate;
  PickPhotoCapture& photoCapture() { return *photoCapture_; }
  PickCameraView* v() const { return v_; }
  bool isInited = false;

  void startCamera() override;
  void stopCamera();
  void flashButtonTapped();
  void shotButtonTapped();
  void flipButtonTapped();
  // The preview container's point (in its own coordinates).
  void focusTapped(QPointF location);
  void pinch(bool began, double scale);
  void refreshFlashButton();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs the step when camera access is given (asking first when undecided); otherwise shows
  // the permission popup.
  void doAfterPermissionCheck(std::function<void()> step);
  void shoot();
  void handleCapturedPhoto(std::optional<std::vector<std::uint8_t>> data);
  void deliverShot(graphics::Image image);
  void animateFocusSquare(QPointF center);

  std::unique_ptr<PickPhotoCapture> photoCapture_;
  desktop::PermissionStore& permissions_;
  PickDeviceOrientationHelper& orientation_;
  PickCameraView* v_ = nullptr;
  double pinchStartDistance_ = 0;
};

}  // namespace intake
