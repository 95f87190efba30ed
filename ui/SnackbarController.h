#pragma once
// The snackbar: a message strip with an optional image and action that slides up onto the bottom
// of a screen and hides after 3 seconds; one app-wide controller shows one at a time.

#include <QLabel>
#include <QPointer>
#include <functional>
#include <optional>

#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"
#include "ui/KitClock.h"
#include "ui/ViewHelpers.h"

namespace ui {

struct SnackbarAction {
  QString title;
  std::function<void()> handler;
};

struct SnackbarViewModel {
  QString text;
  std::optional<SnackbarAction> action;
  std::optional<QImage> image;
};

struct SnackbarBackground {
  // A solid colour, or (none) the dark blur, drawn here as a dark translucent veil: widgets cannot
  // blur what lies behind them.
  std::optional<QColor> color;
  static SnackbarBackground solid(QColor c) { return {c}; }
  static SnackbarBackground blur() { return {}; }
};

struct SnackbarTheme {
  struct TextStyle {
    QFont font;
    QColor color;
  };
  TextStyle title;
  TextStyle button;
  double cornerRadius = 8;
  SnackbarBackground background;
  // The one theme in use, never changed: made afresh for each snackbar.
  static SnackbarTheme standard();
};

class SnackbarView : public uikit::View {
  Q_OBJECT
 public:
  SnackbarView(SnackbarViewModel viewModel, SnackbarTheme theme, QWidget* parent = nullptr);
  const SnackbarViewModel& viewModel() const { return viewModel_; }
  QLabel* titleLabel() const { return titleLabel_; }
  uikit::ImageView* imageView() const { return imageView_; }
  uikit::Button* button() const { return button_; }
  uikit::StackView* stackView() const { return stackView_; }
  uikit::View* blur() const { return blur_; }
  std::function<void()> handler;
  void tapButton();
  virtual void setupLayout();
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  SnackbarViewModel viewModel_;
  SnackbarTheme theme_;
  QLabel* titleLabel_;
  uikit::ImageView* imageView_;
  uikit::Button* button_;
  uikit::StackView* stackView_;
  uikit::View* blur_;
};

class SnackbarContainerView : public QWidget {
  Q_OBJECT
 public:
  explicit SnackbarContainerView(SnackbarView* snackbar, QWidget* parent = nullptr);
  SnackbarView* snackbar() const { return snackbar_; }
  // 501 while the snackbar hides below the container's bottom, 400 while it stands inside it.
  int topHiddenContraintPriority() const { return hiddenPriority_; }
  static constexpr int topContraintPriority = 500;
  virtual void setupLayout();
  // Both start on a later turn of the main loop and slide for 0.3 s; the completion runs at the
  // end.
  virtual void show(std::function<void()> completion = {});
  virtual void hide(std::function<void()> completion = {});
  // The snackbar's offset below its resting place (0 when shown).
  double slideOffset() const { return offset_; }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void slide(int priority, std::function<void()> completion);
  void place();
  SnackbarView* snackbar_;
  int hiddenPriority_ = 501;
  double offset_ = 1;  // in snackbar heights plus margin; 1 = hidden
};

class SnackbarController {
 public:
  // The app-wide controller: the one a ui::KitInstances holds; reading it while none lives ends
  // the program.
  static SnackbarController& shared();
  // Replaces any current snackbar at once (no slide-out), shows the new one on the screen's view
  // and hides it 3 seconds later.
  void show(SnackbarViewModel viewModel, uikit::Screen& screen);
  void show(SnackbarViewModel viewModel, QWidget* host);
  SnackbarContainerView* snackbarContainer() const { return snackbarContainer_; }
  QWidget* safeView();

 private:
  void hideAndRemove(SnackbarContainerView* container);
  QPointer<SnackbarContainerView> snackbarContainer_;
  QPointer<QWidget> safeView_;
  std::shared_ptr<Cancellable> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
