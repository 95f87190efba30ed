#include "platform/cloud/Storage.h"

#include <algorithm>

#include "platform/base/DataFolder.h"
#include "platform/net/URLPolicy.h"

namespace cloud {
namespace {

bool isSafeComponent(const std::string& component) {
  if (component.empty() || component == "." || component == "..") return false;
  return component.find('\\') == std::string::npos &&
         std::none_of(component.begin(), component.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

StorageError fromNetError(const net::Error& error, const std::string& path, std::uint64_t maxSize) {
  using Code = net::Error::Code;
  switch (error.code) {
    case Code::notFound:
      return {StorageError::Code::objectNotFound, "Object " + path + " does not exist."};
    case Code::tooLarge:
      return {StorageError::Code::downloadSizeExceeded, "Attempted to download object " + path +
                                                            " larger than the maximum size of " +
                                                            std::to_string(maxSize) + " bytes."};
    case Code::cancelled:
      return {StorageError::Code::cancelled, "User cancelled the download of " + path + "."};
    case Code::timedOut:
      return {StorageError::Code::retryLimitExceeded,
              "Max retry time for the download of " + path + " exceeded."};
    case Code::invalidURL:
    case Code::schemeNotAllowed:
    case Code::pathNotAllowed:
      return {StorageError::Code::invalidArgument, error.message};
    default:
      return {StorageError::Code::unknown, "An unknown error occurred: " + error.message};
  }
}

}  // namespace

StorageReference StorageReference::child(const std::string& path) const {
  StorageReference result = *this;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto component =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!isSafeComponent(component)) result.valid_ = false;
    result.components_.push_back(component);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return result;
}

std::string StorageReference::fullPath() const {
  std::string path;
  for (const auto& component : components_) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

Storage::Storage(std::string baseURL, std::shared_ptr<net::Client> client,
                 dispatch::DispatchQueue callbackQueue)
    : baseURL_(std::move(baseURL)),
      client_(std::move(client)),
      callbackQueue_(std::move(callbackQueue)) {
  while (baseURL_.size() > 1 && baseURL_.back() == '/') baseURL_.pop_back();
  if (auto folder = net::filePathOf(baseURL_)) client_->policy().allowFileFolder(*folder);
}

std::filesystem::path Storage::bundledFolder() {
  return base::dataFolder() / "cloud";
}

std::optional<std::string> Storage::urlFor(const StorageReference& reference) const {
  if (!reference.isValid() || reference.components().empty()) return std::nullopt;
  std::string url = baseURL_;
  for (const auto& component : reference.components()) {
    url += '/';
    url += net::escapePathComponent(component);
  }
  return url;
}

std::shared_ptr<StorageDownloadTask> Storage::getData(
    const StorageReference& reference, std::uint64_t maxSize,
    std::function<void(StorageDataResult)> completion) {
  // Object paths come from documents: shown with their control characters escaped.
  auto path = net::printableText(reference.fullPath());
  auto url = urlFor(reference);
  if (!url) {
    auto queue = callbackQueue_;
    queue.async([completion = std::move(completion), path] {
      completion(
          {{}, StorageError{StorageError::Code::invalidArgument, "Invalid object path: " + path}});
    });
    return std::make_shared<StorageDownloadTask>(nullptr);
  }
  auto queue = callbackQueue_;
  auto task = client_->download(
      net::Request{*url, maxSize},
      [queue, completion = std::move(completion), path, maxSize](net::DataResult result) {
        StorageDataResult delivered;
        if (result.ok()) {
          delivered.data = std::move(result.data);
        } else {
          delivered.error = fromNetError(*result.error, path, maxSize);
        }
        queue.async([completion, delivered = std::move(delivered)]() mutable {
          completion(std::move(delivered));
        });
      });
  return std::make_shared<StorageDownloadTask>(task);
}

}  // namespace cloud
