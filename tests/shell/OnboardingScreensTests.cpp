// The first-run walk-through and the periphery screens as a user meets them: through the app's
// own first screen, its onboarding and its tab bar. With SHELL_SCREENSHOTS set (a folder) each
// step is written there as a PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <optional>

#include "content/AppResources.h"
#include "content/CloudServices.h"
#include "content/TabsQuery.h"
#include "face/ModelWrapper.h"
#include "platform/base/HeldInstance.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/system/PermissionStore.h"
#include "platform/ui/MainQueue.h"
#include "shell/ATTViewController.h"
#include "shell/InitialVC.h"
#include "shell/Navigation.h"
#include "shell/OnboardingScreens.h"
#include "shell/PeripheryScreens.h"
#include "shell/SettingsViewController.h"
#include "shell/Tabs.h"
#include "shell/models/ATTManager.h"
#include "shell/models/SceneLifecycle.h"
#include "tests/shell/FakeClients.h"
#include "tests/shell/ScreenTesting.h"
#include "tests/support/StandardDefaults.h"

namespace {

using shelltest::keepScreenshot;
using shelltest::waitUntil;

// False while the page has no player yet as well as while the player has no picture, so it can be
// polled from the moment a page exists.
bool hasFrame(shell::DefaultOnboardingVC* page) {
  auto* player = page->videoPreview()->mainPlayer();
  return player && !player->currentFrame().isNull();
}

// Builds the app's own screens on a fresh profile, replacing only what would reach outside: the
// permission prompt, the attribution client and the face model.
class WalkThroughTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::runMainQueueOnQt();
    uikit::Screen::setAnimationsEnabled(false);
    defaults = &standard.store();
    // Both answers are cleared so that the first screen chooses the onboarding and the tracking
    // question still counts as unasked.
    defaults->removeObject("alreradyPastOnboarding");
    defaults->removeObject("trackingAuthorizationStatus");
    // The local reference hides the optional member of the same name, hence the `this->`.
    auto& permissions = this->permissions.emplace(*defaults);
    // The prompt is answered at once, with a refusal, so no system dialog appears and the
    // walk-through must carry on without permission.
    permissions.setPrompter([this](desktop::PermissionKind, std::function<void(bool)> answer) {
      ++prompts;
      answer(false);
    });
    tracking.emplace(std::make_shared<shell::ATTManager>(permissions, nullptr));
    // The lambda reads the member `onboarding` only when it is called. At this point that pointer
    // is still null; it is filled a few lines below, by a call that itself needs `screens`. The
    // makers must therefore be set first, and none may be called before SetUp is done.
    screens.makeOnboarding = [this] { return new shell::OnboardingVC(*onboarding); };
    screens.makeSettingsTab = [this] {
      return new shell::SettingsViewController(
          shell::SettingsViewController::standardGenerator(*defaults), *defaults);
    };
    onboarding =
        shell::makeOnboardingLogic(std::make_shared<shelltest::FakeAttribution>(log), screens);
    locator.setFactory<face::ModelWrapper>([](shell::ServiceLocator&) {
      return std::make_shared<face::ModelWrapper>(face::ModelWrapper::Model{});
    });
    locator.setFactory<content::TabsQuery>([this](shell::ServiceLocator&) {
      return content::TabsQuery::make(tabsListener, content::CloudClients::make().firestore);
    });
    window = std::make_unique<uikit::Window>();
    window->resize(390, 844);
  }
  void TearDown() override {
    // The window goes first, taking its screens with it while the members they use still exist.
    // The wait then keeps warm-up work from running on into the next test.
    window.reset();
    shell::waitForFaceDetectionWarmUp();
  }
  testsupport::StandardDefaults standard;
  defaults::UserDefaults* defaults = nullptr;
  std::shared_ptr<shelltest::CallLog> log = std::make_shared<shelltest::CallLog>();
  shell::AppScreens screens;
  std::unique_ptr<shell::OnboardingLogic> onboarding;
  std::optional<desktop::PermissionStore> permissions;
  // Declared after `permissions`, so it is destroyed before the store its manager was built on.
  std::optional<base::HeldInstance<shell::ATTManager>> tracking;
  // The catalogue's tab lists the tests' queries listen through; outlives their locators.
  content::AnimationTabsLocationListener tabsListener;
  // The process's locator, which the onboarding's pages read by name.
  base::HeldInstance<shell::ServiceLocator> sharedLocator{
      std::make_shared<shell::ServiceLocator>()};
  // Bound while the fixture is being constructed, so it must stay below `sharedLocator`. Above it,
  // the reference would be taken before the test's own locator was in place, and the factories
  // would be set on a different one.
  shell::ServiceLocator& locator = shell::ServiceLocator::shared();
  std::unique_ptr<uikit::Window> window;
  int prompts = 0;
};

