#include "content/VersionManager.h"

#include <unistd.h>

#include <atomic>

#include "content/PathComponent.h"
#include "platform/net/ImageCache.h"

namespace content {
namespace {

std::string versionedName(const std::string& key, std::int64_t version) {
  return version == 0 ? key : key + "_v" + std::to_string(version);
}

}  // namespace

std::string VersionManager::fileName() const {
  return versionedName(key, version);
}

std::optional<std::string> VersionManager::oldFileName() const {
  if (oldVersion.kind != OldVersionType::Kind::existButNotSameAsNew) return std::nullopt;
  return versionedName(key, oldVersion.oldVersion);
}

std::optional<std::string> VersionManager::keyError() const {
  return checkPathComponent(key);
}

Result<std::filesystem::path> VersionManager::localURL() const {
  if (auto refused = keyError()) return foundation::Error(*refused);
  if (auto old = oldFileName()) filer.removeFile(*old, fileFormat);
  auto name = fileName();
  if (filer.fileExists(name, fileFormat)) {
    if (auto url = filer.fileURL(name, fileFormat)) return *url;
  }
  return foundation::Error("Cant find file: " + name + "." + foundation::rawValue(fileFormat) +
                           " on device");
}

foundation::Error filerError(foundation::Filer::FilerError error) {
  return foundation::Error::of(error, foundation::description(error));
}

Result<std::filesystem::path> storeVersionedFile(const foundation::Filer& filer,
                                                 const VersionManager& versionManager,
                                                 const std::vector<std::uint8_t>& bytes,
                                                 const CacheEntryCheck& check) {
  using FilerError = foundation::Filer::FilerError;
  if (!filer.url || versionManager.keyError()) return filerError(FilerError::cantCreateURL);
  auto target = *filer.url /
                (versionManager.fileName() + "." + foundation::rawValue(versionManager.fileFormat));
  if (!check) {
    if (net::writeFileAtomically(target, bytes)) return filerError(FilerError::failToSave);
    return target;
  }
  // Looked at under a name no reader of the cache asks for, then renamed into its place.
  static std::atomic<unsigned> counter{0};
  auto written = target;
  written += ".unchecked-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  if (net::writeFileAtomically(written, bytes)) return filerError(FilerError::failToSave);
  std::error_code ec;
  if (auto problem = check(written)) {
    std::filesystem::remove(written, ec);
    return foundation::Error(*problem);
  }
  std::filesystem::rename(written, target, ec);
  if (ec) {
    std::filesystem::remove(written, ec);
    return filerError(FilerError::failToSave);
  }
  return target;
}

}  // namespace content
