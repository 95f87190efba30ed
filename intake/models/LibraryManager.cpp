/*
 * Decides whether photos show enough faces and holds the picker's current album, fetch and image
 * manager. A filter request goes to a serial queue, looks for a stored face count, and only
 * without one obtains a picture, runs the detector and stores the result. Every path ends in one
 * shared answer object that reports on the main queue.
 */
#include "intake/models/LibraryManager.h"

#include "content/LocalDatabase.h"

namespace intake {

// The constructor is private, so `make_shared` cannot reach it. Ownership by a `shared_ptr` is
// required because `filter` relies on `weak_from_this`.
std::shared_ptr<PHAssetsFaceFilter> PHAssetsFaceFilter::make(
    std::int64_t minimumNumberOfFaces, Operation operation, FaceRectanglesDetector faceDetector,
    std::shared_ptr<store::Context> context) {
  return std::shared_ptr<PHAssetsFaceFilter>(new PHAssetsFaceFilter(
      minimumNumberOfFaces, std::move(operation), std::move(faceDetector), std::move(context)));
}

PHAssetsFaceFilter::PHAssetsFaceFilter(std::int64_t minimum, Operation operation,
                                       FaceRectanglesDetector detector,
                                       std::shared_ptr<store::Context> context)
    : minimumNumberOfFaces(minimum),
      operation_(std::move(operation)),
      faceDetector_(std::move(detector)),
      context_(std::move(context)),
      queue_(kQueueName, dispatch::DispatchQueue::Kind::serial,
             dispatch::QualityOfService::userInteractive) {}

int PHAssetsFaceFilter::countFaces(const std::vector<vision::FaceObservation>& faces) {
  int count = 0;
  // Both sides must exceed the limit strictly: a box of 0.03 by 0.01 is left out, and so is one
  // exactly 0.02 wide.
  for (const auto& face : faces)
    if (face.boundingBox.size.width > 0.02 && face.boundingBox.size.height > 0.02) ++count;
  return count;
}

void PHAssetsFaceFilter::filter(const photos::Asset& asset, Completion completion) {
  // The answer goes out exactly once, on the main queue, whatever happens on the way: a request
  // dropped without an answer (the picture source forgot its completion) answers "no" when its
  // last holder lets go of it.
  struct Once {
    std::function<void(bool)> send;
    std::atomic<bool> done{false};
    void operator()(bool passes) {
      // The atomic exchange lets only the first of several answers through, even from different
      // threads.
      if (!done.exchange(true)) send(passes);
    }
    ~Once() {
      if (!done.exchange(true)) send(false);
    }
  };
  auto once = std::make_shared<Once>();
  // `send` must not capture `once`: that cycle would keep the object alive and its destructor
  // could never give the fallback answer.
  once->send = [completion, asset](bool passes) {
    dispatch::DispatchQueue::main().async([completion, asset, passes] {
      if (completion) completion(passes ? std::optional(asset) : std::nullopt);
    });
  };
  auto answer = [once](bool passes) { (*once)(passes); };
  std::weak_ptr<PHAssetsFaceFilter> weak = weak_from_this();
  auto context = context_;
  // The block holds the filter weakly, so a queued request does not keep a released filter alive.
  // The context is captured separately for use in later callbacks.
  queue_.async([weak, asset, answer, context] {
    auto self = weak.lock();
    if (!self) return answer(false);
    std::optional<content::CoreDataPHAssetsFaceCount> cached;
    // Waiting is needed because the block writes to the local `cached`, which is read right after.
    context->performAndWait(
        [&] { cached = content::fetchFaceCountRecord(asset.localIdentifier, *context); });
    auto minimum = self->minimumNumberOfFaces;
    // The raw count is stored, not the verdict, so it serves any minimum: a count of 1 passes a
    // minimum of 1 and fails 2.
    if (cached) return answer(cached->count >= minimum);
    if (!self->operation_) return answer(false);
    auto detector = self->faceDetector_;
    self->operation_(
        asset, [asset, answer, context, detector, minimum](std::optional<graphics::Image> image) {
          // No count is stored on this path, so a photo whose picture failed to arrive is tried
          // again on the next request.
          if (!image || !detector) return answer(false);
          detector(*image,
                   [asset, answer, context, minimum](std::vector<vision::FaceObservation> faces) {
                     int count = countFaces(faces);
                     context->perform([context, asset, count] {
                       content::insertFaceCountRecord(asset.localIdentifier, count, *context);
                       context->save();  // a failed save only costs a second analysis later
                     });
                     // The answer uses the fresh count and does not depend on whether the save
                     // succeeds.
                     answer(count >= minimum);
                   });
        });
  });
}

LibraryManager::LibraryManager(photos::PhotoLibrary& library) : library_(library) {}

void LibraryManager::fetchAssets(const std::optional<photos::FetchOptions>& options) {
  // Changing `collection` does not refresh `fetchResult`; call this again afterwards.
  auto fetchOptions = options.value_or(photos::FetchOptions{});
  fetchResult = collection ? library_.fetchAssets(*collection, fetchOptions)
                           : library_.fetchAssets(fetchOptions);
}

std::vector<photos::Asset> LibraryManager::assetsWithLocalIdentifiers(
    const std::vector<std::string>& localIdentifiers) const {
  return library_.fetchAssets(localIdentifiers);
}

// Until the first call here, unless `imageManager` is set directly, `cachingImageManager` returns
// null. Later calls return the same manager and leave its cache alone.
std::shared_ptr<photos::CachingImageManager> LibraryManager::makeImageManagerIfMissing() {
  if (!imageManager) {
    imageManager = std::make_shared<photos::CachingImageManager>();
    imageManager->stopCachingImagesForAllAssets();
  }
  return imageManager;
}

}  // namespace intake