TEST_F(WalkThroughTest, AFreshProfileWalksThePagesToTheTabBarAndItsSettings) {
  auto* initial = new shell::InitialVC(screens, *defaults, locator, {}, [] {});
  window->setRootScreen(initial);
  window->show();
  // From here on this name means the onboarding screen and hides the fixture's logic object, which
  // is reached as `onboarding->onboarding`.
  shell::OnboardingVC* onboarding = nullptr;
  // Waits for two levels: the first screen presents the onboarding, and the onboarding in turn
  // presents its first page. Until then the cast yields null and the wait goes on.
  ASSERT_TRUE(waitUntil([&] {
    onboarding = qobject_cast<shell::OnboardingVC*>(initial->presentedScreen());
    return onboarding && onboarding->presentedScreen();
  }));
  auto& pages = onboarding->onboarding.vcs();
  // Fatal, because the pages are indexed from 0 to 2 below.
  ASSERT_EQ(pages.size(), 3u);
  auto* page0 = dynamic_cast<shell::DefaultOnboardingVC*>(pages[0].get());
  shell::ATTViewController* prePrompt = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    prePrompt = qobject_cast<shell::ATTViewController*>(page0->presentedScreen());
    return prePrompt != nullptr;
  }));
  EXPECT_TRUE(page0->view()->isHidden()) << "page 0 waits behind the pre-prompt";
  keepScreenshot(*window, "onboarding_pre_prompt");

  // The click runs the stub prompter, which refuses. Even so the pre-prompt must close and page 0
  // must appear, with exactly one prompt counted.
  prePrompt->mainButton()->click();
  ASSERT_TRUE(waitUntil([&] { return page0->presentedScreen() == nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return !page0->view()->isHidden(); }));
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(waitUntil([&] { return hasFrame(page0); })) << "its film plays";
  EXPECT_EQ(page0->dotView()->currentIndex(), 0);
  EXPECT_EQ(page0->titleLabel()->text(), "Bring your photos to life");
  keepScreenshot(*window, "onboarding_page0");

  for (int index = 0; index < 3; ++index) {
    auto* page = dynamic_cast<shell::DefaultOnboardingVC*>(pages[index].get());
    ASSERT_TRUE(waitUntil([&] { return page->view()->isVisible(); })) << index;
    // The result is left unchecked on purpose: a film without a picture yet only makes for a
    // poorer screenshot, and page 0's film has been checked above.
    waitUntil([&] { return hasFrame(page); });
    if (index == 1) keepScreenshot(*window, "onboarding_page1");
    if (index == 2) keepScreenshot(*window, "onboarding_page2");
    // The two sides are equal when the sound control is hidden on the middle page and shown on
    // pages 0 and 2.
    EXPECT_EQ(page->soundView()->isHidden(), index == 1);
    page->mainButton()->click();
    // If the second tap counted, the walk would skip a page and the next round's wait for
    // visibility would fail, or the last page would complete the onboarding twice, which the log
    // check below would show.
    page->mainButton()->click();  // a fast second tap changes nothing
  }
  shell::DefaultTabBarController* tabs = nullptr;
  // The last page presents a navigation controller whose first screen is the tab bar, so both
  // levels have to be there before `tabs` is set.
  ASSERT_TRUE(waitUntil([&] {
    auto* last = dynamic_cast<uikit::Screen*>(pages[2].get());
    auto* navigation = qobject_cast<shell::DefaultNavigationController*>(last->presentedScreen());
    if (navigation)
      tabs = qobject_cast<shell::DefaultTabBarController*>(navigation->screens().front());
    return tabs != nullptr;
  }));
  EXPECT_TRUE(defaults->boolForKey("alreradyPastOnboarding"));
  // The whole log is compared, so this one event must be the only attribution call of the entire
  // walk. The trailing {} is its empty set of values.
  EXPECT_EQ(log->snapshot(),
            std::vector<std::string>{"attribution.event af_onboarding_completed {}"});
  // The last page has index 2, so 3, one step past it, is the furthest the index may get even with
  // the doubled taps.
  EXPECT_LE(onboarding->onboarding.currentIndex(), 3);

  tabs->tabBar()->button(2)->click();
  shell::SettingsViewController* settings = nullptr;
  // The selected screen may still be another tab's right after the click; the cast then gives null
  // and the wait continues.
  ASSERT_TRUE(waitUntil([&] {
    settings = qobject_cast<shell::SettingsViewController*>(tabs->selectedScreen());
    return settings && settings->view()->isVisible();
  }));
  EXPECT_TRUE(settings->versionLabel()->text().startsWith("Version: "));
  EXPECT_GE(settings->currentSnapshot().size(), 4u);
  keepScreenshot(*window, "settings");
}

