/*
 * Connects the result screen to the photo library and to the share targets. A save first looks for
 * an existing copy, then goes through the gallery manager, whose outcome is translated into a
 * `LibrarySave`; the folder check helps to explain a failure. The sharer factory picks a class for
 * each target and hands it either the saved asset or the film's path, with the clients it needs.
 */
#include "sharing/models/ResultServices.h"

#include <unistd.h>

#include "content/GalleryManager.h"
#include "sharing/models/PhotoLibrarySaving.h"
#include "sharing/models/Sharers.h"

namespace sharing {

namespace fs = std::filesystem;

GalleryVideoSaver::GalleryVideoSaver(photos::PhotoLibrary& library,
                                     std::function<bool()> hasLibraryAccess)
    : library_(library), hasLibraryAccess_(std::move(hasLibraryAccess)) {}

void GalleryVideoSaver::saveVideo(const fs::path& movie, const std::string& name,
                                  std::function<void(LibrarySave)> completion) {
  // Saving the same film again finds the copy it made: a second tap is not a second file.
  if (auto saved = existingLibraryCopy(library_, movie, name)) {
    LibrarySave save;
    save.outcome = LibrarySave::Outcome::saved;
    // The copy found is reported just like a fresh save, so the caller can go on to share it
    // without telling the two apart.
    save.placeholder = photos::AssetPlaceholder{*saved};
    if (completion) completion(std::move(save));
    return;
  }
  // The callback uses `this`, so the saver must live until the save ends. It does not change
  // threads: the completion runs wherever the gallery manager delivers its result.
  content::GalleryManager::saveVideo(
      movie,
      [this, completion = std::move(completion)](content::GalleryManager::Result result) {
        using Outcome = content::GalleryManager::Outcome;
        LibrarySave save;
        switch (result.outcome) {
          case Outcome::saved:
            save.outcome = LibrarySave::Outcome::saved;
            save.placeholder = *result.placeholder;
            break;
          case Outcome::savedWithoutPlaceholder:
            save.outcome = LibrarySave::Outcome::savedWithoutPlaceholder;
            break;
          case Outcome::failed: {
            // Checked only after a failure. Without an access function, the folder alone decides.
            // A failure with access granted and a writable folder stays `failed`; if either is
            // missing it becomes `noAccess`. The reason is filled in both cases.
            bool mayWrite =
                (!hasLibraryAccess_ || hasLibraryAccess_()) && isFolderWritable(library_.root());
            save.outcome = mayWrite ? LibrarySave::Outcome::failed : LibrarySave::Outcome::noAccess;
            save.reason = result.failureReason.value_or("the library gave no reason");
            break;
          }
        }
        if (completion) completion(std::move(save));
      },
      library_, name);
}

bool isFolderWritable(const fs::path& folder) {
  fs::path probe = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  // Climbs to the nearest existing ancestor: for "/a/b/c" with only "/a" present, the test below
  // is made on "/a".
  while (!fs::exists(probe, ec)) {
    // Ends the climb at the root, which is its own parent, or at the first part of a relative
    // path, which has none.
    if (!probe.has_parent_path() || probe.parent_path() == probe) return false;
    probe = probe.parent_path();
  }
  // Making an entry in a folder takes both write and search permission. A plain file found in the
  // folder's place gives false.
  return fs::is_directory(probe, ec) && ::access(probe.c_str(), W_OK | X_OK) == 0;
}

fs::path filePathOfURL(const std::string& url) {
  static const std::string scheme = "file://";
  if (url.rfind(scheme, 0) == 0) return fs::path(url.substr(scheme.size()));
  return fs::path(url);
}

// The result can be null, so callers must check it before sharing.
std::shared_ptr<Shareable> StandardSharers::makeSharer(ShareSheetViewModel::Name target,
                                                       const ShareSheetViewModel& model,
                                                       std::any presenter) {
  using Name = ShareSheetViewModel::Name;
  switch (target) {
    case Name::facebook:
      return FacebookSharer::make(std::move(presenter), model.assetHolder, clients_.social,
                                  clients_.library);
    case Name::instagramPost:
      return std::make_shared<InstagramPostSharer>(model.assetHolder, clients_.opener);
    case Name::snapchat:
      // An empty maker gives the sharer a null client.
      return std::make_shared<SnapchatSharer>(
          model.url, clients_.makeSnapClient ? clients_.makeSnapClient() : nullptr);
    case Name::instagramStory:
      return std::make_shared<InstagramStorySharer>(model.url, clients_.opener,
                                                    clients_.pasteboard);
    case Name::tiktok:
      // The client is shared by all sharers made here; setting the same receiver each time needs
      // no separate set-up step.
      clients_.shortVideo.setLogReceiver(&TikTokSharer::log);
      return std::make_shared<TikTokSharer>(model.assetHolder, clients_.shortVideo,
                                            clients_.library);
    case Name::more:
    case Name::whatsapp:
    case Name::grumpy:
    case Name::exclam:
      return nullptr;
  }
  // Only a value outside the enumeration gets here; the targets without a sharer are listed above,
  // so a new one stands out.
  return nullptr;
}

}  // namespace sharing
