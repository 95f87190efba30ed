// The live screen's views offscreen: the camera preview's fit, the record button's progress, the
// access panel, the sound toggle and the avatar carousel (layout maths, cells, scroll events).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <cmath>
#include <opencv2/core.hpp>

#include "live/AccessPhotoAudioView.h"
#include "live/AvatarsCollectionViewController.h"
#include "live/VideoPlayButton.h"
#include "live/VideoView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Screen.h"
#include "tests/live/LiveScreenTesting.h"
#include "ui/Palette.h"
#include "ui/SoundControlView.h"

namespace {

using content::ItemModelType;
using content::UniversalItemModel;
using Layout = live::AvatarsCollectionViewFlowLayout;

// Queued work is delivered while events are pumped, so tests call this before looking at a result
// that does not arrive within the call itself.
void settle(int milliseconds = 30) {
  livetest::pumpFor(milliseconds);
}

// --- camera preview ---

TEST(FrameConverter, FitsTheCameraFrameToTheSmallerSide) {
  // The camera frame is 3 : 4 and centred, and may overhang the view. At 120 x 120 the width gives
  // a height of 160, so y is (120 - 160) / 2 = -20. At 300 x 500 it gives 400 and y is 50.
  struct Case {
    QRectF view;
    // With a margin of 0.1 the 300 x 500 view is filled by its height instead: 500 high, 375 wide,
    // and x is (300 - 375) / 2 = -37.5.
    double margin;
    QRectF expected;
  } cases[] = {
      {{0, 0, 120, 120}, 0, {0, -20, 120, 160}},
      {{0, 0, 300, 500}, 0, {0, 50, 300, 400}},
      {{0, 0, 300, 500}, 0.1, {-37.5, 0, 375, 500}},
      {{10, 20, 120, 120}, 0, {10, 0, 120, 160}},  // the view's origin carries over
  };
  live::FrameConverter converter;
  for (const auto& c : cases) {
    QRectF r = converter.fitCameraFrame(c.view, c.margin);
    EXPECT_NEAR(r.x(), c.expected.x(), 1e-9) << c.view.width() << "x" << c.view.height();
    EXPECT_NEAR(r.y(), c.expected.y(), 1e-9) << c.view.width() << "x" << c.view.height();
    EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
    EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
  }
}

TEST(VideoView, ShowsOneLayerAtATimeFittedOnceAndItsNewestFrame) {
  live::VideoView view;
  view.resize(120, 120);
  EXPECT_TRUE(view.isStopped());
  // The layer is handed over as a raw pointer and belongs to the view from showPreview on, so the
  // test does not delete it.
  auto* first = new live::CaptureVideoPreviewLayer;
  view.showPreview(first, 0);
  EXPECT_FALSE(view.isStopped());
  EXPECT_EQ(first->geometry(), QRect(0, -20, 120, 160));
  view.resize(300, 300);  // fitted once: the layer does not follow
  EXPECT_EQ(first->geometry(), QRect(0, -20, 120, 160));

  // A QPointer turns null when its object is destroyed, which proves that the view deletes the
  // layer it replaces. The plain pointer first must not be used after that.
  QPointer<live::CaptureVideoPreviewLayer> replaced(first);
  auto* second = new live::CaptureVideoPreviewLayer;
  view.showPreview(second, 0);
  settle();
  EXPECT_TRUE(replaced.isNull());
  EXPECT_EQ(view.previewLayer(), second);

  // Two frames before a refresh: only the newer is shown; another format is ignored.
  auto frame = [](int value) {
    auto buffer = graphics::PixelBuffer::create(4, 6, graphics::kPixelFormat32BGRA);
    buffer->mat().setTo(cv::Scalar(value, value, value, 255));
    return buffer;
  };
  second->enqueue(frame(10));
  second->enqueue(frame(200));
  // Enqueued last on purpose: if the layer took the one-channel buffer, it would displace the
  // frame of 200 that is expected below.
  second->enqueue(graphics::PixelBuffer::create(4, 6, graphics::kPixelFormatOneComponent8));
  settle(60);
  ASSERT_FALSE(second->currentFrame().isNull());
  EXPECT_EQ(qRed(second->currentFrame().pixel(1, 1)), 200);
  EXPECT_EQ(second->currentFrame().size(), QSize(4, 6));
}

// --- record button ---

TEST(VideoPlayButton, ProgressGrowsTheRingThenClosesTheArc) {
  // The ratio is 0.0025, the share of the progress in which the ring grows. At half of it the ring
  // is 72 + 12 = 84 wide, or 84 / 96 = 0.875 in scale, and the arc is still at zero.
  const double ratio = 0.15 / 60;
  struct Case {
    // Past the ratio the arc covers the remaining range: at a rate of 0.5 it is 0.4975 / 0.9975,
    // about 0.499. It therefore starts from zero when the ring is full and reaches 1 exactly at
    // the limit.
    double width, rate, ring, arc;
  } cases[] = {
      {96, 0, 72.0 / 96, 0},  // the ring at its start size, no arc
      {96, ratio / 2, (72.0 + 12) / 96, 0},
      {96, ratio, 1, 0},  // at the ratio the ring is full size
      {96, 0.5, 1, (0.5 - ratio) / (1 - ratio)},
      {96, 1, 1, 1},                             // the arc is closed at the limit
      {0, 0.5, 0, (0.5 - ratio) / (1 - ratio)},  // no width: not a number becomes 0
  };
  for (const auto& c : cases) {
    live::VideoPlayButton button;
    button.resize(int(c.width), int(c.width));
    button.startedSize = QSizeF(72, 72);
    button.scaleStrokeAnimationRatio = ratio;
    button.animationRate = c.rate;
    // The fields are set first and the update called last, since it is the update that turns them
    // into the ring's scale and the arc's end.
    button.updateProgress();
    EXPECT_NEAR(button.ringTransformScale(), c.ring, 1e-9) << c.width << " " << c.rate;
    EXPECT_NEAR(button.strokeEnd(), c.arc, 1e-9) << c.width << " " << c.rate;
  }
  // The function itself has to cope with a zero width, where the division would give no usable
  // scale.
  EXPECT_EQ(live::ringScale(0, 72, 0.5, ratio), 0);
}

TEST(VideoPlayButton, InnerShapeIsACircleOrARoundedSquareAndFades) {
  live::VideoPlayButton button;
  button.resize(96, 96);
  // The circle is inset by 18 on each side, 96 - 36 = 60, and a radius of 30, half of that, makes
  // it round. The square is inset by 30, which gives 36 here and 40 at a width of 100.
  EXPECT_EQ(button.innerFrame(), QRectF(18, 18, 60, 60));
  EXPECT_EQ(button.innerCornerRadius(), 30);
  button.setSquare(true);
  EXPECT_EQ(button.innerFrame(), QRectF(30, 30, 36, 36));
  EXPECT_EQ(button.innerCornerRadius(), 4);
  button.resize(100, 100);  // the shape follows the bounds
  EXPECT_EQ(button.innerFrame(), QRectF(30, 30, 40, 40));

  button.setInnerCircleHidden(true);
  // The hidden flag changes at once while the opacity fades, so the opacity is polled for up to
  // two seconds instead of being read directly.
  EXPECT_TRUE(button.isInnerHidden());
  QTRY_COMPARE_WITH_TIMEOUT(button.innerOpacity(), 0.0, 2000);
  button.setInnerCircleHidden(false);
  QTRY_COMPARE_WITH_TIMEOUT(button.innerOpacity(), 1.0, 2000);
}

// --- access panel and sound toggle ---

struct AccessDelegate : live::AccessPhotoAudioViewDelegate {
  int camera = 0, audio = 0;
  void didTapCameraAccess(live::AccessPhotoAudioView*) override { ++camera; }
  void didTapAudioAccess(live::AccessPhotoAudioView*) override { ++audio; }
};

TEST(AccessPhotoAudioView, GrantedButtonsAreDisabledAndIgnoreTaps) {
  live::AccessPhotoAudioView view;
  view.resize(390, 844);
  AccessDelegate delegate;
  view.delegate = &delegate;
  // At creation the microphone counts as granted, the camera not.
  EXPECT_TRUE(view.cameraAccessButton()->isEnabled());
  EXPECT_FALSE(view.audioAccessButton()->isEnabled());
  QTest::mouseClick(view.cameraAccessButton(), Qt::LeftButton);
  // tapAudio() is called directly and so bypasses the disabled button. The view has to check the
  // granted state itself, not rely on the button to swallow the tap.
  view.tapAudio();
  EXPECT_EQ(delegate.camera, 1);
  EXPECT_EQ(delegate.audio, 0);

  view.isCameraAlreadyActivated = true;
  view.isAudioAlreadyActivated = false;
  // The flags are plain inputs. The buttons take on the new state when they are styled again, so
  // this call has to follow any change to them.
  view.styleAccessButtons();
  EXPECT_FALSE(view.cameraAccessButton()->isEnabled());
  EXPECT_TRUE(view.audioAccessButton()->isEnabled());
  view.tapCamera();
  view.tapAudio();
  EXPECT_EQ(delegate.camera, 1);
  EXPECT_EQ(delegate.audio, 1);
  EXPECT_EQ(view.audioAccessButton()->titleColor(uikit::ControlState::normal),
            ui::namedColor("blue"));

  // The explanation is readable on the black panel.
  QColor description = view.descriptionLabel()->palette().color(QPalette::WindowText);
  // Lightness runs from 0 to 255, so above 200 is close to white. The opacity is checked as well,
  // because a light but nearly transparent text would still vanish on black.
  EXPECT_GT(description.lightness(), 200);
  EXPECT_GE(description.alphaF(), 0.5);
  view.delegate = nullptr;
  view.tapAudio();  // no delegate: nothing
}

struct SoundDelegate : ui::SoundControlViewDelegate {
  int taps = 0;
  void soundControlViewDidTap(ui::SoundControlView*) override { ++taps; }
};

TEST(SoundControlView, TakesTapsAnywhereInItsArea) {
  ui::SoundControlView view;
  view.resize(200, 120);
  view.show();
  SoundDelegate delegate;
  view.delegate = &delegate;
  // One click lands on the bare area and one on the button inside it. A total of 2 also shows that
  // a click on the button is reported once, not by both the button and the view.
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(10, 100));  // far from the button
  QTest::mouseClick(view.soundButton(), Qt::LeftButton);
  EXPECT_EQ(delegate.taps, 2);
}

