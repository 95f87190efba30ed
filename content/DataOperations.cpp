#include "content/DataOperations.h"

#include <algorithm>
#include <map>

#include "content/Configuration.h"
#include "content/PathComponent.h"
#include "face/StickerModelInfo.h"
#include "foundation/Print.h"
#include "platform/crypto/PasswordCryptor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/ImageCache.h"

namespace content {
namespace {

DataResult readLocal(const std::filesystem::path& url) {
  auto read = net::readFile(url);
  if (!read.ok()) return foundation::Error::of(*read.error, read.error->message);
  return std::move(read.data);
}

}  // namespace

std::uint64_t maximumDownloadSize(FileType type) {
  switch (type) {
    case FileType::preview:
      return 64ull << 20;
    case FileType::sound:
      return 32ull << 20;
    default:
      return motionDownloadLimit;
  }
}

foundation::Error storageError(const cloud::StorageError& error) {
  return foundation::Error::of(error, error.message);
}

DataResult decryptAssetData(const Bytes& data, const std::string& password) {
  auto plain = crypto::decryptWithPassword(data, password);
  if (!plain) {
    return foundation::Error::of(plain.error(), std::string(crypto::describe(plain.error())));
  }
  return std::move(plain).value();
}

DataResult decryptAssetData(const Bytes& data) {
  return decryptAssetData(data, catalogueFilePassword());
}

void DataLocalOperationURL::fetchData(DataCompletion completion) const {
  completion(readLocal(url));
}

void DecryptedLocalOperationURL::fetchData(DataCompletion completion) const {
  auto read = readLocal(url);
  if (!read) return completion(std::move(read));
  completion(decryptAssetData(read.value()));
}

GetStorageDataOperation::GetStorageDataOperation(foundation::Filer filer, std::string id,
                                                 VersionManager versionManager, FileType fileType,
                                                 std::shared_ptr<cloud::Storage> storage)
    : filer(std::move(filer)),
      id(std::move(id)),
      versionManager(std::move(versionManager)),
      fileType(fileType),
      storage(std::move(storage)) {}

void GetStorageDataOperation::fetchData(DataCompletion completion) const {
  fetchData(std::move(completion), [](Bytes bytes) { return DataResult(std::move(bytes)); });
}

void GetStorageDataOperation::fetchData(DataCompletion completion,
                                        std::function<DataResult(Bytes)> transform) const {
  if (auto refused = versionManager.keyError()) return completion(foundation::Error(*refused));
  if (auto refused = checkPathComponent(id)) return completion(foundation::Error(*refused));
  auto local = versionManager.localURL();
  if (local) {
    auto read = readLocal(local.value());
    if (!read) return completion(std::move(read));
    auto decoded = transform(std::move(read).value());
    if (decoded) return completion(std::move(decoded));
    // A cached file that does not decode (damaged on the disk, or cached before downloads were
    // checked) would fail every later fetch: it goes, and the object is fetched once more.
    foundation::printLine("GetStorageDataOperation: the cached " +
                          local.value().filename().string() + " does not read (" +
                          decoded.error().description() + "): fetching it again");
    std::error_code ec;
    std::filesystem::remove(local.value(), ec);
  }
  auto store = [filer = filer, versionManager = versionManager, completion,
                transform](cloud::StorageDataResult result) {
    if (!result.ok()) return completion(storageError(*result.error));
    // Bytes that do not decode as their kind (an error page, a cut object) never enter the
    // cache: the next fetch asks again.
    if (auto decoded = transform(result.data); !decoded) return completion(decoded.error());
    auto stored = storeVersionedFile(filer, versionManager, result.data);
    if (!stored) return completion(stored.error());
    dispatch::DispatchQueue::main().async([url = stored.value(), completion, transform] {
      auto read = readLocal(url);
      if (!read) return completion(std::move(read));
      completion(transform(std::move(read).value()));
    });
  };
  storage->getData(storageReference(fileType, id), maximumDownloadSize(fileType), std::move(store));
}

void MsgPackEncStorageOperationURL::fetchData(DataCompletion completion) const {
  getStorageDataOperation.fetchData(std::move(completion), [](Bytes encrypted) -> DataResult {
    auto plain = decryptAssetData(encrypted);
    if (!plain) return plain;
    // The plaintext must be motion data: a file that decrypts to anything else is damaged.
    if (auto unpacked = face::unpackMotionDocument(plain.value()); !unpacked)
      return foundation::Error("MsgPackEncStorageOperationURL: " + unpacked.error().message);
    return plain;
  });
}

DataDownloadOperation::DataDownloadOperation(std::shared_ptr<const DataOperationProtocol> operation,
                                             foundation::OperationKey<Bytes> key)
    : operation_(std::move(operation)), key_(std::move(key)) {}

void DataDownloadOperation::main() {
  foundation::AsyncOperation::main();
  std::weak_ptr<dispatch::Operation> weakSelf = weak_from_this();
  operation_->fetchData([weakSelf](DataResult result) {
    auto strong = weakSelf.lock();
    if (!strong) return;
    auto* self = static_cast<DataDownloadOperation*>(strong.get());
    if (self->isCancelled()) return;
    if (!result) return self->finish(FinishedType::failure(result.error()));
    {
      std::lock_guard lock(self->mutex_);
      self->outputData_ = std::move(result).value();
    }
    self->finish(FinishedType::success());
  });
}

std::optional<Bytes> DataDownloadOperation::outputData() const {
  std::lock_guard lock(mutex_);
  return outputData_;
}

foundation::OperationValue<Bytes> DataDownloadOperation::passedValue() const {
  return {key_, outputData()};
}

std::string mimeType(const std::filesystem::path& url) {
  static const std::map<std::string, std::string> types = {
      {"mp4", "video/mp4"},         {"m4v", "video/x-m4v"}, {"mov", "video/quicktime"},
      {"m4a", "audio/mp4"},         {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"heic", "image/heic"}, {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"txt", "text/plain"},  {"html", "text/html"},
      {"pdf", "application/pdf"},
  };
  auto extension = url.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = types.find(extension);
  return found == types.end() ? "application/octet-stream" : found->second;
}

}  // namespace content
