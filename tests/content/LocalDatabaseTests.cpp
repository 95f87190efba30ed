/*
 * Exercises the local database together with the picture files that belong to its records: saving
 * the faces of a photo, listing the chosen ones as avatars, deleting them, rebuilding crops and
 * rewriting old ids. Most tests save through the avatar controller that the fixture starts, then
 * pump the main loop so that its list catches up before they read it. A picture's key is the
 * photo's record id, with "/" written as "%2F", followed by a face index or by the rectangle of a
 * drawn crop, and the same key names its PNG file. The tests at the end work on single rows, ids
 * and an older schema without the fixture.
 */
#include <algorithm>
#include <opencv2/core.hpp>
#include <set>

#include "DataFolderFixture.h"
#include "content/CoreDataFavoriteSongController.h"
#include "content/CoreDataPHAssetController.h"
#include "content/FaceCropCache.h"
#include "content/StickerModel.h"
#include "content/UserAvatarController.h"
#include "tests/content/SolidImage.h"
#include "tests/foundation/PrintCapture.h"

namespace {

namespace fs = std::filesystem;
using content::ImageStoredUUID;
using content::MediaPhoto;
using dispatch::MainLoop;
using foundation::CropInfo;

// The 6 by 4 size is what a stored file must show to prove that it holds the whole photo and not a
// cut-out face.
graphics::Image smallImage() {
  return contenttest::solidImage(6, 4, cv::Scalar(10, 20, 30, 255));
}

// Only x varies, so crops made from different x values compare unequal. For 0.1 the frame is (0.1,
// 0.25, 0.1, 0.2) and the centre's x is 0.15, the middle of the frame's width.
CropInfo crop(double x) {
  return CropInfo{{x + 0.05, 0.5}, 3.5, graphics::Rect(x, 0.25, 0.1, 0.2)};
}

// The faces get crops at x = 0, 0.1, 0.2 and so on, in index order. The chosen index is stored
// unchecked, so a test can pass one outside the list.
MediaPhoto libraryPhoto(const std::string& identifier, int faces, int chosen) {
  MediaPhoto photo(smallImage());
  photo.asset = photos::Asset{identifier, photos::MediaType::image, {}, {}, {}};
  for (int i = 0; i < faces; ++i) photo.arrayOfNormalizedCropInfo.push_back(crop(0.1 * i));
  photo.cropInfoIndex = chosen;
  return photo;
}

class LocalDatabaseTest : public DataFolderTest {
 protected:
  // The order matters: the base fixture comes first, then the database is opened, and only then
  // does the controller start fetching from it.
  void SetUp() override {
    DataFolderTest::SetUp();
    openDatabase();
    avatars = content::UserAvatarController::make(foundation::Filer(documents));
    avatars->startFetching();
  }
  // Several rounds, since work done in one round may queue more for the next.
  void settle() {
    for (int i = 0; i < 5; ++i) MainLoop::pump();
  }
  // Settles first, so a test can save and compare the list straight away. A record without an id
  // shows up as "?" instead of dropping out of the comparison.
  std::vector<std::string> avatarIds() {
    settle();
    std::vector<std::string> ids;
    for (auto& record : avatars->items.get()) ids.push_back(record.id.value_or("?"));
    return ids;
  }
  // Finds the record of any stored face, while avatarIds lists only those marked as chosen.
  std::optional<ImageStoredUUID> picture(const std::string& key) {
    return content::fetchImageStoredRecord(key, *content::viewContext());
  }
  bool pictureFile(const std::string& key) { return fs::exists(documents / (key + ".png")); }

  std::shared_ptr<content::UserAvatarController> avatars;
};

TEST_F(LocalDatabaseTest, TheSamePhotoTwiceGivesOneRecordNewestFirst) {
  auto recent = content::CoreDataPHAssetController::make(avatars);
  recent->startFetching();
  recent->saveRecentAsset(libraryPhoto("A1/L0/001", 1, 0));
  settle();
  recent->saveRecentAsset(libraryPhoto("B2/L0/001", 1, 0));
  settle();
  // Saving the first photo again adds no record but gives its record a newer date, which moves it
  // ahead of "B2/L0/001".
  recent->saveRecentAsset(libraryPhoto("A1/L0/001", 1, 0));
  settle();
  auto items = recent->items.get();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "A1%2FL0%2F001");
  EXPECT_EQ(items[0].localIdentifier, "A1/L0/001");  // the identifier keeps its "/"
  EXPECT_EQ(items[1].id, "B2%2FL0%2F001");
  EXPECT_GT(*items[0].createdDate, *items[1].createdDate);

