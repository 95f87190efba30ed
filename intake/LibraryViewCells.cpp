/*
 * Fills and draws the cells of the library grid. configure takes an item, resets what a reused
 * cell showed before and asks for the picture through picture_; the answer arrives in showPicture,
 * which draws it or the broken-photo mark. Selection and press highlighting are separate flags
 * that meet in updateSelectionOverlay, so either one tints the tile. The child views are made in
 * the constructor, and later methods use their pointers directly.
 */
#include "intake/LibraryViewCells.h"

#include <QMouseEvent>

#include "ui/ImageViewShowing.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace intake {

PickLibraryViewCell::PickLibraryViewCell(QWidget* parent)
    : uikit::CollectionViewCell(parent), durationLabel_(new QLabel(this)) {
  setupViews();
}

uikit::ImageView* PickLibraryViewCell::imageView() {
  if (!imageView_) {
    imageView_ = new uikit::ImageView(this);
    imageView_->setContentMode(uikit::ContentMode::aspectFill);
  }
  return imageView_;
}

uikit::View* PickLibraryViewCell::selectionOverlay() {
  if (!selectionOverlay_) {
    selectionOverlay_ = new uikit::View(this);
    selectionOverlay_->setBackgroundColor(ui::withAlpha(Qt::white, 0));
    selectionOverlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return selectionOverlay_;
}

uikit::Button* PickLibraryViewCell::deleteButton() {
  if (!deleteButton_) {
    deleteButton_ = new uikit::Button(this);
    deleteButton_->setImage(ui::image("picDeleteBadge"), uikit::ControlState::normal);
    deleteButton_->hide();
    QObject::connect(deleteButton_, &QAbstractButton::clicked, this, [this] { tapDelete(); });
  }
  return deleteButton_;
}

// Creation order sets the stacking: the overlay lies over the picture and the delete badge over
// both. After this call the three pointers are non-null, which resizeEvent and configure rely on.
void PickLibraryViewCell::setupViews() {
  imageView();
  selectionOverlay();
  deleteButton();
  imageView_->setBackgroundColor(ui::namedColor("gray"));
  durationLabel_->hide();
}

void PickLibraryViewCell::resizeEvent(QResizeEvent* event) {
  uikit::CollectionViewCell::resizeEvent(event);
  imageView_->setGeometry(rect());
  selectionOverlay_->setGeometry(rect());
  QSize badge = deleteButton_->image(uikit::ControlState::normal).size();
  int side = 19;
  // Keeps the badge's proportions at a height of 19: a 60 by 40 image becomes 60 * 19 / 40 = 28
  // wide. Without an image the height is 0, so the division is skipped and the badge is 19 by 19.
  int badgeWidth = badge.height() > 0 ? badge.width() * side / badge.height() : side;
  deleteButton_->setGeometry(width() - badgeWidth, 0, badgeWidth, side);
  deleteButton_->raise();
}

void PickLibraryViewCell::configure(
    const content::UniversalItemModel& newItem, bool selected,
    std::function<void(const content::UniversalItemModel&)> deleteAction) {
  item = newItem;
  representedAssetIdentifier = newItem.identifier;
  durationLabel_->hide();
  deleteButton_->setVisible(newItem.type == content::ItemModelType::recentAvatar);
  callBack = std::move(deleteAction);
  unreadable_ = false;
  imageView_->setContentMode(uikit::ContentMode::aspectFill);
  // Removes the previous item's picture so a reused cell does not show it while the new one is
  // awaited. The request comes last, so this reset cannot wipe its answer.
  imageView_->setImage(QImage());
  // Has to follow the assignment of item, because updateSelectionOverlay reads the item's type.
  setSelected(selected);
  showCellPicture(newItem, picture_.request());
}

void PickLibraryViewCell::showPicture(const QImage& picture) {
  // Only the library's photos answer a failure with no picture; a grey tile that does nothing
  // looked like a photo still loading.
  unreadable_ =
      picture.isNull() && item &&
      std::holds_alternative<content::UniversalItemModel::PHAsset>(item->additionalInformation);
  if (!unreadable_) {
    imageView_->setContentMode(uikit::ContentMode::aspectFill);
    imageView_->setImage(picture);
    return;
  }
  imageView_->setContentMode(uikit::ContentMode::center);
  imageView_->setImage(ui::image("picBrokenPhoto"));
}

void PickLibraryViewCell::tapDelete() {
  if (item && deleteButtonAlpha > 0.8 && callBack) callBack(*item);
}

void PickLibraryViewCell::setSelected(bool selected) {
  uikit::CollectionViewCell::setSelected(selected);
  updateSelectionOverlay();
}

void PickLibraryViewCell::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  updateSelectionOverlay();
}

void PickLibraryViewCell::mousePressEvent(QMouseEvent* event) {
  setHighlighted(true);
  uikit::CollectionViewCell::mousePressEvent(event);
}

void PickLibraryViewCell::mouseReleaseEvent(QMouseEvent* event) {
  setHighlighted(false);
  uikit::CollectionViewCell::mouseReleaseEvent(event);
}

// A button item stays clear even when selected or pressed. Other items get white at 0.6 for either
// state, so pressing a selected tile does not change its tint.
void PickLibraryViewCell::updateSelectionOverlay() {
  bool isButton = item && item->type == content::ItemModelType::button;
  overlayAlpha_ = !isButton && (isSelected() || highlighted_) ? 0.6 : 0;
  selectionOverlay_->setBackgroundColor(ui::withAlpha(Qt::white, overlayAlpha_));
}

AccessLibraryViewCell::AccessLibraryViewCell(std::shared_ptr<AccessChecker> accessChecker,
                                             QWidget* parent)
    : uikit::CollectionViewCell(parent),
      accessLibrarView(new AccessLibraryView(std::move(accessChecker), this)) {}

void AccessLibraryViewCell::resizeEvent(QResizeEvent* event) {
  uikit::CollectionViewCell::resizeEvent(event);
  accessLibrarView->setGeometry(rect());
}

}  // namespace intake
