/*
 * Sends the user to a network's profile and picks up again when the app returns to the foreground.
 * openProfile stores the caller's completion and opens the app address or the home page; a
 * successful open sets the network's flag in the defaults. The foreground observer, registered in
 * make, later takes the stored completion on the main queue and runs it. Callbacks hold the
 * manager weakly, so a pending one does nothing once it is gone.
 */
#include "shell/models/SoftBlockManager.h"

#include "content/Configuration.h"
#include "content/UserDefaultsStorage.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shell/models/SceneLifecycle.h"
#include "shell/models/ServiceLocator.h"

namespace shell {

FollowUsAddresses FollowUsAddresses::fromConfiguration() {
  auto read = [](const char* key) { return content::configurationValue(key).value_or(""); };
  return {read("instagramAccountName"), read("tiktokProfileURL"), read("instagramHomePage"),
          read("tiktokHomePage")};
}

SoftBlockManager::SoftBlockManager(FollowUsAddresses addresses,
                                   defaults::UserDefaults& userDefaults, desktop::URLOpener& opener,
                                   dispatch::NotificationCenter& center)
    : addresses_(std::move(addresses)),
      userDefaults_(userDefaults),
      opener_(opener),
      center_(center) {}

std::shared_ptr<SoftBlockManager> SoftBlockManager::make(FollowUsAddresses addresses,
                                                         defaults::UserDefaults& userDefaults,
                                                         desktop::URLOpener& opener,
                                                         dispatch::NotificationCenter& center) {
  // The observer is added after construction because its weak pointer needs an existing shared
  // owner. The constructor is private, which rules out std::make_shared.
  std::shared_ptr<SoftBlockManager> manager(
      new SoftBlockManager(std::move(addresses), userDefaults, opener, center));
  std::weak_ptr<SoftBlockManager> weak = manager;
  manager->observer_ = center.addObserver(willEnterForegroundNotification, [weak](const auto&) {
    dispatch::DispatchQueue::main().async([weak] {
      auto self = weak.lock();
      if (!self || !self->completion_) return;
      // Emptied before the call, so a completion that calls openProfile again can store a new one
      // without losing it.
      auto completion = std::exchange(self->completion_, {});
      completion();
    });
  });
  return manager;
}

SoftBlockManager::~SoftBlockManager() {
  center_.removeObserver(observer_);
}

// Any value other than instagram gets the TikTok address.
std::string SoftBlockManager::profileURL(content::SoftBlock block) const {
  return block == content::SoftBlock::instagram
             ? "instagram://user?username=" + addresses_.instagramAccountName
             : addresses_.tiktokProfileURL;
}

std::string SoftBlockManager::homePageURL(content::SoftBlock block) const {
  return block == content::SoftBlock::instagram ? addresses_.instagramHomePage
                                                : addresses_.tiktokHomePage;
}

void SoftBlockManager::openProfile(content::SoftBlock block, std::function<void()> completion) {
  // Stored before the open, so it is in place when the foreground notification arrives.
  completion_ = std::move(completion);
  auto profile = profileURL(block);
  auto url = opener_.canOpenURL(profile) ? profile : homePageURL(block);
  std::weak_ptr<SoftBlockManager> weak = weak_from_this();
  opener_.open(url, [weak, block](bool success) {
    auto self = weak.lock();
    if (!self) return;
    if (!success) {
      if (self->completion_) self->completion_();
      return;
    }
    // Only the flag is written here; after a successful open the completion waits for the return
    // to the foreground.
    self->userDefaults_.set(block == content::SoftBlock::instagram
                                ? content::DefaultsKey::alreadyOpenInstagram
                                : content::DefaultsKey::alreadyOpenTikTok,
                            true);
  });
}

std::shared_ptr<SoftBlockManager> softBlockManager(ServiceLocator& locator) {
  return locator.service<SoftBlockManager>();
}

}  // namespace shell
