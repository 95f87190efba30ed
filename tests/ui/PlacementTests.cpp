// Where tooltips, confetti and dragged views end up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QResizeEvent>
#include <QTest>

#include "foundation/Print.h"
#include "platform/ui/Screen.h"
#include "ui/Confetti.h"
#include "ui/DraggableViews.h"
#include "ui/TooltipView.h"

namespace {

using Side = ui::TooltipView::ArrowPosition;

TEST(TooltipTest, SizesComeFromTheTextAndTheInsets) {
  ui::TooltipView tooltip(QString("Hi"));
  QFontMetricsF metrics(tooltip.preferences().drawing.font);
  double textWidth = std::ceil(
      metrics.boundingRect(QRectF(0, 0, 200, 1e6), Qt::TextWordWrap | Qt::AlignHCenter, "Hi")
          .width());
  EXPECT_EQ(tooltip.contentSize().width(), std::max(10.0, textWidth));
  EXPECT_EQ(tooltip.tipViewSize().width(), tooltip.contentSize().width() + 22);
  EXPECT_EQ(tooltip.tipViewSize().height(), tooltip.contentSize().height() + 22 + 5);
  ui::TooltipView narrow(QString("i"));
  EXPECT_EQ(narrow.contentSize().width(), 10);
  EXPECT_EQ(tooltip.description(), "<< TooltipView' with text : 'Hi' >>");
}

TEST(TooltipTest, PlacementFallsBackInOrderAndSaysSoUnlessAny) {
  struct Case {
    const char* name;
    Side chosen;
    QRectF reference;
    Side expected;
    bool printsLine;
    double expectedX;  // < 0: not checked
  };
  const QRectF container(0, 0, 390, 844);
  // Above and below never overlap the reference (the frames only touch it); beside it they do
  // once the horizontal correction pulls them back over it.
  const Case cases[] = {
      {"top fits", Side::top, QRectF(100, 100, 40, 40), Side::top, false, -1},
      {"any is drawn as top", Side::any, QRectF(100, 100, 40, 40), Side::any, false, -1},
      {"right is kept when it fits", Side::right, QRectF(300, 400, 40, 40), Side::right, false, -1},
      {"right at the left edge falls back to top", Side::right, QRectF(10, 400, 40, 40), Side::top,
       true, -1},
      {"left at the right edge falls back to top", Side::left, QRectF(350, 400, 40, 40), Side::top,
       true, -1},
      {"near the right edge the x is pulled in", Side::top, QRectF(370, 100, 20, 20), Side::top,
       false, 389},
      {"near the left edge it starts at 0", Side::bottom, QRectF(0, 400, 10, 10), Side::bottom,
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::TooltipView::Preferences preferences;
    preferences.drawing.arrowPosition = c.chosen;
    ui::TooltipView tooltip(QString("A tip"), preferences);
    std::vector<std::string> printed;
    foundation::setPrintSink([&](const std::string& line) { printed.push_back(line); });
    tooltip.arrange(c.reference, container);
    foundation::setPrintSink({});
    EXPECT_EQ(tooltip.preferences().drawing.arrowPosition, c.expected);
    EXPECT_EQ(printed.size(), c.printsLine ? 1u : 0u);
    if (c.printsLine && !printed.empty()) {
      EXPECT_EQ(printed[0], std::string("[TooltipView - Info] The arrow position you chose <") +
                                ui::TooltipView::name(c.chosen) +
                                "> could not be applied. Instead, position <" +
                                ui::TooltipView::name(c.expected) +
                                "> has been applied! Please specify position <any> if you want "
                                "TooltipView to choose a "
                                "position for you.");
    }
    if (c.expectedX >= 0) {
      double expected = c.expectedX == 389 ? 390 - tooltip.tipViewSize().width() : c.expectedX;
      EXPECT_EQ(tooltip.x(), int(expected));
    }
  }
}

TEST(TooltipTest, TheArrowTipPointsAtTheReference) {
  ui::TooltipView tooltip(QString("A longer tip text"));
  QRectF reference(100, 100, 40, 40);
  tooltip.arrange(reference, QRectF(0, 0, 390, 844));
  // Below the reference, the tip on the bubble's top edge at the reference's middle.
  EXPECT_EQ(tooltip.y(), 140);
  EXPECT_DOUBLE_EQ(tooltip.arrowTip().y(), 1);
  EXPECT_NEAR(tooltip.x() + tooltip.arrowTip().x(), 120, 1);
  EXPECT_DOUBLE_EQ(tooltip.bubbleFrame().top(), 1 + 5);
  tooltip.setBackgroundColor(Qt::blue);
  EXPECT_EQ(tooltip.preferences().drawing.backgroundColor, QColor(Qt::blue));
  tooltip.setBackgroundColor(Qt::transparent);
  EXPECT_EQ(tooltip.preferences().drawing.backgroundColor, QColor(Qt::blue));
}

TEST(TooltipDeathTest, AContainerThatIsNoAncestorEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        QWidget a;
        QWidget b;
        auto* reference = new QWidget(&a);
        ui::TooltipView tooltip(QString("x"));
        tooltip.show(false, reference, &b);
      },
      "TooltipView: the container must be");
}

