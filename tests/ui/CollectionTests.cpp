#include <gtest/gtest.h>

#include <QApplication>
#include <optional>

#include "ui/CollectionSupplementaryViews.h"
#include "ui/LayoutFactories.h"
#include "ui/Registration.h"

namespace ui_test {

// Stand-ins named like the screens' own types: the reuse identifier is the bare type name.
class SongVideoCell : public uikit::CollectionViewCell {
  Q_OBJECT
};
class NeverRegisteredCell : public uikit::CollectionViewCell {
  Q_OBJECT
};
class SongMetaSupplementaryReusableView : public uikit::CollectionReusableView {
  Q_OBJECT
};
class SettingHeader : public uikit::TableHeaderFooterView {
  Q_OBJECT
};

}  // namespace ui_test

namespace {

using ui::CollectionLayouts;
using ui_test::SongMetaSupplementaryReusableView;
using ui_test::SongVideoCell;
using uikit::CollectionView;
using uikit::IndexPath;

// A data source of fixed item counts whose cells are dequeued by type.
class Source : public uikit::CollectionViewDataSource, public uikit::CollectionViewDelegate {
 public:
  explicit Source(std::vector<int> counts) : counts(std::move(counts)) {}
  std::vector<int> counts;
  std::vector<IndexPath> displayed, ended, selected;
  int numberOfSections(CollectionView&) override { return int(counts.size()); }
  int numberOfItems(CollectionView&, int section) override { return counts[section]; }
  uikit::CollectionViewCell* cellForItem(CollectionView& view, IndexPath path) override {
    return ui::dequeueReusableCell<SongVideoCell>(view, path);
  }
  uikit::CollectionReusableView* supplementaryView(CollectionView& view, const QString& kind,
                                                   IndexPath path) override {
    return ui::dequeueReusableSupplementaryView<SongMetaSupplementaryReusableView>(view, kind,
                                                                                   path);
  }
  void willDisplay(CollectionView&, uikit::CollectionViewCell*, IndexPath p) override {
    displayed.push_back(p);
  }
  void didEndDisplaying(CollectionView&, uikit::CollectionViewCell*, IndexPath p) override {
    ended.push_back(p);
  }
  void didSelectItem(CollectionView&, IndexPath p) override { selected.push_back(p); }
};

struct Collection {
  Collection(uikit::CompositionalLayout layout, std::vector<int> counts, QSize size = {300, 600})
      : view(std::move(layout)), source(std::move(counts)) {
    ui::registerTypes<SongVideoCell, SongMetaSupplementaryReusableView>(view);
    view.resize(size);
    view.setDelegate(&source);
    view.setDataSource(&source);
  }
  CollectionView view;
  Source source;
};

TEST(RegistrationTest, TheReuseIdentifierIsTheTypeName) {
  EXPECT_EQ(ui::reuseIdentifier<SongVideoCell>(), "SongVideoCell");
  Collection c(uikit::CompositionalLayout(CollectionLayouts::fullPage()), {1});
  auto* cell = c.view.cellForItem({0, 0});
  ASSERT_NE(cell, nullptr);
  EXPECT_NE(dynamic_cast<SongVideoCell*>(cell), nullptr);
  EXPECT_EQ(cell->reuseIdentifier(), "SongVideoCell");
}

using RegistrationDeathTest = ::testing::Test;

TEST(RegistrationDeathTest, DequeuingAnUnregisteredTypeEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CollectionView view{uikit::CompositionalLayout(CollectionLayouts::fullPage())};
        ui::dequeueReusableCell<ui_test::NeverRegisteredCell>(view, {0, 0});
      },
      "Could not dequeue cell with identifier NeverRegisteredCell");
  EXPECT_DEATH(
      {
        CollectionView view{uikit::CompositionalLayout(CollectionLayouts::fullPage())};
        ui::dequeueReusableSupplementaryView<SongMetaSupplementaryReusableView>(
            view, "SongMetaSupplementaryReusableView", {0, 0});
      },
      "Could not dequeue supplementary view with identifier SongMetaSupplementaryReusableView");
}

// The kit's own reusable views keep the names the screens and layouts use as kinds.
TEST(RegistrationTest, TheKitsTypedDequeuesFindTheirViewsUnderTheirOwnNames) {
  CollectionView view{uikit::CompositionalLayout(CollectionLayouts::fullPage())};
  ui::registerTypes<ui::TitleSupplementaryView, ui::LoaderSuplementaryView>(view);
  EXPECT_NE(ui::dequeueTitleSupplementaryView(view, "TitleSupplementaryView", {0, 0}), nullptr);
  EXPECT_NE(ui::dequeueLoaderSuplementaryView(view, "LoaderSuplementaryView", {0, 0}), nullptr);
}

