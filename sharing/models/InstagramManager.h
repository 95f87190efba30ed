#pragma once
// The result screen's photo-network command: saves the film into the photo library and opens the
// photo network's library URL for the asset just saved.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/photos/PhotoLibrary.h"
#include "sharing/models/ShareServices.h"

namespace sharing {

class InstagramManager {
 public:
  struct InstagramError {
    enum class Case { couldNotSaveVideo, instagramNotFound, couldNotOpenUrl };
    Case kind = Case::couldNotSaveVideo;
    std::optional<std::string> reason;  // couldNotSaveVideo: the library's reason, if it gave one
    bool operator==(const InstagramError&) const = default;
  };
  // Nothing: the photo network was opened.
  using Result = std::optional<InstagramError>;

  InstagramManager(desktop::URLOpener& opener, photos::PhotoLibrary& library);

  // Saves the file, then opens the saved asset's URL. The completion runs once, on the main
  // queue: couldNotSaveVideo when the save failed or made no asset, instagramNotFound when nothing
  // takes the URL, couldNotOpenUrl when the open was refused.
  void postVideo(const std::filesystem::path& url,
                 std::function<void(Result)> completion = nullptr);

 private:
  desktop::URLOpener& opener_;
  photos::PhotoLibrary& library_;
};

}  // namespace sharing
