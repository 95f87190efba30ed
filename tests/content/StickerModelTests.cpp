#include <gtest/gtest.h>

#include <unordered_set>

#include "content/AppResources.h"
#include "content/CloudServices.h"
#include "content/LocalDatabase.h"
#include "content/StickerModel.h"
#include "content/VideoOperations.h"
#include "tests/content/ContentTestSupport.h"

using namespace content;

namespace {

// The program's storage and picture cache.
StickerModel::CloudSources programSources() {
  auto clients = CloudClients::make();
  return {clients.storage, clients.images};
}

struct Fixture {
  contenttest::Sandbox sandbox;
  std::shared_ptr<store::PersistentContainer> container;
  Fixture() {
    dispatch::MainLoop::adoptCurrentThread();
    container = std::make_shared<store::PersistentContainer>(localDatabaseModel(),
                                                             sandbox.root() / "database");
    EXPECT_FALSE(container->loadPersistentStores());
    setPersistentContainer(container);
  }
  ~Fixture() {
    setPersistentContainer(nullptr);
    setResourcesFolder({});
  }
  std::optional<std::int64_t> storedVersion(const std::string& id) {
    std::optional<std::int64_t> version;
    viewContext()->performAndWait([&] {
      if (auto record = fetchAnimationVersionRecord(id, *viewContext())) version = record->version;
    });
    return version;
  }
  void storeVersion(const std::string& id, std::int32_t version) {
    viewContext()->performAndWait([&] {
      CoreDataAnimationVersion record;
      record.id = id;
      record.version = version;
      EXPECT_FALSE(saveRecord(*viewContext(), record));
      EXPECT_FALSE(viewContext()->save());
    });
  }
};

Document<StickerDocumentInfo> document(const std::string& id, std::int64_t version) {
  StickerDocumentInfo info;
  info.order = 2;
  info.title = "Happy Birthday!";
  info.previewUrl = "https://example.com/ignored.mp4";
  info.version = version;
  info.searchTags = {"party", "b-day"};
  return {id, info, makeUUIDString()};
}

VersionManager motionManager(const StickerCreationUnit& unit) {
  auto* source = dynamic_cast<const MsgPackEncStorageOperationURL*>(unit.jsonOperation.get());
  EXPECT_NE(source, nullptr);
  return source->getStorageDataOperation.versionManager;
}

VersionManager videoManager(const std::shared_ptr<compositing::VideoOperationProtocol>& source) {
  auto* storage = dynamic_cast<VideoStorageOperation*>(source.get());
  EXPECT_NE(storage, nullptr);
  return storage->versionManager;
}

}  // namespace

TEST(StickerModel, CloudItemsRecordTheirVersionBeforeAnyFetch) {
  Fixture f;
  struct Step {
    std::int64_t version;
    OldVersionType expected;
    std::int64_t stored;
  };
  const std::int64_t huge = 5'000'000'000;  // beyond the record's 32 bits: saturated, no crash
  const Step steps[] = {
      {2, OldVersionType::doesntExist(), 2},
      {2, OldVersionType::sameAsNew(), 2},
      {3, OldVersionType::existButNotSameAsNew(2), 3},
      {huge, OldVersionType::existButNotSameAsNew(3), INT32_MAX},
      {huge, OldVersionType::sameAsNew(), INT32_MAX},
  };
  for (const auto& step : steps) {
    auto model =
        StickerModel::initFromDocument(document("happy_birthday", step.version), programSources());
    // The database holds the new version at once, before anything is fetched.
    EXPECT_EQ(f.storedVersion("happy_birthday"), step.stored);
    ASSERT_EQ(model.creationUnits.size(), 1u);
    const auto& unit = model.creationUnits[0];
    struct Managed {
      VersionManager manager;
      std::string key;
      foundation::FileFormat format;
    };
    for (const auto& m : {Managed{videoManager(model.previewOperation), "happy_birthday",
                                  foundation::FileFormat::mp4},
                          Managed{videoManager(unit.soundOperation), "sound_happy_birthday",
                                  foundation::FileFormat::mp4},
                          Managed{motionManager(unit), "msgpack_happy_birthday",
                                  foundation::FileFormat::msgpack}}) {
      EXPECT_EQ(m.manager.key, m.key);
      EXPECT_EQ(m.manager.version, step.version) << m.key;
      EXPECT_EQ(m.manager.oldVersion, step.expected) << m.key << " v" << step.version;
      EXPECT_EQ(m.manager.fileFormat, m.format) << m.key;
      EXPECT_EQ(m.manager.filer.url, f.sandbox.caches()) << m.key;
    }
  }
}