  // Without an identifier there is nothing to build a record id from, so the list keeps its two
  // entries.
  MediaPhoto anonymous(smallImage());  // neither asset nor camera identifier
  recent->saveRecentAsset(anonymous);
  settle();
  EXPECT_EQ(recent->items.get().size(), 2u);
}

TEST_F(LocalDatabaseTest, AvatarsAreSavedListedNewestFirstAndRemoved) {
  // All three faces get a record, but only the chosen one, index 1, is marked as user created,
  // listed and given a file.
  avatars->saveFaceImages(libraryPhoto("P/1", 3, 1));
  EXPECT_EQ(avatarIds(), std::vector<std::string>{"P%2F1index_1"});
  for (int i = 0; i < 3; ++i) {
    auto face = picture("P%2F1index_" + std::to_string(i));
    ASSERT_TRUE(face) << i;
    EXPECT_EQ(face->faceIndex, i);
    EXPECT_EQ(face->isUserCreated, i == 1);
    EXPECT_EQ(face->faceTypeString, "detected");
    EXPECT_EQ(face->localIdentifier, "P/1");
  }
  EXPECT_TRUE(pictureFile("P%2F1index_1"));
  EXPECT_FALSE(pictureFile("P%2F1index_0"));
  // The file holds the whole photo, not the face.
  auto stored = graphics::Image::fromData([&] {
    std::ifstream in(documents / "P%2F1index_1.png", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), (graphics::Size{6, 4}));

  // Later choices: the first face of the same photo, then a face of another photo.
  avatars->saveFaceImages(libraryPhoto("P/1", 3, 0));
  settle();
  avatars->saveFaceImages(libraryPhoto("Q", 1, 0));
  EXPECT_EQ(avatarIds(), (std::vector<std::string>{"Qindex_0", "P%2F1index_0", "P%2F1index_1"}));

  // Deleting an avatar removes its file and takes it off the list, but not its face record.
  EXPECT_TRUE(avatars->deleteAvatar("P%2F1index_0"));
  EXPECT_EQ(avatarIds(), (std::vector<std::string>{"Qindex_0", "P%2F1index_1"}));
  EXPECT_FALSE(pictureFile("P%2F1index_0"));
  ASSERT_TRUE(picture("P%2F1index_0"));  // the face stays with its photo

  fs::remove(documents / "Qindex_0.png");
  EXPECT_FALSE(avatars->deleteAvatar("Qindex_0"));  // no file: the mark stays
  EXPECT_EQ(avatarIds(), (std::vector<std::string>{"Qindex_0", "P%2F1index_1"}));

  // Reopening the database keeps them.
  avatars.reset();
  openDatabase();
  avatars = content::UserAvatarController::make(foundation::Filer(documents));
  avatars->startFetching();
  EXPECT_EQ(avatarIds(), (std::vector<std::string>{"Qindex_0", "P%2F1index_1"}));
}

TEST_F(LocalDatabaseTest, ACustomCropKeepsTheChosenCropAndFace) {
  auto custom = libraryPhoto("C", 3, 1);
  custom.custom = true;
  avatars->saveFaceImages(custom);
  // The key of a drawn crop carries the rectangle of the chosen crop instead of a face index: here
  // index 1, whose frame starts at x = 0.1.
  const std::string key = "C" + content::rectTextForm(crop(0.1).frame);
  EXPECT_EQ(key, "C(0.1, 0.25, 0.1, 0.2)");
  EXPECT_EQ(avatarIds(), std::vector<std::string>{key});
  auto face = picture(key);
  ASSERT_TRUE(face);
  // The key no longer tells the face, so the record has to keep its index.
  EXPECT_EQ(face->faceIndex, 1);
  EXPECT_EQ(face->faceTypeString, "customFace");
  // The crop has a record of its own under the same key as the picture, with the crop stored as
  // JSON bytes.
  auto cropRecord = content::fetchCropInfoRecord(key, *content::viewContext());
  ASSERT_TRUE(cropRecord && cropRecord->json);
  EXPECT_EQ(CropInfo::decode(std::string(cropRecord->json->begin(), cropRecord->json->end())),
            crop(0.1));
  EXPECT_TRUE(pictureFile(key));

  // A detected face of the photo with the same rectangle replaces the drawn crop.
  avatars->saveFaceImages(libraryPhoto("C", 3, 1));
  EXPECT_EQ(avatarIds(), std::vector<std::string>{"Cindex_1"});
  EXPECT_FALSE(picture(key));
  EXPECT_FALSE(pictureFile(key));
}

TEST_F(LocalDatabaseTest, PhotosThatGiveNoPlainFileNameStoreNothing) {
  struct Case {
    MediaPhoto photo;
    const char* why;
  };
  // Index 5 with only two crops: a custom key needs the chosen rectangle, and there is none to
  // take.
  auto outOfRange = libraryPhoto("X", 2, 5);
  outOfRange.custom = true;
  std::vector<Case> cases = {
      {outOfRange, "custom crop index outside its list"},
      {libraryPhoto("../..", 1, 0), "identifier with \"..\""},
      {libraryPhoto("a\\b", 1, 0), "identifier with a backslash"},
      {MediaPhoto(smallImage()), "no identifier"},
  };
  for (const auto& c : cases) {
    avatars->saveFaceImages(c.photo);
    EXPECT_TRUE(avatarIds().empty()) << c.why;
  }
  // One documents folder serves all the cases, so a single look at the end covers them together.
  // The entries of the surrounding folder are counted too, because a key with ".." could lead to a
  // file outside documents.
  EXPECT_TRUE(fs::is_empty(documents));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(LocalDatabaseTest, ARemovedAssetDeletesItsRecordAndFilesAndUnmarksItsPictures) {
  auto recent = content::CoreDataPHAssetController::make(avatars);
  recent->startFetching();
  avatars->saveFaceImages(libraryPhoto("R/1", 2, 0));
  settle();
  avatars->saveFaceImages(libraryPhoto("R/1", 2, 1));
  avatars->saveFaceImages(libraryPhoto("S", 1, 0));
  EXPECT_EQ(avatarIds().size(), 3u);
  fs::remove(documents / "R%2F1index_0.png");  // already gone: that mark stays
  // Takes the escaped record id and not the photo's identifier "R/1".
  recent->removeAsset("R%2F1");
  settle();
  EXPECT_FALSE(content::fetchPHAssetRecord("R%2F1", *content::viewContext()));
  EXPECT_FALSE(pictureFile("R%2F1index_1"));
  // Only index_1 lost its mark. The face whose file was already missing stays listed, just as
  // deleteAvatar leaves such a mark.
  EXPECT_EQ(avatarIds(), (std::vector<std::string>{"Sindex_0", "R%2F1index_0"}));
  EXPECT_EQ(recent->items.get().size(), 1u);

  // An unknown id must leave the other photo's file and both listed avatars alone.
  recent->removeAsset("no such record");
  settle();
  EXPECT_TRUE(pictureFile("Sindex_0"));
  EXPECT_EQ(avatarIds().size(), 2u);
}

// Writes photo, crop and face records directly instead of saving through the controller, so a test
// can choose the order of the faces, leave gaps between their indexes and store crop texts that do
// not decode.
class FaceCropCacheTest : public LocalDatabaseTest {
 protected:
  // A photo record with faces at the given indexes; a face whose crop text is given stores that
  // text instead of its crop.
  void storeFaces(const std::string& identifier, std::vector<int> indexes,
                  std::map<int, std::string> cropTexts = {}) {
    auto& context = *content::viewContext();
    content::CoreDataPHAsset photo;
    photo.id = content::photoRecordId(identifier);
    photo.localIdentifier = identifier;
    // The save calls return an error that is empty on success, hence the ASSERT_FALSE. A failure
    // leaves only this helper, not the test that called it.
    ASSERT_FALSE(content::saveRecord(context, photo));
    for (int index : indexes) {
      content::CoreDataPHAssetsCropInfo cropRecord;
      std::string text = cropTexts.count(index) ? cropTexts[index] : crop(0.1 * index).encode();
      cropRecord.json = std::vector<std::uint8_t>(text.begin(), text.end());
      // Saved ahead of the face, which refers to the crop and the photo by their objectID.
      ASSERT_FALSE(content::saveRecord(context, cropRecord));
      ImageStoredUUID face;
      face.id = *photo.id + "index_" + std::to_string(index);
      face.localIdentifier = identifier;
      face.faceIndex = static_cast<std::int16_t>(index);
      face.cropInfo = cropRecord.objectID;
      face.coreDataPHAsset = photo.objectID;
      ASSERT_FALSE(content::saveRecord(context, face));
    }
    ASSERT_FALSE(context.save());
  }
};

TEST_F(FaceCropCacheTest, RebuildsTheCropsInFaceOrderWithThePictureSelected) {
  // Stored out of order on purpose: the crops must come back sorted by face index, 0, 1, 2, and
  // not in the order of insertion.
  storeFaces("F/1", {2, 0, 1});
  auto result = content::fetchAssetCropCache(*picture("F%2F1index_1"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->localIdentifier, "F/1");
  EXPECT_EQ(result->arrayOfCropInfo, (std::vector<CropInfo>{crop(0), crop(0.1), crop(0.2)}));
  EXPECT_EQ(result->currentSelectedIndex, 1);
  EXPECT_EQ(result->arrayOfShouldUsedIndexes, std::vector<int>{1});
  EXPECT_TRUE(result->alreadyUsedIndexesSet.empty());
}

TEST_F(FaceCropCacheTest, SkipsUnreadableCropsAndPrintsThem) {
  // The text for face 0 is valid JSON but lacks the rest of a crop, so it cannot be decoded.
  storeFaces("G", {0, 1, 2}, {{0, "{\"degree\": 1}"}});
  PrintCapture printed;
  auto result = content::fetchAssetCropCache(*picture("Gindex_1"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->arrayOfCropInfo, (std::vector<CropInfo>{crop(0.1), crop(0.2)}));
  // The selected index is a position in the rebuilt list and not the face index: with face 0
  // skipped, face 1 stands at position 0.
  EXPECT_EQ(result->currentSelectedIndex, 0);
  EXPECT_EQ(printed.lines().size(), 1u);
}

TEST_F(FaceCropCacheTest, FallsBackToThePicturesOwnCropOrNothing) {
  storeFaces("H", {0, 2});
  auto stray = *picture("Hindex_2");
  // The photo and its faces are still stored, so a face index that matches none of them gives no
  // result; the picture's own crop does not step in here.
  stray.faceIndex = 5;  // a face index no stored face has
  EXPECT_FALSE(content::fetchAssetCropCache(stray));
  auto noIdentifier = stray;
  noIdentifier.localIdentifier.reset();
  EXPECT_FALSE(content::fetchAssetCropCache(noIdentifier));

  auto& context = *content::viewContext();
  // With the photo's record gone, its faces can no longer be gathered, and the picture falls back
  // to its own crop. The list then has one entry, so face 2 is selected at position 0.
  ASSERT_FALSE(content::deleteRecord(context, *content::fetchPHAssetRecord("H", context)));
  ASSERT_FALSE(context.save());
  auto alone = content::fetchAssetCropCache(*picture("Hindex_2"));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->arrayOfCropInfo, std::vector<CropInfo>{crop(0.2)});
  EXPECT_EQ(alone->currentSelectedIndex, 0);
  EXPECT_EQ(alone->arrayOfShouldUsedIndexes, std::vector<int>{0});
}

TEST_F(FaceCropCacheTest, ACustomAvatarFindsItsOwnCrop) {
  avatars->saveFaceImages(libraryPhoto("K", 2, 1));
  settle();
  auto custom = libraryPhoto("K", 2, 1);
  custom.custom = true;
  // A drawn rectangle unlike those of the detected faces (x = 0 and 0.1), so it is kept beside
  // them and the photo ends up with three crops.
  custom.arrayOfNormalizedCropInfo[1] = crop(0.7);
  avatars->saveFaceImages(custom);
  settle();
  auto result =
      content::fetchAssetCropCache(*picture("K" + content::rectTextForm(crop(0.7).frame)));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->arrayOfCropInfo.size(), 3u);
  // The drawn crop shares face index 1 with a detected face, so the index alone could not single
  // it out. The check follows the selected position, wherever the crop stands in the list.
  EXPECT_EQ(result->arrayOfCropInfo[static_cast<size_t>(result->currentSelectedIndex)], crop(0.7));
  EXPECT_EQ(result->arrayOfShouldUsedIndexes, std::vector<int>{result->currentSelectedIndex});
}

TEST_F(LocalDatabaseTest, FaceCountsKeepTheIdentifierUnaltered) {
  auto& context = *content::viewContext();
  content::insertFaceCountRecord("A/B/C", 3, context);
  ASSERT_FALSE(context.save());
  auto record = content::fetchFaceCountRecord("A/B/C", context);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->count, 3);
  // The count is stored under the raw identifier, so the form without "/" must find nothing.
  EXPECT_FALSE(content::fetchFaceCountRecord("ABC", context));
}

TEST_F(LocalDatabaseTest, FavouriteSongsOfTheOlderTableComeNewestFirst) {
  auto& context = *content::viewContext();
  auto now = std::chrono::system_clock::now();
  // Saved in an order that is neither rising nor falling by age (60, 1 and 30 seconds), so the
  // expected list can only come from sorting by date.
  for (auto [name, age] : {std::pair{"old", 60}, {"new", 1}, {"middle", 30}}) {
    content::CoreDataFavoriteSong song;
    song.id = name;
    song.createdDate = now - std::chrono::seconds(age);
    ASSERT_FALSE(content::saveRecord(context, song));
  }
  ASSERT_FALSE(context.save());
  auto controller = content::CoreDataFavoriteSongController::make();
  controller->startFetching();
  settle();
  std::vector<std::string> ids;
  for (auto& song : controller->items.get()) ids.push_back(*song.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "middle", "old"}));
}

}  // namespace

