#include "platform/net/ImageCache.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <span>

#include "platform/base/AtomicFile.h"

namespace net {
namespace {

std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string result;
  for (unsigned int i = 0; i < length; ++i) {
    result += hex[digest[i] >> 4];
    result += hex[digest[i] & 15];
  }
  return result;
}

std::filesystem::path userCacheFolder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".cache";
  }
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::optional<Error> writeFileAtomically(const std::filesystem::path& target, const Bytes& bytes) {
  if (base::writeFileAtomically(target, std::span<const std::uint8_t>(bytes.data(), bytes.size())))
    return Error{Error::Code::fileSystem, 0, "Cannot write " + target.string()};
  return std::nullopt;
}

DataResult readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code error;
    bool exists = std::filesystem::exists(path, error);
    return DataResult::failure({exists ? Error::Code::fileSystem : Error::Code::notFound, 0,
                                "Cannot read " + path.string()});
  }
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return DataResult::failure({Error::Code::fileSystem, 0, "Cannot read " + path.string()});
  return DataResult::success(std::move(bytes));
}

ImageCache::ImageCache(std::filesystem::path folder, std::shared_ptr<Client> client,
                       std::uint64_t maxBytes)
    : folder_(std::move(folder)), client_(std::move(client)), maxBytes_(maxBytes) {}

std::filesystem::path ImageCache::defaultFolder() {
  return userCacheFolder() / "vivicanto" / "images";
}

std::filesystem::path ImageCache::fileFor(const std::string& url) const {
  return folder_ / sha256Hex(url);
}

std::optional<Bytes> ImageCache::cached(const std::string& url) const {
  auto result = readFile(fileFor(url));
  if (!result.ok()) return std::nullopt;
  return std::move(result.data);
}

std::shared_ptr<Task> ImageCache::load(const std::string& url,
                                       std::function<void(DataResult)> completion,
                                       std::function<bool(const Bytes&)> isWhole) {
  if (auto bytes = cached(url)) {
    completion(DataResult::success(std::move(*bytes)));
    return std::make_shared<Task>();
  }
  auto target = fileFor(url);
  auto folder = folder_;
  return client_->download(Request{url, maxBytes_},
                           [target, folder, completion = std::move(completion),
                            isWhole = std::move(isWhole)](DataResult result) {
                             if (result.ok() && (!isWhole || isWhole(result.data))) {
                               std::error_code ignored;
                               std::filesystem::create_directories(folder, ignored);
                               // A picture that cannot be cached is still delivered.
                               writeFileAtomically(target, result.data);
                             }
                             completion(std::move(result));
                           });
}

void ImageCache::discard(const std::string& url) const {
  std::error_code ignored;
  std::filesystem::remove(fileFor(url), ignored);
}

}  // namespace net
