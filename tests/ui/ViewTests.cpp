/*
 * Exercises the small widgets and helpers of the ui library: picture delivery, colours,
 * configuration numbers, edge pinning and a handful of labels and drawn views. A picture goes
 * through a request object; set on the main thread it lands at once, set on a worker it waits in
 * the main queue, and it is dropped if the request is no longer the view's newest. The cases
 * therefore pump the main queue by hand after a worker has answered. Layout cases likewise send
 * resize events by hand, because Qt holds them back for widgets that are not shown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QResizeEvent>
#include <functional>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "ui/Config.h"
#include "ui/ImageViewShowing.h"
#include "ui/Labels.h"
#include "ui/Palette.h"
#include "ui/SmallViews.h"
#include "ui/ViewHelpers.h"

namespace {

// Makes an opaque picture two rows high whose width serves as its identity: the tests tell which
// picture landed by reading the width back.
graphics::Image solid(int width) {
  return graphics::Image(graphics::Bitmap::makeBGRA(
      cv::Mat(2, width, CV_8UC4, cv::Scalar(10, 20, 30, 255)), /*hasAlpha=*/false));
}

// A reused cell asks again for its view: the picture of the earlier request, arriving late,
// must not replace the new item's.
TEST(ImageViewShowingTest, OnlyTheViewsNewestRequestReachesIt) {
  auto view = std::make_unique<uikit::ImageView>();
  auto earlier = ui::showingIn(*view);
  auto newest = ui::showingIn(*view);
  // The second showingIn() has already displaced this request, so its picture is dropped although
  // the request object is still held.
  earlier->setImage(solid(3));
  EXPECT_TRUE(view->image().isNull());
  newest->setImage(solid(5));
  EXPECT_EQ(view->image().width(), 5);
  // An empty answer from the newest request counts as an answer and clears the picture.
  newest->setImage(std::nullopt);
  EXPECT_TRUE(view->image().isNull());
  // Only a weak reference is kept, so the test itself does not prolong the request's life beyond
  // the view's.
  std::weak_ptr<graphics::ImageShowing> request = ui::showingIn(*view);
  view.reset();
  EXPECT_TRUE(request.expired());  // an answer after the view has gone finds nothing
}

// Sources answer on their own workers; the widget may be touched on the main thread only.
TEST(ImageViewShowingTest, APictureGivenOnAWorkerLandsOnTheMainQueueAndOnlyForTheNewestRequest) {
  // The join lets each worker finish before the next line runs, so the order of the answers is
  // fixed and the locals captured by reference are never touched by two threads at once.
  auto onWorker = [](const std::function<void()>& work) { std::thread(work).join(); };
  // Empties the main queue of anything queued before this case, so the later pumps deliver only
  // its own pictures.
  dispatch::MainLoop::pump();
  auto view = std::make_unique<uikit::ImageView>();

  auto request = ui::showingIn(*view);
  onWorker([&] { request->setImage(solid(5)); });
  EXPECT_TRUE(view->image().isNull()) << "set on the worker";
  dispatch::MainLoop::pump();
  EXPECT_EQ(view->image().width(), 5);

  // A worker's answer still queued when a newer one is set on the main thread stays unseen.
  onWorker([&] { request->setImage(solid(6)); });
  request->setImage(solid(7));
  dispatch::MainLoop::pump();
  EXPECT_EQ(view->image().width(), 7);

  // The reused view's earlier request answers late: dropped, also when queued before the newer.
  auto earlier = request;
  // Picture 8 is queued while its request is still the newest and is overtaken only by the next
  // line. Whether a request is current must therefore be decided at delivery, not just when the
  // picture is queued; 9 comes after the change. Both are dropped and the width stays 7.
  onWorker([&] { earlier->setImage(solid(8)); });
  auto newest = ui::showingIn(*view);
  onWorker([&] { earlier->setImage(solid(9)); });
  dispatch::MainLoop::pump();
  EXPECT_EQ(view->image().width(), 7);
  onWorker([&] { newest->setImage(std::nullopt); });
  dispatch::MainLoop::pump();
  EXPECT_TRUE(view->image().isNull());

  // The view goes while an answer is on its way and while a worker still holds the request.
  onWorker([&] { newest->setImage(solid(4)); });
  view.reset();
  onWorker([&] {
    newest->setImage(solid(3));
    newest.reset();  // the last holder lets go off the main thread
  });
  // These two point to the same request, so both must let go before it is released.
  earlier.reset();
  request.reset();
  dispatch::MainLoop::pump();  // nothing left to land on: no use of the gone view
}

