#include "content/GalleryManager.h"

namespace content {

void GalleryManager::saveVideo(const std::filesystem::path& url,
                               std::function<void(Result)> completion,
                               photos::PhotoLibrary& library, std::optional<std::string> fileName) {
  auto placeholder = std::make_shared<std::shared_ptr<photos::AssetPlaceholder>>();
  library.performChanges(
      [url, placeholder, fileName](photos::ChangeRequests& changes) {
        *placeholder = changes.creationRequestForAssetFromVideo(url, std::nullopt, fileName);
      },
      [placeholder, completion = std::move(completion)](bool success,
                                                        std::optional<photos::Error> error) {
        if (!completion) return;
        if (!success) {
          std::optional<std::string> reason;
          if (error) reason = error->localizedDescription();
          return completion({Outcome::failed, nullptr, reason});
        }
        if (*placeholder) return completion({Outcome::saved, *placeholder, std::nullopt});
        completion({Outcome::savedWithoutPlaceholder, nullptr, std::nullopt});
      });
}

}  // namespace content
