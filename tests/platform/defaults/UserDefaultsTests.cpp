/*
 * Exercises a settings store kept in one JSON file: typed reads, writes that reach the disk at
 * once, and recovery from a file that cannot be read. A store reads its file when it is
 * constructed, so the tests open a second store on the same path to see what was really written.
 * They also cover two stores open at the same time, a file reached through a link, and values JSON
 * cannot express.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/DamagedFile.h"
#include "platform/defaults/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
using defaults::UserDefaults;
using nlohmann::json;

// SetUp leaves the folder absent, so a test that opens a store without writeFile also shows that
// the store copes with a missing file and makes the folder on its first write.
class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("defaults-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    file = folder / "defaults.json";
  }
  void TearDown() override { fs::remove_all(folder); }
  // Writes past the store, to set up content the store itself would not produce.
  void writeFile(const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(file) << text;
  }
  fs::path folder, file;
};

TEST_F(UserDefaultsTest, TypedReadsAndTheirFallBacks) {
  writeFile(R"({"flag": true, "count": 7, "zero": 0, "rate": 2.75, "name": "prod",
               "list": [1, 2], "map": {"a": "b"}, "one": 1})");
  UserDefaults store(file);
  // What each typed read must give for one key. For "rate", 2.75 is true because it is not zero,
  // and is cut to 2 as an integer. An absent key and one of the wrong type fall back alike, to
  // false, 0 and no string.
  struct Case {
    const char* key;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
    bool isString;
  };
  // Numbers read across integer and double; text, lists and maps are ill-typed for numbers.
  const Case cases[] = {
      {"flag", true, 1, 1.0, false},  {"count", true, 7, 7.0, false},
      {"zero", false, 0, 0.0, false}, {"rate", true, 2, 2.75, false},
      {"name", false, 0, 0.0, true},  {"list", false, 0, 0.0, false},
      {"map", false, 0, 0.0, false},  {"absent", false, 0, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store.boolForKey(c.key), c.asBool);
    EXPECT_EQ(store.integerForKey(c.key), c.asInteger);
    EXPECT_DOUBLE_EQ(store.doubleForKey(c.key), c.asDouble);
    EXPECT_EQ(store.stringForKey(c.key).has_value(), c.isString);
  }
  EXPECT_TRUE(store.arrayForKey("list"));
  EXPECT_FALSE(store.arrayForKey("map"));
  EXPECT_TRUE(store.dictionaryForKey("map"));
  EXPECT_FALSE(store.dictionaryForKey("name"));
}

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesAcrossReopening) {
  {
    UserDefaults store(file);
    // The inner block ends this store before the next is opened, so the values checked below come
    // from the file and not from memory.
    store.set("isAlreadyTapAddCustomImage", true);
    store.set("launchCount", 3);
    store.set("firstLaunchTime", 0);  // the integer 0 stands for "not set"
    // A whole number held as a double must be written with its fraction, or it would come back as
    // an integer.
    store.set("userTotalFPS", 240.0);
    // In C++ a string literal converts to bool in preference to std::string, so `set` needs to
    // take it as text explicitly; the read of "debug" below would fail otherwise.
    store.set("firebaseBuildMode", "debug");
    store.setObject("zerbaAppearedLaunchIndexes", json::array({1, 4}));
    store.set("gone", 1);
    store.removeObject("gone");
    EXPECT_FALSE(store.lastWriteError());
  }
  UserDefaults store(file);
  auto launchCount = store.objectForKey("launchCount");
  ASSERT_TRUE(launchCount);
  EXPECT_TRUE(launchCount->is_number_integer());
  EXPECT_TRUE(store.objectForKey("firstLaunchTime")->is_number_integer());
  EXPECT_DOUBLE_EQ(store.doubleForKey("firstLaunchTime"), 0.0);
  EXPECT_TRUE(store.objectForKey("userTotalFPS")->is_number_float());
  EXPECT_TRUE(store.boolForKey("isAlreadyTapAddCustomImage"));
  EXPECT_EQ(store.stringForKey("firebaseBuildMode"), "debug");
  EXPECT_EQ(*store.arrayForKey("zerbaAppearedLaunchIndexes"), json::array({1, 4}));
  EXPECT_FALSE(store.objectForKey("gone"));
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsSetAsideNotLost) {
  const std::string damaged = R"({"launchCount": 3, "trunc)";
  std::string deep = "{\"a\": ";
  deep.append(100000, '[');
  deep.append(100000, ']');
  deep += "}";
  // Three kinds of unreadable: text cut off in the middle, valid JSON whose root is not an object,
  // and balanced brackets nested far too deep to build.
  for (const std::string& text : {damaged, std::string("[1, 2, 3]"), deep}) {
    SCOPED_TRACE(text.substr(0, 40));
    fs::remove_all(folder);
    writeFile(text);
    // The list of told messages belongs to the process and keeps those of earlier rounds, so the
    // test compares its growth and looks at the last one.
    const auto toldBefore = base::toldMessages().size();
    UserDefaults store(file);
    EXPECT_EQ(store.integerForKey("launchCount"), 0);
    auto aside = store.setAsideFile();
    ASSERT_TRUE(aside);
    // rfind from position 0 finds only a match at the start, so this tests for the prefix.
    EXPECT_EQ(aside->filename().string().rfind("defaults.json.damaged-", 0), 0u) << *aside;
    // The user is told once, in words that name the kept file.
    auto told = base::toldMessages();
    ASSERT_EQ(told.size(), toldBefore + 1);
    EXPECT_NE(told.back().find("settings could not be read"), std::string::npos) << told.back();
    EXPECT_NE(told.back().find(aside->string()), std::string::npos) << told.back();
    std::ifstream in(*aside);
    std::stringstream kept;
    kept << in.rdbuf();
    // The file set aside has the same bytes as before, so nothing the user had is lost.
    EXPECT_EQ(kept.str(), text);
    store.set("launchCount", 1);  // the store goes on with a fresh file
    // A store opened anew reads the value, so the write reached the file and the damaged content
    // did not come back.
    EXPECT_EQ(UserDefaults(file).integerForKey("launchCount"), 1);
  }
}

TEST_F(UserDefaultsTest, WritesReplaceTheFileWhole) {
  UserDefaults store(file);
  store.set("a", 1);
  store.set("b", std::string(100000, 'x'));
  // No temporary file is left beside the store, and the file parses on its own.
  int entries = 0;
  for (auto& entry : fs::directory_iterator(folder)) {
    ++entries;
    EXPECT_EQ(entry.path().filename(), "defaults.json");
  }
  EXPECT_EQ(entries, 1);
  std::ifstream in(file);
  // With exceptions turned off, a parse error gives a discarded value that the next line can test.
  auto parsed = json::parse(in, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed["a"], 1);

  // A folder that cannot hold the file reports the failure and keeps the value in memory.
  fs::path blocked = folder / "blocker";
  // A plain file in place of the parent folder makes the write fail for every user; permission
  // bits would not stop root.
  std::ofstream(blocked) << "a file where the folder should be";
  UserDefaults unwritable(blocked / "defaults.json");
  unwritable.set("kept", true);
  EXPECT_TRUE(unwritable.lastWriteError());
  EXPECT_TRUE(unwritable.boolForKey("kept"));
}

TEST_F(UserDefaultsTest, TwoStoresOfOneFileKeepEachOthersChanges) {
  // Two processes of one profile, each holding the file as it read it at its start.
  UserDefaults first(file), second(file);
  // The order of these calls is the test. When `second` writes at first, its copy from the start
  // knows no "launchCount"; writing that copy as it stands would drop the key. Each write
  // therefore has to apply its one change to what the file holds now. The same goes for the
  // removal, of a key that `second` did not have when it opened.
  first.set("launchCount", 1);
  second.set("enableCustomQuality", true);
  first.set("alreradyPastOnboarding", true);
  second.removeObject("launchCount");
  second.set("numberOfRecordedVideo", 2);
  UserDefaults fresh(file);
  // The removal holds although `first` still had the key in memory when it last wrote.
  EXPECT_FALSE(fresh.objectForKey("launchCount"));
  EXPECT_TRUE(fresh.boolForKey("enableCustomQuality"));
  EXPECT_TRUE(fresh.boolForKey("alreradyPastOnboarding"));
  EXPECT_EQ(fresh.integerForKey("numberOfRecordedVideo"), 2);
  // Each also sees the other's keys once it has written.
  EXPECT_TRUE(second.boolForKey("alreradyPastOnboarding"));
}

TEST_F(UserDefaultsTest, ASettingsFileThatIsALinkStaysALink) {
  fs::create_directories(folder / "dotfiles");
  const auto target = folder / "dotfiles" / "vivicanto.json";
  std::ofstream(target) << R"({"launchCount": 4})";
  fs::create_symlink(target, file);
  UserDefaults store(file);
  EXPECT_EQ(store.integerForKey("launchCount"), 4);
  store.set("launchCount", 5);
  EXPECT_TRUE(fs::is_symlink(file));
  // Opened by the target's own path, which shows that the new value went there and not into a file
  // put in the link's place.
  EXPECT_EQ(UserDefaults(target).integerForKey("launchCount"), 5);
  // A damaged target is what is set aside; the link then leads to the fresh file.
  std::ofstream(target, std::ios::trunc) << "{";
  // A new store is needed, as the one above read the file before it was damaged.
  UserDefaults damaged(file);
  ASSERT_TRUE(damaged.setAsideFile());
  // The kept file lies in "dotfiles" beside the real one, not beside the link.
  EXPECT_EQ(damaged.setAsideFile()->parent_path(), target.parent_path());
  damaged.set("launchCount", 1);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(UserDefaults(target).integerForKey("launchCount"), 1);
}

TEST_F(UserDefaultsTest, NonFiniteDoublesAndBadTextKeepTheFileReadable) {
  {
    UserDefaults store(file);
    store.set("ok", 1.5);
    // JSON has no NaN. The key is absent after reopening, and its neighbours must not suffer from
    // it.
    store.set("nan", std::nan(""));
    // These bytes are not UTF-8, which the JSON library by default refuses to print with an
    // exception. The store has to get past that, or this write and later ones would fail.
    store.set("bytes", std::string("\xff\xfe"));
    EXPECT_FALSE(store.lastWriteError());
  }
  UserDefaults store(file);
  // No file set aside means that the text written above parsed as it should.
  EXPECT_FALSE(store.setAsideFile());
  EXPECT_DOUBLE_EQ(store.doubleForKey("ok"), 1.5);
  EXPECT_FALSE(store.objectForKey("nan"));
}

}  // namespace
