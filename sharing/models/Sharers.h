#pragma once
// One sharer per outside app: the photo network's library post and story, the instant-photo
// messenger, the short-video app and the social network's dialog. Each talks to its app through a
// small interface (the URL opener, the clipboard, the app's client) and reports one of the
// sharers' errors; a sharer never reports a share that could not start as done.

#include <any>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/photos/PhotoLibrary.h"
#include "platform/system/ShareClients.h"
#include "sharing/models/ShareServices.h"
#include "sharing/models/Shareable.h"

namespace sharing {

namespace instagram {
inline constexpr const char* kLibraryURLPrefix = "instagram://library?LocalIdentifier=";
inline constexpr const char* kStoriesURL = "instagram-stories://share";
inline constexpr const char* kBackgroundVideoKey = "com.instagram.sharedSticker.backgroundVideo";
inline constexpr const char* kBackgroundTopColorKey =
    "com.instagram.sharedSticker.backgroundTopColor";
inline constexpr const char* kBackgroundBottomColorKey =
    "com.instagram.sharedSticker.backgroundBottomColor";
inline constexpr const char* kBackgroundTopColor = "#636e72";
inline constexpr const char* kBackgroundBottomColor = "#b2bec3";
inline constexpr std::chrono::seconds kStoryItemLifetime{300};
}  // namespace instagram

// The hashtag of the short-video request and of the social content (no leading "#"), and the
// short-video request's state text.
inline constexpr const char* kShareHashtag = "Vivicanto";
inline constexpr const char* kShortVideoShareState = "VivicantoSharing";

// Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") as "%XX", so that the
// text stays one query value whatever it holds.
std::string percentEncodedQueryValue(const std::string& text);
// The photo network's library URL for an asset: the prefix and the encoded identifier.
std::string instagramLibraryURL(const std::string& localIdentifier);

// Posts the saved video through the photo network's library URL.
class InstagramPostSharer : public Shareable {
 public:
  InstagramPostSharer(photos::AssetPlaceholder object, desktop::URLOpener& opener);
  // `error` when nothing takes the URL or the opener refuses it.
  void share(ShareCompletion completion) override;

  const photos::AssetPlaceholder object;

 private:
  desktop::URLOpener& opener_;
};

// Hands the video to the photo network's story through the clipboard: one item of three entries
// (the video's bytes and the two background colours) that expires 300 s after it was written.
class InstagramStorySharer : public Shareable {
 public:
  InstagramStorySharer(std::filesystem::path videoUrl, desktop::URLOpener& opener,
                       desktop::ItemPasteboard& pasteboard, Clock clock = systemClock());
  // A file that cannot be read ends with its read error as it came; nothing that takes the story
  // URL, or a refused open, ends with `error`.
  void share(ShareCompletion completion) override;

  const std::filesystem::path videoUrl;

 private:
  desktop::URLOpener& opener_;
  desktop::ItemPasteboard& pasteboard_;
  Clock clock_;
};

// Sends the video through the instant-photo messenger's client (made by the caller for it).
class SnapchatSharer : public Shareable {
 public:
  SnapchatSharer(std::filesystem::path videoUrl, std::shared_ptr<desktop::SnapSharing> snapAPI);
  // The client's error becomes `error`.
  void share(ShareCompletion completion) override;

  const std::filesystem::path videoUrl;
  const std::shared_ptr<desktop::SnapSharing> snapAPI;
};

// Asks the short-video app to share the saved asset, and waits for the app's answer.
class TikTokSharer : public Shareable {
 public:
  TikTokSharer(photos::AssetPlaceholder holder, desktop::ShortVideoSharing& client,
               const photos::PhotoLibrary& library);
  // A missing asset ends with `assetDidntExist` before the client is asked; then done -> done,
  // cancelled -> `canceled`, anything else -> `error`.
  void share(ShareCompletion completion) override;
  // The request for the asset of this identifier.
  static desktop::ShortVideoShareRequest makeShareRequest(const std::string& localIdentifier);
  // The client's diagnostics: "SHARE: TIKTOK: " and the message.
  static void log(const std::string& message);

  const photos::AssetPlaceholder holder;

 private:
  desktop::ShortVideoSharing& client_;
  const photos::PhotoLibrary& library_;
};

// Shows the social network's share dialog for the saved asset and waits for its callback. Make it
// with make(): it is the dialog's delegate.
class FacebookSharer : public Shareable,
                       public desktop::SocialShareDialogDelegate,
                       public std::enable_shared_from_this<FacebookSharer> {
 public:
  static std::shared_ptr<FacebookSharer> make(std::any sourceVC, photos::AssetPlaceholder holder,
                                              desktop::SocialSharing& client,
                                              const photos::PhotoLibrary& library);
  // A missing asset -> `assetDidntExist`; a dialog that fails validation -> `error` (it is not
  // shown); then completed / failed / cancelled -> done / `error` / `canceled`. Only the first
  // callback of a dialog counts.
  void share(ShareCompletion completion) override;
  static desktop::SocialVideoContent makeShareContent(const photos::Asset& asset);

  void sharerDidComplete() override;
  void sharerDidFail(const std::string& error) override;
  void sharerDidCancel() override;

  const std::any sourceVC;
  const photos::AssetPlaceholder holder;
  // The pending end of a running share; empty whenever no share waits.
  ShareCompletion continuation;

 private:
  FacebookSharer(std::any sourceVC, photos::AssetPlaceholder holder, desktop::SocialSharing& client,
                 const photos::PhotoLibrary& library);
  void resume(std::optional<ShareFailure> failure);

  desktop::SocialSharing& client_;
  const photos::PhotoLibrary& library_;
  std::unique_ptr<desktop::SocialShareDialog> dialog_;
};

// The saved asset of the placeholder, if it is still in the library.
std::optional<photos::Asset> lookUpSavedAsset(const photos::AssetPlaceholder& holder,
                                              const photos::PhotoLibrary& library);

}  // namespace sharing
