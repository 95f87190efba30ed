// The tag chips: which chip shows as selected, what a tap reports, and the pill shape.
#include <gtest/gtest.h>

#include <QApplication>

#include "songs/TagViewController.h"
#include "ui/Palette.h"
#include "ui/TagView.h"

namespace {

using content::Tag;
using songs::TagCell;
using songs::TagViewController;

struct Recorder : songs::TagViewControllerDelegate {
  // Holds a copy of each tag, so the record does not depend on how long the controller's reference
  // lives.
  std::vector<std::pair<TagViewController*, Tag>> taps;
  void didSelectTag(TagViewController& controller, const Tag& tag) override {
    taps.push_back({&controller, tag});
  }
};

class TagChips : public ::testing::Test {
 protected:
  void SetUp() override {
    chips.view()->resize(390, 60);
    chips.view()->show();
  }
  void show(std::optional<Tag> selected) {
    // Set before the snapshot is applied, because the cells take their selected look when they are
    // made.
    chips.selectedItem = selected;
    TagViewController::DataSource::Snapshot snapshot;
    snapshot.appendSections({songs::Section::main});
    snapshot.appendItems(tags);
    // The same tags again: their cells are made anew for the new selection.
    snapshot.reloadItems(tags);
    chips.dataSource()->apply(snapshot, false);
    chips.collectionView()->layoutIfNeeded();
    QApplication::processEvents();
  }
  // Null when the item has no cell on screen or one of another type, so the table test checks
  // before it reads.
  TagCell* cell(int item) {
    return dynamic_cast<TagCell*>(chips.collectionView()->cellForItem({0, item}));
  }
  // Two tags share the key "rap" and differ only in title, so a match on the key alone would mark
  // both.
  std::vector<Tag> tags = {{"pop", "Pop"}, {"rap", "Rap"}, {"rap", "Rap classics"}};
  TagViewController chips;
};

TEST_F(TagChips, OnlyTheTagWithTheSameKeyAndTitleIsSelected) {
  struct Case {
    const char* name;
    std::optional<Tag> selected;
    std::vector<bool> shownSelected;
  };
  // In the last case the key fits chips 1 and 2 but the title fits neither, so no chip may be
  // selected.
  const Case cases[] = {
      {"none", std::nullopt, {false, false, false}},
      {"rap", Tag{"rap", "Rap"}, {false, true, false}},
      {"same key, other title", Tag{"rap", "Hip hop"}, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.selected);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(cell(i), nullptr);
      EXPECT_EQ(cell(i)->isSelectedTag, c.shownSelected[i]) << i;
      auto background = cell(i)->highlightedButton()->currentBackgroundColor();
      ASSERT_TRUE(background);
      EXPECT_EQ(*background, ui::namedColor(c.shownSelected[i] ? "primary" : "secondary")) << i;
      EXPECT_EQ(cell(i)->highlightedButton()->titleLabel()->text(),
                QString::fromStdString(tags[i].title));
    }
  }
}

TEST_F(TagChips, ATapReportsThatChipsTagWithTheControllerAndChangesNoColour) {
  show(std::nullopt);
  cell(1)->highlightedButton()->click();  // no delegate yet: nothing
  Recorder recorder;
  chips.delegate = &recorder;
  cell(2)->highlightedButton()->click();
  ASSERT_EQ(recorder.taps.size(), 1u);
  EXPECT_EQ(recorder.taps[0].first, &chips);
  // Chip 2 shares its key with chip 1, so a lookup by key could report the wrong tag here.
  EXPECT_EQ(recorder.taps[0].second, tags[2]);
  EXPECT_FALSE(cell(2)->isSelectedTag) << "the host decides what a tap selects";
}

TEST_F(TagChips, ChipsAndTagsStayPillsWhenTheirHeightChanges) {
  TagCell chip;
  chip.resize(100, 40);
  chip.show();
  // The radius is half the height: 40 gives 20, and after the resize 64 gives 32, so it cannot be
  // fixed once at creation.
  EXPECT_EQ(chip.highlightedButton()->cornerRadius(), 20);
  chip.resize(100, 64);
  QApplication::processEvents();
  EXPECT_EQ(chip.highlightedButton()->cornerRadius(), 32);

  ui::TagView tag;
  tag.label()->setText("DUET");
  tag.resize(tag.sizeHint());
  tag.show();
  // Divided by 2.0 so that an odd natural height keeps its half.
  EXPECT_EQ(tag.cornerRadius(), tag.height() / 2.0);
  tag.resize(60, 30);
  QApplication::processEvents();
  EXPECT_EQ(tag.cornerRadius(), 15);
  // Margins of 8 at the sides and 3 above and below: 60 - 16 = 44 wide and 30 - 6 = 24 high.
  EXPECT_EQ(tag.label()->geometry(), QRect(8, 3, 44, 24));
}

}  // namespace
