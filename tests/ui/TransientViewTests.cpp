// Snackbars, the snack bar and the bottom sheet: what they show, when they go, and in what order
// they call back. Time runs on a hand-moved clock; animations finish at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <vector>

#include "ManualClock.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/Screen.h"
#include "ui/BottomSheet.h"
#include "ui/SnackBarHost.h"
#include "ui/SnackbarController.h"

namespace {

class TransientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::Screen::setAnimationsEnabled(false);
    host.resize(390, 844);
    host.show();
  }
  void TearDown() override { uikit::Screen::setAnimationsEnabled(true); }
  ui_test::ManualClock clock;
  QWidget host;
};

bool onScreen(ui::SnackbarContainerView* container, QWidget& host) {
  return container && container->parentWidget() == &host && container->slideOffset() == 0;
}

TEST_F(TransientTest, AReplacedSnackbarGoesAtOnceAndTheNewOneHidesThreeSecondsAfterItsOwnShow) {
  auto& controller = ui::SnackbarController::shared();
  controller.show({"Added to favourites", std::nullopt, std::nullopt}, &host);
  QPointer<ui::SnackbarContainerView> first = controller.snackbarContainer();
  clock.advance(0.01);
  EXPECT_TRUE(onScreen(first, host));
  EXPECT_EQ(first->topHiddenContraintPriority(), 400);

  clock.advance(1.0);
  controller.show({"Removed", std::nullopt, std::nullopt}, &host);
  QPointer<ui::SnackbarContainerView> second = controller.snackbarContainer();
  // The first leaves the screen without sliding out.
  EXPECT_TRUE(first.isNull() || first->parentWidget() == nullptr);
  EXPECT_EQ(first ? first->topHiddenContraintPriority() : 400, 400);
  clock.advance(2.5);  // 3.5 s after the first show, 2.5 after the second
  EXPECT_TRUE(onScreen(second, host));
  clock.advance(0.6);  // 3.1 s after the second show
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(second->topHiddenContraintPriority(), 501);
  EXPECT_EQ(second->parentWidget(), nullptr);
  EXPECT_EQ(controller.snackbarContainer(), second.data());
}

TEST_F(TransientTest, TheSnackbarActionHidesTheSnackbarAndRunsTheHandler) {
  auto& controller = ui::SnackbarController::shared();
  int undone = 0;
  controller.show({"Added", ui::SnackbarAction{"Cancel", [&] { ++undone; }}, std::nullopt}, &host);
  auto* container = controller.snackbarContainer();
  clock.advance(0.01);
  auto* snackbar = container->snackbar();
  EXPECT_TRUE(snackbar->button()->isVisibleTo(snackbar));
  EXPECT_FALSE(snackbar->imageView()->isVisibleTo(snackbar));
  snackbar->button()->click();
  clock.advance(0.01);
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(container->parentWidget(), nullptr);

  controller.show({"No action", std::nullopt, std::nullopt}, &host);
  EXPECT_FALSE(controller.snackbarContainer()->snackbar()->button()->isVisibleTo(
      controller.snackbarContainer()->snackbar()));
  clock.advance(3.1);
}

TEST_F(TransientTest, TheSnackBarHidesTwoSecondsAfterEachShowOrAtOnceOnATap) {
  ui::SnackBarViewModel model;
  ui::SnackBarContainerView area(&model, &host);
  area.setGeometry(0, host.height() - 250, host.width(), 250);
  model.show("Could not share");
  EXPECT_TRUE(model.model.get().isShown);
  EXPECT_EQ(area.bar()->textLabel()->text(), "Could not share");
  // At rest 10 from the sides and 50 above the bottom.
  EXPECT_EQ(area.bar()->x(), 10);
  EXPECT_EQ(area.bar()->geometry().bottom() + 1, 250 - 50);
  clock.advance(1.0);
  model.show("Second text");
  EXPECT_EQ(model.model.get().text, "Second text");
  clock.advance(1.05);  // 2 s after the first call: its hide wins
  EXPECT_FALSE(model.model.get().isShown);

  model.show("Tap me");
  QTest::mouseClick(area.bar(), Qt::LeftButton);
  EXPECT_FALSE(model.model.get().isShown);
  clock.advance(3);
  EXPECT_FALSE(model.model.get().isShown);
}

