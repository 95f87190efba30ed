#pragma once
// The catalogue's tags as one sideways row of rounded chips: a child screen that shows the tags of
// its snapshot, marks the host's selected tag and tells its delegate which chip was tapped. The
// host applies the snapshot (section `main`) and sets `selectedItem` before applying it.

#include <QPointer>
#include <memory>
#include <optional>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Screen.h"
#include "services/Catalogue.h"
#include "ui/Buttons.h"
#include "ui/DiffableDataSource.h"
#include "ui/Registration.h"

template <>
struct std::hash<content::Tag> {
  std::size_t operator()(const content::Tag& tag) const {
    return std::hash<std::string>()(tag.key) ^ (std::hash<std::string>()(tag.title) << 1);
  }
};

namespace songs {

// The one section of a single-section list.
enum class Section { main };

class TagCellDelegate {
 public:
  virtual ~TagCellDelegate() = default;
  virtual void didTapTag(const content::Tag& tag) = 0;
};

class TagCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  explicit TagCell(QWidget* parent = nullptr);

  bool isSelectedTag = false;
  TagCellDelegate* delegate = nullptr;  // not owned; the controller
  std::optional<content::Tag> tagItem;
  ui::HighlightedButton* highlightedButton() const { return highlightedButton_; }

  // The chip's colours for `isSelectedTag`: "primary" under "black" text when selected, else
  // "secondary" under white text.
  void updateAppearance();
  // Reports `tagItem` to the delegate when there are both.
  void tapButton();
  // Empties the title; the tag, the delegate and the selection stay until set again.
  void prepareForReuse() override;
  QSizeF preferredLayoutSize(QSizeF estimate, bool fitWidth, bool fitHeight) override;

 protected:
  // The corners stay half the height round at any size.
  void resizeEvent(QResizeEvent* event) override;

 private:
  ui::HighlightedButton* highlightedButton_;
};

class TagViewController;

class TagViewControllerDelegate {
 public:
  virtual ~TagViewControllerDelegate() = default;
  virtual void didSelectTag(TagViewController& controller, const content::Tag& tag) = 0;
};

class TagViewController : public uikit::Screen, public TagCellDelegate {
  Q_OBJECT
 public:
  using DataSource = ui::DiffableDataSource<Section, content::Tag>;

  explicit TagViewController(QObject* parent = nullptr);
  ~TagViewController() override;

  TagViewControllerDelegate* delegate = nullptr;  // not owned
  std::optional<DataSource::Snapshot> currentSnapshot;
  std::vector<content::Tag> items;
  std::optional<content::Tag> selectedItem;
  // Made when the view loads.
  DataSource* dataSource() const { return dataSource_.get(); }
  uikit::CollectionView* collectionView() const { return collectionView_; }

  void didTapTag(const content::Tag& tag) override;

 protected:
  void viewDidLoad() override;

 private:
  void setupChips();
  uikit::CollectionView* collectionView_ = nullptr;
  std::unique_ptr<DataSource> dataSource_;
};

// The typed dequeue of the chip cell.
inline TagCell* dequeueTagCell(uikit::CollectionView& collection, uikit::IndexPath indexPath) {
  return ui::dequeueReusableCell<TagCell>(collection, indexPath);
}

}  // namespace songs