TEST(ImageViewShowingTest, APaintedPictureIsShownOnTheMainThreadOnly) {
  std::vector<std::thread::id> shownOn;
  std::vector<int> widths;
  // Records the thread as well as the width: a callback run directly on the worker would leave a
  // foreign thread id in the list.
  auto slot = std::make_unique<ui::PictureSlot>([&](const QImage& picture) {
    shownOn.push_back(std::this_thread::get_id());
    widths.push_back(picture.width());
  });
  auto request = slot->request();
  std::thread([&] { request->setImage(solid(5)); }).join();
  EXPECT_TRUE(widths.empty());
  dispatch::MainLoop::pump();
  // No pump follows, since a picture set on the main thread reaches the callback immediately. The
  // 5 was delivered by the pump before it, hence the order 5, 6.
  request->setImage(solid(6));
  EXPECT_EQ(widths, (std::vector<int>{5, 6}));
  EXPECT_EQ(shownOn, (std::vector<std::thread::id>(2, std::this_thread::get_id())));

  std::thread([&] { request->setImage(solid(7)); }).join();
  slot.reset();  // the owner goes first
  dispatch::MainLoop::pump();
  EXPECT_EQ(widths.size(), 2u);
}

TEST(PaletteTest, ANameGivesTheSameColourObjectEveryTime) {
  // Addresses are compared, not values: the accessors must return a reference to one lasting
  // object, also when the colour is looked up by name.
  EXPECT_EQ(&ui::Palette::primary(), &ui::Palette::primary());
  EXPECT_EQ(&ui::namedColor("black"), &ui::Palette::black());
  EXPECT_LT(ui::Palette::black().lightnessF(), 0.2);
}

TEST(PaletteTest, AlphaVariantsReplaceTheAlpha) {
  // The second call sets 0.32 outright. Multiplying the two would give 0.64 * 0.32 = 0.2048 and
  // fail.
  QColor c = ui::withAlpha(ui::withAlpha(ui::Palette::primary(), 0.64), 0.32);
  EXPECT_NEAR(c.alphaF(), 0.32, 1e-4);
}

TEST(PaletteDeathTest, AMissingNameEndsTheProgram) {
  // This style runs the test binary afresh for the dying statement instead of carrying on in a
  // bare fork, which is unreliable once a process has had several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ui::namedColor("mauve"), "Missing named colour \"mauve\"");
}

TEST(ColorFromHexTest, ReadsTheDigitsAfterRemovingHashSigns) {
  struct Case {
    const char* text;
    int red, green, blue;
  };
  // Every leading hash sign goes, not just one: ##C5885D reads as C5 = 197, 88 = 136, 5D = 93.
  // Text that is no hex number gives opaque black rather than an invalid colour.
  const Case cases[] = {{"#CF7DD6", 207, 125, 214},
                        {"CF7DD6", 207, 125, 214},
                        {"##C5885D", 197, 136, 93},
                        {"", 0, 0, 0},
                        {"zz", 0, 0, 0},
                        {"#0000FF", 0, 0, 255}};
  for (const auto& c : cases) {
    QColor color = ui::colorFromHex(c.text);
    EXPECT_EQ(color.red(), c.red) << c.text;
    EXPECT_EQ(color.green(), c.green) << c.text;
    EXPECT_EQ(color.blue(), c.blue) << c.text;
    EXPECT_EQ(color.alphaF(), 1.0f) << c.text;
  }
}

TEST(ConfigTest, KeepsTheNumbersOfBothRecords) {
  // The local variable hides the namespace from here on, except before a double colon, where the
  // language looks only for namespaces and types.
  const auto ui = ui::Config::shared().ui;
  EXPECT_EQ(ui.cornerRadiusM, 12);
  // The medium radii differ between the two records, 12 and 16, while the large ones agree, so one
  // record cannot stand in for the other.
  EXPECT_EQ(ui.input.cornerRadiusM, 16);
  EXPECT_EQ(ui.cornerRadiusL, 24);
  EXPECT_EQ(ui.input.cornerRadiusL, 24);
  EXPECT_EQ(ui.bottomInset, -8);
  // Two sign conventions live side by side: these directional insets carry trailing and bottom as
  // negative offsets, the edge insets below are positive on all sides.
  EXPECT_EQ(ui.input.insetsM, (uikit::DirectionalInsets{12, 12, -12, -12}));
  EXPECT_EQ(ui.tagPaddingInsetS, (graphics::EdgeInsets{3, 8, 3, 8}));
  EXPECT_EQ(ui.rap.fixedCellWidth, 154);
}

