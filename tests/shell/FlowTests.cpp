/*
 * Checks two pieces of start-up and window logic without real screens. The router tests call
 * viewDidLoad and viewDidAppear on a real FirstScreenRouter, with a presenter that only notes what
 * it was asked to show and service factories that count how often they run. The scene tests feed
 * window events into a SceneLifecycle and compare the resulting calls, or the notifications
 * posted, with an expected list. In both, repeated input matters as much as the first: it must not
 * repeat the effect.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "compositing/RecordSettings.h"
#include "content/CloudServices.h"
#include "content/TabsQuery.h"
#include "face/ModelWrapper.h"
#include "platform/dispatch/NotificationCenter.h"
#include "shell/models/FirstScreenRouter.h"
#include "shell/models/SceneLifecycle.h"
#include "tests/shell/FakeClients.h"
#include "tests/support/DefaultCenter.h"
#include "tests/support/StandardDefaults.h"

namespace {

using shell::FirstScreenRouter;

struct RecordingPresenter : FirstScreenRouter::Presenter {
  std::vector<std::string> shown;
  void showMain() override { shown.push_back("main"); }
  void showOnboarding() override { shown.push_back("onboarding"); }
};

class RouterTest : public shelltest::ScratchTest {
 protected:
  // The standard user defaults, which the onboarding's steps read.
  testsupport::StandardDefaults standard;
  void SetUp() override {
    // The base must run first: it creates the folder and the store that the tests hand to their
    // routers.
    ScratchTest::SetUp();
    // A factory runs only when its service is first needed, so the counters tell when, and how
    // often, a service was really created. The model is an empty one, so nothing is read from
    // disk.
    locator.setFactory<face::ModelWrapper>([this](shell::ServiceLocator&) {
      ++modelsLoaded;
      return std::make_shared<face::ModelWrapper>(face::ModelWrapper::Model{});
    });
    locator.setFactory<content::TabsQuery>([this](shell::ServiceLocator&) {
      ++queriesMade;
      return content::TabsQuery::make(tabsListener, content::CloudClients::make().firestore);
    });
  }
  // The catalogue's tab lists the tests' queries listen through; outlives their locators.
  content::AnimationTabsLocationListener tabsListener;
  shell::ServiceLocator locator;
  RecordingPresenter presenter;
  int modelsLoaded = 0;
  int queriesMade = 0;
};

TEST_F(RouterTest, RoutesByTheOnboardingFlagOnceAndLoadsTheModelsOnce) {
  for (bool past : {false, true}) {
    // A locator keeps what it has created, so each round needs a new one; with a shared one the
    // second round would find the models already there and count no load.
    shell::ServiceLocator fresh;
    int loaded = 0;
    fresh.setFactory<face::ModelWrapper>([&](shell::ServiceLocator&) {
      ++loaded;
      return std::make_shared<face::ModelWrapper>(face::ModelWrapper::Model{});
    });
    fresh.setFactory<content::TabsQuery>([this](shell::ServiceLocator&) {
      return content::TabsQuery::make(tabsListener, content::CloudClients::make().firestore);
    });
    // The key's spelling is the one the router reads, so it must not be corrected here alone.
    store->set("alreradyPastOnboarding", past);
    RecordingPresenter shown;
    int signIns = 0;
    FirstScreenRouter router(*store, fresh, shown, {}, [&] { ++signIns; });
    // Both checks come before any view call, so they show what the constructor alone sets off.
    EXPECT_TRUE(fresh.hasService<content::TabsQuery>()) << "the query starts with the screen";
    EXPECT_FALSE(fresh.hasService<face::ModelWrapper>()) << "the models load once on screen";
    // Both view calls are made twice and the second appearance precedes the second load. One
    // screen, one model load and one sign-in must still be all that comes of it.
    router.viewDidLoad();
    router.viewDidAppear();
    router.viewDidAppear();
    router.viewDidLoad();
    EXPECT_EQ(shown.shown, std::vector<std::string>{past ? "main" : "onboarding"});
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(signIns, 1);
  }
}

TEST_F(RouterTest, TheOldRecordingsGoAndAnEmptyRecordsFolderStays) {
  auto records = compositing::RecordSettings::modified().makeOutputURL().parent_path();
  {
    // One file lies directly in the folder and one in a subfolder, so clearing only the top-level
    // files would not pass.
    std::ofstream(records / "original.mov") << "old";
    std::filesystem::create_directories(records / "gen-1");
    std::ofstream(records / "gen-1" / "fullbody.mov") << "old";
  }
  FirstScreenRouter router(*store, locator, presenter, FirstScreenRouter::Files::recordings(),
                           [] {});
  router.viewDidAppear();
  // This check is fatal because is_empty throws on a folder that does not exist.
  ASSERT_TRUE(std::filesystem::is_directory(records));
  EXPECT_TRUE(std::filesystem::is_empty(records));
  EXPECT_EQ(queriesMade, 1);
  // Appearing again deletes nothing: a file written since stays.
  std::ofstream(records / "modified.mov") << "new";
  // The same router must remember that it has already cleaned up; clearing on each appearance
  // would delete a recording made in this session.
  router.viewDidAppear();
  EXPECT_TRUE(std::filesystem::exists(records / "modified.mov"));
}

struct RecordingScene : shell::SceneDelegate {
  // The base gets no real collaborators. That works because the four overrides used here never
  // call it.
  RecordingScene() : shell::SceneDelegate(nullptr, [] { return nullptr; }) {}
  std::vector<std::string> calls;
  void sceneDidBecomeActive() override { calls.push_back("active"); }
  void sceneWillResignActive() override { calls.push_back("resign"); }
  void sceneWillEnterForeground() override { calls.push_back("foreground"); }
  void sceneDidEnterBackground() override { calls.push_back("background"); }
};

TEST(SceneLifecycle, WindowEventsMapToTheScenesCalls) {
  using E = shell::SceneLifecycle::WindowEvent;
  // Each row pairs events with the exact calls expected. Hiding an active window gives resign
  // before background, and activating it again gives foreground before active. A window that was
  // never active skips the resign: a quit on its own yields just background.
  struct Case {
    const char* name;
    std::vector<E> events;
    std::vector<std::string> calls;
  } cases[] = {
      {"activation", {E::activated, E::activated}, {"active"}},
      {"focus loss is no background",
       {E::activated, E::focusLost, E::activated},
       {"active", "resign", "active"}},
      {"minimised", {E::activated, E::hidden}, {"active", "resign", "background"}},
      {"shown again",
       {E::activated, E::hidden, E::shown},
       {"active", "resign", "background", "foreground", "active"}},
      {"activated from the background",
       {E::activated, E::hidden, E::activated},
       {"active", "resign", "background", "foreground", "active"}},
      {"quit once",
       {E::activated, E::quit, E::quit, E::hidden, E::activated},
       {"active", "resign", "background"}},
      {"quit from the background",
       {E::activated, E::hidden, E::quit},
       {"active", "resign", "background"}},
      {"quit before activation", {E::quit}, {"background"}},
  };
  // Scene and lifecycle are new for each row, because a quit is final: events after it are
  // ignored.
  for (const auto& c : cases) {
    RecordingScene scene;
    shell::SceneLifecycle lifecycle(scene);
    for (auto event : c.events) lifecycle.handle(event);
    EXPECT_EQ(scene.calls, c.calls) << c.name;
  }
}

TEST(SceneLifecycle, EachChangeIsPostedAndQuitGoesToTheBackgroundOnce) {
  std::vector<std::string> posted;
  testsupport::DefaultCenter held;
  auto& center = held.center();
  auto id = center.addObserver("", [&](const dispatch::Notification& n) {
    // The filter keeps other traffic on this centre out of the list, which is compared as a whole.
    if (n.name.find("Notification") != std::string::npos) posted.push_back(n.name);
  });
  RecordingScene scene;
  shell::SceneLifecycle lifecycle(scene);
  using E = shell::SceneLifecycle::WindowEvent;
  for (auto event : {E::activated, E::focusLost, E::quit, E::quit}) lifecycle.handle(event);
  // The observer writes into a local vector, so it is removed before that vector goes.
  center.removeObserver(id);
  // Four events give three posts: the focus loss has already resigned the scene, so the first quit
  // adds only the background one, and the second quit adds nothing.
  EXPECT_EQ(posted, (std::vector<std::string>{shell::didBecomeActiveNotification,
                                              shell::willResignActiveNotification,
                                              shell::didEnterBackgroundNotification}));
}

}  // namespace
