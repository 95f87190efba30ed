#pragma once
// Saves a finished video into the user's photo library and reports the created asset's
// placeholder, whose identifier the share targets need.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/photos/PhotoLibrary.h"

namespace content {

struct GalleryManager {
  enum class Outcome { saved, savedWithoutPlaceholder, failed };
  struct Result {
    Outcome outcome = Outcome::failed;
    std::shared_ptr<photos::AssetPlaceholder> placeholder;  // with `saved` only
    std::optional<std::string> failureReason;  // with `failed`, when the library gave one
  };

  // The completion runs once, on the photo library's queue (callers move to the main queue
  // themselves). `fileName`: the name the library's copy takes (the file's own without it).
  static void saveVideo(const std::filesystem::path& url, std::function<void(Result)> completion,
                        photos::PhotoLibrary& library,
                        std::optional<std::string> fileName = std::nullopt);
};

}  // namespace content
