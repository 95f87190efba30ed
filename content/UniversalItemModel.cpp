#include "content/UniversalItemModel.h"

#include <fstream>

#include "content/FaceCropCache.h"
#include "content/OfflineCatalogue.h"
#include "content/UserDefaultsStorage.h"
#include "foundation/Print.h"
#include "platform/base/BoundedJson.h"
#include "platform/dispatch/DispatchQueue.h"

namespace content {

namespace {

std::map<std::string, std::string> properties(const std::string& identifier, ItemModelType type) {
  return {{"avatar_uuid", identifier}, {"avatar_type", rawValue(type)}};
}

UniversalItemModel offlineItem(const std::string& name, std::string identifier,
                               ItemModelType type) {
  UniversalItemModel item;
  item.keyForStoring = {RetrievingKey::Kind::imageName, name};
  item.type = type;
  item.identifier = std::move(identifier);
  item.imageDataOperation = std::make_shared<ImageOperationLiteral>(name);
  item.additionalInformation = UniversalItemModel::OfflineAvatar{};
  item.analyticProperties = properties(item.identifier, type);
  item.analyticProperties["avatar_name"] = name;
  return item;
}

}  // namespace

std::string rawValue(ItemModelType type) {
  switch (type) {
    case ItemModelType::userAvatar:
      return "userAvatar";
    case ItemModelType::serverAvatar:
      return "serverAvatar";
    case ItemModelType::offlineModels:
      return "offlineModels";
    case ItemModelType::recentAvatar:
      return "recentAvatar";
    case ItemModelType::libraryAvatar:
      return "libraryAvatar";
    case ItemModelType::button:
      return "button";
  }
  return "button";
}

void ImageOperationLibrary::loadImage(ImageCompletion completion) const {
  static const char* failure = "ImageOperationLibrary: Cant load image ";
  auto imageManager = manager ? manager->cachingImageManager() : nullptr;
  if (!imageManager) {
    // Left waiting, a caller would wait for good: say so and fail.
    foundation::printLine(std::string(failure) + "(the library has no image manager yet)");
    completion(foundation::Error(failure));
    return;
  }
  imageManager->requestImage(asset, {150, 150}, photos::ContentMode::aspectFill,
                             [completion](std::optional<graphics::Image> image) {
                               if (image)
                                 completion(*image);
                               else
                                 completion(foundation::Error(failure));
                             });
}

void ImageOperationLibrary::showImage(std::weak_ptr<graphics::ImageShowing> view,
                                      std::optional<graphics::Image>,
                                      std::function<void()> completion) const {
  if (manager && manager->cachingImageManager())
    loadImage([view](ImageResult result) {
      if (auto shown = view.lock())
        shown->setImage(result.ok() ? std::optional(result.value()) : std::nullopt);
    });
  if (completion) completion();
}

UniversalItemModel UniversalItemModel::initFromLibraryPhoto(
    std::shared_ptr<const MediaPhoto> photo) {
  UniversalItemModel item;
  if (auto identifier = photo->localIdentifier())
    item.keyForStoring = {RetrievingKey::Kind::assetLocalIdentifier, *identifier};
  item.type = ItemModelType::libraryAvatar;
  item.identifier = photo->avatarFileName(photo->cropInfoIndex).value_or(makeUUIDString());
  item.imageDataOperation =
      std::make_shared<ImageOperationSimple>(photo->modifiedImage.value_or(photo->originalImage));
  item.analyticProperties = properties(item.identifier, item.type);
  item.additionalInformation = YPMediaPhoto{std::move(photo)};
  return item;
}

const UniversalItemModel& UniversalItemModel::addPhotoButton() {
  static const UniversalItemModel* button =
      new UniversalItemModel(offlineItem("picAdd", makeUUIDString(), ItemModelType::button));
  return *button;
}

std::optional<std::string> UniversalItemModel::localIdentifier() const {
  if (auto library = std::get_if<PHAsset>(&additionalInformation))
    return library->asset.localIdentifier;
  if (auto picked = std::get_if<YPMediaPhoto>(&additionalInformation))
    return picked->photo ? picked->photo->localIdentifier() : std::nullopt;
  if (auto stored = std::get_if<CoreData>(&additionalInformation)) {
    // Only a face whose photo the cache holds has a library photo to name.
    if (!stored->record.localIdentifier) return std::nullopt;
    auto context = viewContext();
    bool hasPhoto = false;
    context->performAndWait([&] {
      hasPhoto =
          fetchPHAssetRecord(photoRecordId(*stored->record.localIdentifier), *context).has_value();
    });
    if (!hasPhoto) return std::nullopt;
    auto faces = fetchAssetCropCache(stored->record);
    if (!faces) return std::nullopt;
    return faces->localIdentifier;
  }
  return std::nullopt;
}

RetrievingKey lastAddedUniversalItemImageKey(const defaults::UserDefaults& store) {
  auto text = store.stringForKey(DefaultsKey::lastAddedUniversalItemImageKey);
  if (!text) return {};
  std::string why;
  auto json = base::parseJson(*text, &why);
  if (!json) {
    foundation::printLine(why);
    return {};
  }
  auto key = RetrievingKey::fromJSON(*json);
  if (!key) {
    foundation::printLine(key.error().description());
    return {};
  }
  return key.value();
}

void setLastAddedUniversalItemImageKey(const RetrievingKey& key, defaults::UserDefaults& store) {
  store.set(DefaultsKey::lastAddedUniversalItemImageKey, key.toJSON().dump());
}

std::optional<UniversalItemModel> LastUniversalItemGetter::lastItem(
    const defaults::UserDefaults& store) const {
  auto key = lastAddedUniversalItemImageKey(store);
  switch (key.kind) {
    case RetrievingKey::Kind::imageName: {
      auto item = offlineItem(key.text, makeUUIDString(), ItemModelType::offlineModels);
      // Shown as the lists show it.
      if (isBuiltInAvatarName(key.text))
        item.imageDataOperation =
            std::make_shared<ImageOperationLiteral>(liveAvatarPictureName(key.text));
      return item;
    }
    case RetrievingKey::Kind::assetLocalIdentifier: {
      if (!libraryManager) return std::nullopt;
      if (!libraryManager->cachingImageManager())
        libraryManager->makeImageManagerIfMissing()->stopCachingImagesForAllAssets();
      auto assets = libraryManager->assetsWithLocalIdentifiers({key.text});
      if (assets.empty()) return std::nullopt;
      UniversalItemModel item;
      item.keyForStoring = {RetrievingKey::Kind::assetLocalIdentifier,
                            assets.front().localIdentifier};
      item.type = ItemModelType::libraryAvatar;
      item.identifier = makeUUIDString();
      item.imageDataOperation =
          std::make_shared<ImageOperationLibrary>(libraryManager, assets.front());
      item.additionalInformation = UniversalItemModel::PHAsset{assets.front()};
      item.analyticProperties = properties(item.identifier, item.type);
      return item;
    }
    case RetrievingKey::Kind::imageStoredUUIDKey:
    case RetrievingKey::Kind::absent:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace content
