/*
 * Chains a library save, a hop to the main queue and the opening of a link built from the new
 * asset's identifier. Each step can end the chain early with its own error, and every ending goes
 * through one wrapper that tolerates an empty completion.
 */
#include "sharing/models/InstagramManager.h"

#include "content/GalleryManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sharing/models/Sharers.h"

namespace sharing {

InstagramManager::InstagramManager(desktop::URLOpener& opener, photos::PhotoLibrary& library)
    : opener_(opener), library_(library) {}

void InstagramManager::postVideo(const std::filesystem::path& url,
                                 std::function<void(Result)> completion) {
  auto finish = [completion](Result result) {
    if (completion) completion(result);
  };
  // The callbacks hold this pointer and not `this`, so the manager may go away during a save; the
  // opener itself must outlive it.
  desktop::URLOpener* opener = &opener_;
  content::GalleryManager::saveVideo(
      url,
      [opener, finish](content::GalleryManager::Result saved) {
        dispatch::DispatchQueue::main().async([opener, finish, saved] {
          using Outcome = content::GalleryManager::Outcome;
          // A save without a placeholder fails too: the link needs its identifier.
          if (saved.outcome != Outcome::saved || !saved.placeholder) {
            std::optional<std::string> reason = saved.failureReason;
            if (saved.outcome == Outcome::savedWithoutPlaceholder)
              reason = "the library made no asset of the video";
            return finish(InstagramError{InstagramError::Case::couldNotSaveVideo, reason});
          }
          // The asset just saved, not the newest of the library: another video may be newer.
          std::string link = instagramLibraryURL(saved.placeholder->localIdentifier);
          // Asked before opening, so that a missing handler and a refused open give different
          // errors.
          if (!opener->canOpenURL(link))
            return finish(InstagramError{InstagramError::Case::instagramNotFound, std::nullopt});
          opener->open(link, [finish](bool success) {
            if (success)
              finish(std::nullopt);
            else
              finish(InstagramError{InstagramError::Case::couldNotOpenUrl, std::nullopt});
          });
        });
      },
      library_);
}

}  // namespace sharing
