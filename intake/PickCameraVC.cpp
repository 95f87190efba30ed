/*
 * Shows a live camera picture and turns a press of the shot button into one size-limited image for
 * the delegate. PickCameraVC drives a PickPhotoCapture, either Qt's camera or a movie file;
 * starting, flipping, focusing, zooming and shooting first pass through doAfterPermissionCheck. A
 * completed start sets isInited, which opens focus and zoom. A shot comes back on a worker thread,
 * is decoded there, and ends on the main queue in deliverShot or, on failure, in
 * handleCapturedPhoto. The flash mode lives in the capture object, where the screen changes it and
 * the next shot reads it.
 */
#include "intake/PickCameraVC.h"

#include <QBuffer>
#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWheelEvent>
#include <cstdlib>

#include "foundation/Print.h"
#include "intake/AccessViews.h"
#include "intake/models/PickFileCamera.h"
#include "ui/Alert.h"
#include "ui/ImageConversion.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace intake {

namespace {

QImage icon(const PickIcon& picture) {
  return picture ? ui::toQImage(*picture) : QImage();
}

QColor color(const PickColor& value) {
  return QColor::fromRgbF(float(value.red), float(value.green), float(value.blue),
                          float(value.alpha));
}

// Encodes at quality 92. A picture that cannot be saved, a null one included, gives an empty
// vector, which finishShot reports as a shot without data.
std::vector<std::uint8_t> jpegOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPEG", 92)) return {};
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The movie of VIVICANTO_CAMERA_FILE as the front camera: no flash, no focus, no zoom; the shot
// is the frame on screen.
class FileMovieCapture : public PickPhotoCapture {
 public:
  explicit FileMovieCapture(std::filesystem::path movie) : camera_(std::move(movie)) {}

  void start(uikit::ImageView* previewView, std::function<void()> completion) override {
    QPointer<uikit::ImageView> preview(previewView);
    camera_.start(
        [preview](const graphics::Image& frame) {
          if (preview) preview->setImage(ui::toQImage(frame));
        },
        std::move(completion));
  }
  void stopCamera() override { camera_.stop(); }
  bool hasDeviceInput() const override { return camera_.hasInput(); }
  bool hasFlash() const override { return false; }
  void focus(double, double) override {}
  void zoom(bool, double) override {}
  void flipCamera(std::function<void()> completion) override {
    // A movie has no other side: the camera stays as it is.
    foundation::printLine("PickCameraVC: no camera facing the other way");
    if (completion) dispatch::DispatchQueue::main().async(completion);
  }
  void shoot(VideoOrientation, PhotoData block) override {
    // Taken before the hand-over to the other queue, so the photo is the frame current at the
    // press and not a later one.
    auto data = camera_.shotJPEG();
    // As a capture framework would: the photo arrives on a thread of its own.
    dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
        .async([block, data = std::move(data)] { block(data); });
  }
  bool isFrontCamera() const override { return true; }

 private:
  PickFileCamera camera_;
};

// Qt Multimedia's camera. Qt's camera objects live on the main thread, so the session is
// configured and started there; the still arrives from QImageCapture as a picture, encoded
// as JPEG for the screen.
class QtPhotoCapture : public QObject, public PickPhotoCapture {
 public:
  // A captured picture and a capture error both end in finishShot, so the waiting block gets an
  // answer either way. The session feeds a sink instead of a video widget, so each frame is
  // converted and handed to the preview here.
  QtPhotoCapture() {
    session_.setImageCapture(&imageCapture_);
    session_.setVideoSink(&sink_);
    QObject::connect(&sink_, &QVideoSink::videoFrameChanged, this,
                     [this](const QVideoFrame& frame) {
                       if (preview_) preview_->setImage(frame.toImage());
                     });
    QObject::connect(&imageCapture_, &QImageCapture::imageCaptured, this,
                     [this](int, const QImage& picture) { finishShot(jpegOf(picture)); });
    QObject::connect(&imageCapture_, &QImageCapture::errorOccurred, this,
                     [this](int, QImageCapture::Error, const QString& text) {
                       foundation::printLine("PickCameraVC: " + text.toStdString());
                       finishShot({});
                     });
  }

