// The preview's loading of a chosen picture: its face type, the picture itself (a library photo
// from the library, fitted within 1024 x 1024; anything else from the item's own source), then
// the published picture and item.
#include "flow/models/PreviewViewModel.h"
#include "foundation/Print.h"

namespace flow {

namespace {

constexpr double kLibraryTargetSide = 1024;

// The item's own image source; the answer may come on any thread.
void loadFromOwnSource(const content::UniversalItemModel& item,
                       std::function<void(std::optional<graphics::Image>)> completion) {
  if (!item.imageDataOperation) {
    completion(std::nullopt);
    return;
  }
  item.imageDataOperation->loadImage([completion](content::ImageResult result) {
    if (!result) {
      completion(std::nullopt);
      return;
    }
    completion(result.value());
  });
}

}  // namespace

void PreviewViewModel::loadItem(const std::optional<content::UniversalItemModel>& item,
                                std::function<void()> completion) {
  if (!item) return;
  logFaceType(*item);
  std::weak_ptr<PreviewViewModel> weak = weak_from_this();
  loadImage(*item, [weak, item = *item, completion](std::optional<graphics::Image> image) {
    // The source may answer on its own thread; the published state is the main queue's.
    dispatch::DispatchQueue::main().async([weak, item, completion, image] {
      auto self = weak.lock();
      if (!self) return;
      // The picture as shown: the face boxes, the crops and the generation all use it.
      self->selectedImage = image ? std::optional(image->upright()) : std::nullopt;
      self->selectedAvatar = item;
      if (completion) completion();
    });
  });
}

void PreviewViewModel::logFaceType(const content::UniversalItemModel& item) {
  std::string faceType = "single";
  if (auto identifier = item.localIdentifier(); identifier && services_.faceCount) {
    if (auto count = services_.faceCount(*identifier))
      faceType = *count == 0 ? "custom" : *count == 1 ? "single" : "multi";
  }
  sharingAnalytics["face_type"] = faceType;
}

void PreviewViewModel::loadImage(const content::UniversalItemModel& item,
                                 std::function<void(std::optional<graphics::Image>)> completion) {
  auto identifier = item.localIdentifier();
  const auto& library = services_.libraryManager;
  if (!identifier || !library) {
    loadFromOwnSource(item, std::move(completion));
    return;
  }
  auto assets = library->assetsWithLocalIdentifiers({*identifier});
  auto manager = library->cachingImageManager();
  if (assets.empty() || !manager) {
    if (!manager && !assets.empty())
      foundation::printLine("No image manager for the photo library: the picture's own source");
    loadFromOwnSource(item, std::move(completion));
    return;
  }
  manager->requestImage(assets.front(), {kLibraryTargetSide, kLibraryTargetSide},
                        photos::ContentMode::aspectFit,
                        [manager, item, completion](std::optional<graphics::Image> image) {
                          if (image)
                            completion(std::move(image));
                          else
                            loadFromOwnSource(item, completion);
                        });
}

}  // namespace flow
