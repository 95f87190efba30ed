#include "ui/DraggableViews.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/KitClock.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace ui {

// --- Draggable ---

Draggable::Draggable(QWidget* view, QRectF frame)
    : QObject(view), draggableView(view), draggableFrame(frame) {
  if (view) view->installEventFilter(this);
}

QPointF Draggable::restingCenter(const QRectF& f, const QRectF& v) {
  double w = v.width(), h = v.height();
  // The left side when the centre is nearer the left edge than the view's left edge is to the
  // right side; the right side otherwise, also on a tie.
  double x = std::abs(f.left() - v.center().x()) < std::abs(f.right() - v.left())
                 ? f.left() + w / 2
                 : f.right() - w / 2;
  double y = v.center().y();
  if (!(v.top() >= f.top() && v.bottom() <= f.bottom()))
    y = std::abs(f.top() - v.center().y()) < std::abs(f.bottom() - v.center().y())
            ? f.top() + h / 2
            : f.bottom() - h / 2;
  return QPointF(x, y);
}

void Draggable::panGesture(PanState state, QPointF location) {
  QWidget* view = draggableView;
  if (!view) return;
  auto setCentre = [](QWidget* v, QPointF c) {
    v->move(int(std::lround(c.x() - v->width() / 2.0)),
            int(std::lround(c.y() - v->height() / 2.0)));
  };
  switch (state) {
    case PanState::possible:
    case PanState::began:
    case PanState::changed:
      setCentre(view, location);
      return;
    case PanState::ended:
    case PanState::cancelled:
    case PanState::failed: {
      QPointF from = QRectF(view->geometry()).center();
      QPointF to = restingCenter(draggableFrame, QRectF(view->geometry()));
      QPointer<Draggable> self(this);
      animate(this, 0.25, easeInOut(), [self, from, to, setCentre](double t) {
        if (!self || !self->draggableView) return;
        setCentre(self->draggableView, from + (to - from) * t);
      });
      return;
    }
  }
}

bool Draggable::eventFilter(QObject* watched, QEvent* event) {
  QWidget* view = draggableView;
  auto* mouse = dynamic_cast<QMouseEvent*>(event);
  if (watched != view || !mouse || !view->parentWidget()) return false;
  QPointF location = view->mapTo(view->parentWidget(), mouse->position());
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (mouse->button() != Qt::LeftButton) return false;
      panGesture(PanState::began, location);
      return true;
    case QEvent::MouseMove:
      if (!(mouse->buttons() & Qt::LeftButton)) return false;
      panGesture(PanState::changed, location);
      return true;
    case QEvent::MouseButtonRelease:
      if (mouse->button() != Qt::LeftButton) return false;
      panGesture(PanState::ended, location);
      return true;
    default:
      return false;
  }
}

// --- CropView2 ---

CropView2::CropView2(QWidget* facesView, QWidget* parent) : QWidget(parent) {
  imageView_ = new uikit::ImageView;
  cropArea_ = new QWidget;
  customMaskView_ = new uikit::ImageView;
  facesView_ = facesView ? facesView : new QWidget;
  // Kept as children until addSubviews puts them in place.
  for (QWidget* w : {static_cast<QWidget*>(imageView_), facesView_, cropArea_,
                     static_cast<QWidget*>(customMaskView_)}) {
    w->setParent(this);
    w->hide();
  }
}

void CropView2::addSubviews() {
  // The mask lies on top.
  for (QWidget* w : {static_cast<QWidget*>(imageView_), facesView_, cropArea_,
                     static_cast<QWidget*>(customMaskView_)}) {
    w->setParent(this);
    w->show();
    w->raise();
  }
}

void CropView2::setupConstraints(QSizeF photo) {
  photo_ = photo;
  constrained_ = true;
  place();
}

void CropView2::setupAppearance() {
  setAttribute(Qt::WA_OpaquePaintEvent);
  imageView_->setAttribute(Qt::WA_AcceptTouchEvents);
  imageView_->setContentMode(uikit::ContentMode::scaleToFill);
  cropArea_->setAttribute(Qt::WA_TransparentForMouseEvents);
  customMaskView_->setImage(image("picMaskTemplate"));
  customMaskView_->setTintColor(Qt::white);
  customMaskView_->setContentMode(uikit::ContentMode::scaleToFill);
  customMaskView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  update();
}

void CropView2::resizeEvent(QResizeEvent*) {
  place();
}

void CropView2::paintEvent(QPaintEvent*) {
  // The view clips its children to its bounds; the background is the palette's "black".
  QPainter painter(this);
  painter.fillRect(rect(), Palette::black());
}

void CropView2::place() {
  if (!constrained_) return;
  // Across the view, as on a phone; in a view wider than tall (a desktop window) as tall as the
  // view, centred, so that the square and the photo at its width stay wholly in sight.
  double w = height() > 0 ? std::min<double>(width(), height()) : width();
  QRectF square((width() - w) / 2, (height() - w) / 2, w, w);
  cropArea_->setGeometry(square.toAlignedRect());
  // The outline keeps its share of a phone-wide square in a larger one, so that a face framed to
  // fill it fills as much of the crop.
  const double grow = std::max(1.0, w / 390);
  QRectF mask(0, 0, 212 * grow, 293.62 * grow);
  mask.moveCenter(square.center());
  customMaskView_->setGeometry(mask.toAlignedRect());
  double ratio = photo_.width() > 0 ? photo_.height() / photo_.width() : 1;
  QRectF photo(0, 0, w, w * ratio);
  photo.moveCenter(square.center());
  imageView_->setGeometry(photo.toAlignedRect());
  facesView_->setGeometry(imageView_->geometry());
}

// --- CropView ---

CropView::CropView(QWidget* parent) : QWidget(parent) {
  navigationBar = new QWidget;
  imageView = new uikit::ImageView;
  cropArea = new QWidget;
  toolbar = new QWidget;
  customMaskView = new uikit::ImageView;
  bottomView = new QWidget;
  facesView = new QWidget;
  for (QWidget* w : {navigationBar, static_cast<QWidget*>(imageView), cropArea, toolbar,
                     static_cast<QWidget*>(customMaskView), bottomView, facesView}) {
    w->setParent(this);
    w->hide();
  }
}

}  // namespace ui