TEST(PinTest, PinningNeedsASuperviewAndNegatesTrailingAndBottom) {
  QWidget lonely;
  EXPECT_TRUE(ui::pinToSuperviewEdges(&lonely, {1, 2, 3, 4}, true).empty());

  QWidget parent;
  parent.resize(100, 50);
  auto* child = new QWidget(&parent);
  child->setGeometry(5, 5, 10, 10);
  // The insets are given as top, left, bottom, right, the constraints come back as leading, top,
  // trailing, bottom. So {1, 2, 3, 4} becomes 2, 1, -4, -3. With false they stay inactive and the
  // child keeps its geometry until activate().
  auto constraints = ui::pinToSuperviewEdges(child, {1, 2, 3, 4}, false);
  ASSERT_EQ(constraints.size(), 4u);
  const ui::LayoutAttribute order[] = {ui::LayoutAttribute::leading, ui::LayoutAttribute::top,
                                       ui::LayoutAttribute::trailing, ui::LayoutAttribute::bottom};
  const double constants[] = {2, 1, -4, -3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(constraints[i].attribute(), order[i]) << i;
    EXPECT_EQ(constraints[i].constant(), constants[i]) << i;
    EXPECT_FALSE(constraints[i].isActive()) << i;
  }
  EXPECT_EQ(child->geometry(), QRect(5, 5, 10, 10));
  ui::EdgeConstraint::activate(constraints);
  EXPECT_EQ(child->geometry(), QRect(2, 1, 100 - 2 - 4, 50 - 1 - 3));
  parent.resize(200, 80);
  QApplication::sendPostedEvents();
  // The parent is never shown, so resize() alone delivers no event; the pinned child follows only
  // once this one arrives. It then measures 200 - 2 - 4 = 194 by 80 - 1 - 3 = 76.
  QResizeEvent resize(parent.size(), QSize(100, 50));
  QApplication::sendEvent(&parent, &resize);
  EXPECT_EQ(child->geometry(), QRect(2, 1, 194, 76));
  // Index 2 is the trailing edge. A new constant on an active constraint moves the child without
  // another resize: 200 - 2 - 10 = 188.
  constraints[2].setConstant(-10);
  EXPECT_EQ(child->width(), 188);

  // Callers that only want a view to fill its superview drop the list: the pin stays.
  auto* filler = new QWidget(&parent);
  ui::pinToSuperviewEdges(filler);
  parent.resize(60, 40);
  QResizeEvent again(parent.size(), QSize(200, 80));
  QApplication::sendEvent(&parent, &again);
  EXPECT_EQ(filler->geometry(), QRect(0, 0, 60, 40));
}

TEST(RoundCornersTest, OnlyTheGivenCornersAreRounded) {
  QWidget view;
  view.resize(40, 40);
  ui::roundCorners(&view, ui::topLeft | ui::topRight, 10);
  // With radius 10 the arc's centre is at (10, 10), about 14 from the corner pixel, which is
  // therefore cut away. The bottom corners were not asked for and stay in the mask.
  QRegion mask = view.mask();
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_FALSE(mask.contains(QPoint(39, 0)));
  EXPECT_TRUE(mask.contains(QPoint(0, 39)));
  EXPECT_TRUE(mask.contains(QPoint(39, 39)));
}

