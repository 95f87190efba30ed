/*
 * Sizes a pill around a label: sizeHint adds the padding to the text, and resizeEvent takes it off
 * again to place the label.
 */
#include "ui/TagView.h"

#include <QResizeEvent>

namespace ui {

// insets is read from config, so config must stay declared before it in the class.
TagView::TagView(QWidget* parent)
    : uikit::View(parent),
      config(Config::shared().ui),
      insets(config.tagPaddingInsetS),
      label_(new QLabel(this)) {
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(uikit::systemFont(13, uikit::FontWeight::semibold));
  setCornerRadius(height() / 2.0);
}

QSize TagView::sizeHint() const {
  QSize text = label_->sizeHint();
  // Rounded up so the text is not cut: a 40 by 16 text gives 56 by 22.
  return QSize(int(std::ceil(text.width() + insets.left + insets.right)),
               int(std::ceil(text.height() + insets.top + insets.bottom)));
}

void TagView::resizeEvent(QResizeEvent* event) {
  uikit::View::resizeEvent(event);
  label_->setGeometry(QRectF(insets.left, insets.top, width() - insets.left - insets.right,
                             height() - insets.top - insets.bottom)
                          .toAlignedRect());
  setCornerRadius(height() / 2.0);
}

}  // namespace ui
