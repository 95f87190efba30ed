// The two-video player: where the videos go, the main video's sound toggle, the two players
// looping together, and the cell that hosts it pausing both on reuse.
#include <gtest/gtest.h>

#include "flow/DualVideoViewController.h"
#include "flow/VideoCell.h"
#include "tests/flow/ScreenSupport.h"
#include "ui/KitResources.h"

namespace {

class DualVideoTest : public ::testing::Test {
 protected:
  void SetUp() override { flow_test::ensureApplication(); }
};

struct FrameCase {
  QSize view;
  std::optional<QSizeF> customSize;
  QRectF main, preview;
  double previewRadius;
};

TEST_F(DualVideoTest, FramesFollowTheViewAndTheContentSize) {
  const FrameCase cases[] = {
      {{544, 544}, std::nullopt, {0, 0, 544, 544}, {348, 12, 180, 180}, 90},
      {{1088, 1088}, std::nullopt, {0, 0, 1088, 1088}, {696, 24, 360, 360}, 180},
      {{540, 540},
       QSizeF(1080, 1920),
       {118.125, 0, 303.75, 540},
       {345.441, 11.912, 178.676, 178.676},
       89.338},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.view.width() << " x " << c.view.height());
    flow::DualVideoViewController controller;
    controller.customSize = c.customSize;
    controller.view()->resize(c.view);
    controller.view()->show();
    const QRectF main = controller.mainVideoFrame();
    EXPECT_DOUBLE_EQ(main.x(), c.main.x());
    EXPECT_DOUBLE_EQ(main.y(), c.main.y());
    EXPECT_DOUBLE_EQ(main.width(), c.main.width());
    EXPECT_DOUBLE_EQ(main.height(), c.main.height());
    EXPECT_EQ(controller.mainVideoPlayerVC()->view()->geometry(), main.toRect());
    EXPECT_EQ(controller.mainVideoPlayerVC()->playerView()->cornerRadius(), 0);
    const QRectF preview = controller.previewFrame();
    EXPECT_NEAR(preview.x(), c.preview.x(), 1e-3);
    EXPECT_NEAR(preview.y(), c.preview.y(), 1e-3);
    EXPECT_NEAR(preview.width(), c.preview.width(), 1e-3);
    EXPECT_NEAR(preview.height(), c.preview.height(), 1e-3);
    EXPECT_NEAR(controller.previewVideoPlayerVC()->playerView()->cornerRadius(), c.previewRadius,
                1e-3);
    // The sound button 8 inside the main video's lower right corner; the overlay covers it.
    const QRect button = controller.soundButton()->geometry();
    EXPECT_EQ(button.size(), QSize(32, 32));
    EXPECT_EQ(button.right() + 1, main.toRect().right() + 1 - 8);
    EXPECT_EQ(button.bottom() + 1, main.toRect().bottom() + 1 - 8);
    EXPECT_EQ(controller.progressView()->geometry(), main.toRect());
  }
}

struct MuteDelegate : flow::DualVideoViewControllerDelegate {
  std::vector<bool> states;
  void didChangeMuteState(flow::DualVideoViewController&, bool muted) override {
    states.push_back(muted);
  }
};

TEST_F(DualVideoTest, SoundToggleMutesTheMainPlayerOnlyAndTellsTheDelegate) {
  flow::DualVideoViewController controller;
  MuteDelegate delegate;
  controller.delegate = &delegate;
  uikit::Player main{QUrl()};
  uikit::Player preview{QUrl()};
  controller.setMainPlayer(&main);
  controller.setPreviewPlayer(&preview);
  controller.view();
  EXPECT_TRUE(flow_test::sameImage(controller.soundButton()->image(uikit::ControlState::normal),
                                   ui::image("picVolumeOn")));
  controller.tapSoundButton();
  EXPECT_TRUE(main.isMuted());
  EXPECT_FALSE(preview.isMuted());
  EXPECT_TRUE(flow_test::sameImage(controller.soundButton()->image(uikit::ControlState::normal),
                                   ui::image("picVolumeOff")));
  controller.tapSoundButton();
  EXPECT_FALSE(controller.isVideoMuted);
  EXPECT_FALSE(main.isMuted());
  EXPECT_TRUE(flow_test::sameImage(controller.soundButton()->image(uikit::ControlState::normal),
                                   ui::image("picVolumeOn")));
  EXPECT_EQ(delegate.states, (std::vector<bool>{true, false}));
}

TEST_F(DualVideoTest, EitherItemsEndRestartsBothAndLeavingReleasesThePlayers) {
  flow::DualVideoViewController controller;
  uikit::Player main{QUrl()};
  uikit::Player preview{QUrl()};
  controller.setMainPlayer(&main);
  controller.setPreviewPlayer(&preview);
  int mainSeeks = 0, previewSeeks = 0;
  QObject::connect(main.currentItem(), &uikit::PlayerItem::didSeek, [&] { ++mainSeeks; });
  QObject::connect(preview.currentItem(), &uikit::PlayerItem::didSeek, [&] { ++previewSeeks; });
  emit main.currentItem()->didPlayToEndTime();
  EXPECT_EQ(mainSeeks, 1);
  EXPECT_EQ(previewSeeks, 1);
  emit preview.currentItem()->didPlayToEndTime();
  EXPECT_EQ(mainSeeks, 2);
  EXPECT_EQ(previewSeeks, 2);

  main.play();
  preview.play();
  controller.stopPlayers();
  EXPECT_EQ(main.rate(), 0);
  EXPECT_EQ(preview.rate(), 0);
  EXPECT_EQ(controller.mainVideoPlayerVC()->player(), nullptr);
  EXPECT_EQ(controller.previewVideoPlayerVC()->player(), nullptr);
  // No longer heard.
  emit main.currentItem()->didPlayToEndTime();
  EXPECT_EQ(previewSeeks, 2);
}

TEST_F(DualVideoTest, AReusedCellHasBothPlayersPaused) {
  flow::VideoCell cell;
  cell.resize(200, 200);
  cell.show();
  EXPECT_EQ(cell.vc()->view()->parentWidget(), &cell);
  EXPECT_EQ(cell.vc()->view()->geometry(), QRect(0, 0, 200, 200));
  EXPECT_EQ(cell.cornerRadius(), 8);
  EXPECT_FALSE(cell.mask().isEmpty());
  cell.prepareForReuse();  // no players yet: nothing to pause
  uikit::Player main{QUrl()};
  uikit::Player preview{QUrl()};
  cell.vc()->setMainPlayer(&main);
  cell.vc()->setPreviewPlayer(&preview);
  main.play();
  preview.play();
  cell.prepareForReuse();
  EXPECT_EQ(main.rate(), 0);
  EXPECT_EQ(preview.rate(), 0);
}

}  // namespace