TEST(TooltipTest, TapsDismissOnlyWhenAllowed) {
  uikit::Screen::setAnimationsEnabled(false);
  QWidget window;
  window.resize(390, 844);
  auto* reference = new QWidget(&window);
  reference->setGeometry(100, 100, 40, 40);
  window.show();
  for (bool allowed : {true, false}) {
    ui::TooltipView::Preferences preferences;
    preferences.animating.dismissOnTap = allowed;
    auto* tooltip = new ui::TooltipView(QString("tap"), preferences);
    tooltip->show(false, reference, &window);
    EXPECT_EQ(tooltip->parentWidget(), &window);
    QTest::mouseClick(tooltip, Qt::LeftButton);
    EXPECT_EQ(tooltip->parentWidget() == nullptr, allowed) << "dismissOnTap " << allowed;
    delete tooltip;
  }
  uikit::Screen::setAnimationsEnabled(true);
}

TEST(ConfettiTest, ABurstMakesSeventeenParticlesInsideTheirRanges) {
  ui::ConfettiView view;
  view.resize(390, 844);
  QApplication::sendPostedEvents();
  QResizeEvent resize(QSize(390, 844), QSize());
  QApplication::sendEvent(&view, &resize);
  view.confettiLayer().animateConfetti(ui::ConfettiType::emoji(QString::fromUtf8("\U0001F525")),
                                       0.5);
  ASSERT_EQ(view.confettiLayer().bursts().size(), 1u);
  const auto& burst = view.confettiLayer().bursts()[0];
  ASSERT_EQ(burst.cells.size(), 17u);
  for (const auto& cell : burst.cells) {
    double scale = cell.size.width() / burst.image.width();
    EXPECT_GE(scale, 1.2);
    EXPECT_LE(scale, 2.0);
    EXPECT_GE(cell.startPosition.x(), 0);
    EXPECT_LE(cell.startPosition.x(), 390);
    EXPECT_DOUBLE_EQ(cell.startPosition.y(), 844 + cell.size.height() / 2);
    EXPECT_GE(cell.endY, 422 - 80);
    EXPECT_LE(cell.endY, 422 - 50);
    EXPECT_GE(cell.duration, 0.7);
    EXPECT_LE(cell.duration, 1.2);
    EXPECT_GE(cell.startOffset, 0.5);
    EXPECT_LE(cell.startOffset, 1.1);
    // Nothing moves before the delay; all is gone by 2.3 s.
    EXPECT_EQ(cell.stateAt(0.49)->first, cell.startPosition);
    EXPECT_FALSE(cell.stateAt(2.31).has_value());
    // At the end of the rise its top edge rests at endY.
    auto end = cell.stateAt(cell.startOffset + cell.duration);
    ASSERT_TRUE(end.has_value());
    EXPECT_NEAR(end->first.y() - cell.size.height() / 2, cell.endY, 1e-6);
  }
}

TEST(ConfettiTest, ABurstOnAViewWithoutSizeWaitsAndTheLastRequestWins) {
  ui::ConfettiView view;
  view.resize(0, 0);
  QResizeEvent none(QSize(0, 0), QSize());
  QApplication::sendEvent(&view, &none);
  view.confettiLayer().animateConfetti(ui::ConfettiType::shape(ui::ConfettiType::Shape::circle), 0);
  view.confettiLayer().animateConfetti(ui::ConfettiType::shape(ui::ConfettiType::Shape::square),
                                       0.5);
  EXPECT_TRUE(view.confettiLayer().bursts().empty());
  EXPECT_TRUE(view.confettiLayer().hasWaitingBurst());
  view.resize(200, 200);
  QResizeEvent sized(QSize(200, 200), QSize(0, 0));
  QApplication::sendEvent(&view, &sized);
  ASSERT_EQ(view.confettiLayer().bursts().size(), 1u);
  EXPECT_FALSE(view.confettiLayer().hasWaitingBurst());
  // A white square fills its whole 12 x 12 image.
  const QImage& image = view.confettiLayer().bursts()[0].image;
  EXPECT_EQ(image.size(), QSize(12, 12));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(11, 11), QColor(Qt::white));
  for (const auto& cell : view.confettiLayer().bursts()[0].cells) EXPECT_GE(cell.startOffset, 0.5);
}

