#pragma once
// The share sheet's grid pieces: one target tile (icon over name) that dims while touched, and the
// thin divider under the first row.

#include <QLabel>
#include <optional>

#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/StackView.h"
#include "sharing/models/ShareSheetViewModel.h"

namespace sharing {

class ShareSheetItemCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  // The alpha of icon and name while touched, and how long they take to come back.
  static constexpr double kPressedAlpha = 0.5;
  static constexpr double kReleaseSeconds = 0.25;
  // The name's font size; a name too wide for the tile shrinks down to half of it.
  static constexpr int kTitleSize = 13;

  explicit ShareSheetItemCell(QWidget* parent = nullptr);

  std::optional<ShareSheetViewModel::Name> model;
  uikit::ImageView* imageView();
  QLabel* titleLabel();
  QWidget* stackView();

  // A touch began: icon and name dim at once. It ended or was cancelled (the pointer left the
  // tile, the grid took it for a scroll): they come back to full opacity.
  void touchesBegan();
  void touchesEnded();

 protected:
  virtual void setupLayout();
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitTitle();

  uikit::ImageView* imageView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QWidget* stackView_ = nullptr;
  bool touching_ = false;
};

// The footer of the grid's first row: a one-point line across its middle in "secondary", 20
// points short of the trailing edge.
class ShareSheetSectionFooterView : public uikit::CollectionReusableView {
  Q_OBJECT
 public:
  explicit ShareSheetSectionFooterView(QWidget* parent = nullptr);
  // The line's frame for the footer's current size.
  QRectF deviderFrame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace sharing
