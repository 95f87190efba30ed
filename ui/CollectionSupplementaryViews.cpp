#include "ui/CollectionSupplementaryViews.h"

#include "platform/ui/Drawing.h"
#include "ui/KitResources.h"

namespace ui {

namespace {
constexpr int kTitleInset = 8;
}

TitleSupplementaryView::TitleSupplementaryView(QWidget* parent)
    : uikit::CollectionReusableView(parent), label(new QLabel(this)) {
  label->setFont(uikit::systemFont(15, uikit::FontWeight::semibold));
  label->setStyleSheet("color: white; background: transparent");
}

void TitleSupplementaryView::resizeEvent(QResizeEvent* event) {
  uikit::CollectionReusableView::resizeEvent(event);
  label->setGeometry(kTitleInset, kTitleInset, std::max(0, width() - 2 * kTitleInset),
                     std::max(0, height() - kTitleInset));
}

LoaderSuplementaryView::LoaderSuplementaryView(QWidget* parent)
    : uikit::CollectionReusableView(parent),
      activityIndicatorView(
          new uikit::ActivityIndicator(uikit::ActivityIndicator::Style::medium, this)),
      titleLabel(new QLabel(localized("loaderSupplementaryTitle"), this)) {
  activityIndicatorView->setColor(Qt::white);
  activityIndicatorView->setHidesWhenStopped(true);
  titleLabel->setAlignment(Qt::AlignCenter);
  titleLabel->setFont(uikit::systemFont(13, uikit::FontWeight::semibold));
  titleLabel->setStyleSheet("color: white; background: transparent");
}

void LoaderSuplementaryView::showLoading(bool isLoading) {
  if (isLoading)
    activityIndicatorView->startAnimating();
  else
    activityIndicatorView->stopAnimating();
  setVisible(isLoading);
  heightViewConstraint = isLoading ? standartHeight : 0;
}

QSizeF LoaderSuplementaryView::preferredLayoutSize(QSizeF estimate, bool fitWidth, bool fitHeight) {
  if (fitHeight && heightViewConstraint) {
    estimate.setHeight(*heightViewConstraint);
    return estimate;
  }
  return uikit::CollectionReusableView::preferredLayoutSize(estimate, fitWidth, fitHeight);
}

void LoaderSuplementaryView::resizeEvent(QResizeEvent* event) {
  uikit::CollectionReusableView::resizeEvent(event);
  QSize size = activityIndicatorView->sizeHint();
  activityIndicatorView->setGeometry((width() - size.width()) / 2, 0, size.width(), size.height());
  titleLabel->setGeometry(16, size.height() + 8, std::max(0, width() - 32),
                          titleLabel->sizeHint().height());
}

}  // namespace ui
