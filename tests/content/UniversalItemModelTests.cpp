/*
 * Checks how a picked picture gets its identity, how the key of the last item is stored and read
 * back, and when an item can still name its library photo. The key goes through a user defaults
 * file; from it the getter rebuilds an item, asking the photo library if the key names an asset.
 * Faces take another path: they are saved in a database and lead back to their photo through its
 * record there. Every test works in the fixture's own folder, which holds the defaults file and
 * the library.
 */
#include <opencv2/core.hpp>

#include "DataFolderFixture.h"
#include "content/UniversalItemModel.h"
#include "content/UserAvatarController.h"
#include "content/UserDefaultsStorage.h"
#include "tests/content/SolidImage.h"
#include "tests/foundation/PrintCapture.h"

namespace {

using content::ItemModelType;
using content::RetrievingKey;
using content::UniversalItemModel;

graphics::Image tinyImage() {
  return contenttest::solidImage(3, 2, cv::Scalar(1, 2, 3, 255));
}

// Either identifier may be missing, which decides the key an item is stored under. There are two
// crops, so chosen may be 0 or 1.
std::shared_ptr<content::MediaPhoto> picked(std::optional<std::string> asset,
                                            std::optional<std::string> camera, int chosen = 0) {
  auto photo = std::make_shared<content::MediaPhoto>(tinyImage());
  if (asset) photo->asset = photos::Asset{*asset, photos::MediaType::image, {}, {}, {}};
  if (camera)
    photo->fromCameraLocalIdentifier = {
        {content::MediaPhoto::CameraLocalIdentifier::Kind::localId, *camera}};
  photo->arrayOfNormalizedCropInfo = {foundation::CropInfo{}, foundation::CropInfo{}};
  photo->cropInfoIndex = chosen;
  return photo;
}

class UniversalItemTest : public DataFolderTest {
 protected:
  // The base class goes first, because the paths below are built from the folder it provides.
  void SetUp() override {
    DataFolderTest::SetUp();
    defaultsFile = folder / "defaults.json";
    store = std::make_unique<defaults::UserDefaults>(defaultsFile);
    library = std::make_unique<photos::PhotoLibrary>(folder / "Pictures");
  }
  // Kept as a member so that a test can open a second store on the same file.
  std::filesystem::path defaultsFile;
  std::unique_ptr<defaults::UserDefaults> store;
  std::unique_ptr<photos::PhotoLibrary> library;
};

TEST_F(UniversalItemTest, PickedPhotosKeepTheirIdentity) {
  auto fromLibrary = UniversalItemModel::initFromLibraryPhoto(picked("A/1", "cam", 1));
  EXPECT_EQ(fromLibrary.keyForStoring,
            (RetrievingKey{RetrievingKey::Kind::assetLocalIdentifier, "A/1"}));
  // The identifier escapes the slash and adds the chosen crop: "A/1" with crop 1 gives
  // "A%2F1index_1". The key above keeps "A/1" unescaped, since the library is asked for it in that
  // form.
  EXPECT_EQ(fromLibrary.identifier, "A%2F1index_1");
  EXPECT_EQ(fromLibrary.type, ItemModelType::libraryAvatar);
  EXPECT_EQ(fromLibrary.analyticProperties.at("avatar_uuid"), "A%2F1index_1");
  EXPECT_EQ(fromLibrary.analyticProperties.at("avatar_type"), "libraryAvatar");
  EXPECT_EQ(fromLibrary.localIdentifier(), "A/1");
  // The camera identifier has no part in equality when there is an asset: this photo lacks it and
  // still compares equal.
  EXPECT_EQ(fromLibrary, UniversalItemModel::initFromLibraryPhoto(picked("A/1", std::nullopt, 1)));

  auto fromCamera = UniversalItemModel::initFromLibraryPhoto(picked(std::nullopt, "CAM-7"));
  EXPECT_EQ(fromCamera.keyForStoring.text, "CAM-7");
  EXPECT_EQ(fromCamera.localIdentifier(), "CAM-7");

  // Without any identifier: nothing to store, and every item is new.
  auto anonymous = UniversalItemModel::initFromLibraryPhoto(picked(std::nullopt, std::nullopt));
  EXPECT_EQ(anonymous.keyForStoring.kind, RetrievingKey::Kind::absent);
  EXPECT_FALSE(anonymous.localIdentifier());
  EXPECT_FALSE(anonymous ==
               UniversalItemModel::initFromLibraryPhoto(picked(std::nullopt, std::nullopt)));
}

TEST_F(UniversalItemTest, TheAddPhotoButtonIsOneValue) {
  const auto& button = UniversalItemModel::addPhotoButton();
  // Compares addresses: both calls must return the same object, not merely equal ones.
  EXPECT_EQ(&button, &UniversalItemModel::addPhotoButton());
  EXPECT_EQ(button.type, ItemModelType::button);
  EXPECT_EQ(button.keyForStoring, (RetrievingKey{RetrievingKey::Kind::imageName, "picAdd"}));
  EXPECT_EQ(button.analyticProperties.at("avatar_name"), "picAdd");
  EXPECT_FALSE(button.localIdentifier());
}

// The library manager of the picker, as far as the picture sources use it.
struct FolderLibraryManager : content::LibraryImageManaging {
  explicit FolderLibraryManager(photos::PhotoLibrary& library) : library(library) {}
  // Only referred to; the fixture owns the library and must outlive this manager.
  photos::PhotoLibrary& library;
  std::shared_ptr<photos::CachingImageManager> manager;
  // Null until makeImageManagerIfMissing has run once; after that both return the same manager.
  std::shared_ptr<photos::CachingImageManager> cachingImageManager() const override {
    return manager;
  }
  std::shared_ptr<photos::CachingImageManager> makeImageManagerIfMissing() override {
    if (!manager) manager = std::make_shared<photos::CachingImageManager>();
    return manager;
  }
  std::vector<photos::Asset> assetsWithLocalIdentifiers(
      const std::vector<std::string>& identifiers) const override {
    return library.fetchAssets(identifiers);
  }
};

TEST_F(UniversalItemTest, TheLastItemIsRestoredFromItsKindOfKey) {
  std::filesystem::create_directories(library->root() / "Trip");
  // The path below the library's root, "Trip/a.png", serves as the asset identifier further down.
  // The picture is 3 by 2, the size expected after loading.
  std::ofstream(library->root() / "Trip" / "a.png", std::ios::binary) << std::string(
      reinterpret_cast<const char*>(tinyImage().pngData().data()), tinyImage().pngData().size());
  content::LastUniversalItemGetter getter(std::make_shared<FolderLibraryManager>(*library));

  EXPECT_FALSE(getter.lastItem(*store));  // nothing stored

  content::setLastAddedUniversalItemImageKey({RetrievingKey::Kind::imageName, "avatar_3"}, *store);
  auto offline = getter.lastItem(*store);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->type, ItemModelType::offlineModels);
  EXPECT_EQ(offline->analyticProperties.at("avatar_name"), "avatar_3");
  EXPECT_FALSE(*offline == *getter.lastItem(*store));  // a new identifier every time

