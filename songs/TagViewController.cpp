/*
 * Turns tags into tappable chips and carries each tap back out to the host. When the view loads,
 * the controller builds the collection view and then a data source whose provider fills a dequeued
 * cell with the tag, its title, the delegate and the selected state. A click travels from the
 * button through the cell to the controller, which passes the tag to its own delegate. Selection
 * is not changed by a tap; it comes from `selectedItem`, read as a cell is filled.
 */
#include "songs/TagViewController.h"

#include <QResizeEvent>

#include "foundation/Print.h"
#include "ui/LayoutFactories.h"
#include "ui/Palette.h"
#include "ui/Registration.h"
#include "ui/ViewHelpers.h"

namespace songs {

// --- TagCell ---

TagCell::TagCell(QWidget* parent)
    : uikit::CollectionViewCell(parent), highlightedButton_(new ui::HighlightedButton(this)) {
  auto* title = highlightedButton_->titleLabel();
  title->setWordWrap(false);
  title->setFont(uikit::systemFont(17, uikit::FontWeight::semibold));
  highlightedButton_->insets = {10, 24, 12, 24};
  highlightedButton_->updateInsets();
  connect(highlightedButton_, &QAbstractButton::clicked, this, [this] { tapButton(); });
  setBackgroundColor(Qt::transparent);
  updateAppearance();
}

void TagCell::updateAppearance() {
  auto& button = *highlightedButton_;
  if (isSelectedTag) {
    button.textNormalStateColor = ui::namedColor("black");
    button.backgroundNormalStateColor = ui::namedColor("primary");
    button.backgroundHighlightedStateColor = ui::withAlpha(ui::namedColor("primary"), 0.8);
  } else {
    button.textNormalStateColor = QColor(Qt::white);
    button.backgroundNormalStateColor = ui::namedColor("secondary");
    button.backgroundHighlightedStateColor = ui::withAlpha(ui::namedColor("secondary"), 0.64);
  }
  button.updateColors();
}

void TagCell::tapButton() {
  if (tagItem && delegate) delegate->didTapTag(*tagItem);
}

void TagCell::prepareForReuse() {
  uikit::CollectionViewCell::prepareForReuse();
  highlightedButton_->titleLabel()->setText(QString());
}

// Only the axes asked for take the button's size hint; the other keeps the estimate. With an
// estimate of 100 by 44, a hint of 83 by 40 and just `fitWidth` set, the result is 83 by 44.
QSizeF TagCell::preferredLayoutSize(QSizeF estimate, bool fitWidth, bool fitHeight) {
  QSize wanted = highlightedButton_->sizeHint();
  if (fitWidth) estimate.setWidth(wanted.width());
  if (fitHeight) estimate.setHeight(wanted.height());
  return estimate;
}

void TagCell::resizeEvent(QResizeEvent* event) {
  uikit::CollectionViewCell::resizeEvent(event);
  highlightedButton_->setGeometry(rect());
  // Follows each resize: a chip 40 high gets a radius of 20.
  highlightedButton_->setCornerRadius(height() / 2.0);
}

// --- TagViewController ---

TagViewController::TagViewController(QObject* parent) : uikit::Screen(parent) {}

TagViewController::~TagViewController() {
  dataSource_.reset();
  foundation::printLine("deinit TagViewController");
}

void TagViewController::viewDidLoad() {
  uikit::Screen::viewDidLoad();
  setupChips();
}

void TagViewController::setupChips() {
  auto layout = ui::CollectionLayouts::horizontalEstimatedLayout(10, {0, 8, 12, 8});
  collectionView_ = new uikit::CollectionView(std::move(layout), view());
  ui::pinToSuperviewEdges(collectionView_);
  ui::registerTypes<TagCell>(*collectionView_);
  collectionView_->show();
  // The provider is stored in the data source, so it holds the controller weakly and gives no cell
  // once the controller is gone.
  QPointer<TagViewController> weak(this);
  dataSource_ = std::make_unique<DataSource>(
      *collectionView_,
      [weak](uikit::CollectionView& view, uikit::IndexPath path,
             const content::Tag& tag) -> uikit::CollectionViewCell* {
        if (!weak) return nullptr;
        auto* cell = dequeueTagCell(view, path);
        cell->tagItem = tag;
        cell->highlightedButton()->titleLabel()->setText(QString::fromStdString(tag.title));
        cell->delegate = weak;
        // Key and title must both match, so a tag with the same key but another title stays
        // unmarked.
        cell->isSelectedTag = weak->selectedItem && weak->selectedItem->key == tag.key &&
                              weak->selectedItem->title == tag.title;
        // Must follow the assignment above, since a reused cell still wears its previous tag's
        // colours.
        cell->updateAppearance();
        return cell;
      });
}

void TagViewController::didTapTag(const content::Tag& tag) {
  if (delegate) delegate->didSelectTag(*this, tag);
}

}  // namespace songs
