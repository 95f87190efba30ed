#pragma once
// A collection of cells placed by a compositional layout. Cells and supplementary views are made
// from registered factories and reused by identifier; only the views near the visible area exist.

#include <QScrollArea>
#include <map>
#include <memory>
#include <set>

#include "platform/ui/CollectionLayout.h"

namespace uikit {

class CollectionView;

// A supplementary view (a header) or the base of a cell.
class CollectionReusableView : public View {
  Q_OBJECT
 public:
  explicit CollectionReusableView(QWidget* parent = nullptr);
  QString reuseIdentifier() const { return reuseIdentifier_; }
  // Before the view is handed out again.
  virtual void prepareForReuse() {}
  // The size the view wants where the layout estimates a side; the estimate where it has no say.
  virtual QSizeF preferredLayoutSize(QSizeF estimate, bool fitWidth, bool fitHeight);

 private:
  friend class CollectionView;
  QString reuseIdentifier_;
};

class CollectionViewCell : public CollectionReusableView {
  Q_OBJECT
 public:
  explicit CollectionViewCell(QWidget* parent = nullptr);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected) { selected_ = selected; }

 signals:
  void tapped();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool selected_ = false;
};

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSections(CollectionView&) { return 1; }
  virtual int numberOfItems(CollectionView&, int section) = 0;
  virtual CollectionViewCell* cellForItem(CollectionView&, IndexPath) = 0;
  virtual CollectionReusableView* supplementaryView(CollectionView&, const QString& /*kind*/,
                                                    IndexPath) {
    return nullptr;
  }
};

class CollectionViewDelegate {
 public:
  virtual ~CollectionViewDelegate() = default;
  virtual void willDisplay(CollectionView&, CollectionViewCell*, IndexPath) {}
  virtual void didEndDisplaying(CollectionView&, CollectionViewCell*, IndexPath) {}
  virtual void willDisplaySupplementary(CollectionView&, CollectionReusableView*,
                                        const QString& /*kind*/, IndexPath) {}
  virtual void didSelectItem(CollectionView&, IndexPath) {}
  virtual void didScroll(CollectionView&) {}
};

class CollectionView : public QScrollArea {
  Q_OBJECT
 public:
  explicit CollectionView(CompositionalLayout layout, QWidget* parent = nullptr);
  ~CollectionView() override;

  void setCollectionLayout(CompositionalLayout layout);
  const CompositionalLayout& collectionLayout() const { return layout_; }
  // Neither is owned.
  void setDataSource(CollectionViewDataSource* dataSource);
  CollectionViewDataSource* dataSource() const { return dataSource_; }
  void setDelegate(CollectionViewDelegate* delegate);

  void registerCell(const QString& identifier, std::function<CollectionViewCell*()> factory);
  void registerSupplementaryView(const QString& kind, const QString& identifier,
                                 std::function<CollectionReusableView*()> factory);
  // A reused or new cell; none when nothing is registered under the identifier.
  CollectionViewCell* dequeueReusableCell(const QString& identifier, IndexPath indexPath);
  CollectionReusableView* dequeueReusableSupplementaryView(const QString& kind,
                                                           const QString& identifier,
                                                           IndexPath indexPath);

  void reloadData();
  // Makes the shown cells of these items anew from the data source (they end being displayed and
  // are displayed again); the counts and the rest of the layout stay.
  void reloadItems(const std::vector<IndexPath>& indexPaths);
  // Items were added at these index paths (the data source holds them already): visible cells
  // before them in their sections stay as they are, the others are made again.
  void insertItems(const std::vector<IndexPath>& indexPaths);
  // Computes the layout now when it is out of date, and shows the cells of the visible area.
  void layoutIfNeeded();

  int numberOfSections() const { return int(counts_.size()); }
  int numberOfItems(int section) const;
  // In the coordinates of the surface that holds the item: the collection's content, or the
  // section's own surface when it scrolls sideways.
  std::optional<QRectF> frameForItem(IndexPath indexPath);
  std::optional<QRectF> frameForSupplementary(const QString& kind, IndexPath indexPath);
  bool scrollsSideways(int section);
  double sidewaysContentWidth(int section);
  QSizeF contentSize();
  QWidget* surface(int section);

  CollectionViewCell* cellForItem(IndexPath indexPath) const;
  // The supplementary view of the kind shown for the section now, or none.
  CollectionReusableView* visibleSupplementaryView(const QString& kind, int section) const;
  // The cells made: those of the visible area and those just outside it, made before they scroll
  // in.
  std::vector<IndexPath> indexPathsForVisibleItems() const;
  // The cells the visible area shows (of which willDisplay has told and didEndDisplaying not
  // yet): a cell made just outside it is displayed once it scrolls in.
  std::vector<IndexPath> indexPathsForDisplayedItems() const;
  void scrollToItem(IndexPath indexPath);
  void setSidewaysOffset(int section, double x);

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Surface;
  void computeLayout();
  void updateVisible();
  void recycle(CollectionViewCell* cell);
  // Tells the delegate a displayed cell is no longer displayed (nothing for one that was not).
  void endDisplaying(IndexPath path, CollectionViewCell* cell);
  QSizeF measure(IndexPath indexPath, QSizeF estimate, bool fitWidth, bool fitHeight);
  QWidget* hostFor(int section);

  CompositionalLayout layout_;
  CollectionViewDataSource* dataSource_ = nullptr;
  CollectionViewDelegate* delegate_ = nullptr;
  QWidget* content_;
  std::map<QString, std::function<CollectionViewCell*()>> cellFactories_;
  std::map<std::pair<QString, QString>, std::function<CollectionReusableView*()>>
      supplementaryFactories_;
  std::map<QString, std::vector<CollectionViewCell*>> cellPool_;
  std::map<std::pair<QString, QString>, std::vector<CollectionReusableView*>> supplementaryPool_;
  std::map<IndexPath, CollectionViewCell*> visibleCells_;
  std::set<IndexPath> displayed_;
  std::map<std::tuple<QString, int, int>, CollectionReusableView*> visibleSupplementaries_;
  std::map<IndexPath, QSizeF> measured_;
  std::vector<int> counts_;
  LayoutGeometry geometry_;
  std::vector<std::unique_ptr<Surface>> surfaces_;
  bool dirty_ = true;
  bool updating_ = false;
};

}  // namespace uikit
