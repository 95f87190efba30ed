#include "content/Configuration.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "content/AppResources.h"
#include "foundation/Fatal.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/URLPolicy.h"

namespace content {

std::optional<std::string> configurationValue(const std::string& key) {
  if (auto value = defaults::UserDefaults::standard().stringForKey(key)) return value;
  auto file = resourceURL("ConfigurationDefaults", "json");
  if (!file) return std::nullopt;
  std::ifstream in(*file);
  auto values = nlohmann::json::parse(in, nullptr, false);
  if (!values.is_object()) return std::nullopt;
  auto found = values.find(key);
  if (found == values.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string catalogueFilePassword() {
  auto password = configurationValue(catalogueFilePasswordKey);
  if (!password || password->empty()) {
    foundation::fatal("No catalogueFilePassword in the configuration");
  }
  return *password;
}

std::string cloudStorageBaseURL() {
  auto base = configurationValue(cloudStorageBaseURLKey).value_or("");
  if (base.empty()) return net::fileURL(cloud::Storage::bundledFolder());
  return base;
}

}  // namespace content
