#pragma once
// One command of the result screen's command row: a 102 x 96 tile (icon over title) with 12
// points of free space above it. The tap goes to the row controller, which passes it on.

#include <QPointer>
#include <optional>

#include "platform/ui/CollectionView.h"
#include "sharing/models/Command.h"
#include "ui/Buttons.h"
#include "ui/Registration.h"

namespace sharing {

// The command's title, localised at each call.
QString title(Command command);

class CommandCellDelegate {
 public:
  virtual ~CommandCellDelegate() = default;
  virtual void commandCellDidTap(Command command) = 0;
};

class CommandCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  static constexpr int kTileWidth = 102;
  static constexpr int kTileHeight = 96;
  static constexpr int kTopSpace = 12;

  explicit CommandCell(QWidget* parent = nullptr);

  // Weak: `lifetime` is the delegate's object; the delegate is forgotten once it is gone.
  void setDelegate(CommandCellDelegate* delegate, QObject* lifetime);
  std::optional<Command> command() const { return command_; }
  ui::HighlightedButton* backViewButton() const { return backViewButton_; }

  virtual void configure(Command command);
  // Lines the title may take: 2 when it holds a space, else 1.
  int titleNumberOfLines() const { return titleLines_; }

  QSizeF preferredLayoutSize(QSizeF estimate, bool fitWidth, bool fitHeight) override;

 protected:
  virtual void setupLayout();
  virtual void tapButton();
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitTitle();
  void placeButton();

  CommandCellDelegate* delegate_ = nullptr;
  QPointer<QObject> delegateLifetime_;
  std::optional<Command> command_;
  ui::HighlightedButton* backViewButton_;
  int titleLines_ = 1;
};

// The typed dequeue of the cell.
inline CommandCell* dequeueCommandCell(uikit::CollectionView& collection,
                                       uikit::IndexPath indexPath) {
  return ui::dequeueReusableCell<CommandCell>(collection, indexPath);
}

}  // namespace sharing
