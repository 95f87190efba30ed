/*
 * Lays out a title header and a loading footer by hand in their resize handlers. The footer's
 * showLoading keeps three things in step: the spinner, the view's visibility and
 * heightViewConstraint, which preferredLayoutSize and sizeHint then report as the height wanted.
 */
#include "ui/SupplementaryViews.h"

#include "ui/KitResources.h"

namespace ui {

TitleSupplementaryView::TitleSupplementaryView(QWidget* parent)
    : uikit::CollectionReusableView(parent), label_(new QLabel(this)) {
  label_->setFont(uikit::systemFont(15, uikit::FontWeight::semibold));
  label_->setStyleSheet("color: white; background: transparent");
}

void TitleSupplementaryView::resizeEvent(QResizeEvent* event) {
  uikit::CollectionReusableView::resizeEvent(event);
  // The label runs to the bottom edge, so just the top 8 come off the height; the clamps keep
  // sizes from going negative while the view is smaller than its margins.
  label_->setGeometry(8, 8, std::max(0, width() - 16), std::max(0, height() - 8));
}

LoaderSuplementaryView::LoaderSuplementaryView(QWidget* parent)
    : uikit::CollectionReusableView(parent),
      activityIndicatorView_(
          new uikit::ActivityIndicator(uikit::ActivityIndicator::Style::medium, this)),
      titleLabel_(new QLabel(localized("loaderSupplementaryTitle"), this)) {
  activityIndicatorView_->setHidesWhenStopped(true);
  activityIndicatorView_->setColor(Qt::white);
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setFont(uikit::systemFont(13, uikit::FontWeight::semibold));
  titleLabel_->setStyleSheet("color: white; background: transparent");
}

void LoaderSuplementaryView::showLoading(bool isLoading) {
  if (isLoading) {
    activityIndicatorView_->startAnimating();
    setVisible(true);
    heightViewConstraint.constant = standartHeight;
  } else {
    activityIndicatorView_->stopAnimating();
    setVisible(false);
    heightViewConstraint.constant = 0;
  }
}

QSizeF LoaderSuplementaryView::preferredLayoutSize(QSizeF estimate, bool, bool fitHeight) {
  // Without fitHeight the estimate stands as given; with it, an estimate of 320 by 100 becomes 320
  // by 44 while loading and 320 by 0 otherwise.
  if (fitHeight) estimate.setHeight(heightViewConstraint.constant);
  return estimate;
}

QSize LoaderSuplementaryView::sizeHint() const {
  return QSize(320, int(heightViewConstraint.constant));
}

void LoaderSuplementaryView::resizeEvent(QResizeEvent* event) {
  uikit::CollectionReusableView::resizeEvent(event);
  QSize spinner = activityIndicatorView_->sizeHint();
  activityIndicatorView_->setGeometry((width() - spinner.width()) / 2, 0, spinner.width(),
                                      spinner.height());
  // A spinner 20 high puts the caption at 28.
  int labelTop = spinner.height() + 8;
  titleLabel_->setGeometry(16, labelTop, std::max(0, width() - 32),
                           titleLabel_->sizeHint().height());
}

}  // namespace ui