// Shows single screens on a bare root instead of walking through the app, so each test presents
// just the screen it is about.
class PeripheryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::runMainQueueOnQt();
    uikit::Screen::setAnimationsEnabled(false);
    window = std::make_unique<uikit::Window>();
    window->resize(390, 844);
    root = new uikit::Screen;
    window->setRootScreen(root);
    window->show();
  }
  // The screens go with the window, before the defaults they were given, which as a member live
  // until the fixture is destroyed.
  void TearDown() override { window.reset(); }
  testsupport::StandardDefaults standard;
  std::unique_ptr<uikit::Window> window;
  uikit::Screen* root = nullptr;
};

TEST_F(PeripheryTest, TheDebugSectionOfATestBuildOnASlowDevice) {
  shell::DebugEnvironment debug;
  debug.defaults = &standard.store();
  debug.pushToken = [] { return std::optional<std::string>("token-1"); };
  debug.modelInitTime = [] { return 2.0; };
  // Starts from the real environment and then overrides two flags, so the rows they control appear
  // on whatever machine runs the test.
  auto environment =
      shell::SettingsEnvironment::current([](const std::string& key) { return key; });
  environment.isHighPerformanceDevice = false;
  environment.isSandboxReceipt = true;
  auto generator = std::make_shared<shell::ItemsGenerator>(
      environment, standard.store(), std::make_shared<shell::DebugGenerator>(debug));
  auto* settings = new shell::SettingsViewController(generator, standard.store());
  auto* navigation = new shell::DefaultNavigationController(settings);
  root->present(navigation, false);
  ASSERT_TRUE(waitUntil([&] { return settings->view()->isVisible(); }));
  const auto& rows = settings->currentSnapshot();
  // Fatal, since the fixed positions below rely on it: with six rows, index 4 is a switch and
  // index 5, the last, opens the debug screen.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<shell::SwitchItem>(rows[4].type));
  keepScreenshot(*window, "settings_test_build");
  // Calls the selection handler directly, so the test does not depend on where the row is drawn or
  // whether it is scrolled into view.
  settings->didSelectRow(*settings->tableView(), {0, 5});
  shell::SettingsViewController* debugScreen = nullptr;
  // Until the new screen is pushed, the last one on the stack is the settings screen itself. It
  // has the same type, so it has to be ruled out by address.
  ASSERT_TRUE(waitUntil([&] {
    debugScreen = qobject_cast<shell::SettingsViewController*>(navigation->screens().back());
    return debugScreen != settings && debugScreen && debugScreen->view()->isVisible();
  }));
  EXPECT_EQ(debugScreen->navigationItem().title(), "Debug");
  EXPECT_GE(debugScreen->currentSnapshot().size(), 7u);
  keepScreenshot(*window, "settings_debug");
}

// The support row shows the whole address from a phone's narrowest window on.
TEST_F(PeripheryTest, TheSupportRowShowsItsWholeAddressInANarrowWindow) {
  auto& store = standard.store();
  auto* settings = new shell::SettingsViewController(
      shell::SettingsViewController::standardGenerator(store), store);
  auto* navigation = new shell::DefaultNavigationController(settings);
  root->present(navigation, false);
  ASSERT_TRUE(waitUntil([&] { return settings->view()->isVisible(); }));
  const auto& rows = settings->currentSnapshot();
  // The row is looked up by its type, so rows added above it do not break the test; -1 means it
  // was not found.
  int support = -1;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (std::holds_alternative<shell::ContactUsItem>(rows[i].type)) support = int(i);
  ASSERT_GE(support, 0);
  for (int width : {320, 390}) {
    SCOPED_TRACE(width);
    window->resize(width, 568);
    // Lets the resize reach the layout; without it the label would be measured at its old width.
    QApplication::processEvents();
    auto* cell =
        qobject_cast<shell::ContactUsCell*>(settings->tableView()->cellForRow({0, support}));
    ASSERT_TRUE(cell);
    QLabel* label = cell->titleLabel;
    ASSERT_TRUE(label->isVisible());
    // Leaves at least 24 pixels free on the right: the label may end at 296 in the 320 wide window
    // and at 366 in the 390 wide one.
    EXPECT_LE(label->x() + label->width(), width - 24);
    // A wrapped label fits if its height is enough for the text at its present width; a
    // single-line one fits if it is wide enough. The -1 marks the single-line case and makes the
    // failure message print the width needed instead.
    const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : -1;
    EXPECT_TRUE(label->wordWrap() ? needed <= label->height()
                                  : label->sizeHint().width() <= label->width())
        << "the text needs " << (needed > 0 ? needed : label->sizeHint().width()) << " of "
        << label->width() << " x " << label->height();
  }
  keepScreenshot(*window, "settings_narrow");
}

