#pragma once
// The record button: a red inner circle (a rounded square while recording) inside a white ring
// that grows at the start of a recording, and a red arc from the top that closes as the
// recording reaches its limit. Painted; the "layers" are the shapes' current values.

#include <QPropertyAnimation>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace live {

// The ring's scale: it grows from `startedWidth` to the full `width` while the rate goes from 0
// to `ratio`. A scale that is not a number (a zero width) is 0.
double ringScale(double width, double startedWidth, double rate, double ratio);
// How much of the circle the arc covers: 0 until `ratio`, 1 at rate 1.
double arcStrokeEnd(double rate, double ratio);

class VideoPlayButton : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double innerOpacity READ innerOpacity WRITE setInnerOpacity)
 public:
  explicit VideoPlayButton(QWidget* parent = nullptr);

  QSizeF startedSize{0, 0};
  double animationRate = 0;
  double scaleStrokeAnimationRatio = 0.5;

  // Inset 30 with corner radius 4 (square) or 18 with half the height (circle).
  void setSquare(bool isSquare);
  // Fades the inner shape out or in over 0.3 s.
  void setInnerCircleHidden(bool isHidden);
  // After animationRate or scaleStrokeAnimationRatio changed.
  void updateProgress();

  // The shapes as painted.
  double ringTransformScale() const { return ringScale_; }
  double strokeEnd() const { return strokeEnd_; }
  QRectF innerFrame() const;
  double innerCornerRadius() const;
  bool isInnerHidden() const { return innerHidden_; }
  double innerOpacity() const { return innerOpacity_; }
  void setInnerOpacity(double opacity);

 protected:
  void paintEvent(QPaintEvent*) override;
  // The ring's scale follows the bounds (the inner shape is an inset of them anyway).
  void resizeEvent(QResizeEvent*) override;

 private:
  bool isSquare_ = false;
  double ringScale_ = 1;
  double strokeEnd_ = 0;
  bool innerHidden_ = false;
  double innerOpacity_ = 1;
  QPropertyAnimation innerFade_;
};

}  // namespace live
