#include <gtest/gtest.h>

#include <QTest>

#include "foundation/Print.h"
#include "ui/Alert.h"
#include "ui/KitResources.h"

namespace {

using uikit::AlertController;
using ActionStyle = uikit::AlertController::Action::Style;

class KitScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::Screen::setAnimationsEnabled(false);
    root = new uikit::Screen;
    window.setRootScreen(root);
    window.show();
  }
  void TearDown() override {
    uikit::Screen::setAnimationsEnabled(true);
    foundation::setPrintSink({});
  }
  uikit::Window window;
  uikit::Screen* root = nullptr;
};

TEST_F(KitScreenTest, AlertsBecomeControllersWithTheirActionsInOrder) {
  ui::Alert none{std::nullopt, QString("message"), AlertController::Style::actionSheet,
                 std::nullopt, std::nullopt};
  std::unique_ptr<AlertController> bare(none.makeController([] {}));
  EXPECT_TRUE(bare->actions().empty());
  EXPECT_FALSE(bare->title().has_value());
  EXPECT_EQ(bare->preferredStyle(), AlertController::Style::actionSheet);

  const auto& cancel = ui::Alert::Action::cancel();
  EXPECT_EQ(cancel.style, ActionStyle::destructive);
  EXPECT_EQ(cancel.title, ui::localized("cancelTitle"));
  EXPECT_EQ(&cancel, &ui::Alert::Action::cancel());

  int positives = 0;
  ui::Alert sheet{std::nullopt, QString("Delete?"), AlertController::Style::actionSheet,
                  ui::Alert::Action{QString("Delete"), ActionStyle::defaultStyle}, cancel};
  auto* controller = sheet.makeController([&] { ++positives; });
  ASSERT_EQ(controller->actions().size(), 2u);
  EXPECT_EQ(controller->actions()[0].title, QString("Delete"));
  EXPECT_EQ(controller->actions()[1].style, ActionStyle::destructive);
  root->present(controller, false);
  // The negative action has no handler: it only closes the alert.
  controller->button(1)->click();
  EXPECT_EQ(root->presentedScreen(), nullptr);
  EXPECT_EQ(positives, 0);
}

TEST_F(KitScreenTest, TheSpinnerAnimatesAsSoonAsItsViewExists) {
  ui::SpinnerViewController spinner;
  EXPECT_FALSE(spinner.spinner()->isAnimating());
  spinner.view();
  EXPECT_TRUE(spinner.spinner()->isAnimating());
  EXPECT_EQ(spinner.spinner()->style(), uikit::ActivityIndicator::Style::large);
  EXPECT_EQ(spinner.spinner()->color(), QColor(Qt::white));
}

// A screen that covers itself with a spinner puts the spinner's view into its own; when it goes,
// its view (and with it the indicator) goes before its child screens.
TEST_F(KitScreenTest, ASpinnerGoesWithItsOwnersViewWithoutTouchingTheIndicatorAgain) {
  auto* owner = new uikit::Screen;
  auto* spinner = new ui::SpinnerViewController(owner);
  spinner->view()->setParent(owner->view());
  QPointer<uikit::ActivityIndicator> indicator = spinner->spinner();
  delete owner;
  EXPECT_TRUE(indicator.isNull());
}

TEST_F(KitScreenTest, ShowAlertWithoutTextsStillOffersOK) {
  bool ran = false;
  ui::showAlert(*root, std::nullopt, std::nullopt, [&] { ran = true; });
  auto* alert = qobject_cast<AlertController*>(root->presentedScreen());
  ASSERT_NE(alert, nullptr);
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0].title, QString("OK"));
  alert->trigger(0);
  EXPECT_TRUE(ran);
}

TEST_F(KitScreenTest, RemoveAvatarAlertOffersCancelThenRemove) {
  int removed = 0;
  ui::showRemoveAvatarAlert(*root, [&] { ++removed; });
  auto* alert = qobject_cast<AlertController*>(root->presentedScreen());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), ui::localized("removeAvatarTitle"));
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0].style, ActionStyle::cancel);
  EXPECT_EQ(alert->actions()[1].style, ActionStyle::destructive);
  EXPECT_EQ(alert->actions()[1].title, ui::localized("removeTitle"));
  alert->trigger(1);
  EXPECT_EQ(removed, 1);
}

}  // namespace

// One question at a time: one asked while another is up comes once that has been answered, from
// its presenter, or from the window's top when its presenter was the question that went.
TEST_F(KitScreenTest, AQuestionAskedWhileAnotherIsUpComesAfterItsAnswer) {
  for (bool fromTheFirst : {false, true}) {
    SCOPED_TRACE(fromTheFirst ? "asked over the first question" : "asked over the screen");
    auto* first =
        new AlertController(QString("First?"), std::nullopt, AlertController::Style::alert);
    first->addAction({QString("Yes"), ActionStyle::defaultStyle, {}});
    ASSERT_TRUE(root->present(first, false));
    auto* second =
        new AlertController(QString("Second?"), std::nullopt, AlertController::Style::alert);
    second->addAction({QString("Yes"), ActionStyle::defaultStyle, {}});
    bool dropped = false;
    ui::presentInTurn(fromTheFirst ? *static_cast<uikit::Screen*>(first) : *root, second,
                      [&] { dropped = true; });
    EXPECT_EQ(window.topScreen(), first);
    first->trigger(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.topScreen() == second; }, 5000));
    EXPECT_FALSE(dropped);
    EXPECT_EQ(root->presentedScreen(), second);
    second->trigger(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.topScreen() == root; }, 5000));
  }
  // A presenter in no window cannot show it: the alert goes and says so.
  uikit::Screen alone;
  bool dropped = false;
  QPointer<AlertController> lost(
      new AlertController(QString("Lost?"), std::nullopt, AlertController::Style::alert));
  ui::presentInTurn(alone, lost, [&] { dropped = true; });
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(lost.isNull());
}