TEST(StickerModel, CloudItemFields) {
  Fixture f;
  auto doc = document("happy_birthday", 1);
  const auto sources = programSources();
  auto model = StickerModel::initFromDocument(doc, sources);
  EXPECT_EQ(model.identifier, doc.uuid);
  EXPECT_EQ(model.name, "happy_birthday");
  EXPECT_EQ(model.titleLabel, "Happy Birthday!");
  EXPECT_FALSE(model.subtitleLabel);
  EXPECT_EQ(model.sourceType, StickerModel::DataSourceType::server);
  EXPECT_EQ(model.releaseDate, distantPast());
  EXPECT_EQ(model.order, 2);
  EXPECT_EQ(model.searchTarget, "happybirthdayhappybirthdaypartybday");
  EXPECT_FALSE(model.creationUnits[0].coverImageOperation);
  EXPECT_FALSE(model.creationUnits[0].magazineImageOperation);
  EXPECT_EQ(model.analyticProperties,
            (std::map<std::string, std::string>{{"avatar_name", "happy_birthday"},
                                                {"avatar_uuid", doc.uuid},
                                                {"avatar_type", "server"}}));
  doc.value.topCoverUrl = "https://example.com/top.png";
  doc.value.musicCoverUrl = "https://example.com/music.png";
  auto covered = StickerModel::initFromDocument(doc, sources);
  // The covers come through the program's picture cache.
  for (const auto& cover : {covered.creationUnits[0].coverImageOperation,
                            covered.creationUnits[0].magazineImageOperation}) {
    auto* web = dynamic_cast<const ImageOperationURL*>(cover.get());
    ASSERT_TRUE(web);
    EXPECT_EQ(web->cache, sources.images);
  }
}

TEST(StickerModel, PresetsAndMagazines) {
  Fixture f;
  auto resources = f.sandbox.root() / "resources";
  testsupport::writeFile(resources / "magazine_preview.mp4", "m");
  testsupport::writeFile(resources / "sound_withsound.mp4", "s");
  setResourcesFolder(resources);

  for (std::string name : {"withsound", "silent"}) {
    PresetSticker preset{name,
                         "Title",
                         makeUUIDString(),
                         resources / ("kp_" + name + ".msgpack"),
                         resources / ("preview_" + name + ".mp4"),
                         PerformanceType::duet};
    auto model = StickerModel::initFromPreset(preset);
    EXPECT_EQ(model.sourceType, StickerModel::DataSourceType::preset);
    EXPECT_EQ(model.performanceType, PerformanceType::duet);
    EXPECT_EQ(model.analyticProperties.at("avatar_type"), "preset");
    ASSERT_EQ(model.creationUnits.size(), 1u);
    EXPECT_EQ(model.creationUnits[0].soundOperation != nullptr, name == "withsound") << name;
    EXPECT_NE(
        dynamic_cast<const DecryptedLocalOperationURL*>(model.creationUnits[0].jsonOperation.get()),
        nullptr);
  }
  // Built-in items are never versioned.
  EXPECT_FALSE(f.storedVersion("withsound"));
  EXPECT_FALSE(f.storedVersion("silent"));

  MagazinePreset magazine{
      "magazine",       "Magazine", std::nullopt,
      makeUUIDString(), 4,          {{"red", "song1"}, {"blue", "song2"}, {"gold", "song3"}}};
  f.storeVersion("magazine", 3);
  auto model = StickerModel::initFromMagazinePreset(magazine, programSources().storage);
  EXPECT_EQ(f.storedVersion("magazine"), 4);
  EXPECT_EQ(model.analyticProperties.at("avatar_type"), "server");
  ASSERT_EQ(model.creationUnits.size(), 3u);
  const char* styles[] = {"red", "blue", "gold"};
  for (int i = 0; i < 3; ++i) {
    const auto& unit = model.creationUnits[i];
    auto manager = motionManager(unit);
    EXPECT_EQ(manager.key, "msgpack_song" + std::to_string(i + 1));
    EXPECT_EQ(manager.version, 4);
    EXPECT_EQ(manager.oldVersion, OldVersionType::existButNotSameAsNew(3));
    EXPECT_EQ(videoManager(unit.soundOperation).key, "sound_song" + std::to_string(i + 1));
    auto* cover = dynamic_cast<const ImageOperationLiteral*>(unit.magazineImageOperation.get());
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->name, std::string("top_cover_") + styles[i]);
  }
}

TEST(StickerModel, EqualityAndSearchTarget) {
  StickerModel a;
  a.identifier = "ID";
  StickerModel b = a;
  b.titleLabel = "other text";
  EXPECT_TRUE(a == b);
  EXPECT_EQ(std::hash<StickerModel>()(a), std::hash<StickerModel>()(b));
  b.inFavoriteSection = true;
  EXPECT_FALSE(a == b);
  std::unordered_set<StickerModel> set{a, b};
  EXPECT_EQ(set.size(), 2u);

  struct Case {
    std::string text;
    std::string target;
  };
  const Case cases[] = {
      {"Happy Birthday!", "happybirthday"},
      {"123 ... !!", ""},
      {"Привет, Мир 2", "приветмир"},
      {"Ça va? Ñandú", "çavañandú"},
      {"b-day_42", "bday"},
      // Decimal digits of every script go, as 0 to 9 do; the script's letters stay.
      {"Song \u0661\u0662\u0663", "song"},            // Arabic-Indic
      {"Hit \uFF11\uFF12", "hit"},                    // fullwidth
      {"\u0915\u0916 \u0967\u0968", "\u0915\u0916"},  // Devanagari letters and digits
      {"\u0E40\u0E1E\u0E25\u0E07 \u0E51", "\u0E40\u0E1E\u0E25\u0E07"},  // Thai
      {"x\U0001D7D9y", "xy"},                                           // mathematical bold one
  };
  for (const auto& c : cases) EXPECT_EQ(lettersLowercased(c.text), c.target) << c.text;
}