TEST(RegistrationTest, TableHeaderFooterDequeueAnswersNoneInsteadOfEnding) {
  uikit::TableView table;
  EXPECT_EQ(ui::dequeueReusableHeaderFooterView<ui_test::SettingHeader>(table), nullptr);
  ui::registerHeaderFooter<ui_test::SettingHeader>(table);
  EXPECT_NE(ui::dequeueReusableHeaderFooterView<ui_test::SettingHeader>(table), nullptr);
}

TEST(LayoutFactoryTest, SquareGridOfThreeLaysOutSquareCellsWithInsets) {
  Collection c(uikit::CompositionalLayout(
                   CollectionLayouts::squareGrid(3, uikit::DirectionalInsets::all(6))),
               {7});
  // Width 300: section inset 6 leaves 288, a third is 96, and 6 around each cell leaves 84.
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    auto frame = c.view.frameForItem({0, i});
    ASSERT_TRUE(frame.has_value());
    EXPECT_DOUBLE_EQ(frame->width(), 84);
    EXPECT_DOUBLE_EQ(frame->height(), 84);
    EXPECT_DOUBLE_EQ(frame->x(), 6 + 6 + (i % 3) * 96);
    EXPECT_DOUBLE_EQ(frame->y(), 6 + 6 + (i / 3) * 96);
  }
  EXPECT_FALSE(c.view.scrollsSideways(0));
  EXPECT_DOUBLE_EQ(c.view.contentSize().height(), 6 + 3 * 96 + 6);
}

TEST(LayoutFactoryTest, SongsRowScrollsSidewaysWith154PointCellsUnlessFullWidth) {
  Collection sideways(uikit::CompositionalLayout(CollectionLayouts::songsRow(false)), {5});
  EXPECT_TRUE(sideways.view.scrollsSideways(0));
  for (int i = 0; i < 5; ++i) {
    auto frame = sideways.view.frameForItem({0, i});
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, QRectF(16 + i * (154 + 10), 0, 154, 154)) << "item " << i;
  }
  EXPECT_DOUBLE_EQ(sideways.view.sidewaysContentWidth(0), 16 + 5 * 154 + 4 * 10 + 16);
  // The header sits above the row, inset like the content, 76 high; the row follows the top inset.
  auto header = sideways.view.frameForSupplementary("SongMetaSupplementaryReusableView", {0, 0});
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, QRectF(16, 0, 300 - 32, 76));
  ASSERT_NE(sideways.view.surface(0), nullptr);
  EXPECT_EQ(sideways.view.surface(0)->parentWidget()->parentWidget()->geometry().y(), 76 + 20);

  Collection full(uikit::CompositionalLayout(CollectionLayouts::songsRow(true)), {2});
  EXPECT_FALSE(full.view.scrollsSideways(0));
  auto second = full.view.frameForItem({0, 1});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, QRectF(16, 76 + 20 + 154 + 10, 268, 154));
}

TEST(LayoutFactoryTest, HorizontalEstimatedLayoutScrollsSideways) {
  auto layout = CollectionLayouts::horizontalEstimatedLayout(8, {0, 16, 0, 16});
  EXPECT_EQ(layout.configuration().scrollDirection,
            uikit::LayoutConfiguration::ScrollDirection::horizontal);
  Collection c(layout, {3}, {200, 40});
  auto third = c.view.frameForItem({0, 2});
  ASSERT_TRUE(third.has_value());
  EXPECT_DOUBLE_EQ(third->x(), 16 + 2 * (30 + 8));
}

TEST(LayoutFactoryTest, TwoColumnListAndFullPageShareTheWidth) {
  Collection two(uikit::CompositionalLayout(CollectionLayouts::twoColumnList()), {3});
  auto second = two.view.frameForItem({0, 1});
  auto third = two.view.frameForItem({0, 2});
  ASSERT_TRUE(second && third);
  EXPECT_EQ(*second, QRectF(16 + 126 + 16, 16, 126, 44));
  EXPECT_EQ(*third, QRectF(16, 16 + 44 + 16, 126, 44));

  Collection pages(uikit::CompositionalLayout(CollectionLayouts::fullPage()), {2}, {320, 480});
  EXPECT_EQ(*pages.view.frameForItem({0, 1}), QRectF(0, 480, 320, 480));
}

TEST(CollectionViewTest, CellsAreDisplayedAndReusedAsTheyScroll) {
  Collection c(uikit::CompositionalLayout(CollectionLayouts::fullPage()), {6}, {100, 100});
  c.view.layoutIfNeeded();
  // Half a page of margin: the first and second page exist.
  EXPECT_EQ(c.view.indexPathsForVisibleItems(), (std::vector<IndexPath>{{0, 0}, {0, 1}}));
  auto* first = c.view.cellForItem({0, 0});
  c.view.scrollToItem({0, 4});
  EXPECT_EQ(c.view.cellForItem({0, 0}), nullptr);
  EXPECT_NE(std::find(c.source.ended.begin(), c.source.ended.end(), IndexPath{0, 0}),
            c.source.ended.end());
  auto shown = c.view.indexPathsForVisibleItems();
  bool reused = false;
  for (auto& p : shown) reused = reused || c.view.cellForItem(p) == first;
  EXPECT_TRUE(reused);
  EXPECT_NE(std::find(c.source.displayed.begin(), c.source.displayed.end(), IndexPath{0, 4}),
            c.source.displayed.end());
}

