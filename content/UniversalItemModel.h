#pragma once
// One picture the user can animate, wherever it is offered: a library photo, a recent photo, a
// stored face picture, a built-in model or the add-photo button. Items are plain values; two
// items are the same item when their identifiers are.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "content/CatalogueDocument.h"
#include "content/ImageOperations.h"
#include "content/LocalDatabase.h"
#include "content/MediaPhoto.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"

namespace content {

enum class ItemModelType {
  userAvatar,
  serverAvatar,
  offlineModels,
  recentAvatar,
  libraryAvatar,
  button
};
std::string rawValue(ItemModelType type);

// What the picture sources of library photos need of the photo-library manager (the picker's
// library manager, which content cannot see, implements it).
class LibraryImageManaging {
 public:
  virtual ~LibraryImageManaging() = default;
  // The caching image manager, once one has been made.
  virtual std::shared_ptr<photos::CachingImageManager> cachingImageManager() const = 0;
  virtual std::shared_ptr<photos::CachingImageManager> makeImageManagerIfMissing() = 0;
  // The assets the library finds for the identifiers; missing ones are skipped.
  virtual std::vector<photos::Asset> assetsWithLocalIdentifiers(
      const std::vector<std::string>& localIdentifiers) const = 0;
};

// A photo of the library as a 150 x 150 aspect-fill picture from the manager's image manager;
// every answer is passed on, on the main queue. Without an image manager it fails at once.
struct ImageOperationLibrary : ImageOperationProtocol {
  ImageOperationLibrary(std::shared_ptr<LibraryImageManaging> manager, photos::Asset asset)
      : manager(std::move(manager)), asset(std::move(asset)) {}
  std::shared_ptr<LibraryImageManaging> manager;
  photos::Asset asset;
  void loadImage(ImageCompletion completion) const override;
  // With an image manager: asks for the picture and sets every answer (none too) on the view
  // when it comes. Completes at once in every case, before the picture is there.
  void showImage(std::weak_ptr<graphics::ImageShowing> view,
                 std::optional<graphics::Image> placeholder = std::nullopt,
                 std::function<void()> completion = {}) const override;
};

struct UniversalItemModel {
  struct PHAsset {
    photos::Asset asset;
  };
  struct YPMediaPhoto {
    std::shared_ptr<const MediaPhoto> photo;
  };
  struct CoreData {
    ImageStoredUUID record;
  };
  struct OfflineAvatar {};
  using AdditionalInformation = std::variant<PHAsset, YPMediaPhoto, CoreData, OfflineAvatar>;

  RetrievingKey keyForStoring;
  ItemModelType type = ItemModelType::button;
  std::string identifier;
  std::shared_ptr<const ImageOperationProtocol> imageDataOperation;
  AdditionalInformation additionalInformation = OfflineAvatar{};
  std::map<std::string, std::string> analyticProperties;

  // The item of a photo chosen in the picker.
  static UniversalItemModel initFromLibraryPhoto(std::shared_ptr<const MediaPhoto> photo);
  // The one add-photo item of the process.
  static const UniversalItemModel& addPhotoButton();

  // The library identifier of the item's picture: the asset's, the picked photo's (asset, else
  // camera), the one the face-crop cache holds for a stored face, or nothing.
  std::optional<std::string> localIdentifier() const;

  bool operator==(const UniversalItemModel& other) const {
    return std::hash<std::string>()(identifier) == std::hash<std::string>()(other.identifier);
  }
};

// The identity of the library screen's photo-access prompt.
struct LibraryAccessViewModel {
  std::string identifier = makeUUIDString();
};

// "lastAddedUniversalItemImageKey": the JSON text of the key; absent or undecodable text gives
// `absent` (a decoding failure is printed).
RetrievingKey lastAddedUniversalItemImageKey(const defaults::UserDefaults& store);
void setLastAddedUniversalItemImageKey(const RetrievingKey& key, defaults::UserDefaults& store);

// Rebuilds the item the user chose last from its stored key. Restored items get new identifiers,
// so they never equal the lists' items; stored face pictures and `absent` restore nothing.
class LastUniversalItemGetter {
 public:
  explicit LastUniversalItemGetter(std::shared_ptr<LibraryImageManaging> libraryManager)
      : libraryManager(std::move(libraryManager)) {}
  std::shared_ptr<LibraryImageManaging> libraryManager;

  std::optional<UniversalItemModel> lastItem(const defaults::UserDefaults& store) const;
};

}  // namespace content

template <>
struct std::hash<content::UniversalItemModel> {
  std::size_t operator()(const content::UniversalItemModel& item) const {
    return std::hash<std::string>()(item.identifier);
  }
};
