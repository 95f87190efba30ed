#pragma once
// A small diffable data source over a collection view: a snapshot lists the sections and, in
// each, its items (both by their identity: equality and std::hash); applying a snapshot shows it.
// An identical snapshot changes nothing on screen; items marked for reload get their cells made
// anew; any other change reloads the list (without the phone's move animations).

#include <QPointer>
#include <QString>
#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "foundation/Fatal.h"
#include "platform/ui/CollectionView.h"

namespace ui {

template <class Section, class Item>
class DiffableSnapshot {
 public:
  void appendSections(const std::vector<Section>& sections) {
    for (const auto& section : sections) sections_.push_back({section, {}});
  }
  // Requires: a section was appended (to the last one when `section` is none).
  void appendItems(const std::vector<Item>& items, std::optional<Section> section = std::nullopt) {
    if (sections_.empty()) foundation::fatal("There are no sections to append items to");
    auto* target = &sections_.back();
    if (section) {
      auto found = std::find_if(sections_.begin(), sections_.end(),
                                [&](const auto& entry) { return entry.section == *section; });
      if (found == sections_.end()) foundation::fatal("The snapshot has no such section");
      target = &*found;
    }
    target->items.insert(target->items.end(), items.begin(), items.end());
  }
  // Items of the snapshot whose cells are made again when it is applied.
  void reloadItems(const std::vector<Item>& items) {
    reloaded_.insert(reloaded_.end(), items.begin(), items.end());
  }

  int numberOfSections() const { return int(sections_.size()); }
  const Section& sectionIdentifier(int index) const { return sections_.at(index).section; }
  const std::vector<Item>& itemIdentifiers(int section) const {
    return sections_.at(section).items;
  }
  std::vector<Item> itemIdentifiers() const {
    std::vector<Item> all;
    for (const auto& entry : sections_)
      all.insert(all.end(), entry.items.begin(), entry.items.end());
    return all;
  }
  const std::vector<Item>& reloadedItems() const { return reloaded_; }
  // Where the item stands; none when it is not in the snapshot.
  std::optional<uikit::IndexPath> indexPath(const Item& item) const {
    for (int s = 0; s < int(sections_.size()); ++s) {
      const auto& items = sections_[s].items;
      auto found = std::find(items.begin(), items.end(), item);
      if (found != items.end()) return uikit::IndexPath{s, int(found - items.begin())};
    }
    return std::nullopt;
  }
  // The same sections and items in the same order (reload marks aside).
  bool hasSameContent(const DiffableSnapshot& other) const {
    if (sections_.size() != other.sections_.size()) return false;
    for (size_t s = 0; s < sections_.size(); ++s)
      if (!(sections_[s].section == other.sections_[s].section) ||
          sections_[s].items != other.sections_[s].items)
        return false;
    return true;
  }

 private:
  struct Entry {
    Section section;
    std::vector<Item> items;
  };
  std::vector<Entry> sections_;
  std::vector<Item> reloaded_;
};

template <class Section, class Item>
class DiffableDataSource final : public uikit::CollectionViewDataSource {
 public:
  using Snapshot = DiffableSnapshot<Section, Item>;
  using CellProvider = std::function<uikit::CollectionViewCell*(uikit::CollectionView&,
                                                                uikit::IndexPath, const Item&)>;
  using SupplementaryViewProvider = std::function<uikit::CollectionReusableView*(
      uikit::CollectionView&, const QString& kind, uikit::IndexPath)>;

  // The collection view is not owned; the data source becomes its data source.
  DiffableDataSource(uikit::CollectionView& collectionView, CellProvider cellProvider)
      : collectionView_(&collectionView), cellProvider_(std::move(cellProvider)) {
    collectionView_->setDataSource(this);
  }
  ~DiffableDataSource() override {
    if (collectionView_ && collectionView_->dataSource() == this)
      collectionView_->setDataSource(nullptr);
  }
  DiffableDataSource(const DiffableDataSource&) = delete;
  DiffableDataSource& operator=(const DiffableDataSource&) = delete;

  SupplementaryViewProvider supplementaryViewProvider;

  // The snapshot shown now (without reload marks).
  Snapshot snapshot() const {
    Snapshot copy;
    for (int s = 0; s < current_.numberOfSections(); ++s) {
      copy.appendSections({current_.sectionIdentifier(s)});
      copy.appendItems(current_.itemIdentifiers(s));
    }
    return copy;
  }
  // `animatingDifferences` is accepted for the callers' sake; changes show at once.
  void apply(const Snapshot& snapshot, bool animatingDifferences = true) {
    (void)animatingDifferences;
    bool same = current_.hasSameContent(snapshot);
    current_ = Snapshot();
    for (int s = 0; s < snapshot.numberOfSections(); ++s) {
      current_.appendSections({snapshot.sectionIdentifier(s)});
      current_.appendItems(snapshot.itemIdentifiers(s));
    }
    if (!collectionView_) return;
    if (!same) {
      collectionView_->reloadData();
      return;
    }
    std::vector<uikit::IndexPath> paths;
    for (const auto& item : snapshot.reloadedItems())
      if (auto path = current_.indexPath(item)) paths.push_back(*path);
    if (!paths.empty()) collectionView_->reloadItems(paths);
  }
  const Item* itemIdentifier(uikit::IndexPath indexPath) const {
    if (indexPath.section < 0 || indexPath.section >= current_.numberOfSections()) return nullptr;
    const auto& items = current_.itemIdentifiers(indexPath.section);
    if (indexPath.item < 0 || indexPath.item >= int(items.size())) return nullptr;
    return &items[indexPath.item];
  }
  std::optional<uikit::IndexPath> indexPath(const Item& item) const {
    return current_.indexPath(item);
  }

  int numberOfSections(uikit::CollectionView&) override { return current_.numberOfSections(); }
  int numberOfItems(uikit::CollectionView&, int section) override {
    return section < current_.numberOfSections() ? int(current_.itemIdentifiers(section).size())
                                                 : 0;
  }
  uikit::CollectionViewCell* cellForItem(uikit::CollectionView& view,
                                         uikit::IndexPath indexPath) override {
    const Item* item = itemIdentifier(indexPath);
    return item ? cellProvider_(view, indexPath, *item) : nullptr;
  }
  uikit::CollectionReusableView* supplementaryView(uikit::CollectionView& view, const QString& kind,
                                                   uikit::IndexPath indexPath) override {
    return supplementaryViewProvider ? supplementaryViewProvider(view, kind, indexPath) : nullptr;
  }

 private:
  QPointer<uikit::CollectionView> collectionView_;  // the screen's view may go first
  CellProvider cellProvider_;
  Snapshot current_;
};

}  // namespace ui