TEST_F(PeripheryTest, PromotionFollowUsWarningAndSongPage) {
  // Both callbacks are stubs that run nothing, so following a link in this test starts no outside
  // program.
  desktop::URLOpener opener(
      {"https"}, [](const std::vector<std::string>&) { return true; },
      [](const std::vector<std::string>&) { return std::nullopt; });
  // A centre of the test's own: the return to the foreground further down is posted by hand and
  // reaches only what was given this centre.
  dispatch::NotificationCenter center;
  auto promo = std::make_shared<shell::ZerbaViewModel>(
      shell::ZerbaAppearConfig{1, 1, 1, "https://example.com", 1},
      *content::resourceURL("vivicanto_ad_converted", "mp4"), opener, center);
  auto* zerba = new shell::ZerbaViewController(promo);
  root->present(zerba, false);
  ASSERT_TRUE(waitUntil([&] { return zerba->view()->isVisible(); }));
  waitUntil([&] {
    auto* player = zerba->findChild<ui::VideoWithAudioVC*>()->mainPlayer();
    return player && !player->currentFrame().isNull();
  });
  // The film starts with its sound on, so the first tap mutes it.
  EXPECT_FALSE(promo->isOnboardingVideoMuted.get());
  zerba->soundView()->didTap();
  EXPECT_TRUE(promo->isOnboardingVideoMuted.get()) << "a tap on the film toggles the sound";
  keepScreenshot(*window, "promotion");
  // The same root presents every screen in this test, so each one has to be gone before the next
  // is shown.
  zerba->tapCloseButton();
  ASSERT_TRUE(waitUntil([&] { return root->presentedScreen() == nullptr; }));

  auto* follow = new shell::SoftBlockViewController(
      content::SoftBlock::instagram,
      shell::SoftBlockManager::make({"maker", "https://www.tiktok.com/@maker",
                                     "https://www.instagram.com", "https://www.tiktok.com"},
                                    standard.store(), opener, center));
  int dismissed = 0;
  follow->dismissCompletion = [&] { ++dismissed; };
  root->present(follow, false);
  ASSERT_TRUE(waitUntil([&] { return follow->view()->isVisible(); }));
  EXPECT_TRUE(follow->titleLabel()->text().contains("<span")) << "the highlight is coloured";
  keepScreenshot(*window, "follow_us");
  // The click alone does not end the screen. It closes when the app comes back to the foreground,
  // so that notification is posted after the click's own events have run, and the completion must
  // be called exactly once.
  follow->mainButton()->click();
  QApplication::processEvents();
  center.post(shell::willEnterForegroundNotification);
  ASSERT_TRUE(waitUntil([&] { return dismissed == 1; }));
  // A highlight that does not occur in the title leaves the text as it is, with no markup added.
  EXPECT_EQ(shell::highlightedTitle("Follow us", "absent"), "Follow us") << "all white";

  auto& store = standard.store();
  // Two device models show the two forms of the warning: the first offers no way on, while the
  // second has a next button.
  auto* sorry = new shell::SorryViewController({}, foundation::DeviceModel::iPhone6, store);
  root->present(sorry, false);
  ASSERT_TRUE(waitUntil([&] { return sorry->view()->isVisible(); }));
  EXPECT_TRUE(sorry->nextButton()->isHidden());
  sorry->dismiss(false);
  auto* skippable = new shell::SorryViewController({}, foundation::DeviceModel::iPhone6Plus, store);
  root->present(skippable, false);
  ASSERT_TRUE(waitUntil([&] { return skippable->view()->isVisible(); }));
  EXPECT_FALSE(skippable->nextButton()->isHidden());
  keepScreenshot(*window, "weak_device_warning");
  skippable->dismiss(false);

  auto* song = new shell::OnboardingSongViewController({});
  root->present(song, false);
  ASSERT_TRUE(waitUntil([&] { return song->view()->isVisible(); }));
  EXPECT_TRUE(waitUntil([&] {
    auto* player = song->videoVC()->mainPlayer();
    return player && !player->currentFrame().isNull();
  })) << "the demo song's preview plays";
  EXPECT_FALSE(song->soundView()->isHidden()) << "the demo song has its sound";
  // The song page opens muted although its sound control is shown, the opposite of the promotion
  // film above.
  EXPECT_TRUE(song->isVideoMuted.get());
  keepScreenshot(*window, "onboarding_song");
}

}  // namespace