TEST(TitleViewTest, StylesSetIconFontAndSpacing) {
  ui::TitleView view;
  EXPECT_EQ(view.style(), ui::TitleView::Style::navBar);
  EXPECT_TRUE(view.imageView()->image().isNull());
  view.applyStyle(ui::TitleView::Style::sectionRap);
  EXPECT_EQ(view.imageSize(), QSizeF(77, 24));
  EXPECT_EQ(view.interSpacing(), 8);
  EXPECT_EQ(view.titleLabel()->font().pixelSize(), 19);
  EXPECT_EQ(view.titleLabel()->font().weight(), QFont::DemiBold);
  EXPECT_FALSE(view.imageView()->image().isNull());

  // The style passed here chooses colours and icon only. It does not become the view's own style,
  // so style() still answers sectionRap while the icon is gone.
  view.applyColorScheme(false, ui::TitleView::Style::navBar);
  EXPECT_EQ(view.titleLabel()->palette().color(QPalette::WindowText), ui::Palette::black());
  EXPECT_EQ(view.style(), ui::TitleView::Style::sectionRap);
  EXPECT_TRUE(view.imageView()->image().isNull());
}

TEST(PaddingLabelTest, InsetsCountIntoTheNaturalSize) {
  QLabel plain("Face 1");
  ui::PaddingLabel padded;
  padded.setText("Face 1");
  padded.setPaddingInset({4, 8, 4, 8});
  // Left and right add 8 + 8 = 16 to the width, top and bottom 4 + 4 = 8 to the height.
  EXPECT_EQ(padded.sizeHint(), plain.sizeHint() + QSize(16, 8));
}

TEST(CopyableLabelTest, CopiesTheReplacedTextWhenSet) {
  ui::CopyableLabel label;
  label.setText("user 1234…");
  label.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "user 1234…");
  label.replacedText = "user 1234567890";
  label.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "user 1234567890");
}

TEST(DottedViewTest, SelectsTheCurrentDotWhenInRange) {
  ui::DottedView view;
  // Finds the selected dots by their background colour. The list is read anew on each call because
  // setDotsCount() changes it.
  auto selected = [&] {
    std::vector<int> on;
    auto& dots = view.stackView()->arrangedSubviews();
    for (size_t i = 0; i < dots.size(); ++i)
      if (static_cast<uikit::View*>(dots[i])->backgroundColor() == view.selectedDotColor)
        on.push_back(int(i));
    return on;
  };
  view.setDotsCount(3);
  // An index past the last dot is neither refused nor clamped to it: no dot is selected.
  view.setCurrentIndex(5);
  EXPECT_EQ(view.stackView()->arrangedSubviews().size(), 3u);
  EXPECT_TRUE(selected().empty());
  view.setCurrentIndex(1);
  EXPECT_EQ(selected(), std::vector<int>{1});
  EXPECT_EQ(view.stackView()->arrangedSubviews()[0]->size(), QSize(8, 8));
  view.setDotsCount(0);
  EXPECT_TRUE(view.stackView()->arrangedSubviews().empty());
}

TEST(CircleProgressTest, TruncatesThePercentage) {
  ui::CircleProgress progress;
  progress.resize(80, 80);
  EXPECT_EQ(progress.label()->text(), "0%");
  // 42.7 is cut to 42, not rounded to 43, while the ring keeps the exact rate. In the same way
  // 0.999 shows 99%, so the label does not claim completion early.
  progress.setProgressRate(0.427);
  EXPECT_EQ(progress.label()->text(), "42%");
  EXPECT_DOUBLE_EQ(progress.strokeEnd(), 0.427);
  progress.setProgressRate(0.999);
  EXPECT_EQ(progress.label()->text(), "99%");
}

TEST(WarningViewTest, StaysAPill) {
  ui::WarningView view;
  view.resize(200, 24);
  QResizeEvent resize(QSize(200, 24), QSize());
  QApplication::sendEvent(&view, &resize);
  // Half the height of 24, which makes the ends full semicircles.
  EXPECT_EQ(view.cornerRadius(), 12);
  EXPECT_FALSE(view.titleLabel()->text().isEmpty());
}

TEST(GradientViewTest, DefaultsToAFadeToBlack) {
  ui::GradientView view;
  auto colors = view.gradientLayer().colors();
  ASSERT_EQ(colors.size(), 3u);
  EXPECT_NEAR(colors[0].alphaF(), 0, 1e-6);
  EXPECT_NEAR(colors[1].alphaF(), 0.85, 1e-3);
  EXPECT_NEAR(colors[2].alphaF(), 1, 1e-6);
  // Stops pair with the colours by index: the fade is already 0.85 opaque at 0.53 of the way and
  // fully opaque at the end.
  EXPECT_EQ(view.gradientLayer().locations(), (std::vector<double>{0, 0.53, 1}));
}

}  // namespace
