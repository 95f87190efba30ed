#include "platform/ui/StackView.h"

#include <QLabel>

namespace uikit {

StackView::StackView(Axis axis, QWidget* parent) : View(parent), axis_(axis) {
  layout_ = new QBoxLayout(
      axis == Axis::horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void StackView::addArrangedSubview(QWidget* view) {
  if (!view) return;
  view->setParent(this);
  arranged_.push_back(view);
  rebuild();
  // A view hidden on purpose stays hidden (and out of the arrangement's spacing).
  bool hiddenOnPurpose = view->isHidden() && view->testAttribute(Qt::WA_WState_ExplicitShowHide);
  if (!hiddenOnPurpose) view->show();
}

void StackView::removeArrangedSubview(QWidget* view) {
  auto it = std::find(arranged_.begin(), arranged_.end(), view);
  if (it == arranged_.end()) return;
  arranged_.erase(it);
  layout_->removeWidget(view);
  rebuild();
}

void StackView::setAxis(Axis axis) {
  axis_ = axis;
  layout_->setDirection(axis == Axis::horizontal ? QBoxLayout::LeftToRight
                                                 : QBoxLayout::TopToBottom);
  rebuild();
}

void StackView::setSpacing(double spacing) {
  spacing_ = spacing;
  rebuild();
}

void StackView::setAlignment(Alignment alignment) {
  alignment_ = alignment;
  rebuild();
}

void StackView::setDistribution(Distribution distribution) {
  distribution_ = distribution;
  rebuild();
}

void StackView::rebuild() {
  while (layout_->count() > 0) delete layout_->takeAt(0);
  Qt::Alignment across;
  bool horizontal = axis_ == Axis::horizontal;
  switch (alignment_) {
    case Alignment::fill:
      across = {};
      break;
    case Alignment::leading:
      across = horizontal ? Qt::AlignTop : Qt::AlignLeading;
      break;
    case Alignment::center:
      across = horizontal ? Qt::AlignVCenter : Qt::AlignHCenter;
      break;
    case Alignment::trailing:
      across = horizontal ? Qt::AlignBottom : Qt::AlignTrailing;
      break;
  }
  layout_->setSpacing(int(std::lround(spacing_)));
  bool spread = distribution_ == Distribution::equalSpacing;
  for (size_t i = 0; i < arranged_.size(); ++i) {
    if (spread && i > 0) layout_->addStretch(1);
    // Views that wrap their content take the stack's width across a column, as a label with
    // several lines does on the phone.
    auto* label = qobject_cast<QLabel*>(arranged_[i]);
    bool wraps = !horizontal && (arranged_[i]->hasHeightForWidth() || (label && label->wordWrap()));
    layout_->addWidget(arranged_[i], 0, wraps ? Qt::Alignment() : across);
  }
}

}  // namespace uikit
