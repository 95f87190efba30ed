#include "ui/CollectionSupplementaryViews.h"

#include "platform/ui/Drawing.h"

namespace ui {

namespace {
constexpr int kTitleInset = 8;
}

TitleSupplementaryView::TitleSupplementaryView(QWidget* parent)
    : uikit::CollectionReusableView(parent), label(new QLabel(this)) {
  label->setFont(uikit::systemFont(20, uikit::FontWeight::bold));
  label->setStyleSheet("color: white");
}

void TitleSupplementaryView::resizeEvent(QResizeEvent* event) {
  uikit::CollectionReusableView::resizeEvent(event);
  label->setGeometry(kTitleInset, 0, std::max(0, width() - 2 * kTitleInset), height());
}

LoaderSuplementaryView::LoaderSuplementaryView(QWidget* parent)
    : uikit::CollectionReusableView(parent),
      activityIndicatorView(
          new uikit::ActivityIndicator(uikit::ActivityIndicator::Style::medium, this)) {
  activityIndicatorView->setColor(Qt::white);
}

void LoaderSuplementaryView::resizeEvent(QResizeEvent* event) {
  uikit::CollectionReusableView::resizeEvent(event);
  QSize size = activityIndicatorView->sizeHint();
  activityIndicatorView->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2,
                                     size.width(), size.height());
}

}  // namespace ui
