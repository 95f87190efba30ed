/*
 * Drives the app delegate through start-up, user identification, conversion data, opened links and
 * its local database, with fakes around it. The clients, the fake phone and the step callbacks
 * write to one log, so the order of calls can be compared across all of them. The time and the
 * vendor id are lambdas into the fixture, which a test can change while a delegate is alive. The
 * database tests use real files in the scratch folder and judge both what the user is told and
 * what is left on disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/DamagedFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/Database.h"
#include "shell/models/AppDelegate.h"
#include "shell/models/Bundle.h"
#include "shell/models/SceneLifecycle.h"
#include "shell/models/ViAnalytics.h"
#include "tests/shell/FakeClients.h"

namespace {

using shell::AppDelegate;

// Phone services that log each call and succeed unless `categoryError` is set. They share the
// clients' log, so their lines fall into the same sequence.
struct FakePhone : shell::PhoneOnlyServices {
  explicit FakePhone(std::shared_ptr<shelltest::CallLog> log) : log(std::move(log)) {}
  void setIdleTimerDisabled(bool disabled) override {
    log->add(std::string("phone.idleTimer ") + (disabled ? "off" : "on"));
  }
  std::optional<std::string> setAudioSessionCategory(int options) override {
    // Logged before the answer is returned, so a refused category leaves its line too.
    log->add("phone.audioCategory " + std::to_string(options));
    return categoryError;
  }
  std::optional<std::string> activateAudioSession() override {
    log->add("phone.audioActive");
    return std::nullopt;
  }
  void setApplicationIconBadgeNumber(int number) override {
    log->add("phone.badge " + std::to_string(number));
  }
  std::optional<std::string> categoryError;
  std::shared_ptr<shelltest::CallLog> log;
};

class AppDelegateTest : public shelltest::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // Gives the main loop a thread before any delegate exists: the test's own.
    dispatch::MainLoop::adoptCurrentThread();
    clients = shelltest::fakeClients(log);
    shell::ViAnalytics::install(
        {clients.cloudAnalytics, clients.attribution, clients.productAnalytics,
         [] { return std::map<std::string, std::any>{}; },
         // Noon of 2024-02-29 in UTC: the same day in the time zones people live in.
         [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1709208000)); }});
    phone = std::make_shared<FakePhone>(log);
  }
  void TearDown() override {
    shell::ViAnalytics::uninstall();
    ScratchTest::TearDown();
  }
  // Every call builds a fresh environment over the same defaults store, log and folder. Two
  // delegates made one after the other therefore see the same saved data, as two launches of the
  // app would.
  AppDelegate::Environment environment() {
    AppDelegate::Environment e;
    e.clients = clients;
    e.settings = {"Qw7RtZp2LmXc9VbN4HsKjD", "1000000000", "5f0a9e1b7c3d2e4f6a8b0c1d3e5f7a9b"};
    e.defaults = store.get();
    e.phone = phone;
    e.configureCloud = [this] { log->add("step.cloud"); };
    e.configureRemoteConfig = [this] { log->add("step.remoteConfig"); };
    e.assignGroups = [this] { log->add("step.assignGroups"); };
    e.deviceName = [] { return std::string("x86_64"); };
    e.registerPush = [this] { log->add("step.push"); };
    e.configureTabBarAppearance = [this] { log->add("step.tabBar"); };
    // Logs as well as answers, so that the reading of the launch time gets a checked place in the
    // start-up order.
    e.absoluteTime = [this] {
      log->add("step.launchTime");
      return 100.0;
    };
    // Reads the fixture at each call, so a test can move the time after the delegate was built.
    e.now = [this] { return now; };
    e.vendorIdentifier = [this] { return vendor; };
    e.databaseFolder = folder / "db";
    return e;
  }
  // Returns what `work` prints to standard output. GoogleTest allows one such capture at a time,
  // so `work` must not call this function itself.
  std::string captured(const std::function<void()>& work) {
    ::testing::internal::CaptureStdout();
    work();
    return ::testing::internal::GetCapturedStdout();
  }

  shell::OutsideClients clients;
  std::shared_ptr<FakePhone> phone;
  std::chrono::system_clock::time_point now{std::chrono::seconds(1700000000)};
  std::optional<std::string> vendor = std::string("VENDOR-1");
};

TEST_F(AppDelegateTest, StartUpRunsTheSixteenStepsInOrder) {
  AppDelegate app(environment());
  EXPECT_TRUE(app.didFinishLaunching(std::nullopt));
  const std::string version = "\"" + shell::Bundle::versionAndBuild() + "\"";
  auto lines = log->take();
  // is_ane_device depends on the machine: compare it apart.
  std::vector<std::string> withoutDevice;
  // Drops the machine-dependent lines from the ordered comparison; they are only counted, further
  // down.
  for (auto& line : lines)
    if (line.find("is_ane_device") == std::string::npos) withoutDevice.push_back(line);
  // One step may log several lines, so the list is longer than the number of steps. The numbers 22
  // and 32 match the lengths of the two keys in `environment()`, so the log never shows the keys
  // themselves.
  EXPECT_EQ(withoutDevice, (std::vector<std::string>{
                               "social.launch",
                               "step.cloud",
                               "step.remoteConfig",
                               "attribution.configure 22 1000000000",
                               "attribution.wait 20",
                               "attribution.event af_app_start {}",
                               "product.initialize 32 auto 60",
                               "product.identify VENDOR-1 people",
                               "product.setOnce start_version_and_build " + version,
                               R"(product.setOnce start_date "2024-02-29")",
                               R"(cloud.property deviceId "VENDOR-1")",
                               "cloud.userID VENDOR-1",
                               "step.assignGroups",
                               R"(cloud.property ios_device "x86_64")",
                               "phone.idleTimer off",
                               "step.launchTime",
                               "phone.audioCategory 13",
                               "phone.audioActive",
                               "step.push",
                               "step.tabBar",
                               "shortVideo.launch",
                           }));
  // The 21 lines above plus two for `is_ane_device`, one from the cloud and one from the product
  // client, make 23.
  EXPECT_EQ(lines.size(), withoutDevice.size() + 2) << "is_ane_device to both channels";
  // Counting the launch leaves no line in the log, so it is checked in the store.
  EXPECT_EQ(store->integerForKey("launchCount"), 1);
}

TEST_F(AppDelegateTest, LaunchCountsKeepTheFirstLaunchTime) {
  AppDelegate app(environment());
  app.countLaunch();
  EXPECT_EQ(store->doubleForKey("firstLaunchTime"), 1700000000.0);
  EXPECT_EQ(store->integerForKey("launchCount"), 1);
  // Thirty hours later the counter goes from 1 to 2, while the first launch time must stay
  // 1700000000.
  now += std::chrono::hours(30);
  app.countLaunch();
  EXPECT_EQ(store->doubleForKey("firstLaunchTime"), 1700000000.0);
  EXPECT_EQ(store->integerForKey("launchCount"), 2);
}

TEST_F(AppDelegateTest, WithoutAVendorIdTheClientsOwnIdIsUsedAndTheCloudIdCleared) {
  // Enough to change the answer, because the environment's lambda returns this field.
  vendor.reset();
  AppDelegate app(environment());
  app.identifyUser();
  auto lines = log->take();
  EXPECT_EQ(lines.front(), "product.identify distinct-1 people");
  // The two cloud values are cleared differently: the device id becomes an empty text, while the
  // user id is taken away altogether. Lines between the first and the last two are not compared.
  EXPECT_EQ(lines[lines.size() - 2], R"(cloud.property deviceId "")");
  EXPECT_EQ(lines.back(), "cloud.userID none");
}

TEST_F(AppDelegateTest, AFailingAudioSessionIsReportedAndStartUpGoesOn) {
  // The fake now refuses the audio category, a step in the middle of start-up.
  phone->categoryError = "busy";
  AppDelegate app(environment());
  auto out = captured([&] { app.didFinishLaunching(std::nullopt); });
  EXPECT_NE(out.find("Failed to set audio session category.\n"), std::string::npos);
  auto lines = log->take();
  // This is also the last line of a start-up without errors, so reaching it shows that the later
  // steps still ran.
  EXPECT_EQ(lines.back(), "shortVideo.launch");
}

TEST_F(AppDelegateTest, ConversionDataSetsTextPropertiesAndPrintsTheInstallKind) {
  // The install line needs a text status and, for a non-organic install, both media source and
  // campaign: row two lacks the campaign, so only the launch kind is printed. Row four has a
  // numeric status, so nothing is printed although `is_first_launch` is there. Values that are not
  // text set no property, such as the 7 in row three. Properties come in the delegate's own order,
  // not that of the data: row three sets `install_time` before `af_status`.
  struct Case {
    const char* data;
    std::vector<std::string> properties;
    std::string printed;
  } cases[] = {
      {R"({"af_status":"Non-organic","media_source":"ads","campaign":"spring","is_first_launch":1})",
       {R"(product.set af_status "Non-organic")", R"(product.set campaign "spring")",
        R"(product.set media_source "ads")"},
       "This is a Non-Organic install. Media source: ads  Campaign: spring\nFirst Launch\n"},
      {R"({"af_status":"Non-organic","media_source":"ads","is_first_launch":"0"})",
       {R"(product.set af_status "Non-organic")", R"(product.set media_source "ads")"},
       "Not First Launch\n"},
      {R"({"af_status":"Organic","install_time":"2024-01-01","af_message":7})",
       {R"(product.set install_time "2024-01-01")", R"(product.set af_status "Organic")"},
       "This is an organic install.\n"},
      {R"({"af_status":3,"campaign":"spring","media_source":"ads","is_first_launch":1})",
       {R"(product.set campaign "spring")", R"(product.set media_source "ads")"},
       ""},
      {R"({"campaign":"spring"})", {R"(product.set campaign "spring")"}, ""},
  };
  AppDelegate app(environment());
  for (const auto& c : cases) {
    auto out = captured([&] { app.handleConversionData(nlohmann::json::parse(c.data)); });
    // Taking the log empties it, so one delegate can serve all rows without lines of one row
    // reaching the next.
    EXPECT_EQ(log->take(), c.properties) << c.data;
    EXPECT_EQ(out, c.printed) << c.data;
  }
}

TEST_F(AppDelegateTest, OpenURLAnswersOnlyForTheAppsOwnLinksWithSourceAndAnnotation) {
  // A link with the app's scheme goes to the attribution and social clients whatever the options
  // say. The short video client is asked only when there is both a source that is text and an
  // annotation, and only that row answers true. A source of 7 counts as missing and is logged as
  // `-`. A link with another scheme reaches no client.
  struct Case {
    const char* url;
    const char* options;
    bool answer;
    std::vector<std::string> calls;
  } cases[] = {
      {"vivicanto://song/1",
       R"({})",
       false,
       {"attribution.openURL vivicanto://song/1", "social.openURL vivicanto://song/1 - -"}},
      {"vivicanto://song/1",
       R"({"sourceApplication":7,"annotation":"a"})",
       false,
       {"attribution.openURL vivicanto://song/1", R"(social.openURL vivicanto://song/1 - "a")"}},
      {"vivicanto://song/1",
       R"({"sourceApplication":"com.tiktok"})",
       false,
       {"attribution.openURL vivicanto://song/1",
        "social.openURL vivicanto://song/1 com.tiktok -"}},
      {"vivicanto://song/1",
       R"({"sourceApplication":"com.tiktok","annotation":{"k":1}})",
       true,
       {"attribution.openURL vivicanto://song/1",
        R"(social.openURL vivicanto://song/1 com.tiktok {"k":1})",
        R"(shortVideo.openURL vivicanto://song/1 com.tiktok {"k":1})"}},
      {"https://evil.example/", R"({"sourceApplication":"x","annotation":1})", false, {}},
  };
  AppDelegate app(environment());
  for (const auto& c : cases) {
    EXPECT_EQ(app.openURL(c.url, nlohmann::json::parse(c.options)), c.answer) << c.options;
    EXPECT_EQ(log->take(), c.calls) << c.options;
  }
}

TEST_F(AppDelegateTest, AnOpenedLinkReachesTheClientsWithItsOwnAnnotation) {
  AppDelegate app(environment());
  shell::SceneDelegate scene(nullptr, [&] { return &app; });
  // Two links arrive together and only the first is passed on: `song/8` must not appear in the
  // log. Its annotation keeps its quotes there because it is logged as JSON.
  scene.openURLContexts({{"vivicanto://song/7", std::nullopt, nlohmann::json("note")},
                         {"vivicanto://song/8", std::nullopt, std::nullopt}});
  scene.openURLContexts({{"https://elsewhere.example/", std::nullopt, std::nullopt}});
  // An empty set of links must be accepted and do nothing.
  scene.openURLContexts({});
  // No short video line is expected, since the link came without a source application.
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"attribution.openURL vivicanto://song/7",
                                      R"(social.openURL vivicanto://song/7 - "note")"}));
}

TEST_F(AppDelegateTest, AFailedSaveIsPrinted) {
  AppDelegate app(environment());
  auto container = app.persistentContainer();
  auto context = container->viewContext();
  EXPECT_EQ(captured([&] { app.saveContext(); }), "") << "nothing to save, nothing said";
  // A deferred foreign key that is still violated makes the commit fail.
  context->performAndWait([&] {
    // `execute` returns an error or nothing, so false means success. SQLite checks foreign keys
    // only with this setting on and ignores the setting inside an open transaction, so it comes
    // first and goes to the database itself.
    ASSERT_FALSE(context->database()->execute("PRAGMA foreign_keys=ON"));
    ASSERT_FALSE(context->execute("CREATE TEMP TABLE parent(id INTEGER PRIMARY KEY)"));
    ASSERT_FALSE(context->execute(
        "CREATE TEMP TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
    // No parent 5 exists. The check is deferred, so the insert succeeds and the violation surfaces
    // only when `saveContext` commits.
    ASSERT_FALSE(context->execute("INSERT INTO child VALUES(5)"));
  });
  auto out = captured([&] { app.saveContext(); });
  // `rfind` with position 0 tests for a prefix: the message must begin the output, while the
  // database's own error text after it stays open.
  EXPECT_EQ(out.rfind("Failed to save the local database: ", 0), 0u) << out;
}

TEST_F(AppDelegateTest, ADamagedDatabaseIsSetAsideAndANewOneMade) {
  std::filesystem::create_directories(folder / "db");
  {
    std::ofstream out(folder / "db" / "Vivicanto.sqlite");
    // 8192 bytes of `x` lack the header of an SQLite file, so opening it as a database fails.
    out << std::string(8192, 'x');
  }
  AppDelegate app(environment());
  std::shared_ptr<store::PersistentContainer> container;
  // The container is loaded in spite of the damage, because a new database takes the place of the
  // old file.
  auto out = captured([&] { container = app.persistentContainer(); });
  ASSERT_TRUE(container && container->isLoaded());
  EXPECT_NE(out.find("The local database could not be read"), std::string::npos);
  auto told = base::toldMessages();
  ASSERT_FALSE(told.empty());
  // The newest message is the one compared, so messages told earlier do not disturb the check.
  EXPECT_NE(told.back().find("could not be read, so Vivicanto starts them afresh"),
            std::string::npos)
      << told.back();
  int setAside = 0;
  for (auto& entry : std::filesystem::directory_iterator(folder / "db")) {
    auto name = entry.path().filename().string();
    if (name.rfind("Vivicanto.sqlite.damaged-", 0) == 0) {
      ++setAside;
      // The full size shows that the damaged file was kept whole under its new name, not cut or
      // rewritten.
      EXPECT_EQ(std::filesystem::file_size(entry.path()), 8192u);
    }
  }
  EXPECT_EQ(setAside, 1);
  // A second call must return the same container, not open the database again.
  EXPECT_EQ(app.persistentContainer(), container);
}

TEST_F(AppDelegateTest, ANewerDatabaseEndsTheProgramAndStaysWhereItIs) {
  {
    AppDelegate first(environment());
    auto container = first.persistentContainer();
    container->viewContext()->performAndWait([&] {
      ASSERT_FALSE(container->viewContext()->database()->execute("PRAGMA user_version=9999"));
    });
  }
  // The statement runs in a child process, and the pattern is matched against its standard error.
  // The test itself lives on and can look at the folder afterwards.
  EXPECT_DEATH(
      {
        AppDelegate app(environment());
        app.persistentContainer();
      },
      "Unresolved error");
  EXPECT_TRUE(std::filesystem::exists(folder / "db" / "Vivicanto.sqlite"));
  // A newer database is not a damaged one, so no file may have been renamed as such.
  for (auto& entry : std::filesystem::directory_iterator(folder / "db"))
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos);
}

TEST_F(AppDelegateTest, ADatabaseThatCannotBeUsedIsToldInWordsAndLeftAsItIs) {
  // Two files that cannot be used for different reasons: one marked with a later version, and a
  // folder standing where the file should be. Both must be explained in words, unlike the damaged
  // file, which is replaced.
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* words;
  } cases[] = {
      {"newer",
       [&] {
         // The delegate and its container end with this lambda, so closing them cannot change the
         // file after its time has been noted.
         AppDelegate first(environment());
         auto container = first.persistentContainer();
         container->viewContext()->performAndWait([&] {
           ASSERT_FALSE(container->viewContext()->database()->execute("PRAGMA user_version=9999"));
         });
       },
       "saved by a newer version of Vivicanto"},
      {"folder",
       [&] { std::filesystem::create_directories(folder / "db" / "Vivicanto.sqlite" / "inside"); },
       "cannot open its local data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous row's database, so each row starts from its own state.
    std::filesystem::remove_all(folder / "db");
    c.make();
    auto before = std::filesystem::last_write_time(folder / "db" / "Vivicanto.sqlite");
    std::vector<std::string> shown;
    auto e = environment();
    // With this callback set, the delegate reports the problem and returns no container; in the
    // test before, without it, the program ended.
    e.databaseUnusable = [&](const std::string& message) { shown.push_back(message); };
    AppDelegate app(std::move(e));
    std::shared_ptr<store::PersistentContainer> container;
    captured([&] { container = app.persistentContainer(); });
    EXPECT_FALSE(container);
    // Told exactly once, with the reason and the full path of the file in the message.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(c.words), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find((folder / "db" / "Vivicanto.sqlite").string()), std::string::npos);
    // An unchanged write time shows that the refused database was not written to.
    EXPECT_EQ(std::filesystem::last_write_time(folder / "db" / "Vivicanto.sqlite"), before);
    for (auto& entry : std::filesystem::directory_iterator(folder / "db"))
      EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos);
  }
}

}  // namespace
