#pragma once
// The share clients of the outside apps a finished video can go to: the short-video app's share
// client, the instant-photo messenger's creative-sharing client and the social network's share
// dialog, each behind a small interface, and the clipboard with typed entries that the photo
// network's story reads. No Qt.
//
// None of these apps exists on this desktop. The stand-ins below say so, as an error, in one
// place; they never report a share that did not happen.

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace desktop {

// What every stand-in answers.
inline constexpr const char* kNotAvailableOnDesktop = "not available on this desktop";

// --- the short-video app ---

struct ShortVideoShareRequest {
  enum class MediaType { image, video };
  MediaType mediaType = MediaType::video;
  std::vector<std::string> localIdentifiers;  // photo-library identifiers
  std::string hashtag;
  std::string state;
};

struct ShortVideoShareResponse {
  enum class Status { done, cancelled, failed };
  Status status = Status::failed;
  std::string errorDescription;
};

class ShortVideoSharing {
 public:
  virtual ~ShortVideoSharing() = default;
  virtual bool isAppInstalled() const = 0;
  // Hands the request to the app. The completion runs once, on the main queue, with its answer.
  virtual void send(const ShortVideoShareRequest& request,
                    std::function<void(ShortVideoShareResponse)> completion) = 0;
  // Where the client's own diagnostics go (none by default).
  virtual void setLogReceiver(std::function<void(const std::string& message)> receiver) = 0;
};

// --- the instant-photo messenger ---

class SnapSharing {
 public:
  virtual ~SnapSharing() = default;
  // Starts sending the video as a snap. The completion runs once with the error, if any.
  virtual void startSending(const std::filesystem::path& video,
                            std::function<void(std::optional<std::string> error)> completion) = 0;
};

// --- the social network's share dialog ---

struct SocialVideoContent {
  std::string assetIdentifier;  // the video, by its photo-library identifier
  std::filesystem::path videoFile;
  std::string hashtag;
};

class SocialShareDialogDelegate {
 public:
  virtual ~SocialShareDialogDelegate() = default;
  virtual void sharerDidComplete() = 0;
  virtual void sharerDidFail(const std::string& error) = 0;
  virtual void sharerDidCancel() = 0;
};

class SocialShareDialog {
 public:
  virtual ~SocialShareDialog() = default;
  // The reason the dialog cannot share its content, if any.
  virtual std::optional<std::string> validate() const = 0;
  // Shows the dialog; its delegate hears how it ended. Call on the main thread.
  virtual void show() = 0;
};

class SocialSharing {
 public:
  virtual ~SocialSharing() = default;
  // `presenter` is the screen the dialog is shown from (the client knows its type); the delegate
  // is held weakly.
  virtual std::unique_ptr<SocialShareDialog> makeDialog(
      std::any presenter, SocialVideoContent content,
      std::weak_ptr<SocialShareDialogDelegate> delegate) = 0;
};

// --- the clipboard with typed entries ---

using PasteboardValue = std::variant<std::string, std::vector<std::uint8_t>>;  // text or bytes
using PasteboardItem = std::map<std::string, PasteboardValue>;                 // entries by type
using PasteboardDate = std::chrono::system_clock::time_point;

class ItemPasteboard {
 public:
  virtual ~ItemPasteboard() = default;
  // Replaces the clipboard's contents with the items. At `expirationDate` they are cleared, but
  // only while the clipboard still holds them.
  virtual void setItems(std::vector<PasteboardItem> items,
                        std::optional<PasteboardDate> expirationDate) = 0;
};

// --- the stand-ins of this desktop ---

// Not installed; a request is answered `failed` with kNotAvailableOnDesktop.
class DesktopShortVideoSharing : public ShortVideoSharing {
 public:
  bool isAppInstalled() const override { return false; }
  void send(const ShortVideoShareRequest& request,
            std::function<void(ShortVideoShareResponse)> completion) override;
  void setLogReceiver(std::function<void(const std::string& message)> receiver) override;

 private:
  std::function<void(const std::string&)> logReceiver_;
};

// Every send ends with kNotAvailableOnDesktop, on the main queue.
class DesktopSnapSharing : public SnapSharing {
 public:
  void startSending(const std::filesystem::path& video,
                    std::function<void(std::optional<std::string> error)> completion) override;
};

// Every dialog fails validation with kNotAvailableOnDesktop; shown anyway, it fails.
class DesktopSocialSharing : public SocialSharing {
 public:
  std::unique_ptr<SocialShareDialog> makeDialog(
      std::any presenter, SocialVideoContent content,
      std::weak_ptr<SocialShareDialogDelegate> delegate) override;
};

}  // namespace desktop
