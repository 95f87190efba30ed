/*
 * Shows commands in a sideways row and passes their taps on. Applying a snapshot copies the public
 * items and reloads the collection, whose data source calls read that copy, so a change to items
 * shows only after the next apply. A tile's tap comes back here and goes on to the weakly held
 * delegate.
 */
#include "sharing/CommandsViewController.h"

#include "foundation/Print.h"
#include "ui/LayoutFactories.h"
#include "ui/Registration.h"

namespace sharing {

CommandsViewController::CommandsViewController(QObject* parent) : uikit::Screen(parent) {}

CommandsViewController::~CommandsViewController() {
  foundation::printLine("deinit CommandsViewController");
}

void CommandsViewController::loadView() {
  auto* view = new uikit::View;
  view->setBackgroundColor(Qt::transparent);
  setView(view);
}

void CommandsViewController::viewDidLoad() {
  setupCollection();
}

void CommandsViewController::setupCollection() {
  auto layout = ui::CollectionLayouts::horizontalEstimatedLayout(12, {0, 16, 14, 16});
  collectionView_ = new uikit::CollectionView(std::move(layout), view());
  collectionView_->setGeometry(view()->rect());
  ui::registerCell<CommandCell>(*collectionView_);
  collectionView_->setDelegate(this);
  collectionView_->setStyleSheet("background: transparent");
  collectionView_->viewport()->setAutoFillBackground(false);
  collectionView_->setFrameShape(QFrame::NoFrame);
  collectionView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  collectionView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Set after the cell type is registered, because cellForItem dequeues that type.
  collectionView_->setDataSource(this);
}

// The collection follows the view in width and height.
void CommandsViewController::viewDidLayoutSubviews() {
  if (collectionView_) collectionView_->setGeometry(view()->rect());
}

void CommandsViewController::applySnapshot(bool) {
  currentSnapshot_ = Snapshot{items};
  // Without a collection shown_ stays empty, and viewDidLoad does not apply the kept snapshot
  // itself; the owner applies again once the view has loaded.
  if (!collectionView_) return;
  shown_ = currentSnapshot_;
  collectionView_->reloadData();
}

void CommandsViewController::commandCellDidTap(Command command) {
  // The locked pointer keeps the target alive for the length of the call.
  if (auto target = delegate.lock()) target->commandTapped(command);
}

int CommandsViewController::numberOfItems(uikit::CollectionView&, int) {
  return shown_ ? static_cast<int>(shown_->items.size()) : 0;
}

uikit::CollectionViewCell* CommandsViewController::cellForItem(uikit::CollectionView& collection,
                                                               uikit::IndexPath indexPath) {
  auto* cell = dequeueCommandCell(collection, indexPath);
  // shown_ holds a value here, since numberOfItems reports 0 items without it.
  cell->configure(shown_->items.at(static_cast<std::size_t>(indexPath.item)));
  cell->setDelegate(this, this);
  return cell;
}

}  // namespace sharing