// A text that nearly fits on one line is drawn a little smaller on one line rather than with its
// last word alone on a second; a short one keeps the bar's font, a long one wraps in it.
TEST_F(TransientTest, TheSnackBarPutsATextThatNearlyFitsOnOneLine) {
  ui::SnackBarViewModel model;
  ui::SnackBarContainerView area(&model, &host);
  area.setGeometry(0, host.height() - 250, host.width(), 250);
  const int labelWidth = host.width() - 20 - 32;
  const QFont standard = uikit::systemFont(15, uikit::FontWeight::medium);
  const int oneLine = QFontMetrics(standard).height() + 32;
  // Words of the bar's font until the text is a little wider than the label.
  QString nearly;
  while (QFontMetrics(standard).horizontalAdvance(nearly) <= labelWidth) nearly += "word ";
  nearly = nearly.trimmed();
  struct Case {
    QString text;
    bool standardFont;
    bool oneLine;
  } cases[] = {{"Could not share", true, true},
               {nearly, false, true},
               {QString(nearly + " " + nearly + " " + nearly), true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    model.show(c.text);
    clock.advance(0.01);
    const QFont shown = area.bar()->textLabel()->font();
    EXPECT_EQ(shown.pixelSize() == standard.pixelSize(), c.standardFont);
    EXPECT_EQ(QFontMetrics(shown).horizontalAdvance(c.text) <= labelWidth, c.oneLine);
    EXPECT_EQ(area.bar()->height() <= oneLine, c.oneLine);
    clock.advance(2.1);
  }
}

TEST_F(TransientTest, ASnackBarModelFreedEarlyLeavesNothingToHide) {
  auto* model = new ui::SnackBarViewModel;
  model->show("gone");
  delete model;
  clock.advance(2.5);
  SUCCEED();
}

// The child of the sheets under test: a fixed 300-point panel.
class Panel : public ui::BSChildViewController {
 protected:
  void setupLayout() override {
    ui::BSChildViewController::setupLayout();
    view()->setFixedHeight(300);
  }
};

class Recorder : public ui::BSViewControllerDelegate {
 public:
  std::vector<std::string>* journal;
  void sheetWillDismiss(ui::BSViewController&) override { journal->push_back("willDismiss"); }
  void sheetDidDismiss(ui::BSViewController&) override { journal->push_back("didDismiss"); }
};

class SheetTest : public TransientTest {
 protected:
  void SetUp() override {
    TransientTest::SetUp();
    window.resize(390, 844);
    root = new uikit::Screen;
    window.setRootScreen(root);
    window.show();
  }
  ui::BSViewController* present() {
    auto* sheet = new ui::BSViewController(new Panel, [this] { journal.push_back("completion"); });
    recorder.journal = &journal;
    sheet->delegate = &recorder;
    root->present(sheet, false);
    QApplication::processEvents();
    return sheet;
  }
  uikit::Window window;
  uikit::Screen* root = nullptr;
  std::vector<std::string> journal;
  Recorder recorder;
};

TEST_F(SheetTest, ThePanTableDecidesBetweenDismissingAndSpringingBack) {
  using State = ui::BSViewController::PanState;
  struct Case {
    const char* name;
    double drag;
    double velocity;
    bool dismisses;
  };
  const Case cases[] = {
      {"fast fling, short drag", 20, 1600, true},
      {"slow drag of exactly 0.3 of the panel", 90, 100, false},
      {"slow drag just over 0.3 of the panel", 91, 100, true},
      {"upward drag", -120, -400, false},
      {"no movement", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    auto* sheet = present();
    ASSERT_EQ(sheet->panelHeight(), 300);
    ASSERT_EQ(sheet->contentViewBottomConstant(), 0);
    ASSERT_EQ(sheet->originBeforeAnimation.height(), 300);
    double y0 = 700;
    sheet->panGesture(State::began, y0, 0);
    sheet->panGesture(State::changed, y0 + c.drag, c.velocity);
    // The panel follows downward drags only.
    EXPECT_EQ(sheet->contentViewBottomConstant(), c.drag > 0 ? -c.drag : 0);
    sheet->panGesture(State::ended, y0 + c.drag, c.velocity);
    QApplication::processEvents();
    if (c.dismisses) {
      EXPECT_EQ(root->presentedScreen(), nullptr);
      EXPECT_EQ(journal, (std::vector<std::string>{"willDismiss", "didDismiss", "completion"}));
    } else {
      EXPECT_EQ(root->presentedScreen(), sheet);
      EXPECT_EQ(sheet->contentViewBottomConstant(), 0);
      EXPECT_TRUE(journal.empty());
      sheet->topViewTap();
      EXPECT_EQ(journal, (std::vector<std::string>{"willDismiss", "didDismiss", "completion"}));
    }
  }
}

TEST_F(SheetTest, TheChildsCloseButtonGoesThroughTheSheetWithItsOwnCompletionFirst) {
  auto* sheet = present();
  auto* child = static_cast<ui::BSChildViewController*>(sheet->childViewController());
  // 8 from the top and trailing edges, 44 across.
  EXPECT_EQ(child->closeButton()->geometry(), QRect(390 - 8 - 44, 8, 44, 44));
  child->closeButton()->click();
  EXPECT_EQ(journal, (std::vector<std::string>{"willDismiss", "didDismiss", "completion"}));

  journal.clear();
  sheet = present();
  child = static_cast<ui::BSChildViewController*>(sheet->childViewController());
  child->dismiss(true, [this] { journal.push_back("own completion"); });
  EXPECT_EQ(journal, (std::vector<std::string>{"willDismiss", "didDismiss", "own completion"}));

  // Outside a sheet the child dismisses like any screen.
  auto* loose = new Panel;
  bool done = false;
  root->present(loose, false);
  loose->dismiss(false, [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(root->presentedScreen(), nullptr);
}

// While the panel slides out the sheet is on its way out for everyone: a screen asked for
// meanwhile, of the screen below or of the sheet itself, follows the dismissal (it was refused,
// or shown and swept away as the slide ended), and a second close adds its completion.
TEST_F(SheetTest, TheSlideOutIsTheSheetsDismissal) {
  uikit::Screen::setAnimationsEnabled(true);
  for (bool askedOfTheSheet : {false, true}) {
    SCOPED_TRACE(askedOfTheSheet ? "asked of the sheet" : "asked of the screen below");
    journal.clear();
    auto* sheet = present();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->contentViewBottomConstant() == 0; }, 5000));
    sheet->topViewTap();
    EXPECT_TRUE(sheet->isBeingDismissed());
    auto* next = new uikit::Screen;
    QPointer<uikit::Screen> weakNext(next);
    uikit::Screen* asker = askedOfTheSheet ? static_cast<uikit::Screen*>(sheet) : root;
    ASSERT_TRUE(asker->present(next, true, [this] { journal.push_back("next up"); }));
    sheet->childViewController()->dismiss(true, [this] { journal.push_back("second close"); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return weakNext && weakNext->appearance() == uikit::Screen::Appearance::appeared; },
        5000));
    EXPECT_EQ(root->presentedScreen(), next);
    EXPECT_EQ(window.topScreen(), next);
    EXPECT_EQ(journal, (std::vector<std::string>{"willDismiss", "didDismiss", "completion",
                                                 "second close", "next up"}));
    next->dismiss(false);
  }
}

