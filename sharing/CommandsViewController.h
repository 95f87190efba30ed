#pragma once
// The result screen's row of extra commands: a sideways-scrolling list of command tiles. Its owner
// sets `items` and `delegate` and applies a snapshot; a tapped tile's command goes to the delegate
// (the result model).

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Screen.h"
#include "sharing/CommandCell.h"
#include "sharing/models/Command.h"

namespace sharing {

class CommandsViewController : public uikit::Screen,
                               public uikit::CollectionViewDataSource,
                               public uikit::CollectionViewDelegate,
                               public CommandCellDelegate {
  Q_OBJECT
 public:
  // One section (the only one) holding the commands in order.
  struct Snapshot {
    std::vector<Command> items;
  };

  explicit CommandsViewController(QObject* parent = nullptr);
  ~CommandsViewController() override;

  // The commands to show at the next applySnapshot.
  std::vector<Command> items;
  // Weak: a tap after the delegate is gone does nothing.
  std::weak_ptr<CommandsViewControllerDelegate> delegate;

  // Builds a snapshot of `items` and shows it. Before the view has loaded there is nothing to
  // show it in: the snapshot is only kept.
  void applySnapshot(bool animated);
  const std::optional<Snapshot>& currentSnapshot() const { return currentSnapshot_; }
  uikit::CollectionView* collectionView() const { return collectionView_; }

  void commandCellDidTap(Command command) override;

  int numberOfItems(uikit::CollectionView&, int section) override;
  uikit::CollectionViewCell* cellForItem(uikit::CollectionView& collection,
                                         uikit::IndexPath indexPath) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  virtual void setupCollection();

 private:
  uikit::CollectionView* collectionView_ = nullptr;
  std::optional<Snapshot> currentSnapshot_;
  std::optional<Snapshot> shown_;  // what the collection shows; none until the first apply
};

}  // namespace sharing
