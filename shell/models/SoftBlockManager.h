#pragma once
// The follow-us hand-over: opens the maker's profile in the network's app, or the network's
// https home page when no application takes the profile address, remembers that the user was
// sent there (only when the open succeeded), and runs the caller's completion when the user
// comes back to the app, or at once when the open failed.

#include <functional>
#include <memory>
#include <string>

#include "content/CatalogueDocument.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/system/URLOpener.h"

namespace shell {

class ServiceLocator;

// The build's addresses (resources/ConfigurationDefaults.json).
struct FollowUsAddresses {
  std::string instagramAccountName;
  std::string tiktokProfileURL;
  std::string instagramHomePage;
  std::string tiktokHomePage;
  static FollowUsAddresses fromConfiguration();
};

class SoftBlockManager : public std::enable_shared_from_this<SoftBlockManager> {
 public:
  static std::shared_ptr<SoftBlockManager> make(FollowUsAddresses addresses,
                                                defaults::UserDefaults& userDefaults,
                                                desktop::URLOpener& opener,
                                                dispatch::NotificationCenter& center);
  ~SoftBlockManager();

  // The profile address of the network ("instagram://user?username=..." or the https profile).
  std::string profileURL(content::SoftBlock block) const;
  std::string homePageURL(content::SoftBlock block) const;

  // Stores `completion` (replacing an earlier one) and opens the profile.
  void openProfile(content::SoftBlock block, std::function<void()> completion);

 private:
  SoftBlockManager(FollowUsAddresses addresses, defaults::UserDefaults& userDefaults,
                   desktop::URLOpener& opener, dispatch::NotificationCenter& center);
  FollowUsAddresses addresses_;
  defaults::UserDefaults& userDefaults_;
  desktop::URLOpener& opener_;
  dispatch::NotificationCenter& center_;
  int observer_ = 0;
  std::function<void()> completion_;
};

// The locator's `softBlockManager` slot.
std::shared_ptr<SoftBlockManager> softBlockManager(ServiceLocator& locator);

}  // namespace shell