// A cell just outside the view is made before it scrolls in, but the delegate hears of it only
// as it comes into the view, and that it went once it leaves the view, made or not.
TEST(CollectionViewTest, ACellIsDisplayedWhileTheViewShowsIt) {
  Collection c(uikit::CompositionalLayout(CollectionLayouts::fullPage()), {6}, {100, 100});
  c.view.layoutIfNeeded();
  EXPECT_NE(c.view.cellForItem({0, 1}), nullptr);
  EXPECT_EQ(c.source.displayed, (std::vector<IndexPath>{{0, 0}}));
  EXPECT_EQ(c.view.indexPathsForDisplayedItems(), (std::vector<IndexPath>{{0, 0}}));
  c.view.scrollToItem({0, 1});
  EXPECT_NE(c.view.cellForItem({0, 0}), nullptr) << "still made, just above the view";
  EXPECT_EQ(c.source.ended, (std::vector<IndexPath>{{0, 0}}));
  EXPECT_EQ(c.source.displayed, (std::vector<IndexPath>{{0, 0}, {0, 1}}));
  EXPECT_EQ(c.view.indexPathsForDisplayedItems(), (std::vector<IndexPath>{{0, 1}}));
}

TEST(CollectionViewTest, ATappedReusedCellSelectsTheItemItShowsNow) {
  Collection c(uikit::CompositionalLayout(CollectionLayouts::fullPage()), {6}, {100, 100});
  c.view.layoutIfNeeded();
  auto* first = c.view.cellForItem({0, 0});
  ASSERT_NE(first, nullptr);
  c.view.scrollToItem({0, 4});
  std::optional<IndexPath> now;
  for (auto& p : c.view.indexPathsForVisibleItems())
    if (c.view.cellForItem(p) == first) now = p;
  ASSERT_TRUE(now);
  emit first->tapped();
  EXPECT_EQ(c.source.selected, std::vector<IndexPath>{*now});
}

TEST(CollectionViewTest, InsertedItemsKeepTheCellsBeforeThemAndShowTheNewOnes) {
  Collection c(uikit::CompositionalLayout(CollectionLayouts::squareGrid(3, {0, 0, 0, 0})), {3},
               {300, 600});
  c.view.layoutIfNeeded();
  auto* first = c.view.cellForItem({0, 0});
  auto* third = c.view.cellForItem({0, 2});
  ASSERT_TRUE(first && third);
  c.source.counts = {5};
  c.view.insertItems({{0, 3}, {0, 4}});
  EXPECT_EQ(c.view.numberOfItems(0), 5);
  EXPECT_EQ(c.view.cellForItem({0, 0}), first) << "kept, not made again";
  EXPECT_EQ(c.view.cellForItem({0, 2}), third);
  EXPECT_NE(c.view.cellForItem({0, 4}), nullptr);
  EXPECT_TRUE(c.source.ended.empty());
  // An insertion in the middle makes the cells from there on again.
  c.source.counts = {6};
  c.view.insertItems({{0, 1}});
  EXPECT_EQ(c.view.cellForItem({0, 0}), first);
  EXPECT_NE(std::find(c.source.ended.begin(), c.source.ended.end(), IndexPath{0, 2}),
            c.source.ended.end());
}

// Rows in sections of given sizes, each a plain registered cell.
class Rows : public uikit::TableViewDataSource, public uikit::TableViewDelegate {
 public:
  explicit Rows(std::vector<int> counts) : counts(std::move(counts)) {}
  std::vector<int> counts;
  std::vector<IndexPath> selected;
  int numberOfSections(uikit::TableView&) override { return int(counts.size()); }
  int numberOfRows(uikit::TableView&, int section) override { return counts[section]; }
  uikit::TableViewCell* cellForRow(uikit::TableView& view, IndexPath path) override {
    return view.dequeueReusableCell("Row", path);
  }
  void didSelectRow(uikit::TableView&, IndexPath p) override { selected.push_back(p); }
};

TEST(TableViewTest, ATappedCellSelectsItsRowAfterAReload) {
  uikit::TableView table;
  table.registerCell("Row", [] { return new uikit::TableViewCell; });
  Rows rows({2, 1});
  table.setDelegate(&rows);
  table.setDataSource(&rows);
  rows.counts = {1, 2};  // the reload hands the parked cells to other rows
  table.reloadData();
  for (IndexPath p : {IndexPath{1, 1}, IndexPath{0, 0}}) {
    auto* cell = table.cellForRow(p);
    ASSERT_NE(cell, nullptr);
    emit cell->tapped();
  }
  EXPECT_EQ(rows.selected, (std::vector<IndexPath>{{1, 1}, {0, 0}}));
}

}  // namespace

#include "CollectionTests.moc"
