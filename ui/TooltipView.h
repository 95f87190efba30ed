#pragma once
// A tooltip: a rounded bubble with an arrow pointing at a view, holding a text or a view. It
// places itself in a container, moves the arrow to another side when the chosen one would cover
// the view, and springs in and out.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/graphics/Geometry.h"

namespace ui {

class TooltipView;

class TooltipViewDelegate {
 public:
  virtual ~TooltipViewDelegate() = default;
  virtual void tipViewDidDismiss(TooltipView& tooltip) = 0;
};

class TooltipView : public QWidget {
  Q_OBJECT
 public:
  enum class ArrowPosition { any, top, bottom, right, left };
  static const char* name(ArrowPosition position);

  struct Preferences {
    struct Drawing {
      double cornerRadius = 5;
      double arrowHeight = 5;
      double arrowWidth = 10;
      QColor foregroundColor = Qt::white;
      QColor backgroundColor;  // the palette's "red" when left invalid
      ArrowPosition arrowPosition = ArrowPosition::any;
      Qt::Alignment textAlignment = Qt::AlignHCenter;
      double borderWidth = 0;
      QColor borderColor = Qt::transparent;
      QFont font;  // the system font of 15 when left at the default
      QColor shadowColor = Qt::transparent;
      QSizeF shadowOffset;
      double shadowRadius = 0;
      double shadowOpacity = 0;
    };
    struct Positioning {
      double bubbleHInset = 1;
      double bubbleVInset = 1;
      double contentHInset = 10;
      double contentVInset = 10;
      double maxWidth = 200;
    };
    struct Animating {
      graphics::AffineTransform dismissTransform = graphics::AffineTransform::scale(0.1, 0.1);
      graphics::AffineTransform showInitialTransform = graphics::AffineTransform::scale(0, 0);
      graphics::AffineTransform showFinalTransform = graphics::AffineTransform::identity();
      double springDamping = 0.7;
      double springVelocity = 0.7;
      double showInitialAlpha = 0;
      double dismissFinalAlpha = 0;
      double showDuration = 0.7;
      double dismissDuration = 0.7;
      bool dismissOnTap = true;
    };
    Drawing drawing;
    Positioning positioning;
    Animating animating;
    Preferences();
  };
  // The process's replaceable preferences, the defaults at first: the ones a ui::KitInstances
  // holds; reading them while none lives ends the program.
  static Preferences& sharedPreferences();

  struct Content {
    std::optional<QString> text;
    QPointer<QWidget> view;
  };

  TooltipView(const QString& text, Preferences preferences = sharedPreferences(),
              TooltipViewDelegate* delegate = nullptr);
  TooltipView(QWidget* contentView, Preferences preferences = sharedPreferences(),
              TooltipViewDelegate* delegate = nullptr);

  // Requires: `container` (default: the first window) is the reference view or one of its
  // ancestors; anything else ends the program.
  void show(bool animated, QWidget* forView, QWidget* withinSuperview = nullptr);
  void dismiss(std::function<void()> completion = {});
  void handleTap();
  // Places the tooltip again (the desktop does not rotate; callers may use it after a resize).
  void handleRotation();

  const Preferences& preferences() const { return preferences_; }
  QPointF arrowTip() const { return arrowTip_; }
  QSizeF contentSize();
  QSizeF tipViewSize();
  QRectF bubbleFrame() const;
  QWidget* presentingView() const { return presentingView_; }
  // Stored as the bubble's colour; the view itself stays transparent.
  void setBackgroundColor(const QColor& color);
  QString description() const;

  // The frame for a side, given the reference frame and the container frame.
  QRectF frameFor(ArrowPosition side, const QRectF& reference, const QRectF& container);
  // Chooses the side and frame for the reference frame inside the container, and sets the tip.
  void arrange(const QRectF& reference, const QRectF& container);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setup(TooltipViewDelegate* delegate);
  Preferences preferences_;
  Content content_;
  TooltipViewDelegate* delegate_ = nullptr;
  QPointer<QWidget> presentingView_;
  QPointF arrowTip_;
  std::optional<QSizeF> contentSize_, tipViewSize_;
  double scale_ = 1, alpha_ = 1;
};

}  // namespace ui
