#include "platform/system/ShareClients.h"

#include "platform/dispatch/DispatchQueue.h"

namespace desktop {

void DesktopShortVideoSharing::send(const ShortVideoShareRequest&,
                                    std::function<void(ShortVideoShareResponse)> completion) {
  if (logReceiver_) logReceiver_(kNotAvailableOnDesktop);
  dispatch::DispatchQueue::main().async([completion = std::move(completion)] {
    if (completion) completion({ShortVideoShareResponse::Status::failed, kNotAvailableOnDesktop});
  });
}

void DesktopShortVideoSharing::setLogReceiver(
    std::function<void(const std::string& message)> receiver) {
  logReceiver_ = std::move(receiver);
}

void DesktopSnapSharing::startSending(
    const std::filesystem::path&,
    std::function<void(std::optional<std::string> error)> completion) {
  dispatch::DispatchQueue::main().async([completion = std::move(completion)] {
    if (completion) completion(std::string(kNotAvailableOnDesktop));
  });
}

namespace {
class DesktopSocialShareDialog : public SocialShareDialog {
 public:
  explicit DesktopSocialShareDialog(std::weak_ptr<SocialShareDialogDelegate> delegate)
      : delegate_(std::move(delegate)) {}
  std::optional<std::string> validate() const override { return kNotAvailableOnDesktop; }
  void show() override {
    dispatch::DispatchQueue::main().async([delegate = delegate_] {
      if (auto strong = delegate.lock()) strong->sharerDidFail(kNotAvailableOnDesktop);
    });
  }

 private:
  std::weak_ptr<SocialShareDialogDelegate> delegate_;
};
}  // namespace

std::unique_ptr<SocialShareDialog> DesktopSocialSharing::makeDialog(
    std::any, SocialVideoContent, std::weak_ptr<SocialShareDialogDelegate> delegate) {
  return std::make_unique<DesktopSocialShareDialog>(std::move(delegate));
}

}  // namespace desktop
