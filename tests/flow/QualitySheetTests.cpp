// The sheet base (title row by kind, subtitle beside the close button, two-phase creation) and the
// quality sheet on it (its two cards and what a tap does), plus the overlays of the quality flow.
#include <gtest/gtest.h>

#include "flow/ProgressView.h"
#include "flow/SelectQualityViewController.h"
#include "tests/flow/ScreenSupport.h"
#include "ui/BottomSheet.h"
#include "ui/Palette.h"

namespace {

using sharing::SheetWithTitlesChildViewController;
using Kind = SheetWithTitlesChildViewController::Kind;

// Widgets cannot be created before the application object exists, so every test here makes sure of
// it first.
class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override { flow_test::ensureApplication(); }
};

// A sheet child whose layout records what it found while the sheet was being made.
class ProbeSheet : public SheetWithTitlesChildViewController {
 public:
  ProbeSheet(Kind kind, QString label) : SheetWithTitlesChildViewController(kind), label(label) {}
  QString label;
  std::optional<Kind> kindSeen;
  QString labelSeen;
  bool boundAfterLayout = false;

 protected:
  // Runs the base layout first and then notes what it can see. A virtual call from the base
  // constructor would not reach this override, and label would not exist yet, so finding both
  // values shows that the layout ran after construction was complete.
  void setUpLayout() override {
    SheetWithTitlesChildViewController::setUpLayout();
    kindSeen = kind();
    labelSeen = label;
  }
  // kindSeen is filled only by the layout, so this turns true only if binding comes second.
  void bind() override { boundAfterLayout = kindSeen.has_value(); }
};

TEST_F(SheetTest, MakeLaysOutTheSubclassWithItsKindAndMembersThenBinds) {
  for (Kind kind : {Kind::plain, Kind::saved}) {
    // make() returns a plain pointer, and a sheet that is not presented belongs to the test, hence
    // the unique_ptr.
    std::unique_ptr<ProbeSheet> sheet(
        SheetWithTitlesChildViewController::make<ProbeSheet>(kind, QString("members first")));
    ASSERT_TRUE(sheet->isViewLoaded());
    EXPECT_EQ(sheet->kindSeen, kind);
    EXPECT_EQ(sheet->labelSeen, "members first");
    EXPECT_TRUE(sheet->boundAfterLayout);
  }
}

TEST_F(SheetTest, TitleRowFollowsTheKindAndTheSubtitleStaysClearOfTheCloseButton) {
  for (Kind kind : {Kind::plain, Kind::saved}) {
    SCOPED_TRACE(kind == Kind::saved ? "saved" : "plain");
    std::unique_ptr<ProbeSheet> sheet(
        SheetWithTitlesChildViewController::make<ProbeSheet>(kind, ""));
    sheet->titleLabel()->setText("Saved");
    sheet->subtitleLabel()->setText(
        "A subtitle long enough to wrap onto more lines than the sheet gives it, so it must be cut "
        "to two lines and keep away from the close button on the right");
    // Fixes the width that the numbers below are based on.
    sheet->view()->resize(390, 300);
    sheet->view()->show();
    const QRect close = sheet->closeButton()->geometry();
    // The button is 44 wide and 8 from the right edge, so it starts at 338. The title row runs
    // from 16 to 330, which leaves a gap of 8 before the button.
    EXPECT_EQ(close, QRect(390 - 8 - 44, 8, 44, 44));
    const QRect row = sheet->titleStack()->geometry();
    EXPECT_EQ(row.x(), 16);
    EXPECT_EQ(row.y(), 17);
    EXPECT_GE(row.height(), 25);
    EXPECT_EQ(row.x() + row.width(), close.x() - 8);
    const QRect subtitle = sheet->subtitleLabel()->geometry();
    EXPECT_LE(subtitle.x() + subtitle.width(), close.x() - 8);
    EXPECT_EQ(subtitle.y(), row.y() + row.height() + 4);
    // Two lines of the label's own font, with 2 pixels to spare for rounding, so the check does
    // not depend on the font installed.
    const int line = QFontMetrics(sheet->subtitleLabel()->font()).lineSpacing();
    EXPECT_LE(subtitle.height(), 2 * line + 2);
    if (kind == Kind::saved) {
      EXPECT_TRUE(sheet->titleIcon()->isVisibleTo(sheet->view()));
      EXPECT_EQ(sheet->titleIcon()->size(), QSize(25, 25));
      // The icon follows the title; the rest of the row up to the close button is empty space.
      const QRect icon = sheet->titleIcon()->geometry();
      // In Qt right() is x + width - 1, so the 1 brings it to the true edge and the 8 is the gap.
      EXPECT_EQ(icon.x(), sheet->titleLabel()->geometry().right() + 1 + 8);
      EXPECT_LT(icon.right(), row.width());
      EXPECT_TRUE(sheet->titleLabel()->styleSheet().contains(
          ui::namedColor("green").name(QColor::HexArgb)));
    } else {
      // For a plain sheet the icon is not merely hidden but has no parent, so it takes no room and
      // the title fills the row.
      EXPECT_EQ(sheet->titleIcon()->parentWidget(), nullptr);
      EXPECT_EQ(sheet->titleLabel()->width(), row.width());
      EXPECT_TRUE(sheet->titleLabel()->styleSheet().contains("white"));
    }
  }
}

