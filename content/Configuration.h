#pragma once
// Deployment settings of the catalogue: the password of its encrypted files and the base URL of
// its object storage. Each value is read from the user's settings (the user-defaults store) when
// set there, else from "ConfigurationDefaults.json" among the resources. Secrets read here are
// never printed.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/Storage.h"

namespace content {

inline constexpr const char* catalogueFilePasswordKey = "catalogueFilePassword";
inline constexpr const char* cloudStorageBaseURLKey = "cloudStorageBaseURL";

// The value of a setting; absent when neither the user's settings nor the defaults file hold a
// text for it.
std::optional<std::string> configurationValue(const std::string& key);

// The catalogue password; ends the program when no configuration holds one.
std::string catalogueFilePassword();

// The storage base: the configured URL, or the build's bundled folder when it is empty.
std::string cloudStorageBaseURL();

}  // namespace content
