#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "content/AppResources.h"
#include "content/BundledPresets.h"
#include "content/CatalogueLocation.h"
#include "content/OfflineCatalogue.h"
#include "foundation/Print.h"
#include "tests/support/LoopbackServer.h"

using namespace content;

namespace {

const std::vector<std::pair<std::string, std::string>> kPresets = [] {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& preset : bundledPresets()) rows.emplace_back(preset.name, preset.title);
  return rows;
}();

void touch(const std::filesystem::path& file, const std::string& text = "") {
  std::ofstream(file) << text;
}

// Resources in a temporary folder, and the locale's region set for the test.
class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setResourcesFolder(folder.path());
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
      if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  void TearDown() override {
    setResourcesFolder({});
    unsetenv("LANG");
    for (auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    foundation::setPrintSink(nullptr);
  }
  testsupport::TemporaryFolder folder;
  std::vector<std::pair<std::string, std::string>> saved;
};

std::vector<std::string> titles(const std::vector<PresetSticker>& presets) {
  std::vector<std::string> result;
  for (const auto& preset : presets) result.push_back(preset.name + "=" + preset.description);
  return result;
}

}  // namespace

TEST_F(ResourcesTest, PresetsComeInOrderAndSkipRowsWithoutTheirFiles) {
  for (const auto& [name, title] : kPresets) {
    touch(folder.path() / ("kp_" + name + ".msgpack"));
    touch(folder.path() / ("preview_" + name + ".mp4"));
  }
  std::vector<std::string> all;
  for (const auto& [name, title] : kPresets) all.push_back(name + "=" + title);
  EXPECT_EQ(titles(builtInPresets()), all);

  struct Case {
    std::string removed;
    std::string skipped;
  } cases[] = {{"kp_burp.msgpack", "burp"}, {"preview_whaaat.mp4", "whaaat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    std::filesystem::remove(folder.path() / c.removed);
    auto expected = all;
    std::erase_if(expected,
                  [&](const std::string& row) { return row.starts_with(c.skipped + "="); });
    auto got = titles(builtInPresets());
    EXPECT_EQ(got.size(), all.size() - 1);
    all = expected;
    EXPECT_EQ(got, expected);
  }

  // Fresh identifiers on every call; the sound is optional.
  auto first = builtInStickerModels(), second = builtInStickerModels();
  ASSERT_EQ(first.size(), 12u);
  EXPECT_NE(first[0].identifier, second[0].identifier);
  EXPECT_EQ(first[0].titleLabel, "Wassup!");
  EXPECT_FALSE(builtInPresets()[0].soundURL());
  touch(folder.path() / "sound_wassup.mp4");
  EXPECT_TRUE(builtInPresets()[0].soundURL());
}

TEST_F(ResourcesTest, AvatarListsAreMadeOnce) {
  const auto& avatars = offlineAvatarItems();
  ASSERT_EQ(avatars.size(), 3u);
  EXPECT_EQ(avatars[0].keyForStoring.text, "dog_7.cropped");
  EXPECT_EQ(offlineAvatarItems()[0].identifier, avatars[0].identifier);
  for (const auto& item : rapAvatarItems()) {
    EXPECT_EQ(item.analyticProperties.at("avatar_uuid"), item.identifier);
    EXPECT_EQ(item.analyticProperties.at("avatar_type"), "offlineModels");
  }
  auto magazine = builtInMagazinePreset();
  ASSERT_EQ(magazine.units.size(), 7u);
  EXPECT_EQ(magazine.units.front().name, "time");
  EXPECT_EQ(magazine.units.back().name, "forbes");
}

namespace {

const char* kItems = R"({
  "a": {"order": 1, "title": "A", "previewUrl": "p/a.mp4", "version": 1},
  "b": {"order": 2, "title": "B", "previewUrl": "p/b.mp4", "version": 3}
})";

}  // namespace

