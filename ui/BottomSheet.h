#pragma once
// The bottom sheet: one child screen in a panel that slides up over a dimmed backdrop and leaves
// when dragged down, when the backdrop is tapped, or when the child closes.

#include <QElapsedTimer>
#include <QPointer>
#include <functional>

#include "platform/ui/Screen.h"
#include "ui/Buttons.h"
#include "ui/Config.h"
#include "ui/KitClock.h"

namespace ui {

class BSViewController;

class BSViewControllerDelegate {
 public:
  virtual ~BSViewControllerDelegate() = default;
  virtual void sheetWillDismiss(BSViewController& sheet) = 0;
  virtual void sheetDidDismiss(BSViewController& sheet) = 0;
};

class BSViewController : public uikit::Screen {
  Q_OBJECT
 public:
  // The sheet owns the child. Present it without animation: the sheet animates itself.
  explicit BSViewController(uikit::Screen* child, std::function<void()> onDismissCompletion = {},
                            QObject* parent = nullptr);

  double touchYPointBeforePan = 0;
  double bottomConstrainValueBeforePan = 0;
  // Not owned; must outlive the sheet or be cleared.
  BSViewControllerDelegate* delegate = nullptr;
  std::function<void()> onDismissCompletion;
  QRectF originBeforeAnimation;

  uikit::Screen* childViewController() const { return child_; }
  QWidget* contentView();
  QWidget* tapView();
  // 0 rests the panel on the bottom edge; minus its height puts it just below the screen.
  double contentViewBottomConstant() const { return bottomConstant_; }
  void setContentViewBottomConstant(double constant);
  double panelHeight() const;

  enum class PanState { began, changed, ended, cancelled, other };
  // The pan on the panel: y is the touch's position in the sheet's view, velocity its vertical
  // speed in points per second.
  void panGesture(PanState state, double y, double velocity);
  void topViewTap();
  // Slides the panel out as the screen's dismissal: from its start the sheet is on its way out
  // (a presentation asked meanwhile follows it), and asked again meanwhile it only adds the
  // completion. The delegate hears the first one.
  void dismissSheet(std::function<void()> completion);

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  QAbstractAnimation* startDismissalTransition(std::function<void()> done) override;

 private:
  void place();
  void setBackdrop(double alpha);
  // The slide in, or the spring back after a short drag: the slide out takes over from it.
  void movePanel(double seconds, Easing easing, std::function<void(double)> step);
  uikit::Screen* child_;
  uikit::View* backdrop_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* tap_ = nullptr;
  double bottomConstant_ = 0;
  double backdropAlpha_ = 0;
  double lastDrag_ = 0;
  bool dismissing_ = false;
  QPointer<QAbstractAnimation> panelMove_;
  // Mouse drags on the panel, turned into pan states.
  bool dragging_ = false;
  QElapsedTimer dragClock_;
  double lastY_ = 0, velocity_ = 0;
  qint64 lastTime_ = 0;
};

// The base of what a sheet shows: the "hole" background and the round close button at the top
// right; its dismissals go through the sheet.
class BSChildViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit BSChildViewController(QObject* parent = nullptr);
  Config config = Config::shared();
  ThemeButton* closeButton();
  void tapCloseButton();
  void dismiss(bool animated, std::function<void()> completion = {}) override;
  virtual void setupLayout();

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  ThemeButton* closeButton_ = nullptr;
};

}  // namespace ui
