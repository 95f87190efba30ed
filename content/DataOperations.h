#pragma once
// Sources of an item's bytes: a plain local file, a local encrypted file, a cloud object cached
// by version, and the encrypted cloud object the catalogue uses for its motion files. Each calls
// its completion exactly once: at once on the calling thread when the bytes are on the device,
// on the main queue after a download.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "content/Result.h"
#include "content/StoragePaths.h"
#include "content/VersionManager.h"
#include "foundation/AsyncOperation.h"
#include "foundation/Filer.h"
#include "foundation/OperationValue.h"
#include "platform/cloud/Storage.h"

namespace content {

using Bytes = std::vector<std::uint8_t>;
using DataResult = Result<Bytes>;
using DataCompletion = std::function<void(DataResult)>;

// The most bytes one storage object of a kind may have. Motion files keep the catalogue's
// 1 MiB; previews and sounds are movies and get room for a bundled item's length.
std::uint64_t maximumDownloadSize(FileType type);
inline constexpr std::uint64_t motionDownloadLimit = 1'048'576;

class DataOperationProtocol {
 public:
  virtual ~DataOperationProtocol() = default;
  virtual void fetchData(DataCompletion completion) const = 0;
};

// Decrypts catalogue data with the configured catalogueFilePassword (or the given password):
// the plaintext, or the decryptor's error.
DataResult decryptAssetData(const Bytes& data);
DataResult decryptAssetData(const Bytes& data, const std::string& password);

struct DataLocalOperationURL : DataOperationProtocol {
  explicit DataLocalOperationURL(std::filesystem::path url) : url(std::move(url)) {}
  std::filesystem::path url;
  // The file's bytes or the read error, at once.
  void fetchData(DataCompletion completion) const override;
};

struct DecryptedLocalOperationURL : DataOperationProtocol {
  explicit DecryptedLocalOperationURL(std::filesystem::path url) : url(std::move(url)) {}
  std::filesystem::path url;
  // The file decrypted, the decryption error or the read error, at once.
  void fetchData(DataCompletion completion) const override;
};

struct GetStorageDataOperation : DataOperationProtocol {
  GetStorageDataOperation(foundation::Filer filer, std::string id, VersionManager versionManager,
                          FileType fileType, std::shared_ptr<cloud::Storage> storage);

  foundation::Filer filer;
  std::string id;
  VersionManager versionManager;
  FileType fileType;
  std::shared_ptr<cloud::Storage> storage;  // not null

  // The cached file at once; otherwise downloads the object (within maximumDownloadSize), stores
  // it and completes on the main queue with the stored file's bytes. A hostile id or key fails
  // at once with its refusal.
  void fetchData(DataCompletion completion) const override;

  // The same, handing the cached bytes or the read-back bytes through `transform` first.
  void fetchData(DataCompletion completion, std::function<DataResult(Bytes)> transform) const;
};

struct MsgPackEncStorageOperationURL : DataOperationProtocol {
  MsgPackEncStorageOperationURL(foundation::Filer filer, GetStorageDataOperation operation)
      : filer(std::move(filer)), getStorageDataOperation(std::move(operation)) {}
  foundation::Filer filer;
  GetStorageDataOperation getStorageDataOperation;
  // The inner operation's bytes decrypted. Only the encrypted bytes are ever cached.
  void fetchData(DataCompletion completion) const override;
};

// Runs one byte source as a step of an operation chain and publishes the bytes under its key.
class DataDownloadOperation : public foundation::AsyncOperation,
                              public foundation::OperationValuePassProtocol<Bytes> {
 public:
  DataDownloadOperation(std::shared_ptr<const DataOperationProtocol> operation,
                        foundation::OperationKey<Bytes> key);

  void main() override;
  foundation::OperationValue<Bytes> passedValue() const override;
  std::optional<Bytes> outputData() const;
  const foundation::OperationKey<Bytes>& key() const { return key_; }

 private:
  std::shared_ptr<const DataOperationProtocol> operation_;
  foundation::OperationKey<Bytes> key_;
  mutable std::mutex mutex_;
  std::optional<Bytes> outputData_;
};

// The MIME type for a file's extension, "application/octet-stream" when unknown.
std::string mimeType(const std::filesystem::path& url);

// The error value of a storage failure, printed with the storage's message.
foundation::Error storageError(const cloud::StorageError& error);

}  // namespace content