  content::setLastAddedUniversalItemImageKey(
      {RetrievingKey::Kind::assetLocalIdentifier, "Trip/a.png"}, *store);
  // Reads through a second store opened on the same file, so the key must have reached the disk
  // and not just the memory of the first.
  auto fromLibrary = getter.lastItem(defaults::UserDefaults(defaultsFile));
  ASSERT_TRUE(fromLibrary);
  EXPECT_EQ(fromLibrary->type, ItemModelType::libraryAvatar);
  EXPECT_EQ(fromLibrary->localIdentifier(), "Trip/a.png");
  std::optional<graphics::Size> loaded;
  fromLibrary->imageDataOperation->loadImage([&](content::ImageResult result) {
    if (result) loaded = result.value().size();
  });
  // The image may arrive after loadImage returns, so the main loop runs until its size is known.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return loaded.has_value(); }));
  EXPECT_EQ(*loaded, (graphics::Size{3, 2}));

  std::filesystem::remove(library->root() / "Trip" / "a.png");
  // The key is still stored, but the asset behind it is not found, so there is no item to restore.
  EXPECT_FALSE(getter.lastItem(*store));  // the photo left the library
  content::setLastAddedUniversalItemImageKey({RetrievingKey::Kind::imageStoredUUIDKey, "K1index_0"},
                                             *store);
  // This test has saved no face under that name, and the key yields no item.
  EXPECT_FALSE(getter.lastItem(*store));
  content::setLastAddedUniversalItemImageKey({}, *store);
  EXPECT_FALSE(getter.lastItem(*store));
}

TEST_F(UniversalItemTest, UnreadableKeysReadAsAbsent) {
  // Broken JSON, an unknown kind, a value that is no string and an array instead of an object:
  // each reads as absent and prints exactly one line.
  for (const char* text : {"not json", "{\"somethingElse\": \"x\"}", "{\"imageName\": 3}", "[]"}) {
    store->set(content::DefaultsKey::lastAddedUniversalItemImageKey, text);
    PrintCapture printed;
    EXPECT_EQ(content::lastAddedUniversalItemImageKey(*store).kind, RetrievingKey::Kind::absent)
        << text;
    EXPECT_EQ(printed.lines().size(), 1u) << text;
  }
  // A number in place of text is covered too: the stored value need not even be a string.
  store->set(content::DefaultsKey::lastAddedUniversalItemImageKey, 7);
  EXPECT_EQ(content::lastAddedUniversalItemImageKey(*store).kind, RetrievingKey::Kind::absent);
}

TEST_F(UniversalItemTest, AStoredFaceNamesItsPhotoOnlyWhileThePhotoIsCached) {
  openDatabase();
  auto avatars = content::UserAvatarController::make(foundation::Filer(documents));
  avatars->saveFaceImages(*picked("L/9", std::nullopt, 0));
  // Gives work queued on the main loop by the saving a chance to run before the record is fetched.
  for (int i = 0; i < 3; ++i) dispatch::MainLoop::pump();
  auto& context = *content::viewContext();
  // The face is recorded under the escaped photo identifier plus its crop, "L%2F9index_0"; the
  // photo's own record, deleted below, is "L%2F9" without a crop.
  auto face = content::fetchImageStoredRecord("L%2F9index_0", context);
  ASSERT_TRUE(face);
  UniversalItemModel item;
  // The item has no key of its own here, so its identifier can come only from the linked face
  // record.
  item.additionalInformation = UniversalItemModel::CoreData{*face};
  EXPECT_EQ(item.localIdentifier(), "L/9");

  // deleteRecord and save return an error if they fail, so false means success.
  ASSERT_FALSE(content::deleteRecord(context, *content::fetchPHAssetRecord("L%2F9", context)));
  ASSERT_FALSE(context.save());
  // The same item now answers with nothing: the identifier is looked up through the record on each
  // call and not copied into the item.
  EXPECT_FALSE(item.localIdentifier());
}

}  // namespace
