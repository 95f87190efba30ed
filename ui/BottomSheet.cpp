#include "ui/BottomSheet.h"

#include <QMouseEvent>

#include "ui/KitClock.h"
#include "ui/Palette.h"
#include "ui/ViewHelpers.h"

namespace ui {

// --- BSViewController ---

BSViewController::BSViewController(uikit::Screen* child, std::function<void()> onDismissCompletion,
                                   QObject* parent)
    : uikit::Screen(parent), onDismissCompletion(std::move(onDismissCompletion)), child_(child) {
  if (child_ && !child_->QObject::parent()) child_->setParent(this);
  setModalPresentationStyle(PresentationStyle::overFullScreen);
  setModalTransitionStyle(TransitionStyle::crossDissolve);
}

void BSViewController::loadView() {
  backdrop_ = new uikit::View;
  tap_ = new QWidget(backdrop_);
  content_ = new QWidget(backdrop_);
  tap_->installEventFilter(this);
  content_->installEventFilter(this);
  setView(backdrop_);
}

QWidget* BSViewController::contentView() {
  view();
  return content_;
}

QWidget* BSViewController::tapView() {
  view();
  return tap_;
}

double BSViewController::panelHeight() const {
  if (!child_ || !child_->isViewLoaded()) return 0;
  QWidget* v = const_cast<uikit::Screen*>(child_)->view();
  if (v->minimumHeight() == v->maximumHeight()) return v->minimumHeight();
  return std::max(1, v->sizeHint().height());
}

void BSViewController::viewDidLoad() {
  tap_->setAttribute(Qt::WA_TranslucentBackground);
  addChild(child_);
  QWidget* childView = child_->view();
  childView->setParent(content_);
  pinToSuperviewEdges(childView);
  childView->show();
  setContentViewBottomConstant(-panelHeight());
}

void BSViewController::viewDidAppear(bool) {
  double from = bottomConstant_;
  QPointer<BSViewController> self(this);
  movePanel(0.3, easeInOut(), [self, from](double t) {
    if (!self) return;
    self->setContentViewBottomConstant(from * (1 - t));
    self->setBackdrop(0.72 * t);
  });
}

void BSViewController::movePanel(double seconds, Easing easing, std::function<void(double)> step) {
  if (panelMove_) panelMove_->stop();
  panelMove_ = animate(this, seconds, std::move(easing), std::move(step));
}

void BSViewController::setBackdrop(double alpha) {
  backdropAlpha_ = alpha;
  if (backdrop_) backdrop_->setBackgroundColor(withAlpha(Palette::black(), alpha));
}

void BSViewController::setContentViewBottomConstant(double constant) {
  bottomConstant_ = constant;
  place();
}

void BSViewController::place() {
  if (!content_) return;
  QWidget* v = view();
  double h = panelHeight();
  int top = int(std::lround(v->height() - h - bottomConstant_));
  content_->setGeometry(0, top, v->width(), int(std::lround(h)));
  tap_->setGeometry(0, 0, v->width(), std::max(0, v->height() - int(std::lround(h))));
}

void BSViewController::viewDidLayoutSubviews() {
  place();
  roundCorners(content_, topLeft | topRight, 20);
  originBeforeAnimation = QRectF(content_->geometry());
}

void BSViewController::panGesture(PanState state, double y, double velocity) {
  switch (state) {
    case PanState::began:
      bottomConstrainValueBeforePan = bottomConstant_;
      touchYPointBeforePan = y;
      return;
    case PanState::changed: {
      double drag = y - touchYPointBeforePan;
      // Only downwards: the panel never rises above its resting place.
      if (drag > 0) setContentViewBottomConstant(bottomConstrainValueBeforePan - drag);
      return;
    }
    case PanState::ended:
    case PanState::cancelled: {
      double drag = y - touchYPointBeforePan;
      if (velocity * 0.2 > 300 || drag > 0.3 * originBeforeAnimation.height()) {
        dismissSheet(onDismissCompletion);
        return;
      }
      double from = bottomConstant_, to = bottomConstrainValueBeforePan;
      QPointer<BSViewController> self(this);
      movePanel(0.2, linear(), [self, from, to](double t) {
        if (self) self->setContentViewBottomConstant(from + (to - from) * t);
      });
      return;
    }
    case PanState::other:
      return;
  }
}

void BSViewController::topViewTap() {
  dismissSheet(onDismissCompletion);
}

void BSViewController::dismissSheet(std::function<void()> completion) {
  std::function<void()> ended = std::move(completion);
  if (!dismissing_) {
    dismissing_ = true;
    if (delegate) delegate->sheetWillDismiss(*this);
    QPointer<BSViewController> self(this);
    ended = [self, completion = std::move(ended)] {
      if (self && self->delegate) self->delegate->sheetDidDismiss(*self);
      if (completion) completion();
    };
  }
  // The presenter's dismissal of this sheet, which slides it out (startDismissalTransition);
  // asked again while it runs, it adds the completion to it.
  if (uikit::Screen* presenter = presentingScreen())
    presenter->uikit::Screen::dismiss(true, std::move(ended));
  else if (ended)
    ended();
}

QAbstractAnimation* BSViewController::startDismissalTransition(std::function<void()> done) {
  // Only asked while animations run, so the slide always starts (and calls `done` at its end).
  // It goes on from wherever the slide in (or a spring back) has brought the panel, which stops
  // there: two animations would move the panel up and down by turns.
  if (panelMove_) panelMove_->stop();
  double from = bottomConstant_, to = -panelHeight(), dim = backdropAlpha_;
  return animate(
      this, 0.1, linear(),
      [this, from, to, dim](double t) {
        setContentViewBottomConstant(from + (to - from) * t);
        setBackdrop(dim * (1 - t));
      },
      std::move(done));
}

bool BSViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tap_ && event->type() == QEvent::MouseButtonRelease) {
    topViewTap();
    return true;
  }
  if (watched == content_) {
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (mouse && mouse->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonPress) {
      double y = content_->mapTo(view(), mouse->position()).y();
      dragging_ = true;
      dragClock_.start();
      lastY_ = y;
      lastTime_ = 0;
      velocity_ = 0;
      panGesture(PanState::began, y, 0);
    } else if (mouse && dragging_ && event->type() == QEvent::MouseMove) {
      double y = content_->mapTo(view(), mouse->position()).y();
      qint64 now = dragClock_.elapsed();
      if (now > lastTime_) velocity_ = (y - lastY_) * 1000.0 / double(now - lastTime_);
      lastY_ = y;
      lastTime_ = now;
      panGesture(PanState::changed, y, velocity_);
    } else if (mouse && dragging_ && event->type() == QEvent::MouseButtonRelease) {
      dragging_ = false;
      double y = content_->mapTo(view(), mouse->position()).y();
      panGesture(PanState::ended, y, dragClock_.elapsed() - lastTime_ > 100 ? 0 : velocity_);
    }
  }
  return uikit::Screen::eventFilter(watched, event);
}

