/*
 * Hands a video to an outside app by URL, pasteboard or client object, and turns the app's answer
 * into a ShareCompletion. share() checks what it can first, such as the saved asset or the file,
 * and then moves to the main queue to talk to the app. Early failures also end through the main
 * queue, by way of finishOnMain(). The Instagram and TikTok sharers capture a plain this in their
 * queued work, so their owner must keep them until the completion ran; FacebookSharer holds itself
 * by shared_ptr for that step and then waits for the dialog's delegate calls.
 */
#include "sharing/models/Sharers.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>

#include "foundation/Print.h"
#include "platform/dispatch/DispatchQueue.h"

namespace sharing {

namespace {

void onMain(std::function<void()> work) {
  dispatch::DispatchQueue::main().async(std::move(work));
}

// Ends a share from whatever thread found the failure. The completion is queued rather than called
// inside share(), and an empty one is tolerated.
void finishOnMain(ShareCompletion completion, std::optional<ShareFailure> failure) {
  onMain([completion = std::move(completion), failure] {
    if (completion) completion(failure);
  });
}

// Opens the URL when something takes it; `error` when nothing does or the open is refused.
// Call on the main thread.
void openOrFail(desktop::URLOpener& opener, const std::string& url, ShareCompletion completion) {
  if (!opener.canOpenURL(url)) {
    if (completion) completion(ShareError::error);
    return;
  }
  // Success is the opener's answer about the URL; whether the user then posts the video is not
  // learned here.
  opener.open(url, [completion = std::move(completion)](bool success) {
    if (!completion) return;
    if (success)
      completion(std::nullopt);
    else
      completion(ShareError::error);
  });
}

}  // namespace

// For example "A1/L0" becomes "A1%2FL0": the slash is byte 0x2F, whose high half 2 and low half 15
// pick the digits "2" and "F".
std::string percentEncodedQueryValue(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte above 127 could be negative as a plain char and c >> 4 would then
  // index before the digits. A two-byte UTF-8 letter such as C3 A9 becomes "%C3%A9".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string instagramLibraryURL(const std::string& localIdentifier) {
  return instagram::kLibraryURLPrefix + percentEncodedQueryValue(localIdentifier);
}

std::optional<photos::Asset> lookUpSavedAsset(const photos::AssetPlaceholder& holder,
                                              const photos::PhotoLibrary& library) {
  // One identifier is asked for, so the first asset is the one wanted. An empty answer becomes
  // assetDidntExist in the TikTok and Facebook sharers.
  auto assets = library.fetchAssets(std::vector<std::string>{holder.localIdentifier});
  if (assets.empty()) return std::nullopt;
  return assets.front();
}

// --- InstagramPostSharer ---

InstagramPostSharer::InstagramPostSharer(photos::AssetPlaceholder object,
                                         desktop::URLOpener& opener)
    : object(std::move(object)), opener_(opener) {}

// Does not look the asset up in the library; the identifier goes into the URL as the placeholder
// holds it. The lambda is mutable so that the completion can be moved out of it.
void InstagramPostSharer::share(ShareCompletion completion) {
  std::string url = instagramLibraryURL(object.localIdentifier);
  onMain([this, url, completion = std::move(completion)]() mutable {
    openOrFail(opener_, url, std::move(completion));
  });
}

// --- InstagramStorySharer ---

InstagramStorySharer::InstagramStorySharer(std::filesystem::path videoUrl,
                                           desktop::URLOpener& opener,
                                           desktop::ItemPasteboard& pasteboard, Clock clock)
    : videoUrl(std::move(videoUrl)),
      opener_(opener),
      pasteboard_(pasteboard),
      clock_(std::move(clock)) {}

void InstagramStorySharer::share(ShareCompletion completion) {
  // The whole file is read into memory, so this runs off the main queue; the opener and the
  // pasteboard are then used on the main queue.
  dispatch::DispatchQueue::global().async([this, completion = std::move(completion)]() mutable {
    std::ifstream file(videoUrl, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    int readError = 0;
    if (!file) {
      // A stream need not set errno when it fails to open. The fallback keeps readError nonzero,
      // since zero would let the failure pass as a good read.
      readError = errno ? errno : ENOENT;
    } else {
      bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      if (file.bad()) readError = errno ? errno : EIO;
    }
    if (readError) {
      std::error_code code(readError, std::generic_category());
      // The description joins path and system text, as in "clip.mp4: No such file or directory"
      // for ENOENT.
      return finishOnMain(std::move(completion),
                          PassedOnError{code, videoUrl.string() + ": " + code.message()});
    }
    onMain([this, bytes = std::move(bytes), completion = std::move(completion)]() mutable {
      std::string url = instagram::kStoriesURL;
      // Asked before the pasteboard is written, so that the user's clipboard is not replaced when
      // nothing takes the URL. openOrFail() asks again just before opening.
      if (!opener_.canOpenURL(url)) {
        if (completion) completion(ShareError::error);
        return;
      }
      desktop::PasteboardItem item{
          {instagram::kBackgroundVideoKey, std::move(bytes)},
          {instagram::kBackgroundTopColorKey, std::string(instagram::kBackgroundTopColor)},
          {instagram::kBackgroundBottomColorKey, std::string(instagram::kBackgroundBottomColor)},
      };
      // Must come before the open: the URL carries no video, so the app has to find it on the
      // pasteboard. An item written at 12:00:00 expires at 12:05:00.
      pasteboard_.setItems({std::move(item)}, clock_() + instagram::kStoryItemLifetime);
      openOrFail(opener_, url, std::move(completion));
    });
  });
}

// --- SnapchatSharer ---

SnapchatSharer::SnapchatSharer(std::filesystem::path videoUrl,
                               std::shared_ptr<desktop::SnapSharing> snapAPI)
    : videoUrl(std::move(videoUrl)), snapAPI(std::move(snapAPI)) {}

void SnapchatSharer::share(ShareCompletion completion) {
  if (!snapAPI) return finishOnMain(std::move(completion), ShareError::error);
  // The callback captures the completion and not this. The client's error text is dropped, and
  // finishOnMain() brings the end to the main queue whatever thread the client calls on.
  snapAPI->startSending(
      videoUrl, [completion = std::move(completion)](std::optional<std::string> error) mutable {
        std::optional<ShareFailure> failure;
        if (error) failure.emplace(ShareError::error);
        finishOnMain(std::move(completion), std::move(failure));
      });
}

// --- TikTokSharer ---

TikTokSharer::TikTokSharer(photos::AssetPlaceholder holder, desktop::ShortVideoSharing& client,
                           const photos::PhotoLibrary& library)
    : holder(std::move(holder)), client_(client), library_(library) {}

desktop::ShortVideoShareRequest TikTokSharer::makeShareRequest(const std::string& localIdentifier) {
  desktop::ShortVideoShareRequest request;
  request.mediaType = desktop::ShortVideoShareRequest::MediaType::video;
  request.localIdentifiers = {localIdentifier};
  request.hashtag = kShareHashtag;
  request.state = kShortVideoShareState;
  return request;
}

void TikTokSharer::log(const std::string& message) {
  foundation::printLine("SHARE: TIKTOK: " + message);
}

void TikTokSharer::share(ShareCompletion completion) {
  // Looked up on the caller's thread before anything is queued, so a missing asset ends the share
  // without reaching the client.
  auto asset = lookUpSavedAsset(holder, library_);
  if (!asset) return finishOnMain(std::move(completion), ShareError::assetDidntExist);
  auto request = makeShareRequest(asset->localIdentifier);
  onMain([this, request, completion = std::move(completion)]() mutable {
    client_.send(request,
                 [completion = std::move(completion)](desktop::ShortVideoShareResponse response) {
                   if (!completion) return;
                   using Status = desktop::ShortVideoShareResponse::Status;
                   if (response.status == Status::done)
                     completion(std::nullopt);
                   else if (response.status == Status::cancelled)
                     completion(ShareError::canceled);
                   else
                     completion(ShareError::error);
                 });
  });
}

// --- FacebookSharer ---

FacebookSharer::FacebookSharer(std::any sourceVC, photos::AssetPlaceholder holder,
                               desktop::SocialSharing& client, const photos::PhotoLibrary& library)
    : sourceVC(std::move(sourceVC)),
      holder(std::move(holder)),
      client_(client),
      library_(library) {}

std::shared_ptr<FacebookSharer> FacebookSharer::make(std::any sourceVC,
                                                     photos::AssetPlaceholder holder,
                                                     desktop::SocialSharing& client,
                                                     const photos::PhotoLibrary& library) {
  // The private constructor rules out std::make_shared. Being owned by a shared_ptr from the start
  // is what lets share() call shared_from_this().
  return std::shared_ptr<FacebookSharer>(
      new FacebookSharer(std::move(sourceVC), std::move(holder), client, library));
}

desktop::SocialVideoContent FacebookSharer::makeShareContent(const photos::Asset& asset) {
  return {asset.localIdentifier, asset.url, kShareHashtag};
}

void FacebookSharer::share(ShareCompletion completion) {
  auto asset = lookUpSavedAsset(holder, library_);
  if (!asset) return finishOnMain(std::move(completion), ShareError::assetDidntExist);
  auto content = makeShareContent(*asset);
  onMain([self = shared_from_this(), content, completion = std::move(completion)]() mutable {
    // The sharer owns the dialog and the dialog gets the sharer as a weak delegate; a strong one
    // would close a cycle and neither would be freed.
    self->dialog_ = self->client_.makeDialog(self->sourceVC, content, self->weak_from_this());
    // A dialog that could not be made takes the same path as an invalid one, with "no dialog" as
    // its reason.
    if (auto invalid = self->dialog_ ? self->dialog_->validate() : std::string("no dialog")) {
      // A dialog that cannot share would only fail in front of the user.
      foundation::printLine("Tolopa error " + *invalid);
      self->dialog_.reset();
      if (completion) completion(ShareError::error);
      return;
    }
    // Stored before show(), so that a delegate call arriving during show() already finds it.
    self->continuation = std::move(completion);
    self->dialog_->show();
  });
}

void FacebookSharer::resume(std::optional<ShareFailure> failure) {
  // Emptied before the call, so a second delegate call finds nothing and returns. It also lets the
  // completion start a new share whose continuation is not wiped afterwards.
  auto pending = std::exchange(continuation, nullptr);
  if (!pending) return;
  pending(failure);
}

void FacebookSharer::sharerDidComplete() {
  resume(std::nullopt);
}
void FacebookSharer::sharerDidFail(const std::string&) {
  resume(ShareError::error);
}
void FacebookSharer::sharerDidCancel() {
  resume(ShareError::canceled);
}

}  // namespace sharing
