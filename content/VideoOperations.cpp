#include "content/VideoOperations.h"

#include "content/Configuration.h"
#include "content/DataOperations.h"
#include "content/PathComponent.h"
#include "foundation/Print.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"

namespace content {
namespace {

void onMain(std::function<void(compositing::URLResult)> completion, compositing::URLResult result) {
  dispatch::DispatchQueue::main().async(
      [completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// What keeps a movie of the cache from being what it stands for: it does not open, or lacks the
// track its kind needs (a sound its sound, a preview its pictures).
std::optional<std::string> movieProblem(const std::filesystem::path& file,
                                        media::MediaType needed) {
  auto asset = media::Asset::make(file);
  if (auto error = asset->loadError()) return error->message;
  if (asset->tracksWithMediaType(needed).empty())
    return "the movie " + file.filename().string() +
           (needed == media::MediaType::audio ? " has no sound track" : " has no pictures");
  return std::nullopt;
}

CacheEntryCheck movieCheck(media::MediaType needed) {
  return [needed](const std::filesystem::path& file) { return movieProblem(file, needed); };
}

// The cached movie, when it is there and reads as its kind; one that does not is removed, so
// that it is fetched once more.
std::optional<std::filesystem::path> usableCachedMovie(const VersionManager& versionManager,
                                                       media::MediaType needed) {
  auto local = versionManager.localURL();
  if (!local) return std::nullopt;
  auto problem = movieProblem(local.value(), needed);
  if (!problem) return local.value();
  foundation::printLine("VideoStorageOperation: the cached " + local.value().filename().string() +
                        " does not read (" + *problem + "): fetching it again");
  std::error_code ec;
  std::filesystem::remove(local.value(), ec);
  return std::nullopt;
}

}  // namespace

void VideoLocalOperation::fetchURL(std::function<void(compositing::URLResult)> completion) {
  completion(url);
}

std::shared_ptr<VideoStorageOperation> VideoStorageOperation::make(
    const std::string& documentId, FileType fileType, std::int64_t version,
    OldVersionType oldVersion, std::shared_ptr<cloud::Storage> storage) {
  foundation::Filer caches(foundation::SearchPathDirectory::cachesDirectory);
  VersionManager manager{version, oldVersion, foundation::FileFormat::mp4,
                         fileType == FileType::sound ? "sound_" + documentId : documentId, caches};
  return std::make_shared<VideoStorageOperation>(caches, documentId, manager, fileType,
                                                 std::move(storage));
}

VideoStorageOperation::VideoStorageOperation(foundation::Filer filer, std::string documentId,
                                             VersionManager versionManager, FileType fileType,
                                             std::shared_ptr<cloud::Storage> storage)
    : filer(std::move(filer)),
      documentId(std::move(documentId)),
      versionManager(std::move(versionManager)),
      fileType(fileType),
      storage_(std::move(storage)) {}

void VideoStorageOperation::fetchURL(std::function<void(compositing::URLResult)> completion) {
  if (auto refused = versionManager.keyError()) return completion(foundation::Error(*refused));
  if (auto refused = checkPathComponent(documentId)) {
    return completion(foundation::Error(*refused));
  }
  const auto needed =
      fileType == FileType::sound ? media::MediaType::audio : media::MediaType::video;
  if (auto cached = usableCachedMovie(versionManager, needed)) return completion(*cached);
  std::weak_ptr<VideoStorageOperation> weakSelf = weak_from_this();
  auto task =
      storage_->getData(storageReference(fileType, documentId), maximumDownloadSize(fileType),
                        [weakSelf, completion, needed](cloud::StorageDataResult result) {
                          auto self = weakSelf.lock();
                          if (!self) return;
                          if (!result.ok()) return onMain(completion, storageError(*result.error));
                          auto stored = storeVersionedFile(self->filer, self->versionManager,
                                                           result.data, movieCheck(needed));
                          if (!stored) return onMain(completion, stored.error());
                          onMain(completion, stored.value());
                        });
  std::lock_guard lock(mutex_);
  token_ = task;
}

void VideoStorageOperation::cancel() {
  std::shared_ptr<cloud::StorageDownloadTask> task;
  {
    std::lock_guard lock(mutex_);
    task = token_;
  }
  if (task) task->cancel();
}

std::shared_ptr<cloud::StorageDownloadTask> VideoStorageOperation::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

VideoServerOperation::VideoServerOperation(foundation::Filer filer,
                                           std::shared_ptr<Networking> networking, std::string url,
                                           VersionManager versionManager)
    : filer(std::move(filer)),
      networking(std::move(networking)),
      url(std::move(url)),
      versionManager(std::move(versionManager)) {}

void VideoServerOperation::fetchURL(std::function<void(compositing::URLResult)> completion) {
  if (auto refused = versionManager.keyError()) return completion(foundation::Error(*refused));
  if (auto cached = usableCachedMovie(versionManager, media::MediaType::video))
    return completion(*cached);
  std::weak_ptr<VideoServerOperation> weakSelf = weak_from_this();
  // Always fetched afresh: the versioned file is the cache.
  URLRequest request{url, std::chrono::milliseconds(60'000),
                     maximumDownloadSize(FileType::preview)};
  auto task = networking->loadData(
      request, [weakSelf, completion](Result<std::vector<std::uint8_t>> result) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (!result) return onMain(completion, result.error());
        auto stored = storeVersionedFile(self->filer, self->versionManager, result.value(),
                                         movieCheck(media::MediaType::video));
        if (!stored) return onMain(completion, stored.error());
        onMain(completion, stored.value());
      });
  {
    std::lock_guard lock(mutex_);
    task_ = task;
  }
  task->resume();
}

void VideoServerOperation::cancel() {
  std::shared_ptr<DataTask> task;
  {
    std::lock_guard lock(mutex_);
    task = task_;
  }
  if (task) task->cancel();
}

}  // namespace content