// Notes the choices in the order they come. With dismissOnChoice it also closes the sheet, and
// dismissals counts the finished closings; the callback uses this object, so it must live until
// the dismissal has ended.
struct RecordingDelegate : flow::SelectQualityViewControllerDelegate {
  std::vector<bool> choices;
  void selectQualityDidChoose(flow::QualitySheet& sheet, bool isHigh) override {
    choices.push_back(isHigh);
    if (dismissOnChoice) sheet.dismissAnimated([this] { ++dismissals; });
  }
  bool dismissOnChoice = false;
  int dismissals = 0;
};

std::shared_ptr<flow::SelectQualityViewModel> qualityModel() {
  // A slow machine with the maximum-quality switch off: high ~61 s, low ~25 s.
  flow::SelectQualityViewModel::Environment environment;
  environment.isHighPerformanceDevice = [] { return false; };
  environment.enableCustomQuality = [] { return false; };
  // Returns the key itself, so the estimates read min and sec whatever the language of the
  // machine.
  environment.localize = [](const std::string& key) { return key; };
  return std::make_shared<flow::SelectQualityViewModel>(
      planning::ProcessingTimeCalculation{240, 5, true}, 1, environment);
}

TEST_F(SheetTest, QualityCardsSitBelowTheSubtitleAndAboveTheBottom) {
  std::unique_ptr<flow::SelectQualityViewController> sheet(
      SheetWithTitlesChildViewController::make<flow::SelectQualityViewController>(qualityModel()));
  EXPECT_EQ(sheet->kind(), Kind::plain);
  // Sets only the width and keeps the sheet's own height, since the last check on the cards is
  // that they fit into it with 8 to spare.
  sheet->view()->resize(390, sheet->view()->height());
  sheet->view()->show();
  const QRect subtitle = sheet->subtitleLabel()->geometry();
  const QRect high = sheet->highQualityView()->geometry();
  const QRect low = sheet->lowQualityView()->geometry();
  // Both cards are 390 - 32 = 358 wide and 84 high. The first starts 24 below the subtitle and the
  // second 12 below the first, so their position follows the height of the subtitle.
  EXPECT_EQ(high, QRect(16, subtitle.y() + subtitle.height() + 24, 390 - 32, 84));
  EXPECT_EQ(low, QRect(16, high.y() + 84 + 12, 390 - 32, 84));
  EXPECT_LE(low.y() + low.height(), sheet->view()->height() - 8);
  // Each card shows its own estimate, said as an estimate once (the tilde).
  EXPECT_EQ(sheet->highQualityView()->subtitleLabel()->text().toStdString(),
            "Ready in ~1 min 1 sec");
  EXPECT_EQ(sheet->lowQualityView()->subtitleLabel()->text().toStdString(), "Ready in ~25 sec");
  // The low card's own gradient; the high one keeps the standard one.
  EXPECT_EQ(sheet->lowQualityView()->gradientView()->gradientLayer().colors(),
            (std::vector<QColor>{ui::colorFromHex("#839EEA"), ui::colorFromHex("#BE95E8")}));
  EXPECT_EQ(sheet->highQualityView()->gradientView()->gradientLayer().colors(),
            (std::vector<QColor>{ui::colorFromHex("#CF7DD6"), ui::colorFromHex("#C5885D")}));
}