// --- carousel maths ---

TEST(AvatarsLayout, CentringInsetAndSnapping) {
  // Items are 46 wide, so the inset that lets the first one reach the centre is (375 - 46) / 2 =
  // 164.5. With no width the result would be negative and is held at 0.
  EXPECT_DOUBLE_EQ(Layout::sideInset(375), 164.5);
  EXPECT_DOUBLE_EQ(Layout::sideInset(0), 0);
  const double left = 164.5;
  struct Case {
    // Items are 58 apart, so item i is centred at the offset 58 * i - 164.5. A proposal is rounded
    // to the nearest item, with 29 going up, and then kept within the list; an empty list rests
    // where item 0 would be.
    double proposed;
    int count;
    int index;
  } cases[] = {
      {-left, 5, 0},           {-left + 28, 5, 0},  // closer to the lower item
      {-left + 29, 5, 1},                           // exactly halfway: the upper one
      {-left + 30, 5, 1},      {-left + 58 * 3 - 1, 5, 3},
      {-left + 58 * 40, 5, 4},                          // a long flick rests on the last item
      {-left - 500, 5, 0},     {-left + 58 * 2, 1, 0},  // one item: always it
      {-left + 58 * 2, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(Layout::targetContentOffsetX(c.proposed, left, c.count),
                     Layout::offsetCentring(c.index, left))
        << c.proposed << " of " << c.count;
}

TEST(AvatarsLayout, ParallaxByDistanceFromTheCentre) {
  const double left = 164.5;
  const double centredTwo = Layout::offsetCentring(2, left);
  // Item 3 is centred at 174 - 164.5 = 9.5. An offset 46 less, -36.5, puts it a full item width to
  // the right, where the parallax zone ends.
  const double oneWidthFromThree = 3 * 58 - left - 46;  // item 3 exactly one width right
  // At the offset -13.5 item 3 is 23 to the right of the centre, a parallax of 0.5, and item 2 is
  // 35 to the left, or -35 / 46. Both are inside the zone at once, so both are partly grown and
  // shifted.
  const double halfFromThree = 3 * 58 - left - 23;
  struct Case {
    int index;
    double offset;
    std::optional<double> parallax;
    // The shift is 11 times the parallax, the width grows by 18 * (1 - |v|), and the badge fades
    // in with |v|. At 0.5 that is 5.5, (46 + 9) / 46 and 0.5. Outside the zone the shift stays at
    // 11 towards the item's side.
    double shift, scale, badgeAlpha;
  } cases[] = {
      {2, centredTwo, 0.0, 0, 64.0 / 46, 0},  // centred: grown by 18, no badge
      {3, centredTwo, std::nullopt, 11, 1, 1},
      {1, centredTwo, std::nullopt, -11, 1, 1},
      {3, oneWidthFromThree, std::nullopt, 11, 1, 1},  // |v| = 1 is outside the zone
      {3, halfFromThree, 0.5, 5.5, 55.0 / 46, 0.5},
      {2, halfFromThree, -35.0 / 46, -11 * 35.0 / 46, ((11.0 / 46) * 18 + 46) / 46, 35.0 / 46},
      {1, halfFromThree, std::nullopt, -11, 1, 1},
  };
  for (const auto& c : cases) {
    auto attributes = Layout::attributes(c.index, c.offset, left);
    auto look = live::AvatarCellLook::make(attributes, 46);
    SCOPED_TRACE(::testing::Message() << "item " << c.index << " at offset " << c.offset);
    ASSERT_EQ(attributes.parallaxValue.has_value(), c.parallax.has_value());
    if (c.parallax) {
      EXPECT_NEAR(*attributes.parallaxValue, *c.parallax, 1e-12);
    }
    EXPECT_NEAR(attributes.translationX, c.shift, 1e-12);
    EXPECT_NEAR(look.photoScale, c.scale, 1e-12);
    EXPECT_NEAR(look.badgeAlpha, c.badgeAlpha, 1e-12);
  }
  EXPECT_EQ(Layout::indexUnderCentre(centredTwo, 375, 5), 2);
  // The centre is 34 to the right of item 2's middle. That item ends at 23 and item 3 begins at 58
  // - 23 = 35, so nothing lies under it.
  EXPECT_EQ(Layout::indexUnderCentre(centredTwo + 29 + 5, 375, 5), std::nullopt);  // in a gap
  // Index 5 is one past the last of five items, so the position is well formed but has no item.
  EXPECT_EQ(Layout::indexUnderCentre(Layout::offsetCentring(5, left), 375, 5), std::nullopt);
}

// --- carousel on screen ---

// A picture source that answers when told to.
struct HeldImage : content::ImageOperationProtocol {
  // Mutable because loadImage is const. Answers are kept in the order of the requests, so a test
  // can complete them late or in any order it likes.
  mutable std::vector<content::ImageCompletion> waiting;
  void loadImage(content::ImageCompletion completion) const override {
    waiting.push_back(std::move(completion));
  }
};

graphics::Image solidImage(int blue) {
  // The pixels are B G R A, so the argument is the blue channel, which lets a test tell one
  // picture from another by a single value.
  cv::Mat pixels(8, 8, CV_8UC4, cv::Scalar(blue, 0, 0, 255));
  return graphics::Image(graphics::Bitmap::makeBGRA(pixels, false));
}

UniversalItemModel makeItem(const std::string& id, ItemModelType type,
                            std::shared_ptr<const content::ImageOperationProtocol> source = {}) {
  UniversalItemModel item;
  item.identifier = id;
  item.type = type;
  item.imageDataOperation =
      source ? source : std::make_shared<content::ImageOperationSimple>(solidImage(200));
  return item;
}

struct CarouselDelegate : live::AvatarsCollectionViewControllerDelegate {
  // Calls are logged as text in one list, so a test checks their order and the absence of others
  // in a single comparison.
  std::vector<std::string> events;
  std::optional<UniversalItemModel> selected;
  // Left empty until the first call, which lets a test tell "never told" from "told false".
  std::optional<bool> hideInner;
  void selectAvatar(const UniversalItemModel& item) override {
    events.push_back("select " + item.identifier);
  }
  void avatarsWillBeginScrolling() override { events.push_back("willBegin"); }
  void avatarsDidSettle(const UniversalItemModel& item) override {
    events.push_back("settle " + item.identifier);
  }
  void removeAvatar(const UniversalItemModel& item) override {
    events.push_back("remove " + item.identifier);
  }
  void setHidePlayButtonInnerCircle(bool hidden) override { hideInner = hidden; }
  void setSelectedAvatar(const UniversalItemModel& item) override {
    selected = item;
    events.push_back("selected " + item.identifier);
  }
};

class CarouselTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::Screen::setAnimationsEnabled(false);
    window.resize(375, 86);
    carousel = new live::AvatarsCollectionViewController;
    carousel->delegate = &delegate;
    const char* names[] = {"a0", "a1", "a2", "a3", "a4"};
    for (int i = 0; i < 5; ++i)
      carousel->items.push_back(
          makeItem(names[i], i < 2 ? ItemModelType::recentAvatar : ItemModelType::offlineModels));
    window.setRootScreen(carousel);
    window.show();
    settle();
    // The snapshot is applied after the window is shown and has been laid out, so the first item
    // is centred using the real width of 375.
    carousel->applySnapshot(true);
    strip = carousel->collectionView();
  }
  void mouse(QEvent::Type type, double x, ulong time) {
    QMouseEvent event(
        type, QPointF(x, 43), QPointF(x, 43), strip->mapToGlobal(QPointF(x, 43)), Qt::LeftButton,
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    // The scroller works out the speed of a flick from the event times, so they are set by hand;
    // the speed then does not depend on how fast the test runs.
    event.setTimestamp(time);
    QApplication::sendEvent(strip, &event);
  }
  // 164.5 is the side inset at the window's width of 375, so this does not hold once a test has
  // resized the window.
  double centredOffset(int index) const { return Layout::offsetCentring(index, 164.5); }

  uikit::Window window;
  live::AvatarsCollectionViewController* carousel = nullptr;
  live::AvatarsCollectionView* strip = nullptr;
  CarouselDelegate delegate;
};

TEST_F(CarouselTest, BadgesOnlyOnRecentAvatarsAndOnlyAwayFromTheCentre) {
  ASSERT_EQ(strip->width(), 375);
  EXPECT_DOUBLE_EQ(strip->contentOffsetX(), centredOffset(0));
  const auto& cells = carousel->cells();
  ASSERT_EQ(cells.size(), 5u);
  for (std::size_t i = 0; i < cells.size(); ++i)
    EXPECT_EQ(cells[i]->isDeleteBadgeShown(), i < 2) << i;
  // The centred recent avatar cannot be deleted; its neighbour, a page away, can.
  cells[0]->tapDelete();
  EXPECT_TRUE(delegate.events.empty());
  EXPECT_DOUBLE_EQ(cells[0]->look().badgeAlpha, 0);
  EXPECT_DOUBLE_EQ(cells[1]->look().badgeAlpha, 1);
  // A tap on the centred photo selects it; a tap between items selects nothing.
  carousel->tap(QPointF(375 / 2.0, 43));
  // This point is 26 right of the centre. The centred item ends at 23 and the next begins at 35,
  // so it falls into the gap.
  carousel->tap(QPointF(375 / 2.0 + 23 + 3, 12));
  EXPECT_EQ(delegate.events, std::vector<std::string>{"select a0"});
}

TEST_F(CarouselTest, StaleImageLoadsAreDropped) {
  auto held = std::make_shared<HeldImage>();
  live::AvatarCell cell;
  int changes = 0;
  cell.configure(makeItem("x", ItemModelType::recentAvatar, held), nullptr, [&] { ++changes; });
  QImage placeholder = cell.image();
  // Reusing the cell leaves the first load unanswered, so two completions are waiting now, and the
  // older belongs to an item the cell no longer shows.
  cell.configure(makeItem("y", ItemModelType::recentAvatar, held), nullptr, [&] { ++changes; });
  ASSERT_EQ(held->waiting.size(), 2u);
  held->waiting[0](solidImage(10));  // the answer for "x" comes after the cell moved on
  settle();
  EXPECT_EQ(changes, 0);
  // The late answer must change neither the picture nor the count of changes, or a reused cell
  // would briefly show another avatar's photo.
  EXPECT_EQ(cell.image(), placeholder);
  held->waiting[1](solidImage(250));
  settle();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(qBlue(cell.image().pixel(0, 0)), 250);
}

TEST_F(CarouselTest, ADragReleasedAtRestSendsNoDecelerationEvents) {
  carousel->scrollerStateChanged(QScroller::Pressed);
  // The states go from dragging straight to inactive without the scrolling state between them,
  // which is how a release without speed arrives.
  carousel->scrollerStateChanged(QScroller::Dragging);
  strip->setContentOffsetX(centredOffset(1));  // released exactly on an item, no speed
  carousel->scrollerStateChanged(QScroller::Inactive);
  settle();
  EXPECT_EQ(delegate.events, std::vector<std::string>{"willBegin"});
  // An empty optional shows that the play button was never addressed, not merely that it was told
  // to stay visible.
  EXPECT_FALSE(delegate.hideInner.has_value());
  EXPECT_EQ(carousel->motion(), live::AvatarsCollectionViewController::Motion::none);
}

TEST_F(CarouselTest, AFlickComesToRestOnAnItemAndSelectsIt) {
  ulong t = 1000;
  mouse(QEvent::MouseButtonPress, 300, t);
  // Eight moves from 290 down to 80 go 30 pixels left every 15 ms, 2 pixels a millisecond, which
  // is fast enough for the strip to run on after the release.
  for (double x = 290; x >= 80; x -= 30) mouse(QEvent::MouseMove, x, t += 15);
  mouse(QEvent::MouseButtonRelease, 70, t += 10);
  QTRY_VERIFY_WITH_TIMEOUT(delegate.selected.has_value(), 8000);
  settle(50);
  EXPECT_EQ(delegate.events.front(), "willBegin");
  // One announcement comes with the drag and one with the run after the release; the drag released
  // at rest above gives just the first.
  EXPECT_EQ(std::count(delegate.events.begin(), delegate.events.end(), "willBegin"), 2);
  EXPECT_EQ(delegate.hideInner, false);
  // It rests on the selected item, centred, never past the last.
  int index = std::stoi(delegate.selected->identifier.substr(1));
  // The flick's exact reach is left open. What must hold is that it leaves the first item and that
  // the offset agrees with the item reported as selected.
  EXPECT_GT(index, 0);
  EXPECT_NEAR(strip->contentOffsetX(), centredOffset(index), 0.5);
}

TEST_F(CarouselTest, ScrollToAnimatesAndReportsTheSettledItem) {
  carousel->scrollTo(carousel->items[3]);
  QTRY_VERIFY_WITH_TIMEOUT(!delegate.events.empty(), 3000);
  // A scroll asked for by code reports that it settled. It sends neither a selection nor a begin
  // event, which are kept for the user's own gestures.
  EXPECT_EQ(delegate.events, std::vector<std::string>{"settle a3"});
  EXPECT_NEAR(strip->contentOffsetX(), centredOffset(3), 0.5);
  carousel->scrollTo(makeItem("not shown", ItemModelType::offlineModels));
  carousel->scrollTo(carousel->items[3]);  // already there: no animation, no event
  // Waits long enough for a wrongly started scroll to report itself; otherwise the unchanged count
  // below would prove little.
  settle(400);
  EXPECT_EQ(delegate.events.size(), 1u);
  // A shorter list keeps the strip on its last item, also at a new width.
  carousel->items.resize(2);
  // The strip stood on item 3, which no longer exists, so it has to move back to item 1, the last
  // one left, at 58 - 164.5 = -106.5.
  carousel->applySnapshot(true);
  EXPECT_NEAR(strip->contentOffsetX(), centredOffset(1), 0.5);
  window.resize(390, 86);
  settle();
  // At a width of 390 the inset is 172, so the same item is centred at 58 - 172 = -114. Keeping
  // the old offset would leave it 7.5 off the centre.
  EXPECT_NEAR(strip->contentOffsetX(), Layout::offsetCentring(1, Layout::sideInset(390)), 0.5);
}

}  // namespace
