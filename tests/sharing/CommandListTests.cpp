/*
 * Drives the result screen's row of commands and the rating question through real widgets, with
 * clicks and presented screens in place of calls to their internals. Items put into the controller
 * become visible only through applySnapshot on a loaded view; a click then travels from the cell's
 * button through the controller to the delegate. The rating test shares none of this and checks
 * how one dialog waits for another.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "sharing/CommandsViewController.h"
#include "sharing/RatingDialog.h"
#include "ui/KitResources.h"

using namespace sharing;

namespace {

struct Recorder : CommandsViewControllerDelegate {
  void commandTapped(Command command) override { tapped.push_back(command); }
  std::vector<Command> tapped;
};

// The controller's view at the size the result screen gives the row.
std::unique_ptr<CommandsViewController> loadedRow() {
  // Asking for view() is what loads it, so a snapshot applied to this row later finds a loaded
  // view.
  auto row = std::make_unique<CommandsViewController>();
  row->view()->resize(390, 122);
  row->view()->show();
  return row;
}

// Layout is forced first so that the cells of a snapshot just applied exist without a turn of the
// event loop. The cast is unchecked and relies on the row holding no other kind of cell.
std::vector<CommandCell*> visibleCells(CommandsViewController& row) {
  row.collectionView()->layoutIfNeeded();
  std::vector<CommandCell*> cells;
  for (auto path : row.collectionView()->indexPathsForVisibleItems())
    cells.push_back(static_cast<CommandCell*>(row.collectionView()->cellForItem(path)));
  return cells;
}

TEST(CommandCell, TitlesWithASpaceTakeTwoLinesAndOnlyTheColouredCommandHasABack) {
  struct Case {
    Command command;
    int lines;
    bool back;
  } cases[] = {
      {Command::shareVideo, 1, false},    {Command::instagram, 1, false},
      {Command::instagramColor, 1, true}, {Command::improveQuality, 2, false},
      {Command::changeSize, 2, false},
  };
  // One cell serves every row, as a reused cell would: the back shown for instagramColor has to be
  // hidden again for improveQuality, and the line count has to change from 1 to 2.
  CommandCell cell;
  for (const auto& c : cases) {
    cell.configure(c.command);
    QString text = title(c.command);
    EXPECT_EQ(cell.titleNumberOfLines(), text.contains(' ') ? 2 : 1) << text.toStdString();
    EXPECT_EQ(cell.titleNumberOfLines(), c.lines) << text.toStdString();
    EXPECT_EQ(cell.backViewButton()->titleLabel()->wordWrap(), c.lines == 2);
    EXPECT_EQ(cell.backViewButton()->titleLabel()->text(), text);
    // isHidden() tells whether the view itself was hidden; isVisible() would be false throughout,
    // since the cell is never shown.
    EXPECT_EQ(!cell.backViewButton()->backImageView()->isHidden(), c.back) << text.toStdString();
    EXPECT_FALSE(cell.backViewButton()->iconImageView()->image().isNull());
  }
  // The size offered, 30 by 30, does not shrink the cell.
  EXPECT_EQ(cell.preferredLayoutSize({30, 30}, true, true), QSizeF(102, 108));
}

TEST(CommandsViewController, ATapReachesTheModelThroughCellAndController) {
  auto recorder = std::make_shared<Recorder>();
  auto row = loadedRow();
  row->delegate = recorder;
  row->items = {Command::improveQuality, Command::changeSize};
  row->applySnapshot(true);
  auto cells = visibleCells(*row);
  ASSERT_EQ(cells.size(), 2u);
  QTest::mouseClick(cells[1]->backViewButton(), Qt::LeftButton);
  // Exactly one entry, and the second item's: the cells come in the order of the items, and one
  // click is reported once.
  EXPECT_EQ(recorder->tapped, std::vector<Command>{Command::changeSize});

  // Once the model is gone a tap does nothing.
  recorder.reset();
  QTest::mouseClick(cells[0]->backViewButton(), Qt::LeftButton);
}

TEST(CommandsViewController, AnEmptyListKeepsTheRowHeight) {
  auto row = loadedRow();
  row->items = {};
  row->applySnapshot(false);
  EXPECT_TRUE(visibleCells(*row).empty());
  // 122 is the height loadedRow gave; an empty list must not collapse it.
  EXPECT_EQ(row->view()->height(), 122);
  EXPECT_EQ(row->collectionView()->height(), 122);
}

TEST(CommandsViewController, ASnapshotBeforeTheViewLoadsShowsAfterALaterApply) {
  CommandsViewController row;
  row.items = {Command::shareVideo};
  row.applySnapshot(false);
  // The snapshot is kept without loading the view as a side effect.
  ASSERT_TRUE(row.currentSnapshot());
  EXPECT_FALSE(row.isViewLoaded());
  row.view()->resize(390, 122);
  row.view()->show();
  // Loading the view does not bring in the earlier snapshot. The same items have to be applied
  // again, and that second apply must not be skipped as unchanged.
  EXPECT_TRUE(visibleCells(row).empty());
  row.applySnapshot(false);
  auto cells = visibleCells(row);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0]->command(), Command::shareVideo);
}

// The rating comes over its presenter; asked while another question is up (the notification
// question of the processing), it comes once that is answered, not over it.
TEST(RatingDialog, AsksOverThePresenterOneQuestionAtATime) {
  uikit::Screen::setAnimationsEnabled(false);
  uikit::Window window;
  auto* presenter = new uikit::Screen;
  window.setRootScreen(presenter);
  window.resize(390, 844);
  window.show();
  auto* question = new uikit::AlertController(QString("Allow notifications?"), std::nullopt,
                                              uikit::AlertController::Style::alert);
  question->addAction({QString("Allow"), uikit::AlertController::Action::Style::defaultStyle, {}});
  ASSERT_TRUE(presenter->present(question, false));
  RatingDialog rating(presenter);
  rating.requestReview();
  // Turns the event loop for 20 ms, so a rating that failed to wait would have time to cover the
  // question.
  QTest::qWait(20);
  EXPECT_EQ(window.topScreen(), question);
  question->trigger(0);
  // The rating arrives some time after the answer, so the wait covers both its creation and its
  // place on top.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rating.dialog() && window.topScreen() == rating.dialog(); }, 5000));
  EXPECT_EQ(rating.dialog()->actions().size(), 1u);
  EXPECT_EQ(rating.dialog()->title(), std::optional<QString>(ui::localized("rateAppTitle")));
  EXPECT_EQ(presenter->presentedScreen(), rating.dialog());
  // With no screen to present over, the request ends without making a dialog.
  RatingDialog orphan(nullptr);
  orphan.requestReview();
  EXPECT_FALSE(orphan.dialog());
}

}  // namespace