TEST_F(SheetTest, TapsReachTheDelegateAndTheSheetStays) {
  // A real window with a presented sheet is needed here, because the point is that the sheet is
  // still presented after both taps.
  uikit::Window window;
  auto* root = new uikit::Screen;
  window.setRootScreen(root);
  window.resize(390, 844);
  window.show();
  auto* sheet =
      SheetWithTitlesChildViewController::make<flow::SelectQualityViewController>(qualityModel());
  auto delegate = std::make_shared<RecordingDelegate>();
  sheet->delegate = delegate;
  auto* container = new ui::BSViewController(sheet);
  ASSERT_TRUE(root->present(container, false));
  // Lets the presentation and layout finish, so that the clicks land on cards already in place.
  flow_test::settle();
  QTest::mouseClick(sheet->highQualityView(), Qt::LeftButton);
  QTest::mouseClick(sheet->lowQualityView(), Qt::LeftButton);
  flow_test::settle();
  EXPECT_EQ(delegate->choices, (std::vector<bool>{true, false}));
  EXPECT_EQ(root->presentedScreen(), container);
  // A delegate that has gone: a tap does nothing.
  delegate.reset();
  // The test held the only owning reference, so the sheet's reference must not keep the delegate
  // alive. The tap finds none and leaves the sheet presented.
  sheet->tapHighQuality();
  EXPECT_EQ(root->presentedScreen(), container);
}

// The sheet sits inside a container, and it is the container that was presented. Dismissing
// through the sheet therefore has to remove the container from the root.
TEST_F(SheetTest, TheDelegatesDismissalTakesTheBottomSheetAwayThenCompletes) {
  uikit::Window window;
  auto* root = new uikit::Screen;
  window.setRootScreen(root);
  window.resize(390, 844);
  window.show();
  auto* sheet =
      SheetWithTitlesChildViewController::make<flow::SelectQualityViewController>(qualityModel());
  auto delegate = std::make_shared<RecordingDelegate>();
  delegate->dismissOnChoice = true;
  sheet->delegate = delegate;
  ASSERT_TRUE(root->present(new ui::BSViewController(sheet), false));
  flow_test::settle();
  sheet->tapLowQuality();
  // The dismissal is animated, so the test waits up to 3 s for the callback. By then the root must
  // present nothing, which shows that the completion comes after the removal.
  ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->dismissals == 1; }, 3000));
  EXPECT_EQ(root->presentedScreen(), nullptr);
  EXPECT_EQ(delegate->choices, std::vector<bool>{false});
}

// The stack is built up from the bottom: at a height of 600 the info box ends at 552, the circle's
// container ends where the box begins, and the title starts 24 below the 100-pixel circle.
TEST_F(SheetTest, WaitingOverlayStacksCircleTitleAndInfoBox) {
  flow::ProgressView overlay;
  overlay.resize(390, 600);
  overlay.show();
  const QRect box = overlay.protectView()->geometry();
  EXPECT_EQ(box.x(), 16);
  EXPECT_EQ(box.width(), 390 - 32);
  EXPECT_EQ(box.y() + box.height(), 600 - 48);
  const QRect container = overlay.circrleContainer()->geometry();
  EXPECT_EQ(container.y() + container.height(), box.y());
  const QRect circle = overlay.circleProgress()->geometry();
  EXPECT_EQ(circle.size(), QSize(100, 100));
  EXPECT_EQ(circle.center().x(), container.center().x());
  EXPECT_EQ(overlay.warningTitle()->geometry().y(), circle.y() + 100 + 24);
  EXPECT_EQ(overlay.circleProgress()->progressRate(), 0);
}

}  // namespace
