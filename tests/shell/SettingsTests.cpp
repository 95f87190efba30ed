/*
 * Checks the rows of the settings and debug screens, how rows compare and hash, the support mail
 * link, the version label's taps and the weak-device screen. Generators build rows from an
 * environment of values and callbacks plus the settings store. A row's completion writes to that
 * store, and the next items() call reads it back, so the tests press a row, rebuild and compare.
 * Rows are found by position, so adding or moving one shifts the indices used here.
 */
#include <gtest/gtest.h>

#include <set>

#include "content/UserDefaultsStorage.h"
#include "shell/models/SettingsItems.h"
#include "shell/models/WeakDevice.h"
#include "tests/shell/FakeClients.h"

namespace {

using shell::Item;

// The values are matched to the struct's members by position, so a reordered member would be
// filled with the wrong text. The last callback wraps a key in angle brackets, which makes a
// looked-up title such as "<settingsHowAddSong>" tell itself apart from a fixed one.
shell::SettingsEnvironment environment(bool fast, bool testBuild) {
  return {"https://example.com/terms",
          "https://example.com/privacy",
          "https://example.com/how",
          "help@example.com",
          fast,
          testBuild,
          [](const std::string& key) { return "<" + key + ">"; }};
}

// Gives the visible text of a row of whichever kind, so that lists can be compared as plain
// strings.
std::string title(const Item& item) {
  return std::visit(
      [](const auto& row) -> std::string {
        using T = std::decay_t<decltype(row)>;
        // A contact row keeps its words in an attributed text and the other kinds in title. The
        // choice is made at compile time, so neither branch has to compile for a kind that lacks
        // its member.
        if constexpr (std::is_same_v<T, shell::ContactUsItem>)
          return row.text->text;
        else
          return row.title;
      },
      item.type);
}

std::vector<std::string> titles(const std::vector<Item>& items) {
  std::vector<std::string> result;
  for (const auto& item : items) result.push_back(title(item));
  return result;
}

class SettingsTest : public shelltest::ScratchTest {};

TEST_F(SettingsTest, RowsDependOnTheDeviceAndTheBuild) {
  struct Case {
    bool fast;
    bool testBuild;
    std::vector<std::string> expected;
  };
  // The titles are compared exactly, including the space that ends "Privacy policy ".
  const std::vector<std::string> base = {"Terms of use", "Privacy policy ", "<settingsHowAddSong>",
                                         "Support: help@example.com"};
  // Works on a copy of base, so the extra rows of one case do not reach the next.
  auto with = [&](std::vector<std::string> extra) {
    auto all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The quality row depends on the device alone and the debug row on the build alone. A slow
  // device with a test build gets both, quality first, which makes six rows.
  const Case cases[] = {{true, false, base},
                        {true, true, with({"Debug"})},
                        {false, false, with({"Maximum quality"})},
                        {false, true, with({"Maximum quality", "Debug"})}};
  shell::DebugEnvironment debugEnvironment;
  debugEnvironment.defaults = store.get();
  auto debug = std::make_shared<shell::DebugGenerator>(debugEnvironment);
  for (const auto& c : cases) {
    shell::ItemsGenerator generator(environment(c.fast, c.testBuild), *store, debug);
    EXPECT_EQ(titles(generator.items()), c.expected)
        << "fast " << c.fast << " test " << c.testBuild;
  }
  // This combination has the full six rows: 0 to 2 are links, 3 is support, 4 the quality switch
  // and 5 the debug entry.
  shell::ItemsGenerator generator(environment(false, true), *store, debug);
  auto items = generator.items();
  const auto& link = std::get<shell::LinkToWebItem>(items[0].type);
  EXPECT_EQ(link.url, "https://example.com/terms");
  EXPECT_EQ(link.event, shell::AmplitudeEvent::terms_of_use_button_clicked);
  const auto& support = std::get<shell::ContactUsItem>(items[3].type);
  EXPECT_EQ(support.copyText, "help@example.com") << "a long press copies only the address";
  ASSERT_EQ(support.text->spans.size(), 1u);
  EXPECT_EQ(support.text->text.substr(support.text->spans[0].start, support.text->spans[0].length),
            "help@example.com");
  EXPECT_EQ(support.text->spans[0].colorName, "blue");
  EXPECT_EQ(std::get<shell::SettingsItem>(items[5].type).generator, debug);
}

TEST_F(SettingsTest, TheQualitySwitchStoresAtOnceAndARebuildReadsIt) {
  // A device that is not fast is needed here, as otherwise there is no quality row at index 4.
  shell::ItemsGenerator generator(environment(false, false), *store, nullptr);
  auto items = generator.items();
  auto& quality = std::get<shell::SwitchItem>(items[4].type);
  EXPECT_FALSE(quality.isSwitchOn);
  quality.completion(true);
  EXPECT_TRUE(store->boolForKey("enableCustomQuality"));
  // The switch state is read from the store when the rows are built, so the change shows in a new
  // list.
  auto rebuilt = generator.items();
  EXPECT_TRUE(std::get<shell::SwitchItem>(rebuilt[4].type).isSwitchOn);
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_FALSE(items[i] == rebuilt[i]) << "a rebuild replaces every row: " << i;
}

TEST(SettingsItem, EqualityAndHash) {
  // Two texts with equal content at different addresses, to tell comparison by pointer from
  // comparison by value.
  auto text = std::make_shared<const shell::AttributedText>(shell::AttributedText{"a", {}});
  auto sameText = std::make_shared<const shell::AttributedText>(shell::AttributedText{"a", {}});
  using shell::ItemType;
  struct Case {
    ItemType a, b;
    bool equal;
    const char* what;
  };
  const Case cases[] = {
      {shell::LinkToWebItem{"t", "u", std::nullopt}, shell::LinkToWebItem{"t", "u", std::nullopt},
       true, "links without events"},
      {shell::LinkToWebItem{"t", "u", std::nullopt},
       shell::LinkToWebItem{"t", "u", shell::AmplitudeEvent::how_to_add_song}, false,
       "an absent event equals only an absent one"},
      {shell::SwitchItem{"s", true, [](bool) {}}, shell::SwitchItem{"s", true, {}}, true,
       "the completion takes no part"},
      {shell::SwitchItem{"s", true, {}}, shell::SwitchItem{"s", false, {}}, false, "state"},
      {shell::ContactUsItem{text, "c"}, shell::ContactUsItem{text, "c"}, true, "same text object"},
      {shell::ContactUsItem{text, "c"}, shell::ContactUsItem{sameText, "c"}, false,
       "texts compare as objects"},
      {shell::ActionItem{"x", [] {}, {}}, shell::ActionItem{"x", {}, {}}, true, "callbacks"},
      {shell::ActionItem{"x", {}, {}}, shell::SettingsItem{"x", nullptr}, false, "cases differ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::sameItemType(c.a, c.b), c.equal) << c.what;
    // Equal rows must share a hash, or hashed containers would lose them. Unequal rows may
    // collide, so nothing is asked of their hashes here.
    if (c.equal) {
      EXPECT_EQ(shell::itemTypeHash(c.a), shell::itemTypeHash(c.b)) << c.what;
    }
  }
  EXPECT_NE(shell::itemTypeHash(shell::ActionItem{"x", {}, {}}),
            shell::itemTypeHash(shell::SettingsItem{"x", nullptr}))
      << "the case index enters the hash";
  // An Item adds an identifier to its content. A copy keeps it and stays equal, while a new Item
  // with the same content gets its own and differs.
  Item one(shell::ActionItem{"x", {}, {}});
  Item copy = one;
  EXPECT_TRUE(one == copy);
  EXPECT_EQ(shell::itemHash(one), shell::itemHash(copy));
  EXPECT_FALSE(one == Item(shell::ActionItem{"x", {}, {}})) << "a fresh identifier";
}

TEST(SupportMail, EncodesSubjectAndBody) {
  auto url = shell::makeSupportMailURL("help@example.com", "fr_FR", "abc");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "mailto:help@example.com?subject=Support%20Request%20fr_FR&body=%0A--%0Aabc");
  // Characters outside ASCII are escaped byte by byte in UTF-8, so the single letter é becomes
  // %C3%A9.
  EXPECT_EQ(shell::addingPercentEncodingForHost("a-b&c=d é"), "a-b&c=d%20%C3%A9");
  EXPECT_FALSE(shell::makeSupportMailURL("", "en_US", "x"));
  EXPECT_FALSE(shell::makeSupportMailURL("a b@example.com?x", "en_US", "x"));
}

TEST_F(SettingsTest, VersionLabelAndItsTaps) {
  EXPECT_EQ(shell::versionText("2.4", "118", true), "Version: 2.4(118) debug");
  EXPECT_EQ(shell::versionText("2.4", "118", false), "Version: 2.4(118)");
  shell::VersionTapCounter counter(7, *store);
  // Six taps, one short of the count of seven; the tap after the check below completes it.
  for (int tap = 1; tap < 7; ++tap) counter.tap();
  // Asks for the object rather than the flag, since boolForKey would also read false if false had
  // been stored.
  EXPECT_FALSE(store->objectForKey("alreadyFindSecret")) << "taps below the count store nothing";
  counter.tap();
  EXPECT_TRUE(store->boolForKey("alreadyFindSecret"));
}

class DebugTest : public shelltest::ScratchTest {
 protected:
  // The callbacks capture the fixture and defaults is a plain pointer to its store, so a generator
  // made from this must not be used after the test ends.
  shell::DebugEnvironment debugEnvironment(std::optional<std::string> token) {
    shell::DebugEnvironment environment;
    environment.defaults = store.get();
    environment.pushToken = [token] { return token; };
    environment.modelInitTime = [] { return 2.0; };
    environment.quit = [this] { ++quits; };
    // Draws run 0, 1, up to 10 and then start at 0 again, which makes the sample sizes
    // predictable.
    environment.drawSample = [this] { return draws++ % 11; };
    // Both experiments belong to group "g"; that shared group is what lets one switch push the
    // other to control.
    environment.experiments = {{"first", {"first", "second"}, 100, "g", {}},
                               {"second", {"first", "second"}, 100, "g", {}}};
    // Works the statuses out from the store at each call, so a switch pressed between two items()
    // calls is seen. The list repeats the one above and has to match it. The count test comes
    // first because at() throws on a missing name.
    environment.isExperimentActive = [this](const content::AB::Experiment& experiment) {
      auto statuses = content::experiments(*store, {{"first", {"first", "second"}, 100, "g", {}},
                                                    {"second", {"first", "second"}, 100, "g", {}}});
      return statuses.count(experiment.name) &&
             statuses.at(experiment.name) == content::AB::Status::active;
    };
    return environment;
  }
  int quits = 0;
  int draws = 0;
};

TEST_F(DebugTest, RowsWithAndWithoutAToken) {
  // Just the server size is stored. The user size has no value yet, and its row shows 0.
  store->set("rapServerSampleSize", 30);
  auto without = titles(shell::DebugGenerator(debugEnvironment(std::nullopt)).items());
  EXPECT_EQ(without,
            (std::vector<std::string>{"first", "second", "Firebase isDebug", "Show onboarding",
                                      "User rap sample size 0", "Model init time: 2.0",
                                      "Rap server sample size 30", "Crash"}));
  auto items = shell::DebugGenerator(debugEnvironment("tok")).items();
  // With a token its row stands at index 3, where "Show onboarding" is when there is none.
  EXPECT_EQ(title(items[3]), "Long tap to copy FCM");
  EXPECT_EQ(std::get<shell::ContactUsItem>(items[3].type).copyText, "tok");
  EXPECT_EQ(std::get<shell::ContactUsItem>(items[6].type).copyText, "");
}

TEST_F(DebugTest, SwitchesActionsAndSamples) {
  shell::DebugGenerator generator(debugEnvironment(std::nullopt));
  auto items = generator.items();
  // Presses the second experiment first, so the later press on the first one has an active rival
  // to displace.
  std::get<shell::SwitchItem>(items[1].type).completion(true);
  auto rebuilt = generator.items();
  EXPECT_FALSE(std::get<shell::SwitchItem>(rebuilt[0].type).isSwitchOn);
  EXPECT_TRUE(std::get<shell::SwitchItem>(rebuilt[1].type).isSwitchOn);
  std::get<shell::SwitchItem>(rebuilt[0].type).completion(true);
  auto statuses = content::experiments(*store, {{"first", {"first", "second"}, 100, "g", {}},
                                                {"second", {"first", "second"}, 100, "g", {}}});
  EXPECT_EQ(statuses.at("second"), content::AB::Status::control)
      << "switching one on puts its group's others to control";

  // The switch is kept as text, "debug" for on and "prod" for off. Both directions are pressed, so
  // neither result can come from a value that was there already.
  std::get<shell::SwitchItem>(rebuilt[2].type).completion(false);
  EXPECT_EQ(store->stringForKey("firebaseBuildMode"), "prod");
  std::get<shell::SwitchItem>(rebuilt[2].type).completion(true);
  EXPECT_EQ(store->stringForKey("firebaseBuildMode"), "debug");

  auto& sample = std::get<shell::ActionItem>(rebuilt[4].type);
  std::set<std::int64_t> seen;
  // Twelve taps go through the eleven draws 0 to 10 and wrap once. The sizes are multiples of ten
  // up to 100, so the set ends with 11 entries, the repeat adding none.
  for (int tap = 0; tap < 12; ++tap) {
    sample.completion();
    auto value = store->integerForKey("rapUserSampleSize");
    EXPECT_EQ(value % 10, 0);
    EXPECT_LE(value, 100);
    seen.insert(value);
    // The row's new text is asked for after its completion has stored the value, so it has to show
    // the size just drawn.
    EXPECT_EQ(sample.changeTextCompletion(), "User rap sample size " + std::to_string(value));
  }
  EXPECT_EQ(seen.size(), 11u);

  // Starts from true, so that the false read afterwards is the row's doing and not the default of
  // an absent key.
  store->set("alreradyPastOnboarding", true);
  std::get<shell::ActionItem>(rebuilt[3].type).completion();
  EXPECT_FALSE(store->boolForKey("alreradyPastOnboarding"));
  EXPECT_TRUE(store->objectForKey("alreradyPastOnboarding")) << "false is stored";
  // The quit callback merely counts in this fixture, so the test goes on after the row has asked
  // the program to end.
  EXPECT_EQ(quits, 1);
}

TEST(ModelInitTime, ShortestFormWithADecimal) {
  const std::pair<double, const char*> cases[] = {{2.0, "2.0"}, {0.4124, "0.412"}, {1.5, "1.5"},
                                                  {0.0, "0.0"}, {1.2346, "1.235"}, {0.05, "0.05"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(shell::shortestThousandths(seconds), text);
}

class WeakDeviceTest : public shelltest::ScratchTest {};

TEST_F(WeakDeviceTest, SkipButtonAndRouting) {
  using foundation::DeviceModel;
  for (auto model : {DeviceModel::iPhone4, DeviceModel::iPhone4S, DeviceModel::iPhone5,
                     DeviceModel::iPhone5S, DeviceModel::iPhone5C, DeviceModel::iPhone6})
    EXPECT_FALSE(shell::isSkipOffered(model)) << foundation::rawValue(model);
  // The simulator and an unrecognized model count as able devices, so a model the table does not
  // know still gets the skip button.
  for (auto model : {DeviceModel::iPhone6Plus, DeviceModel::iPhone6S, DeviceModel::iPhoneSE,
                     DeviceModel::simulator, DeviceModel::unrecognized})
    EXPECT_TRUE(shell::isSkipOffered(model)) << foundation::rawValue(model);

  EXPECT_EQ(shell::skipWeakDeviceWarning(*store), shell::SorryNextScreen::onboarding);
  store->set("alreradyPastOnboarding", true);
  EXPECT_EQ(shell::skipWeakDeviceWarning(*store), shell::SorryNextScreen::main);
  // Each skip is counted whichever screen it leads to: one call went to onboarding and one to
  // main, which makes 2.
  EXPECT_EQ(store->integerForKey("numberOfWarningUserSkipped"), 2);
}

}  // namespace
