#pragma once
// Plain section supplementaries the lists share: a one-label title header, and the footer with a
// spinner and a caption that a paged list shows while it loads more.

#include <QLabel>
#include <optional>

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/CollectionView.h"
#include "ui/Registration.h"

namespace ui {

// A section title: white, system font 15 semibold, 8 points in from the leading, trailing and top
// edges, down to the bottom.
class TitleSupplementaryView : public uikit::CollectionReusableView {
  Q_OBJECT
 public:
  explicit TitleSupplementaryView(QWidget* parent = nullptr);
  QLabel* label;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class LoaderSuplementaryView : public uikit::CollectionReusableView {
  Q_OBJECT
 public:
  static constexpr double standartHeight = 44;
  explicit LoaderSuplementaryView(QWidget* parent = nullptr);
  uikit::ActivityIndicator* activityIndicatorView;
  // The caption under the spinner ("loaderSupplementaryTitle").
  QLabel* titleLabel;
  // The height the footer asks of its section's layout (none: the layout's own); 44 at creation.
  std::optional<double> heightViewConstraint = standartHeight;

  // The host's part on every dequeue: while loading the spinner turns, the view shows and asks
  // for 44 points; otherwise the spinner stops, the view hides and asks for none.
  void showLoading(bool isLoading);

  QSizeF preferredLayoutSize(QSizeF estimate, bool fitWidth, bool fitHeight) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The typed dequeues of the two views.
inline LoaderSuplementaryView* dequeueLoaderSuplementaryView(uikit::CollectionView& collection,
                                                             const QString& kind,
                                                             uikit::IndexPath indexPath) {
  return dequeueReusableSupplementaryView<LoaderSuplementaryView>(collection, kind, indexPath);
}
inline TitleSupplementaryView* dequeueTitleSupplementaryView(uikit::CollectionView& collection,
                                                             const QString& kind,
                                                             uikit::IndexPath indexPath) {
  return dequeueReusableSupplementaryView<TitleSupplementaryView>(collection, kind, indexPath);
}

}  // namespace ui
