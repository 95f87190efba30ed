#include "ui/SnackbarController.h"

#include <QEvent>
#include <QTimer>

#include "platform/base/HeldInstance.h"
#include "ui/Palette.h"

namespace ui {

using uikit::FontWeight;
using uikit::systemFont;

SnackbarTheme SnackbarTheme::standard() {
  return {{systemFont(15, FontWeight::semibold), Qt::white},
          {systemFont(15, FontWeight::semibold), Palette::primary()},
          8,
          SnackbarBackground::blur()};
}

// --- SnackbarView ---

SnackbarView::SnackbarView(SnackbarViewModel viewModel, SnackbarTheme theme, QWidget* parent)
    : uikit::View(parent), viewModel_(std::move(viewModel)), theme_(std::move(theme)) {
  if (viewModel_.action && viewModel_.action->handler) {
    auto run = viewModel_.action->handler;
    handler = [run] { run(); };
  }
  blur_ = new uikit::View(this);
  blur_->setBackgroundColor(QColor(58, 58, 62, 240));
  blur_->hide();
  titleLabel_ = new QLabel;
  titleLabel_->setFont(theme_.title.font);
  QPalette palette = titleLabel_->palette();
  palette.setColor(QPalette::WindowText, theme_.title.color);
  titleLabel_->setPalette(palette);
  titleLabel_->setWordWrap(true);
  imageView_ = new uikit::ImageView;
  imageView_->setContentMode(uikit::ContentMode::aspectFit);
  imageView_->hide();
  button_ = new uikit::Button;
  button_->setTitleFont(theme_.button.font);
  button_->setTitleColor(theme_.button.color, uikit::ControlState::normal);
  button_->setTitleColor(withAlpha(theme_.button.color, 0.8), uikit::ControlState::highlighted);
  button_->hide();
  QObject::connect(button_, &QAbstractButton::clicked, this, &SnackbarView::tapButton);
  stackView_ = new uikit::StackView(uikit::StackView::Axis::horizontal, this);
  stackView_->setAlignment(uikit::StackView::Alignment::center);
  stackView_->setDistribution(uikit::StackView::Distribution::equalSpacing);
  stackView_->setSpacing(4);
  stackView_->addArrangedSubview(imageView_);
  stackView_->addArrangedSubview(titleLabel_);
  stackView_->addArrangedSubview(button_);
  setupLayout();
}

void SnackbarView::tapButton() {
  if (handler) handler();
}

void SnackbarView::setupLayout() {
  if (theme_.background.color) {
    setBackgroundColor(*theme_.background.color);
    blur_->hide();
  } else {
    blur_->show();
    setBackgroundColor(Qt::transparent);
  }
  setCornerRadius(theme_.cornerRadius);
  blur_->setCornerRadius(theme_.cornerRadius);
  titleLabel_->setText(viewModel_.text);
  // At most two lines.
  titleLabel_->setMaximumHeight(2 * QFontMetrics(titleLabel_->font()).lineSpacing());
  if (viewModel_.action) {
    button_->setTitle(viewModel_.action->title);
    button_->show();
  }
  if (viewModel_.image) {
    imageView_->setImage(*viewModel_.image);
    imageView_->show();
  }
  // The blur fills the view; the stack sits 16 from the sides and 12 from top and bottom.
  ui::pinToSuperviewEdges(blur_);
  ui::pinToSuperviewEdges(stackView_, {12, 16, 12, 16});
}

QSize SnackbarView::sizeHint() const {
  return stackView_->sizeHint() + QSize(32, 24);
}

int SnackbarView::heightForWidth(int width) const {
  return stackView_->layout()->heightForWidth(std::max(0, width - 32)) + 24;
}

// --- SnackbarContainerView ---

SnackbarContainerView::SnackbarContainerView(SnackbarView* snackbar, QWidget* parent)
    : QWidget(parent), snackbar_(snackbar) {
  setupLayout();
}

void SnackbarContainerView::setupLayout() {
  setAttribute(Qt::WA_TranslucentBackground);
  snackbar_->setParent(this);
  hiddenPriority_ = 501;
  offset_ = 1;
  place();
}

QSize SnackbarContainerView::sizeHint() const {
  int w = parentWidget() ? parentWidget()->width() : 320;
  return QSize(w, snackbar_->heightForWidth(std::max(0, w - 16)) + 8);
}

void SnackbarContainerView::resizeEvent(QResizeEvent*) {
  place();
}

void SnackbarContainerView::place() {
  // Shown: 8 from the sides and from the bottom. Hidden: its top on the container's bottom edge.
  int w = std::max(0, width() - 16);
  int h = snackbar_->heightForWidth(w);
  int shownY = height() - 8 - h;
  int hiddenY = height();
  snackbar_->setGeometry(8, int(std::lround(shownY + (hiddenY - shownY) * offset_)), w, h);
}

void SnackbarContainerView::slide(int priority, std::function<void()> completion) {
  QPointer<SnackbarContainerView> self(this);
  QTimer::singleShot(0, [self, priority, completion] {
    if (!self) {
      if (completion) completion();
      return;
    }
    double from = self->offset_, to = priority == 400 ? 0 : 1;
    self->hiddenPriority_ = priority;
    animate(
        self, 0.3, easeInOut(),
        [self, from, to](double t) {
          if (!self) return;
          self->offset_ = from + (to - from) * t;
          self->place();
        },
        completion);
  });
}

void SnackbarContainerView::show(std::function<void()> completion) {
  slide(400, std::move(completion));
}

void SnackbarContainerView::hide(std::function<void()> completion) {
  slide(501, std::move(completion));
}

// --- SnackbarController ---

SnackbarController& SnackbarController::shared() {
  return base::HeldInstance<SnackbarController>::held();
}

QWidget* SnackbarController::safeView() {
  if (!safeView_) {
    safeView_ = new QWidget;
    safeView_->setAttribute(Qt::WA_TranslucentBackground);
    safeView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return safeView_;
}

void SnackbarController::hideAndRemove(SnackbarContainerView* container) {
  // The container that slid out leaves the host, not whichever one is current by then: a snackbar
  // shown during the slide must stay.
  QPointer<SnackbarContainerView> weak(container);
  container->hide([weak] {
    if (weak) weak->setParent(nullptr);
  });
}

void SnackbarController::show(SnackbarViewModel viewModel, uikit::Screen& screen) {
  show(std::move(viewModel), screen.isViewLoaded() ? screen.view() : nullptr);
}

void SnackbarController::show(SnackbarViewModel viewModel, QWidget* host) {
  if (snackbarContainer_) {
    snackbarContainer_->setParent(nullptr);
    snackbarContainer_->deleteLater();
  }
  if (safeView_) safeView_->setParent(nullptr);
  if (timer_) timer_->cancel();
  timer_.reset();

  std::weak_ptr<bool> alive = alive_;
  if (viewModel.action) {
    auto callerHandler = viewModel.action->handler;
    viewModel.action->handler = [this, alive, callerHandler] {
      if (!alive.expired() && snackbarContainer_) hideAndRemove(snackbarContainer_);
      if (callerHandler) callerHandler();
    };
  }
  auto* snackbar = new SnackbarView(std::move(viewModel), SnackbarTheme::standard());
  auto* container = new SnackbarContainerView(snackbar);
  snackbarContainer_ = container;
  if (!host) return;

  // The container spans the host's width and rests on the safe area's bottom; on the desktop the
  // whole view is safe, so the safe view below it has no height.
  container->setParent(host);
  QWidget* safe = safeView();
  safe->setParent(host);
  QSize hint = container->sizeHint();
  container->setGeometry(0, host->height() - hint.height(), host->width(), hint.height());
  safe->setGeometry(0, host->height(), host->width(), 0);
  container->QWidget::show();
  safe->QWidget::show();
  container->raise();
  safe->raise();
  container->show();
  timer_ = KitClock::current().schedule(3, [this, alive] {
    if (alive.expired()) return;
    if (snackbarContainer_) hideAndRemove(snackbarContainer_);
    timer_.reset();
  });
}

}  // namespace ui