  void start(uikit::ImageView* previewView, std::function<void()> completion) override {
    preview_ = previewView;
    // start chooses the input once. Later starts reuse camera_, so a return to the screen keeps
    // the side the user flipped to.
    if (!isCaptureSessionSetup_) {
      setInput(position_);
      isCaptureSessionSetup_ = true;
    }
    if (camera_ && !camera_->isActive()) camera_->start();
    // Posted even when no camera was found, so the caller has to ask hasDeviceInput before relying
    // on one. It arrives after start has returned.
    if (completion) dispatch::DispatchQueue::main().async(completion);
  }
  void stopCamera() override {
    if (camera_ && camera_->isActive()) camera_->stop();
  }
  bool hasDeviceInput() const override { return camera_ != nullptr; }
  bool hasFlash() const override {
    return camera_ && camera_->isFlashModeSupported(QCamera::FlashOn);
  }
  // x and y are fractions of the preview's width and height. Each feature is checked on its own,
  // so a camera without a custom focus point can still get automatic exposure.
  void focus(double x, double y) override {
    if (!camera_) return;
    if (camera_->isFocusModeSupported(QCamera::FocusModeAuto))
      camera_->setFocusMode(QCamera::FocusModeAuto);
    if (camera_->supportedFeatures() & QCamera::Feature::CustomFocusPoint)
      camera_->setCustomFocusPoint(QPointF(x, y));
    if (camera_->isExposureModeSupported(QCamera::ExposureAuto))
      camera_->setExposureMode(QCamera::ExposureAuto);
  }
  void zoom(bool began, double scale) override {
    if (!camera_) return;
    // The start of a gesture stores the current factor, and later scales of that gesture are
    // measured from it. Measured from the live factor, scales of 1.1 and then 1.2 would compound
    // to 1.32 instead of ending at 1.2.
    if (began) {
      initVideoZoomFactor_ = camera_->zoomFactor();
      return;
    }
    camera_->setZoomFactor(float(clampedZoomFactor(
        initVideoZoomFactor_, scale, camera_->minimumZoomFactor(), camera_->maximumZoomFactor(),
        ImagePickerConfiguration::shared().maxCameraZoomFactor)));
  }
  void flipCamera(std::function<void()> completion) override {
    if (camera_) {
      auto other =
          position_ == QCameraDevice::BackFace ? QCameraDevice::FrontFace : QCameraDevice::BackFace;
      // Looked up before setInput, which lets go of the present camera even when it finds no
      // replacement. A lone webcam that states no position counts as front, so a flip looks for a
      // back camera, finds none and leaves the webcam running.
      if (deviceAt(other)) {
        setInput(other);
        if (camera_) camera_->start();
      } else {
        foundation::printLine("PickCameraVC: no camera facing the other way");
      }
    }
    if (completion) dispatch::DispatchQueue::main().async(completion);
  }
  void shoot(VideoOrientation, PhotoData block) override {
    if (!camera_ || !imageCapture_.isReadyForCapture()) {
      // Without a camera, or with a capture that is not ready, the block gets an empty answer. It
      // comes on a worker queue like a real shot, so the caller has one threading rule for both.
      dispatch::DispatchQueue::global().async([block] { block(std::nullopt); });
      return;
    }
    // Kept until imageCaptured or errorOccurred arrives, since capture() returns before the
    // picture exists. There is room for one block, which fits the screen's rule of disabling the
    // shot button during a shot.
    block_ = std::move(block);
    if (hasFlash()) {
      switch (currentFlashMode) {
        case PickFlashMode::off:
          camera_->setFlashMode(QCamera::FlashOff);
          break;
        case PickFlashMode::on:
          camera_->setFlashMode(QCamera::FlashOn);
          break;
        case PickFlashMode::autoFlash:
          camera_->setFlashMode(QCamera::FlashAuto);
          break;
      }
    }
    imageCapture_.setFileFormat(QImageCapture::JPEG);
    imageCapture_.capture();
  }
  bool isFrontCamera() const override { return position_ != QCameraDevice::BackFace; }

