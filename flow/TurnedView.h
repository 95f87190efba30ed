#pragma once
// A view drawn turned about its centre, in the manner of a view with a rotation transform: it is
// placed by its unturned box, draws its content turned by `angle` radians (negative turns
// anticlockwise on screen), and takes touches only inside the turned rectangle; elsewhere in the
// box they reach whatever lies beneath.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace flow {

class TurnedView : public QWidget {
  Q_OBJECT
 public:
  // Draws the unturned content into a painter whose origin is the box's top left.
  using Painter = std::function<void(QPainter&, const QSizeF& box)>;
  TurnedView(double angle, Painter painter, QWidget* parent = nullptr);

  // The unturned frame in the parent's coordinates; the widget covers its turned bounds.
  void setBox(const QRect& box);
  QRect box() const { return box_; }
  double angle() const { return angle_; }
  // Whether a point of the parent lies inside the turned rectangle.
  bool containsTurned(const QPointF& parentPoint) const;

 signals:
  void tapped();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QTransform turn() const;  // box coordinates -> parent coordinates
  double angle_;
  Painter painter_;
  QRect box_;
  bool pressed_ = false;
};

// A widget's look as an image, for drawing it turned (it is laid out at `size` first).
QImage snapshot(QWidget* widget, const QSize& size);

}  // namespace flow
