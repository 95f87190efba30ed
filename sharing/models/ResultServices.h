#pragma once
// What the result screen and its share sheet take from the rest of the app: the photo-library
// save with the reason of a failure, the maker of the sharers for the sheet's app targets, and the
// services both screens use. The program makes one set at start-up; tests make their own.

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/system/ShareClients.h"
#include "services/Settings.h"
#include "sharing/models/ShareServices.h"
#include "sharing/models/ShareSheetViewModel.h"
#include "sharing/models/Shareable.h"

namespace sharing {

// The end of a photo-library save.
struct LibrarySave {
  enum class Outcome {
    saved,                    // with `placeholder`
    noAccess,                 // the library cannot be written: the user has to allow it
    savedWithoutPlaceholder,  // the change went through but made no asset
    failed                    // any other failure; `reason` says why
  };
  Outcome outcome = Outcome::failed;
  std::optional<photos::AssetPlaceholder> placeholder;
  std::string reason;
};

class VideoSaving {
 public:
  virtual ~VideoSaving() = default;
  // Saves the movie into the library under `name` (without extension); a copy saved under that
  // name before with the same bytes is reported as saved, not copied again. The completion runs
  // once, on any thread.
  virtual void saveVideo(const std::filesystem::path& movie, const std::string& name,
                         std::function<void(LibrarySave)> completion) = 0;
};

// The save through the gallery manager. A failed change counts as missing access only when the
// app may not use the library (`hasLibraryAccess`) or its folder cannot be written; every other
// failure keeps the library's reason.
class GalleryVideoSaver : public VideoSaving {
 public:
  GalleryVideoSaver(photos::PhotoLibrary& library, std::function<bool()> hasLibraryAccess);
  void saveVideo(const std::filesystem::path& movie, const std::string& name,
                 std::function<void(LibrarySave)> completion) override;

 private:
  photos::PhotoLibrary& library_;
  std::function<bool()> hasLibraryAccess_;
};

// Whether files can be made in the folder, or, while it does not exist yet, in the nearest folder
// above it that does.
bool isFolderWritable(const std::filesystem::path& folder);

// The local path of a video's file URL ("file://" and a path, or a bare path).
std::filesystem::path filePathOfURL(const std::string& url);

class SharerMaking {
 public:
  virtual ~SharerMaking() = default;
  // The sharer of an app target of the sheet; none for the targets that share nothing themselves
  // ("Other", the chat app, the two feedback cells). `presenter` is the sheet (the social dialog
  // shows over it).
  virtual std::shared_ptr<Shareable> makeSharer(ShareSheetViewModel::Name target,
                                                const ShareSheetViewModel& model,
                                                std::any presenter) = 0;
};

// The real sharers over this desktop's clients.
class StandardSharers : public SharerMaking {
 public:
  struct Clients {
    desktop::URLOpener& opener;
    desktop::ItemPasteboard& pasteboard;
    desktop::ShortVideoSharing& shortVideo;
    desktop::SocialSharing& social;
    // A new client of the instant-photo messenger for each send.
    std::function<std::shared_ptr<desktop::SnapSharing>()> makeSnapClient;
    photos::PhotoLibrary& library;
  };
  explicit StandardSharers(Clients clients) : clients_(std::move(clients)) {}
  std::shared_ptr<Shareable> makeSharer(ShareSheetViewModel::Name target,
                                        const ShareSheetViewModel& model,
                                        std::any presenter) override;

 private:
  Clients clients_;
};

// Everything the result screen and the share sheet use besides their models.
struct ShareScreenServices {
  services::Analytics& analytics;
  services::Settings& settings;
  desktop::URLOpener& opener;
  desktop::ShortVideoSharing& shortVideo;
  photos::PhotoLibrary& library;
  VideoSaving& saver;
  SharerMaking& sharers;
  dispatch::NotificationCenter& notifications;
  // Localised texts; empty: the app's own table.
  Localizer localize = {};
  // The rating request; none: the screen's own rating dialog.
  ReviewRequesting* review = nullptr;
};

}  // namespace sharing