 private:
  // The first camera facing the position; one that does not say where it faces counts as front.
  static std::optional<QCameraDevice> deviceAt(QCameraDevice::Position position) {
    for (const auto& device : QMediaDevices::videoInputs()) {
      auto facing = device.position() == QCameraDevice::UnspecifiedPosition
                        ? QCameraDevice::FrontFace
                        : device.position();
      if (facing == position) return device;
    }
    return std::nullopt;
  }
  void setInput(QCameraDevice::Position position) {
    auto device = deviceAt(position);
    camera_.reset();
    session_.setCamera(nullptr);
    if (!device) return;
    camera_ = std::make_unique<QCamera>(*device);
    session_.setCamera(camera_.get());
    // Reached only when a device was found, so a failed lookup leaves the previous side recorded.
    position_ = position;
  }
  void finishShot(std::vector<std::uint8_t> data) {
    // Taking the block out of block_ makes it run at most once per shot: a further signal for the
    // same shot finds it empty and stops here.
    auto block = std::exchange(block_, nullptr);
    if (!block) return;
    std::optional<std::vector<std::uint8_t>> shot;
    if (!data.empty()) shot = std::move(data);
    dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
        .async([block, shot = std::move(shot)] { block(shot); });
  }

  QMediaCaptureSession session_;
  QImageCapture imageCapture_;
  QVideoSink sink_;
  std::unique_ptr<QCamera> camera_;
  QCameraDevice::Position position_ = QCameraDevice::FrontFace;
  QPointer<uikit::ImageView> preview_;
  bool isCaptureSessionSetup_ = false;
  double initVideoZoomFactor_ = 1.0;
  PhotoData block_;
};

}  // namespace

std::unique_ptr<PickPhotoCapture> makePostiOS10PhotoCapture() {
  // An unset variable and an empty one both select the real camera.
  if (const char* movie = std::getenv("VIVICANTO_CAMERA_FILE"); movie && *movie)
    return std::make_unique<FileMovieCapture>(movie);
  return std::make_unique<QtPhotoCapture>();
}

PickCameraView::PickCameraView(QWidget* parent)
    : uikit::View(parent),
      focusView(new uikit::View(this)),
      previewViewContainer(new uikit::ImageView(this)),
      buttonsContainer(new QWidget(this)),
      flipButton(new uikit::Button(this)),
      shotButton(new uikit::Button(buttonsContainer)),
      flashButton(new uikit::Button(this)),
      progressBar(new QProgressBar(this)) {}

PickCameraView* PickCameraView::makeCameraView() {
  auto* view = new PickCameraView;
  const auto& configuration = ImagePickerConfiguration::shared();
  view->setBackgroundColor(color(configuration.colors.photoVideoScreenBackgroundColor));
  view->previewViewContainer->setContentMode(uikit::ContentMode::aspectFill);
  view->previewViewContainer->setBackgroundColor(ui::namedColor("black"));
  view->previewViewContainer->setAttribute(Qt::WA_AcceptTouchEvents);
  view->progressBar->setTextVisible(false);
  view->progressBar->setFixedHeight(2);
  view->progressBar->setStyleSheet(
      "QProgressBar { background: transparent; border: none; } QProgressBar::chunk { background: "
      "red; }");
  view->progressBar->setValue(0);
  view->shotButton->setImage(icon(configuration.icons.capturePhotoImage),
                             uikit::ControlState::normal);
  view->flashButton->setImage(icon(configuration.icons.flashOffIcon), uikit::ControlState::normal);
  view->flipButton->setImage(icon(configuration.icons.loopIcon), uikit::ControlState::normal);
  view->focusView->resize(90, 90);
  view->focusView->hide();
  // Lets clicks on the focus square through to the preview, so a second tap near the first still
  // sets the focus.
  view->focusView->setAttribute(Qt::WA_TransparentForMouseEvents);
  view->focusView->setStyleSheet("border: 1px solid rgba(235, 235, 245, 153);");
  // Stacking as they were added: preview, bar, flash, flip, shot buttons.
  view->progressBar->raise();
  view->flashButton->raise();
  view->flipButton->raise();
  view->buttonsContainer->raise();
  return view;
}