namespace {

TEST_F(LocalDatabaseTest, SeenVersionsOfCatalogueItemsPersist) {
  using content::OldVersionType;
  // Each call reports how the stored version compares with the new one and then stores the new
  // one. So 3 is first unknown, then the same; 4 reports the earlier 3, and the record ends at 4.
  EXPECT_EQ(content::StickerModel::refreshStoredVersion("song", 3), OldVersionType::doesntExist());
  EXPECT_EQ(content::StickerModel::refreshStoredVersion("song", 3), OldVersionType::sameAsNew());
  openDatabase();  // the record survives reopening
  EXPECT_EQ(content::StickerModel::refreshStoredVersion("song", 4),
            OldVersionType::existButNotSameAsNew(3));
  EXPECT_EQ(content::fetchAnimationVersionRecord("song", *content::viewContext())->version, 4);
}

// Stored dates come back as the file holds them: one beyond the years a Date holds reads as no
// date, never as a wrapped one.
TEST(LocalDatabaseRecords, StoredDatesOutsideTheDateRangeReadAsNone) {
  auto names = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"Z_PK", "id", "createdDate"});
  struct Case {
    store::Value stored;
    std::optional<double> seconds;
  };
  // Whole and fractional numbers read alike. Text that is no number reads as 0, the start of 1970,
  // and not as a missing date, while a null does give none. The value -1e11 lies roughly 3,170
  // years before 1970.
  const Case cases[] = {{1.7e9, 1.7e9},
                        {std::int64_t{1'700'000'000}, 1.7e9},
                        {1e300, std::nullopt},
                        {-1e11, std::nullopt},
                        {std::numeric_limits<double>::infinity(), std::nullopt},
                        {std::string("yesterday"), 0.0},
                        {std::monostate{}, std::nullopt}};
  for (const auto& testCase : cases) {
    store::Row row(names, {std::int64_t{1}, std::string("song"), testCase.stored});
    auto song = content::makeRecord<content::CoreDataFavoriteSong>(row);
    ASSERT_EQ(song.createdDate.has_value(), testCase.seconds.has_value());
    if (testCase.seconds) {
      EXPECT_EQ(std::chrono::duration<double>(song.createdDate->time_since_epoch()).count(),
                *testCase.seconds);
    }
  }
}

}  // namespace

