// The title screen base: its default texts, the one-line title, the shrinking subtitle and where
// the stack sits.
#include <gtest/gtest.h>

#include <QApplication>

#include "flow/TitleViewController.h"

namespace {

class TitleScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "flow_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
};

TEST_F(TitleScreen, ShowsItsDefaultsAtTheTopWithSideInsets) {
  flow::TitleViewController screen;
  screen.view()->resize(390, 844);
  screen.view()->show();
  EXPECT_EQ(screen.titleLabel()->text(), "Preview");
  EXPECT_EQ(screen.subtitleLabel()->text(), "Check song and your photo");
  EXPECT_FALSE(screen.titleLabel()->wordWrap());
  const auto frame = screen.textStackView()->geometry();
  EXPECT_EQ(frame.x(), 16);
  EXPECT_EQ(frame.y(), 12);
  EXPECT_EQ(frame.width(), 390 - 32);
  EXPECT_DOUBLE_EQ(screen.subtitleLabel()->fittedPointSize(), 15);
}

TEST_F(TitleScreen, ALongSubtitleShrinksDownToHalf) {
  flow::TitleViewController screen;
  screen.view()->resize(390, 844);
  screen.view()->show();
  screen.subtitleLabel()->setText(
      "A subtitle that is much too long to fit on two lines of a narrow phone screen, so it has "
      "to be drawn in a smaller font until it fits, but never below half of its size");
  const double size = screen.subtitleLabel()->fittedPointSize();
  EXPECT_LT(size, 15);
  EXPECT_GE(size, 7.5);
}

}  // namespace