// --- BSChildViewController ---

BSChildViewController::BSChildViewController(QObject* parent) : uikit::Screen(parent) {}

ThemeButton* BSChildViewController::closeButton() {
  if (!closeButton_) {
    closeButton_ = ThemeButton::makeCloseButton();
    QObject::connect(closeButton_, &QAbstractButton::clicked, this,
                     &BSChildViewController::tapCloseButton);
  }
  return closeButton_;
}

void BSChildViewController::tapCloseButton() {
  dismiss(true);
}

void BSChildViewController::dismiss(bool animated, std::function<void()> completion) {
  // What this screen presents goes first, as with any screen.
  auto* sheet = qobject_cast<BSViewController*>(parentScreen());
  if (sheet && !presentedScreen()) {
    sheet->dismissSheet(completion ? completion : sheet->onDismissCompletion);
    return;
  }
  uikit::Screen::dismiss(animated, std::move(completion));
}

void BSChildViewController::viewDidLoad() {
  setupLayout();
}

void BSChildViewController::setupLayout() {
  auto* background = new uikit::View(view());
  background->setObjectName("sheetBackground");
  background->setBackgroundColor(Palette::hole());
  pinToSuperviewEdges(background);
  background->lower();
  closeButton()->setParent(view());
  closeButton()->setFixedSize(44, 44);
  closeButton()->raise();
}

void BSChildViewController::viewDidLayoutSubviews() {
  closeButton()->move(int(view()->width() - config.ui.closeInset - 44), int(config.ui.closeInset));
}

}  // namespace ui