void PickCameraView::resizeEvent(QResizeEvent* event) {
  uikit::View::resizeEvent(event);
  int m = 0;
  if (auto* screen = this->screen(); screen && screen->size().height() == 480) m = 20;
  int w = width(), h = height();
  previewViewContainer->setGeometry(m, 0, std::max(0, w - 2 * m), h);
  progressBar->setGeometry(0, h - 2, w, 2);
  int previewBottom = h;
  // In a view 375 by 667 with m at 0, the container starts at y = 517. The shot button sits at
  // (145, 8) inside it, since it is the container's child; the flash button is at (15, 610) and
  // the flip button at (318, 610) in the view.
  buttonsContainer->setGeometry(0, previewBottom - 50 - 100, w, 100);
  shotButton->setGeometry((w - 84) / 2, (100 - 84) / 2, 84, 84);
  flashButton->setGeometry(m + 15, previewBottom - 15 - 42, 42, 42);
  flipButton->setGeometry(w - (m + 15) - 42, previewBottom - 15 - 42, 42, 42);
}

PickCameraVC::PickCameraVC(PickCameraVCDelegate* delegate,
                           std::unique_ptr<PickPhotoCapture> capture,
                           desktop::PermissionStore& permissions,
                           PickDeviceOrientationHelper& orientation)
    : delegate(delegate),
      photoCapture_(std::move(capture)),
      permissions_(permissions),
      orientation_(orientation) {
  navigationItem().setTitle(
      QString::fromStdString(ImagePickerConfiguration::shared().wordings.cameraTitle));
  // Paired with the stop in the destructor. The callback is empty because shoot asks for the
  // current orientation at the moment of the shot.
  orientation_.startDeviceOrientationNotifier([](DeviceOrientation) {});
}

PickCameraVC::~PickCameraVC() {
  if (photoCapture_) photoCapture_->stopCamera();
  orientation_.stopDeviceOrientationNotifier();
}

void PickCameraVC::loadView() {
  v_ = PickCameraView::makeCameraView();
  setView(v_);
}

void PickCameraVC::viewDidLoad() {
  // Stays hidden until the camera has started, when refreshFlashButton can ask it about a flash.
  v_->flashButton->hide();
  QObject::connect(v_->flashButton, &QAbstractButton::clicked, this,
                   [this] { flashButtonTapped(); });
  QObject::connect(v_->shotButton, &QAbstractButton::clicked, this, [this] { shotButtonTapped(); });
  QObject::connect(v_->flipButton, &QAbstractButton::clicked, this, [this] { flipButtonTapped(); });
  v_->previewViewContainer->installEventFilter(this);
  v_->previewViewContainer->grabGesture(Qt::PinchGesture);
}

void PickCameraVC::viewWillAppear(bool) {
  // A successful shot leaves the button disabled and the camera stopped, so coming back to the
  // screen has to undo both.
  v_->shotButton->setEnabled(true);
  startCamera();
}

void PickCameraVC::viewWillDisappear(bool) {
  stopCamera();
}

