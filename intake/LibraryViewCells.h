#pragma once
// The two cells of the library grid: one picture (demo, recent or gallery) with its selection
// tint and, for a recent photo, the delete badge; and the cell that hosts the access prompt.

#include <QLabel>
#include <functional>
#include <memory>
#include <optional>

#include "intake/AccessViews.h"
#include "intake/models/LibraryViewModel.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "ui/ImageViewShowing.h"
#include "ui/Registration.h"

namespace intake {

class PickLibraryViewCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  explicit PickLibraryViewCell(QWidget* parent = nullptr);

  std::optional<content::UniversalItemModel> item;
  std::function<void(const content::UniversalItemModel&)> callBack;
  // The item whose picture the cell waits for: an answer for another item is dropped.
  std::optional<std::string> representedAssetIdentifier;
  // The delete badge acts only while it is clearly visible.
  double deleteButtonAlpha = 1.0;

  uikit::ImageView* imageView();
  uikit::View* selectionOverlay();
  QLabel* durationLabel() const { return durationLabel_; }
  uikit::Button* deleteButton();

  void configure(const content::UniversalItemModel& item, bool selected,
                 std::function<void(const content::UniversalItemModel&)> deleteAction);
  void tapDelete();
  void setSelected(bool selected) override;
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  double selectionOverlayAlpha() const { return overlayAlpha_; }
  // A library photo whose picture could not be made: the tile shows the broken-photo mark.
  bool showsUnreadablePhoto() const { return unreadable_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setupViews();
  void updateSelectionOverlay();
  void showPicture(const QImage& picture);

  uikit::ImageView* imageView_ = nullptr;
  uikit::View* selectionOverlay_ = nullptr;
  QLabel* durationLabel_ = nullptr;
  uikit::Button* deleteButton_ = nullptr;
  bool highlighted_ = false;
  double overlayAlpha_ = 0;
  bool unreadable_ = false;
  // Keeps only the newest item's request: a late picture of the item shown before is dropped.
  ui::PictureSlot picture_{[this](const QImage& picture) { showPicture(picture); }};
};

class AccessLibraryViewCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  explicit AccessLibraryViewCell(std::shared_ptr<AccessChecker> accessChecker,
                                 QWidget* parent = nullptr);

  std::optional<std::string> representedAssetIdentifier;
  AccessLibraryView* accessLibrarView;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The typed dequeues of the two cells.
inline AccessLibraryViewCell* dequeueAccessLibraryViewCell(uikit::CollectionView& collection,
                                                           uikit::IndexPath indexPath) {
  return ui::dequeueReusableCell<AccessLibraryViewCell>(collection, indexPath);
}
inline PickLibraryViewCell* dequeuePickLibraryViewCell(uikit::CollectionView& collection,
                                                       uikit::IndexPath indexPath) {
  return ui::dequeueReusableCell<PickLibraryViewCell>(collection, indexPath);
}

}  // namespace intake
