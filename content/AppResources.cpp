#include "content/AppResources.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "content/PathComponent.h"
#include "platform/base/DataFolder.h"

namespace content {
namespace {

std::mutex& folderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path& overrideFolder() {
  static std::filesystem::path folder;
  return folder;
}

}  // namespace

std::filesystem::path resourcesFolder() {
  {
    std::lock_guard lock(folderMutex());
    if (!overrideFolder().empty()) return overrideFolder();
  }
  return base::dataFolder("resources", "VIVICANTO_RESOURCES_DIR");
}

void setResourcesFolder(std::filesystem::path folder) {
  std::lock_guard lock(folderMutex());
  overrideFolder() = std::move(folder);
}

std::optional<std::filesystem::path> resourceURL(const std::string& name,
                                                 const std::string& extension) {
  if (checkPathComponent(name) || checkPathComponent(extension)) return std::nullopt;
  auto path = resourcesFolder() / (name + "." + extension);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

std::string localizedText(const std::string& key) {
  std::ifstream in(resourcesFolder() / "ui" / "texts" / "en.json");
  if (!in) return key;
  auto texts = nlohmann::json::parse(in, nullptr, false);
  if (texts.is_object() && texts.contains(key) && texts[key].is_string())
    return texts[key].get<std::string>();
  return key;
}

}  // namespace content