bool PickCameraVC::eventFilter(QObject* watched, QEvent* event) {
  if (v_ && watched == v_->previewViewContainer) {
    if (event->type() == QEvent::MouseButtonRelease) {
      focusTapped(static_cast<QMouseEvent*>(event)->position());
      return true;
    }
    // The desktop's pinch: the wheel zooms in and out by steps.
    if (event->type() == QEvent::Wheel) {
      // A usual wheel notch is 120 units. One notch up gives a scale of 1.1, two give 1.21 and one
      // down about 0.91. The first pinch call makes the present zoom the base that the second one
      // scales.
      double steps = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120.0;
      pinch(true, 1);
      pinch(false, std::pow(1.1, steps));
      return true;
    }
  }
  return uikit::Screen::eventFilter(watched, event);
}

// With access already granted, step runs before this returns, which keeps two calls in a row in
// order, as the wheel zoom needs. If the user still has to be asked, step runs later on the main
// queue, or not at all after a refusal. The steps passed in therefore hold guarded pointers and
// test them.
void PickCameraVC::doAfterPermissionCheck(std::function<void()> step) {
  using desktop::AuthorizationStatus;
  switch (permissions_.status(desktop::PermissionKind::camera)) {
    case AuthorizationStatus::authorized:
      step();
      return;
    case AuthorizationStatus::notDetermined: {
      QPointer<PickCameraVC> self(this);
      permissions_.request(desktop::PermissionKind::camera,
                           [self, step](bool granted, AuthorizationStatus) {
                             dispatch::DispatchQueue::main().async([self, step, granted] {
                               if (self && granted) step();
                             });
                           });
      return;
    }
    default: {
      auto* popup = PickPermissionDeniedPopup::popup(nullptr);
      if (!present(popup, true)) delete popup;
      return;
    }
  }
}

void PickCameraVC::startCamera() {
  QPointer<PickCameraVC> self(this);
  doAfterPermissionCheck([self] {
    if (!self) return;
    self->photoCapture_->start(self->v_->previewViewContainer, [self] {
      if (!self) return;
      // Set once the start has completed and not cleared by stopCamera; focusTapped and pinch
      // ignore input until then.
      self->isInited = true;
      self->refreshFlashButton();
    });
  });
}

void PickCameraVC::stopCamera() {
  photoCapture_->stopCamera();
}

void PickCameraVC::flashButtonTapped() {
  photoCapture_->currentFlashMode = nextFlashMode(photoCapture_->currentFlashMode);
  refreshFlashButton();
}

// Runs after a start, a flash tap and a flip, since the camera on the other side may have no
// flash. The off icon is the default, and the button is hidden without a camera or a flash.
void PickCameraVC::refreshFlashButton() {
  const auto& icons = ImagePickerConfiguration::shared().icons;
  const PickIcon* picture = &icons.flashOffIcon;
  if (photoCapture_->currentFlashMode == PickFlashMode::on) picture = &icons.flashOnIcon;
  if (photoCapture_->currentFlashMode == PickFlashMode::autoFlash) picture = &icons.flashAutoIcon;
  v_->flashButton->setImage(icon(*picture), uikit::ControlState::normal);
  v_->flashButton->setVisible(photoCapture_->hasDeviceInput() && photoCapture_->hasFlash());
}

void PickCameraVC::flipButtonTapped() {
  QPointer<PickCameraVC> self(this);
  doAfterPermissionCheck([self] {
    if (!self || !self->photoCapture_->hasDeviceInput()) return;
    self->photoCapture_->flipCamera([self] {
      if (self) self->refreshFlashButton();
    });
  });
}

void PickCameraVC::focusTapped(QPointF location) {
  if (!isInited) return;
  QPointer<PickCameraVC> self(this);
  doAfterPermissionCheck([self, location] {
    if (!self || !self->photoCapture_->hasDeviceInput()) return;
    auto* preview = self->v_->previewViewContainer;
    // Guards the divisions below. In a preview 400 by 800, a tap at (100, 200) becomes (0.25,
    // 0.25).
    if (preview->width() <= 0 || preview->height() <= 0) return;
    self->photoCapture_->focus(location.x() / preview->width(), location.y() / preview->height());
    // The tap is in the preview's coordinates but the square is a child of v_; the two differ when
    // resizeEvent insets the preview by 20.
    self->animateFocusSquare(preview->mapTo(self->v_, location));
  });
}

