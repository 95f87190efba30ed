#pragma once
// Movie-file sources of catalogue items: a file already on the device, a cloud object cached by
// version, and a file at a web address cached by version. Cached files complete at once on the
// calling thread; every completion that follows a download runs on the main queue.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "compositing/VideoOperationProtocol.h"
#include "content/Networking.h"
#include "content/StoragePaths.h"
#include "content/VersionManager.h"
#include "platform/cloud/Storage.h"

namespace content {

class VideoLocalOperation : public compositing::VideoOperationProtocol {
 public:
  explicit VideoLocalOperation(std::filesystem::path url) : url(std::move(url)) {}
  std::filesystem::path url;
  // Completes at once with `url`; the file is not looked at.
  void fetchURL(std::function<void(compositing::URLResult)> completion) override;
  void cancel() override {}
};

class VideoStorageOperation : public compositing::VideoOperationProtocol,
                              public std::enable_shared_from_this<VideoStorageOperation> {
 public:
  // The caches folder, no token, and a manager of `version` keyed "sound_" + id for sounds and
  // by the id alone otherwise, format mp4.
  static std::shared_ptr<VideoStorageOperation> make(const std::string& documentId,
                                                     FileType fileType, std::int64_t version,
                                                     OldVersionType oldVersion,
                                                     std::shared_ptr<cloud::Storage> storage);
  VideoStorageOperation(foundation::Filer filer, std::string documentId,
                        VersionManager versionManager, FileType fileType,
                        std::shared_ptr<cloud::Storage> storage);

  foundation::Filer filer;
  const std::string documentId;
  const VersionManager versionManager;
  const FileType fileType;

  void fetchURL(std::function<void(compositing::URLResult)> completion) override;
  // Cancels the download of the latest fetch, if any.
  void cancel() override;
  std::shared_ptr<cloud::StorageDownloadTask> token() const;

 private:
  std::shared_ptr<cloud::Storage> storage_;
  mutable std::mutex mutex_;
  std::shared_ptr<cloud::StorageDownloadTask> token_;
};

class VideoServerOperation : public compositing::VideoOperationProtocol,
                             public std::enable_shared_from_this<VideoServerOperation> {
 public:
  VideoServerOperation(foundation::Filer filer, std::shared_ptr<Networking> networking,
                       std::string url, VersionManager versionManager);

  foundation::Filer filer;
  std::shared_ptr<Networking> networking;
  const std::string url;
  const VersionManager versionManager;

  void fetchURL(std::function<void(compositing::URLResult)> completion) override;
  void cancel() override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<DataTask> task_;
};

}  // namespace content
