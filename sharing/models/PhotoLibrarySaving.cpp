#include "sharing/models/PhotoLibrarySaving.h"

#include "platform/photos/PhotoLibrary.h"

namespace sharing {

std::optional<std::string> saveToPhotoLibrary(const std::filesystem::path& file) {
  auto error = photos::PhotoLibrary::shared().performChangesAndWait(
      [&file](photos::ChangeRequests& changes) {
        if (photos::PhotoLibrary::mediaTypeOfExtension(file) == photos::MediaType::image)
          changes.creationRequestForAssetFromImage(file);
        else
          changes.creationRequestForAssetFromVideo(file);
      });
  if (error) return error->message;
  return std::nullopt;
}

}  // namespace sharing
