#include "intake/FaceCropViewController.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "intake/ImageConversion.h"

namespace intake {

namespace {

// The crop view that tells its screen when it has laid out its parts for a new size.
class FaceCropView final : public ui::CropView2 {
 public:
  explicit FaceCropView(QWidget* facesView) : ui::CropView2(facesView) {}
  std::function<void()> didLayout;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    ui::CropView2::resizeEvent(event);
    if (didLayout) didLayout();
  }
};

// The photo, drawn moved, zoomed and turned.
class PhotoLayer final : public QWidget {
 public:
  PhotoLayer(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void place(QSizeF size, const QTransform& transform) {
    size_ = size;
    transform_ = transform;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(transform_);
    painter.drawImage(QRectF(QPointF(0, 0), size_), image_);
  }

 private:
  QImage image_;
  QSizeF size_;
  QTransform transform_;
};

// A wheel step of 120 eighths of a degree zooms by 10 % or turns by 5 degrees.
constexpr double zoomPerStep = 1.1;
constexpr double degreesPerStep = 5;
// A press that moves less than this is a tap.
constexpr double tapSlop = 4;

}  // namespace

FaceCropViewController::FaceCropViewController(graphics::Image image,
                                               std::vector<foundation::CropInfo> crops,
                                               QObject* parent)
    : uikit::Screen(parent), originalImage(std::move(image)), observations(std::move(crops)) {
  facesView_ = new FacesView;
  auto* view = new FaceCropView(facesView_);
  cropView_ = view;
  const QImage picture = toQImage(originalImage);
  cropView_->addSubviews();
  const auto size = originalImage.size();
  cropView_->setupConstraints({size.width, size.height});
  cropView_->setupAppearance();
  cropView_->imageView()->setImage(picture);
  // The photo is drawn turned by its own layer under the boxes; the image view keeps the photo
  // and the frame of what is shown.
  cropView_->imageView()->setAttribute(Qt::WA_TransparentForMouseEvents);
  cropView_->imageView()->hide();
  photoLayer_ = new PhotoLayer(picture, cropView_);
  photoLayer_->stackUnder(facesView_);
  photoLayer_->show();
  cropView_->customMaskView()->setHidden(!observations.empty());
  facesView_->setHidden(observations.empty());
  facesView_->setFaces(observations);
  view->didLayout = [this] { layoutPhoto(); };
}

FaceCropViewController::~FaceCropViewController() {
  // Once loaded, the view goes with the screen or with the view it was put in.
  if (!viewWasLoaded_) delete cropView_;
}

void FaceCropViewController::loadView() {
  viewWasLoaded_ = true;
  setView(cropView_);
}

void FaceCropViewController::viewDidLoad() {
  setupGestures();
}

void FaceCropViewController::setupGestures() {
  cropView_->setAttribute(Qt::WA_AcceptTouchEvents);
  cropView_->grabGesture(Qt::PinchGesture);
}

QSizeF FaceCropViewController::restingPhotoSize() const {
  const auto size = originalImage.size();
  const double side = square_.width();
  if (size.width <= 0 || size.height <= 0) return {side, side};
  return {side, side * size.height / size.width};
}

QRectF FaceCropViewController::imageViewFrame() const {
  const QSizeF rest = restingPhotoSize();
  const auto frame = placedFrame(placement_, {rest.width(), rest.height()});
  return {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
}

void FaceCropViewController::layoutPhoto() {
  const QRectF square(cropView_->cropArea()->geometry());
  if (square.isEmpty()) return;
  if (square_.isEmpty()) {
    placement_ = {{square.center().x(), square.center().y()}, 1, 0};
  } else if (square != square_) {
    // The photo keeps its place against the square when the screen changes size.
    const double ratio = square.width() / square_.width();
    placement_.center = {
        square.center().x() + (placement_.center.x - square_.center().x()) * ratio,
        square.center().y() + (placement_.center.y - square_.center().y()) * ratio};
  }
  square_ = square;
  facesView_->setGeometry(cropView_->rect());
  photoLayer_->setGeometry(cropView_->rect());
  apply(placement_);
}

void FaceCropViewController::apply(PhotoPlacement placement) {
  if (square_.isEmpty()) return;
  const QSizeF rest = restingPhotoSize();
  const graphics::Rect area{square_.x(), square_.y(), square_.width(), square_.height()};
  if (observations.empty()) {
    placement = holdCovering(placement, {rest.width(), rest.height()}, area);
  } else {
    // Choosing among faces: the whole photo may show, but it is never lost from the square.
    placement.scale = std::clamp(placement.scale, 1.0, 8.0);
    placement.center = {std::clamp(placement.center.x, square_.left(), square_.right()),
                        std::clamp(placement.center.y, square_.top(), square_.bottom())};
  }
  placement_ = placement;
  radians = std::atan2(std::sin(placement_.radians), std::cos(placement_.radians));
  QTransform transform;
  transform.translate(placement_.center.x, placement_.center.y);
  transform.rotateRadians(placement_.radians);
  transform.scale(placement_.scale, placement_.scale);
  transform.translate(-rest.width() / 2, -rest.height() / 2);
  static_cast<PhotoLayer*>(photoLayer_)->place(rest, transform);
  facesView_->setPhotoPlacement(rest, transform);
  cropView_->imageView()->setGeometry(imageViewFrame().toAlignedRect());
}

void FaceCropViewController::pinch(double scale) {
  if (scale <= 0) return;
  auto next = placement_;
  next.scale *= scale;
  apply(next);
}

void FaceCropViewController::pan(QPointF translation) {
  auto next = placement_;
  next.center = {next.center.x + translation.x(), next.center.y + translation.y()};
  apply(next);
}

void FaceCropViewController::handleRotation(double rotation) {
  auto next = placement_;
  next.radians += rotation;
  apply(next);
}

void FaceCropViewController::tap(QPointF location) {
  const auto found = facesView_->faceAt(location);
  if (!found) return;
  const int index = *found;
  if (facesView_->delegate) facesView_->delegate->didTapFace(facesView_, index);
  facesView_->setNeedsDisplay();
}

void FaceCropViewController::finishSelection() {
  if (!facesView_->delegate) return;
  auto selected = facesView_->delegate->selectedIndexes();
  if (selected.empty()) return;
  if (delegate)
    delegate->faceCropDidFinish(this, FaceCropResult::faces(std::move(selected), observations));
}

void FaceCropViewController::finishCustomCrop() {
  const auto size = originalImage.size();
  if (size.width <= 0 || size.height <= 0) return;
  if (storage) markCustomCropMade(*storage);
  const auto shown = imageViewFrame();
  const auto crop = intake::finishCustomCrop(
      size, radians, {square_.x(), square_.y(), square_.width(), square_.height()},
      {shown.x(), shown.y(), shown.width(), shown.height()});
  if (delegate) delegate->faceCropDidFinish(this, FaceCropResult::makeCustom(crop));
}

bool FaceCropViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched != cropView_) return uikit::Screen::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Gesture: {
      auto* gestures = static_cast<QGestureEvent*>(event);
      if (auto* pinchGesture = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
        const auto flags = pinchGesture->changeFlags();
        if (flags & QPinchGesture::ScaleFactorChanged) pinch(pinchGesture->scaleFactor());
        if (flags & QPinchGesture::RotationAngleChanged)
          handleRotation((pinchGesture->rotationAngle() - pinchGesture->lastRotationAngle()) *
                         std::numbers::pi / 180);
        if (flags & QPinchGesture::CenterPointChanged)
          pan(pinchGesture->centerPoint() - pinchGesture->lastCenterPoint());
        gestures->accept(Qt::PinchGesture);
        return true;
      }
      break;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      pressed_ = true;
      dragged_ = false;
      pressedAt_ = lastMouse_ = mouse->position();
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!pressed_) break;
      const QPointF at = mouse->position();
      if (!dragged_ && QLineF(at, pressedAt_).length() < tapSlop) return true;
      dragged_ = true;
      pan(at - lastMouse_);
      lastMouse_ = at;
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!pressed_ || mouse->button() != Qt::LeftButton) break;
      pressed_ = false;
      if (!dragged_) tap(mouse->position());
      return true;
    }
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      const QPoint delta = wheel->angleDelta();
      const double steps = (delta.y() != 0 ? delta.y() : delta.x()) / 120.0;
      if (wheel->modifiers() & Qt::ShiftModifier)
        handleRotation(steps * degreesPerStep * std::numbers::pi / 180);
      else
        pinch(std::pow(zoomPerStep, steps));
      return true;
    }
    default:
      break;
  }
  return uikit::Screen::eventFilter(watched, event);
}

}  // namespace intake
