#pragma once
// The section header with one title label, and the loading footer with its spinner.

#include <QLabel>
#include <optional>

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/CollectionView.h"

namespace ui {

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
  explicit LoaderSuplementaryView(QWidget* parent = nullptr);
  uikit::ActivityIndicator* activityIndicatorView;
  // The height the footer asks of its section's layout (none: the layout's own).
  std::optional<double> heightViewConstraint;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace ui
