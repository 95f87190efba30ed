#pragma once
// The disk cache of downloaded pictures: one file per address in a folder of its own, named by
// the SHA-256 of the address, written to a temporary name and renamed so that a failed or
// interrupted download never leaves a file that a later read would take for the picture.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/Client.h"

namespace net {

class ImageCache {
 public:
  // Requires: a client.
  ImageCache(std::filesystem::path folder, std::shared_ptr<Client> client,
             std::uint64_t maxBytes = 32u << 20);

  // The program's folder: "vivicanto/images" in the user's cache folder.
  static std::filesystem::path defaultFolder();

  // The cached bytes of `url`, or absent.
  std::optional<Bytes> cached(const std::string& url) const;

  // Cached bytes complete at once on the calling thread; otherwise the download runs and
  // `completion` runs on a transfer thread after the bytes are stored. With `isWhole`, downloaded
  // bytes it refuses (an error page, a cut picture) are delivered but never stored.
  std::shared_ptr<Task> load(const std::string& url, std::function<void(DataResult)> completion,
                             std::function<bool(const Bytes&)> isWhole = {});
  // Forgets the cached bytes of `url` (they turned out not to decode): the next load downloads.
  void discard(const std::string& url) const;

  std::filesystem::path fileFor(const std::string& url) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<Client> client_;
  std::uint64_t maxBytes_;
};

// Writes `bytes` to `target` through a temporary file in the same folder and a rename; on any
// failure nothing is left behind. Returns the error, or absent on success.
std::optional<Error> writeFileAtomically(const std::filesystem::path& target, const Bytes& bytes);

// Reads a whole file, or gives the error.
DataResult readFile(const std::filesystem::path& path);

}  // namespace net
