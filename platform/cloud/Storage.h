#pragma once
// Object storage: objects named by slash-separated paths under a base URL. The base is a
// file:// folder (the bundled catalogue, by default the build's "cloud" folder) or an http(s)
// host; an object's address is the base followed by its path, each component escaped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/Client.h"

namespace cloud {

struct StorageError {
  enum class Code {
    objectNotFound,
    downloadSizeExceeded,
    cancelled,
    invalidArgument,     // a path component that would leave its folder
    retryLimitExceeded,  // time-out
    unknown,
  };
  Code code = Code::unknown;
  std::string message;
};

// The bytes of an object or an error, never both.
struct StorageDataResult {
  std::vector<std::uint8_t> data;
  std::optional<StorageError> error;
  bool ok() const { return !error.has_value(); }
};

class StorageReference {
 public:
  StorageReference() = default;
  // A reference one level (or several, for a path with "/") below this one. Empty, "." and ".."
  // components, backslashes and NUL characters make the reference invalid.
  StorageReference child(const std::string& path) const;

  // The components joined with "/" ("animations/_v1_0_41/preview/D.mp4").
  std::string fullPath() const;
  const std::vector<std::string>& components() const { return components_; }
  bool isValid() const { return valid_; }

 private:
  std::vector<std::string> components_;
  bool valid_ = true;
};

// A download handed out by getData; cancelling ends the request with the cancelled error.
class StorageDownloadTask {
 public:
  explicit StorageDownloadTask(std::shared_ptr<net::Task> task) : task_(std::move(task)) {}
  void cancel() {
    if (task_) task_->cancel();
  }

 private:
  std::shared_ptr<net::Task> task_;
};

class Storage {
 public:
  // Requires: a client. When the base is a file:// folder, the
  // client's policy is told to allow it.
  Storage(
      std::string baseURL, std::shared_ptr<net::Client> client,
      dispatch::DispatchQueue callbackQueue = dispatch::DispatchQueue("cloud.storage.callbacks"));

  StorageReference reference() const { return StorageReference(); }
  const std::string& baseURL() const { return baseURL_; }
  // The address of the object, or absent for an invalid reference.
  std::optional<std::string> urlFor(const StorageReference& reference) const;

  // Requests the object's bytes; an object larger than maxSize is refused and delivers nothing.
  // `completion` runs once on the storage's callback queue.
  std::shared_ptr<StorageDownloadTask> getData(const StorageReference& reference,
                                               std::uint64_t maxSize,
                                               std::function<void(StorageDataResult)> completion);

  // The bundled object folder among the program's data, the default base of its storage.
  static std::filesystem::path bundledFolder();

 private:
  std::string baseURL_;
  std::shared_ptr<net::Client> client_;
  dispatch::DispatchQueue callbackQueue_;
};

}  // namespace cloud