namespace {

// Photo identifiers are paths in the picture library: distinct ones give distinct record ids, and
// an id is one plain file name.
TEST(PhotoRecordId, DistinctIdentifiersGiveDistinctIds) {
  // Chosen to collide under weaker rules. The first three all become "abc.jpg" if "/" is dropped.
  // As "a/bc.jpg" turns into "a%2Fbc.jpg", an identifier already spelled that way needs its "%"
  // escaped as well.
  const std::string identifiers[] = {"a/bc.jpg", "ab/c.jpg",  "abc.jpg",    "a%2Fbc.jpg",
                                     "a%bc.jpg", "a/b/c.jpg", "ab%2F/c.jpg"};
  std::set<std::string> ids;
  for (const auto& identifier : identifiers) {
    SCOPED_TRACE(identifier);
    auto id = content::photoRecordId(identifier);
    EXPECT_EQ(id.find('/'), std::string::npos) << id;
    EXPECT_TRUE(ids.insert(id).second) << id << " is taken";
    // The key it stood for before: the identifier without its "/".
    std::string legacy = identifier;
    legacy.erase(std::remove(legacy.begin(), legacy.end(), '/'), legacy.end());
    // The way back from an id undoes the escapes, drops each "/" and keeps the suffix: "a/b/c.jpg"
    // gives "abc.jpgindex_0".
    EXPECT_EQ(content::legacyPhotoKey(id + "index_0"), legacy + "index_0");
  }
  // A name with nothing to escape is its own id, so records and files under such names need no
  // move.
  EXPECT_EQ(content::photoRecordId("plain.jpg"), "plain.jpg");
}

// A database written with the earlier ids is rewritten once when it opens: the photo, its face
// pictures and their crops answer to the escaped keys, each photo to its own.
TEST(PhotoRecordId, IdsStoredBeforeAreRewrittenOnce) {
  // A writable array, since mkdtemp puts the final name in place of the X's.
  char name[] = "/tmp/vivi-records-XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  const fs::path folder = name;
  const auto path = folder / "Vivicanto.sqlite";
  const auto& model = content::localDatabaseModel();
  // Holds only the first migration, so the database is created with the earliest schema and the
  // full model still has steps to run when it opens the file.
  store::Model first{model.name, {model.migrations.front()}};
  store::Error error;
  {
    auto database = store::Database::open(path, first, &error);
    ASSERT_TRUE(database) << error.message;
    int crop = 1;
    // The first two identifiers both shrink to "abc.jpg", so their rows share one old id and only
    // localIdentifier tells them apart.
    for (const std::string identifier : {"a/bc.jpg", "ab/c.jpg", "plain.jpg"}) {
      std::string legacy = identifier;
      legacy.erase(std::remove(legacy.begin(), legacy.end(), '/'), legacy.end());
      ASSERT_FALSE(database->execute(
          "INSERT INTO CoreDataPHAsset (id, localIdentifier) VALUES (?, ?)", {legacy, identifier}));
      ASSERT_FALSE(
          database->execute("INSERT INTO CoreDataPHAssetsCropInfo (Z_PK, id) VALUES (?, ?)",
                            {std::int64_t{crop}, legacy + "index_0"}));
      // The crop row has no identifier of its own. The number in cropInfo is what ties it to its
      // picture, and so to the right photo, when two crops share the id "abc.jpgindex_0".
      ASSERT_FALSE(database->execute(
          "INSERT INTO ImageStoredUUID (id, localIdentifier, cropInfo) VALUES (?, ?, ?)",
          {legacy + "index_0", identifier, std::int64_t{crop}}));
      ++crop;
    }
  }
  // The block above has closed the file; opening it with the full model runs the remaining
  // migrations.
  auto database = store::Database::open(path, model, &error);
  ASSERT_TRUE(database) << error.message;
  for (const char* table : {"CoreDataPHAsset", "ImageStoredUUID", "CoreDataPHAssetsCropInfo"}) {
    std::vector<std::string> ids;
    // Sorted by primary key, the rows come back in the order they were inserted, which is how the
    // two photos with the same old id are matched to their new ones.
    ASSERT_FALSE(database->query(std::string("SELECT id FROM ") + table + " ORDER BY Z_PK", {},
                                 [&](const store::Row& row) { ids.push_back(*row.text("id")); }));
    const std::string suffix = std::string(table) == "CoreDataPHAsset" ? "" : "index_0";
    EXPECT_EQ(ids, (std::vector<std::string>{content::photoRecordId("a/bc.jpg") + suffix,
                                             content::photoRecordId("ab/c.jpg") + suffix,
                                             "plain.jpg" + suffix}))
        << table;
  }
  // The database is closed before its folder is removed.
  database.reset();
  fs::remove_all(folder);
}

}  // namespace
