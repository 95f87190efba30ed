#include "ui/SnackBarHost.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>

#include "ui/KitClock.h"

namespace ui {

SnackBarViewModel::SnackBarViewModel(QObject* parent) : QObject(parent) {}

void SnackBarViewModel::show(const QString& text) {
  auto current = model.get();
  current.text = text;
  model = current;
  current.isShown = true;
  model = current;
  QPointer<SnackBarViewModel> self(this);
  KitClock::current().schedule(2, [self] {
    if (self) self->hideNow();
  });
}

void SnackBarViewModel::hideNow() {
  auto current = model.get();
  current.isShown = false;
  model = current;
}

SnackBarView::SnackBarView(QWidget* parent) : uikit::View(parent) {
  // The bar material in its dark scheme.
  setBackgroundColor(QColor(44, 44, 46, 240));
  setCornerRadius(12);
  label_ = new QLabel(this);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  label_->setFont(uikit::systemFont(15, uikit::FontWeight::medium));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(palette);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 77));
  shadow->setBlurRadius(20);
  shadow->setOffset(0, 20);
  setGraphicsEffect(shadow);
}

QFont SnackBarView::fittedFont(int width) const {
  QFont font = uikit::systemFont(15, uikit::FontWeight::medium);
  const QString text = label_->text();
  if (text.isEmpty() || width <= 0 || QFontMetrics(font).horizontalAdvance(text) <= width)
    return font;
  // A line that ends in one or two words alone reads as a mistake: a text that fits at up to two
  // points smaller is drawn on one line.
  for (int size : {14, 13}) {
    QFont smaller = uikit::systemFont(size, uikit::FontWeight::medium);
    if (QFontMetrics(smaller).horizontalAdvance(text) <= width) return smaller;
  }
  return font;
}

int SnackBarView::heightForWidth(int width) const {
  const int labelWidth = std::max(0, width - 32);
  const QFont font = fittedFont(labelWidth);
  const QRect text = QFontMetrics(font).boundingRect(QRect(0, 0, labelWidth, 100000),
                                                     Qt::TextWordWrap, label_->text());
  return text.height() + 32;
}

void SnackBarView::resizeEvent(QResizeEvent*) {
  const int labelWidth = std::max(0, width() - 32);
  label_->setFont(fittedFont(labelWidth));
  label_->setGeometry(16, 16, labelWidth, std::max(0, height() - 32));
}

void SnackBarView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit tapped();
}

SnackBarContainerView::SnackBarContainerView(SnackBarViewModel* viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
  setAttribute(Qt::WA_TranslucentBackground);
  bar_ = new SnackBarView(this);
  bar_->hide();
  connect(bar_, &SnackBarView::tapped, this, [this] {
    if (viewModel_) viewModel_->hideNow();
  });
  if (viewModel) {
    QPointer<SnackBarContainerView> self(this);
    subscription_ = viewModel->model.sink([self](const SnackBarViewModel::SnackBarModel& m) {
      if (self) self->apply(m);
    });
  }
}

void SnackBarContainerView::apply(const SnackBarViewModel::SnackBarModel& model) {
  bar_->textLabel()->setText(model.text);
  place();
  if (model.isShown == shown_) return;
  shown_ = model.isShown;
  if (shown_) bar_->show();
  double from = slide_, to = shown_ ? 0 : 1;
  QPointer<SnackBarContainerView> self(this);
  double seconds = springSeconds(SnackBarViewModel::springResponse,
                                 SnackBarViewModel::springDamping, SnackBarViewModel::springSpeed);
  animate(
      this, seconds, spring(SnackBarViewModel::springResponse, SnackBarViewModel::springDamping),
      [self, from, to](double t) {
        if (!self) return;
        self->slide_ = from + (to - from) * t;
        self->place();
      },
      [self] {
        if (self && !self->shown_) self->bar_->hide();
      });
}

void SnackBarContainerView::resizeEvent(QResizeEvent*) {
  place();
}

void SnackBarContainerView::place() {
  int w = std::max(0, width() - 20);
  bar_->textLabel()->setFont(bar_->fittedFont(std::max(0, w - 32)));
  int h = bar_->heightForWidth(w);
  int restY = height() - 50 - h;
  bar_->setGeometry(10, int(std::lround(restY + 250 * slide_)), w, h);
}

}  // namespace ui
