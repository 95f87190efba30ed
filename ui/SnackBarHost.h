#pragma once
// The snack bar of the declaratively built screens: a dark rounded bar that springs up from the
// bottom of its hosting area with a text, hides 2 seconds after each show, and at once on a tap.

#include <QLabel>
#include <QObject>
#include <QPointer>

#include "platform/reactive/Reactive.h"
#include "platform/ui/Widgets.h"

namespace ui {

class SnackBarViewModel : public QObject {
  Q_OBJECT
 public:
  struct SnackBarModel {
    bool isShown = false;
    QString text;
    bool operator==(const SnackBarModel&) const = default;
  };
  struct ShowAuthGalleryModel {
    bool isAuthGalleryControllerShow = false;
    bool operator==(const ShowAuthGalleryModel&) const = default;
  };

  explicit SnackBarViewModel(QObject* parent = nullptr);
  reactive::Published<SnackBarModel> model;
  reactive::Published<ShowAuthGalleryModel> authModel;
  // The text at once, then the bar shown with the spring; 2 seconds later hidden again. Every call
  // arms its own hide.
  virtual void show(const QString& text);
  // What a tap on the bar does.
  void hideNow();

  // The spring of every change: response 0.55, damping 0.425, blend 0.5, at speed 1.5.
  static constexpr double springResponse = 0.55, springDamping = 0.425, springSpeed = 1.5;
};

class SnackBarView : public uikit::View {
  Q_OBJECT
 public:
  explicit SnackBarView(QWidget* parent = nullptr);
  QLabel* textLabel() const { return label_; }
  // The text's font in a label `width` wide: the bar's 15-point font, or a little smaller (down
  // to 13 points) where that puts a text that nearly fits on one line; a longer text wraps.
  QFont fittedFont(int width) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 signals:
  void tapped();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QLabel* label_;
};

// The transparent hosting area: the bar 10 from its sides and 50 above its bottom, sliding in from
// 250 points below and out to there.
class SnackBarContainerView : public QWidget {
  Q_OBJECT
 public:
  explicit SnackBarContainerView(SnackBarViewModel* viewModel, QWidget* parent = nullptr);
  SnackBarView* bar() const { return bar_; }
  // 0 at rest, 1 moved 250 points down.
  double slide() const { return slide_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void apply(const SnackBarViewModel::SnackBarModel& model);
  void place();
  QPointer<SnackBarViewModel> viewModel_;
  reactive::Subscription subscription_;
  SnackBarView* bar_;
  double slide_ = 1;
  bool shown_ = false;
};

}  // namespace ui
