#pragma once
// A view the user drags with the mouse that comes to rest at the nearer side of a frame, and the
// container views of the face-crop screens.

#include <QPointer>
#include <QWidget>

#include "platform/ui/Widgets.h"

namespace ui {

class Draggable : public QObject {
  Q_OBJECT
 public:
  // Attaches to the view: a press and drag moves it, a release lets it glide to rest.
  Draggable(QWidget* draggableView, QRectF draggableFrame);
  QPointer<QWidget> draggableView;
  // In the coordinates of the view's superview.
  QRectF draggableFrame;

  enum class PanState { possible, began, changed, ended, cancelled, failed };
  void panGesture(PanState state, QPointF locationInSuperview);
  // Where a view released with frame `view` comes to rest inside `frame`.
  static QPointF restingCenter(const QRectF& frame, const QRectF& view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The face-crop screen's container: a square crop area across the view (no taller than the
// view), the photo at the area's width, the face mask and the face overlay.
class CropView2 : public QWidget {
  Q_OBJECT
 public:
  // The face overlay belongs to the photo intake screens; none gives a plain view.
  explicit CropView2(QWidget* facesView = nullptr, QWidget* parent = nullptr);
  uikit::ImageView* imageView() const { return imageView_; }
  QWidget* cropArea() const { return cropArea_; }
  uikit::ImageView* customMaskView() const { return customMaskView_; }
  QWidget* facesView() const { return facesView_; }
  void addSubviews();
  void setupConstraints(QSizeF photo);
  void setupAppearance();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void place();
  uikit::ImageView* imageView_;
  QWidget* cropArea_;
  uikit::ImageView* customMaskView_;
  QWidget* facesView_;
  QSizeF photo_;
  bool constrained_ = false;
};

// The earlier crop container: it only makes its parts.
class CropView : public QWidget {
  Q_OBJECT
 public:
  explicit CropView(QWidget* parent = nullptr);
  QWidget* navigationBar;
  uikit::ImageView* imageView;
  QWidget* cropArea;
  QWidget* toolbar;
  uikit::ImageView* customMaskView;
  QWidget* bottomView;
  QWidget* facesView;
};

}  // namespace ui
