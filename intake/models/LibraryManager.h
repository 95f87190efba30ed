#pragma once
// The photo library as the picker's screens use it: the album shown, the current fetch of its
// photos, the caching image manager and the face filter in force; and the face filter itself,
// which counts the faces of a small rendition of a photo once per photo (the count is kept in the
// local database) and answers the photo when it shows enough faces.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "content/UniversalItemModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/Image.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/store/Context.h"
#include "platform/vision/FaceLandmarks.h"

namespace intake {

class FilterProtocol {
 public:
  using Completion = std::function<void(std::optional<photos::Asset>)>;
  virtual ~FilterProtocol() = default;
  // Ensures: `completion` runs once, on the main queue, with the asset when it passes and with
  // nothing when it does not.
  virtual void filter(const photos::Asset& asset, Completion completion) = 0;
};

// Finds the faces of a picture and answers their observations (the face-rectangle request).
using FaceRectanglesDetector = std::function<void(
    const graphics::Image&, std::function<void(std::vector<vision::FaceObservation>)>)>;

class PHAssetsFaceFilter : public FilterProtocol,
                           public std::enable_shared_from_this<PHAssetsFaceFilter> {
 public:
  // Gives the picture to analyse, or nothing.
  using Operation = std::function<void(const photos::Asset&,
                                       std::function<void(std::optional<graphics::Image>)>)>;

  static constexpr const char* kQueueName = "PHAssetsFaceFilter";

  // `context`: the context of the face-count cache, which reads and writes the counts in its
  // blocks (the local database's writer context in the app).
  static std::shared_ptr<PHAssetsFaceFilter> make(std::int64_t minimumNumberOfFaces,
                                                  Operation operation,
                                                  FaceRectanglesDetector faceDetector,
                                                  std::shared_ptr<store::Context> context);

  const std::int64_t minimumNumberOfFaces;

  // A filter released before its request starts, and a picture that never comes, still answer:
  // nothing (the photo does not pass).
  void filter(const photos::Asset& asset, Completion completion) override;

  // Faces whose box is over 0.02 of the picture both ways count.
  static int countFaces(const std::vector<vision::FaceObservation>& faces);

 private:
  PHAssetsFaceFilter(std::int64_t minimum, Operation operation, FaceRectanglesDetector detector,
                     std::shared_ptr<store::Context> context);

  Operation operation_;
  FaceRectanglesDetector faceDetector_;
  std::shared_ptr<store::Context> context_;
  dispatch::DispatchQueue queue_;
};

class LibraryManager : public content::LibraryImageManaging {
 public:
  explicit LibraryManager(photos::PhotoLibrary& library);

  std::optional<photos::AssetCollection> collection;
  std::optional<std::vector<photos::Asset>> fetchResult;
  std::shared_ptr<photos::CachingImageManager> imageManager;
  std::shared_ptr<FilterProtocol> filter;

  // `fetchResult` = the assets of `collection`, or of the whole library without one.
  void fetchAssets(const std::optional<photos::FetchOptions>& options = std::nullopt);
  // The assets the library finds for the identifiers; missing ones are skipped.
  std::vector<photos::Asset> assetsWithLocalIdentifiers(
      const std::vector<std::string>& localIdentifiers) const override;

  std::shared_ptr<photos::CachingImageManager> cachingImageManager() const override {
    return imageManager;
  }
  std::shared_ptr<photos::CachingImageManager> makeImageManagerIfMissing() override;

  photos::PhotoLibrary& library() const { return library_; }

 private:
  photos::PhotoLibrary& library_;
};

}  // namespace intake
