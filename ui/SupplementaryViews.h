#pragma once
// Plain section supplementaries the lists share: a one-label title header, and the footer with a
// spinner and a caption that a paged list shows while it loads more.

#include <QLabel>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"

namespace ui {

// A section title: white, system font 15 semibold, 8 points in from the leading, trailing and top
// edges, down to the bottom.
class TitleSupplementaryView : public uikit::CollectionReusableView {
  Q_OBJECT
 public:
  explicit TitleSupplementaryView(QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* label_;
};

// The height the footer asks of its list; the host changes the constant.
struct HeightConstraint {
  double constant = 0;
};

class LoaderSuplementaryView : public uikit::CollectionReusableView {
  Q_OBJECT
 public:
  explicit LoaderSuplementaryView(QWidget* parent = nullptr);

  static constexpr double standartHeight = 44;
  uikit::ActivityIndicator* activityIndicatorView() const { return activityIndicatorView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  // 44 at creation.
  HeightConstraint heightViewConstraint{standartHeight};

  // The host's part on every dequeue: while loading the spinner turns, the view shows and asks
  // for 44 points; otherwise the spinner stops, the view hides and asks for none.
  void showLoading(bool isLoading);

  QSizeF preferredLayoutSize(QSizeF estimate, bool fitWidth, bool fitHeight) override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  uikit::ActivityIndicator* activityIndicatorView_;
  QLabel* titleLabel_;
};

}  // namespace ui