TEST(DraggableTest, AReleasedViewRestsAtTheNearerSide) {
  struct Case {
    QPointF releasedCentre;
    QPointF restingCentre;
  };
  const QRectF frame(0, 0, 390, 700);
  const Case cases[] = {
      {{210, 300}, {50, 300}},   // right of the middle, still nearer the left by the rule
      {{230, 300}, {340, 300}},  // right side
      {{150, 690}, {50, 650}},   // below the frame: back inside at the bottom
      {{150, 20}, {50, 50}},     // above: back inside at the top
      {{195, 300}, {50, 300}},
  };
  for (const auto& c : cases) {
    QRectF view(c.releasedCentre.x() - 50, c.releasedCentre.y() - 50, 100, 100);
    EXPECT_EQ(ui::Draggable::restingCenter(frame, view), c.restingCentre)
        << "released at " << c.releasedCentre.x() << ", " << c.releasedCentre.y();
  }
  uikit::Screen::setAnimationsEnabled(false);
  QWidget parent;
  parent.resize(390, 700);
  auto* bubble = new QWidget(&parent);
  bubble->setGeometry(0, 0, 100, 100);
  ui::Draggable drag(bubble, frame);
  drag.panGesture(ui::Draggable::PanState::changed, {230, 300});
  EXPECT_EQ(bubble->geometry().center() + QPoint(1, 1), QPoint(230, 300));
  drag.panGesture(ui::Draggable::PanState::ended, {230, 300});
  EXPECT_EQ(bubble->geometry(), QRect(290, 250, 100, 100));
  uikit::Screen::setAnimationsEnabled(true);
}

// A crop view of `size` laid out for a photo of `photo` pixels.
void layOut(ui::CropView2& crop, QSize size, QSize photo) {
  crop.resize(size);
  crop.addSubviews();
  crop.setupConstraints(photo);
  crop.setupAppearance();
}

TEST(CropViewTest, APortraitPhotoOverflowsTheSquareAboveAndBelow) {
  ui::CropView2 crop;
  layOut(crop, {390, 700}, {3000, 4000});
  EXPECT_EQ(crop.cropArea()->geometry(), QRect(0, 155, 390, 390));
  EXPECT_EQ(crop.imageView()->geometry(), QRect(0, 90, 390, 520));
  EXPECT_EQ(crop.facesView()->geometry(), crop.imageView()->geometry());
  QRect mask = crop.customMaskView()->geometry();
  EXPECT_NEAR(mask.width(), 212, 1);
  EXPECT_NEAR(mask.height(), 293.62, 1);
  EXPECT_NEAR(mask.center().y(), 350, 1);
  // The mask lies on top.
  EXPECT_EQ(crop.children().last(), crop.customMaskView());
}

// In a view wider than tall the square is as tall as the view and centred in it: the photo at
// its width stays in sight instead of running off above and below.
TEST(CropViewTest, AWideViewKeepsTheSquareAndTheLandscapePhotoInSight) {
  ui::CropView2 crop;
  layOut(crop, {1200, 700}, {1500, 1000});
  EXPECT_EQ(crop.cropArea()->geometry(), QRect(250, 0, 700, 700));
  const QRect photo = crop.imageView()->geometry();
  EXPECT_EQ(photo.width(), 700);
  EXPECT_NEAR(photo.height(), 467, 1);
  EXPECT_TRUE(crop.rect().contains(photo));
  EXPECT_EQ(crop.customMaskView()->geometry().center(), crop.cropArea()->geometry().center());
  // The outline as large a share of the square as on a phone.
  EXPECT_NEAR(crop.customMaskView()->width(), 212.0 * 700 / 390, 2);
}

}  // namespace

#include "ui/HintAnimation.h"

namespace {

TEST(HintTest, EightStrokesFollowTheFrameAndTheModelRemovesTheHintOnce) {
  QWidget target;
  target.resize(200, 200);
  ui::HintLayer layer(&target);
  layer.setFrame(QRectF(10, 10, 120, 80));
  layer.setFrame(QRectF(0, 0, 90, 60));
  ASSERT_EQ(layer.strokes().size(), 8u);
  auto* top = layer.strokes()[0];
  EXPECT_EQ(top->line, ui::LineType::topX0);
  EXPECT_EQ(top->frame(), QRectF(0, 0, 90, 60));
  EXPECT_EQ(top->path().second, QPointF(60, 0));
  EXPECT_DOUBLE_EQ(top->strokeEnd(), 0.5);
  EXPECT_NEAR(top->pulseOffset().x(), 60.0 / 18, 1e-9);

  int finished = 0;
  auto* stroke =
      new ui::HintAngleLayer(ui::LineType::botX1, QRectF(0, 0, 90, 60), [&] { ++finished; });
  stroke->animationDidStop(true);  // at rest: the completion runs at once
  EXPECT_EQ(finished, 1);
  stroke->animationDidStop(false);  // an interrupted animation starts nothing
  EXPECT_EQ(finished, 1);
  delete stroke;

  ui::HintAnimationModel model(&target, QRectF(20, 20, 90, 60));
  model.start();
  ASSERT_FALSE(model.hintLayer.isNull());
  EXPECT_EQ(model.animState, ui::HintAnimationModel::AnimState::alreadyAnimated);
  model.hintLayerDidFinish();  // ignored while running
  EXPECT_FALSE(model.hintLayer.isNull());
  model.stop();
  // The strokes finish their pulse, exit, and the first to end removes the hint.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return model.animState == ui::HintAnimationModel::AnimState::didStopAnimation; },
      5000));
  EXPECT_TRUE(model.hintLayer.isNull());
}

}  // namespace
