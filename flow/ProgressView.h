#pragma once
// The overlays of the quality flow: the info box that says the photo stays on the device, and the
// waiting overlay (a circle, "do not close" and the info box) over a video while it is made.
#include <QLabel>

#include "platform/ui/Widgets.h"
#include "ui/SmallViews.h"

namespace flow {

class ProtectView : public uikit::View {
  Q_OBJECT
 public:
  explicit ProtectView(QWidget* parent = nullptr);
  uikit::ImageView* subImageView();
  QLabel* titleLabel();
  QLabel* descriptionLabel();
  uikit::StackView* stackView();
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void setupLayout();
  uikit::ImageView* subImageView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* descriptionLabel_ = nullptr;
  uikit::StackView* stackView_ = nullptr;
};

// A static overlay: nothing sets its circle's progress.
class ProgressView : public uikit::View {
  Q_OBJECT
 public:
  explicit ProgressView(QWidget* parent = nullptr);
  ui::CircleProgress* circleProgress();
  QLabel* warningTitle();
  QWidget* circrleContainer();
  ProtectView* protectView() const { return protectView_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void setupLayout();
  ui::CircleProgress* circleProgress_ = nullptr;
  QLabel* warningTitle_ = nullptr;
  QWidget* circrleContainer_ = nullptr;
  ProtectView* protectView_ = nullptr;
};

}  // namespace flow