// Where the panel stands each time it moves.
class PanelMoves : public QObject {
 public:
  explicit PanelMoves(QWidget* panel) : panel_(panel) { panel->installEventFilter(this); }
  std::vector<int> tops;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == panel_ && event->type() == QEvent::Move) tops.push_back(panel_->y());
    return false;
  }

 private:
  QWidget* panel_;
};

// Closed while it still slides in, the panel turns and slides out: it used to slide both ways at
// once, up and down by turns, and rose back to its resting place once it had gone.
TEST_F(SheetTest, ClosedWhileSlidingInThePanelOnlySlidesOut) {
  uikit::Screen::setAnimationsEnabled(true);
  auto* sheet = present();
  QPointer<ui::BSViewController> weakSheet(sheet);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        double constant = sheet->contentViewBottomConstant();
        return constant > -300 && constant < -30;
      },
      5000));
  PanelMoves moves(sheet->contentView());
  sheet->topViewTap();
  ASSERT_TRUE(QTest::qWaitFor([&] { return root->presentedScreen() == nullptr; }, 5000));
  EXPECT_EQ(journal, (std::vector<std::string>{"willDismiss", "didDismiss", "completion"}));
  ASSERT_FALSE(moves.tops.empty());
  EXPECT_TRUE(std::is_sorted(moves.tops.begin(), moves.tops.end()))
      << "the panel went up again in its " << moves.tops.size() << " moves";
  // The rest of the slide in would have run out by now.
  QTest::qWait(300);
  if (weakSheet) {
    EXPECT_EQ(weakSheet->contentViewBottomConstant(), -300);
  }
}

}  // namespace
