// A view drawn turned: it takes clicks only inside its turned rectangle, and clicks elsewhere in
// its box reach what lies beneath.
#include <gtest/gtest.h>

#include <QPushButton>

#include "flow/TurnedView.h"
#include "tests/flow/ScreenSupport.h"

namespace {

constexpr double minus16Degrees = -0.2792526803190927;

TEST(TurnedView, TakesClicksOnlyInsideTheTurnedRectangle) {
  flow_test::ensureApplication();
  QWidget parent;
  parent.resize(200, 200);
  auto* beneath = new QPushButton(&parent);
  beneath->setGeometry(0, 0, 200, 200);
  int beneathClicks = 0;
  QObject::connect(beneath, &QPushButton::clicked, [&] { ++beneathClicks; });
  flow::TurnedView turned(
      minus16Degrees, [](QPainter&, const QSizeF&) {}, &parent);
  int taps = 0;
  QObject::connect(&turned, &flow::TurnedView::tapped, [&] { ++taps; });
  const QRect box(50, 50, 56, 56);
  turned.setBox(box);
  parent.show();
  // Its turned bounds are wider than the box.
  EXPECT_GT(turned.geometry().width(), 56);

  struct Case {
    QPoint point;  // in the parent
    bool onTurned;
  };
  // The centre and a point near the middle of an edge lie inside; the box's corners fall outside
  // a rectangle turned by 16 degrees.
  const Case cases[] = {{box.center(), true},
                        {{box.center().x(), box.top() + 4}, true},
                        {box.topLeft() + QPoint(1, 1), false},
                        {box.bottomRight() - QPoint(1, 1), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
    EXPECT_EQ(turned.containsTurned(c.point), c.onTurned);
    const int tapsBefore = taps, beneathBefore = beneathClicks;
    QWidget* target = parent.childAt(c.point);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&parent, c.point));
    EXPECT_EQ(taps - tapsBefore, c.onTurned ? 1 : 0);
    EXPECT_EQ(beneathClicks - beneathBefore, c.onTurned ? 0 : 1);
  }
}

}  // namespace