void PickCameraVC::animateFocusSquare(QPointF center) {
  auto* square = v_->focusView;
  square->move(int(center.x() - 45), int(center.y() - 45));
  square->resize(90, 90);
  square->show();
  square->raise();
  auto* animation = new QVariantAnimation(square);
  animation->setDuration(800);
  animation->setStartValue(1.0);
  // The square shrinks from 90 to 63. OutBack carries it a little below that before it settles,
  // and each step recomputes the corner so that the centre stays on the tap.
  animation->setEndValue(0.7);
  animation->setEasingCurve(QEasingCurve::OutBack);
  QPointer<uikit::View> guarded(square);
  QObject::connect(animation, &QVariantAnimation::valueChanged, square,
                   [guarded, center](const QVariant& value) {
                     if (!guarded) return;
                     int side = int(90 * value.toDouble());
                     guarded->setGeometry(int(center.x() - side / 2.0),
                                          int(center.y() - side / 2.0), side, side);
                   });
  QObject::connect(animation, &QVariantAnimation::finished, square, [guarded] {
    if (guarded) guarded->hide();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PickCameraVC::pinch(bool began, double scale) {
  if (!isInited) return;
  QPointer<PickCameraVC> self(this);
  doAfterPermissionCheck([self, began, scale] {
    if (self && self->photoCapture_->hasDeviceInput()) self->photoCapture_->zoom(began, scale);
  });
}

void PickCameraVC::shotButtonTapped() {
  QPointer<PickCameraVC> self(this);
  doAfterPermissionCheck([self] {
    if (self) self->shoot();
  });
}

void PickCameraVC::shoot() {
  // Blocks a second shot while one is pending. handleCapturedPhoto enables it again after a
  // failure, viewWillAppear after a success.
  v_->shotButton->setEnabled(false);
  QPointer<PickCameraVC> self(this);
  auto orientation = videoOrientationFor(orientation_.currentDeviceOrientation());
  photoCapture_->shoot(orientation, [self](std::optional<std::vector<std::uint8_t>> data) {
    // On the capture's thread; the screen is touched on the main queue only.
    if (!data) {
      dispatch::DispatchQueue::main().async([self] {
        if (self) self->handleCapturedPhoto(std::nullopt);
      });
      return;
    }
    // Decoded here, still on the worker, so a large photo does not stall the main queue. Bytes
    // that do not decode take the same failure path as a shot without data.
    auto image = graphics::Image::fromData(*data);
    dispatch::DispatchQueue::main().async([self, image] {
      if (!self) return;
      if (!image) return self->handleCapturedPhoto(std::nullopt);
      // Stopped once a readable picture is in hand, so after a failed shot the preview still runs
      // for the next try.
      self->stopCamera();
      auto shot = *image;
      // If the crop gives nothing, the uncropped shot is delivered.
      if (ImagePickerConfiguration::shared().onlySquareImagesFromCamera)
        if (auto square = cropToSquare(shot)) shot = *square;
      self->deliverShot(shot);
    });
  });
}

void PickCameraVC::handleCapturedPhoto(std::optional<std::vector<std::uint8_t>>) {
  // A shot without a picture: say so and let the user try again.
  foundation::printLine("PickCameraVC: the shot could not be read");
  v_->shotButton->setEnabled(true);
  ui::showAlert(*this, ui::localized("cameraUnreadableShotMsg"), std::nullopt);
}

void PickCameraVC::deliverShot(graphics::Image image) {
  auto upright = downscaledToMaximumSide(fixedOrientation(image),
                                         ImagePickerConfiguration::shared().targetImageSize);
  // Without a delegate the picture is dropped.
  if (delegate) delegate->cameraDidTakePhoto(this, upright);
}

}  // namespace intake