TEST_F(ResourcesTest, TheCurrentRegionsTabsWinAndNoRegionGivesTheWorld) {
  touch(folder.path() / "animations_info.json", kItems);
  touch(folder.path() / "scheme.json", R"({
    "world": [{"tag": {"key": "w", "title": "World"}, "collection": ["b", "a"]}],
    "DE": [{"tag": {"key": "d", "title": "Deutsch"}, "collection": ["a", "missing"]},
           {"tag": {"key": "e", "title": "Leer"}, "collection": ["missing"]}]
  })");
  struct Case {
    const char* lang;
    std::vector<std::string> expected;  // tab key: item ids
  } cases[] = {
      {"de_DE.UTF-8", {"d:a", "e:"}},
      {"fr_FR.UTF-8", {"w:b,a"}},
      {"C", {"w:b,a"}},
      {"", {"w:b,a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LANG=") + c.lang);
    setenv("LANG", c.lang, 1);
    std::vector<std::string> got;
    for (const auto& tab : LocalTabsQuery::loadCollections()) {
      std::string ids;
      for (const auto& document : tab.collection) ids += (ids.empty() ? "" : ",") + document.id;
      got.push_back(tab.tag.key + ":" + ids);
    }
    EXPECT_EQ(got, c.expected);
  }

  // Built once per query: the uuids stay.
  LocalTabsQuery query;
  auto uuid = query.collections().at(0).collection.at(0).uuid;
  EXPECT_EQ(query.collections().at(0).collection.at(0).uuid, uuid);
}

TEST_F(ResourcesTest, BadCatalogueFilesGiveAnEmptyCatalogue) {
  std::vector<std::string> printed;
  foundation::setPrintSink([&](const std::string& line) { printed.push_back(line); });
  struct Case {
    const char* name;
    const char* items;
    const char* scheme;  // null: no file
    bool prints;
  } cases[] = {
      {"no scheme file", kItems, nullptr, false},
      {"tag without title", kItems, R"({"world": [{"tag": {"key": "w"}, "collection": []}]})",
       true},
      {"not JSON", "{", R"({"world": []})", true},
      {"item without title", R"({"a": {"order": 1, "previewUrl": "p", "version": 1}})",
       R"({"world": [{"tag": {"key": "w", "title": "W"}, "collection": ["a"]}]})", true},
      {"neither region nor world", kItems,
       R"({"XX": [{"tag": {"key": "w", "title": "W"}, "collection": ["a"]}]})", false},
  };
  setenv("LANG", "de_DE.UTF-8", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    printed.clear();
    touch(folder.path() / "animations_info.json", c.items);
    std::filesystem::remove(folder.path() / "scheme.json");
    if (c.scheme) touch(folder.path() / "scheme.json", c.scheme);
    EXPECT_TRUE(LocalTabsQuery::loadCollections().empty());
    EXPECT_EQ(printed.size(), c.prints ? 1u : 0u);
  }
}

TEST(AnimationLocation, EqualityGoesByCase) {
  auto custom = AnimationLocation::custom("world");
  EXPECT_EQ(custom.rawValue(), "world");
  EXPECT_NE(custom, AnimationLocation::world());
  EXPECT_NE(AnimationLocation::current(), AnimationLocation::world());
  EXPECT_EQ(AnimationLocation::custom("DE"), AnimationLocation::custom("DE"));
  std::map<AnimationLocation, int> map{
      {AnimationLocation::world(), 1}, {AnimationLocation::current(), 2}, {custom, 3}};
  EXPECT_EQ(map.size(), 3u);
}

// The build makes every file the offline catalogue names, so no preset is skipped.
TEST(BundledCatalogue, EveryPresetHasItsFiles) {
  setResourcesFolder({});
  auto presets = builtInPresets();
  ASSERT_EQ(presets.size(), kPresets.size());
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(presets[i].name, kPresets[i].first);
    EXPECT_TRUE(presets[i].soundURL()) << presets[i].name;
  }
}

TEST(BundledCatalogue, ShippedFilesDecodeAndMagazineSongsExist) {
  setResourcesFolder({});
  auto schemes = LocalTabsQuery::loadCollections();
  ASSERT_FALSE(schemes.empty());
  for (const auto& tab : schemes) EXPECT_FALSE(tab.collection.empty()) << tab.tag.key;
  std::ifstream in(*resourceURL("animations_info", "json"));
  auto items = nlohmann::json::parse(in);
  for (const auto& unit : builtInMagazinePreset().units)
    EXPECT_TRUE(items.contains(unit.songId)) << unit.songId;
}
