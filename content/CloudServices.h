#pragma once
// The program's cloud clients, all read from the configured cloud base URL (the bundled folder
// by default): the document database, the remote configuration with its defaults from the
// "RemoteConfigDefaults" property list among the resources, anonymous sign-in, the object
// storage, and the picture cache.

#include <memory>
#include <string>

#include "content/RemoteConfigValues.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/Firestore.h"
#include "platform/cloud/RemoteConfig.h"
#include "platform/cloud/Storage.h"
#include "platform/net/Client.h"
#include "platform/net/ImageCache.h"

namespace content {

// The clients over one network client, which may also read file addresses inside the
// resources folder. The services root makes them once and hands them down.
struct CloudClients {
  std::shared_ptr<net::Client> client;
  std::shared_ptr<cloud::Firestore> firestore;
  std::shared_ptr<cloud::RemoteConfig> remoteConfig;
  std::shared_ptr<cloud::Auth> auth;
  std::shared_ptr<cloud::Storage> storage;
  std::shared_ptr<net::ImageCache> images;

  static CloudClients make();
};

// The SDK's shared clients: the root's, while the root holds them (as
// base::HeldInstance); none without a root.
std::shared_ptr<cloud::Firestore> sharedFirestore();
std::shared_ptr<cloud::RemoteConfig> sharedRemoteConfig();
std::shared_ptr<cloud::Auth> sharedAuth();

// The typed readers' view of a remote configuration.
class RemoteConfigAdapter : public RemoteConfigSource {
 public:
  explicit RemoteConfigAdapter(std::shared_ptr<cloud::RemoteConfig> config)
      : config_(std::move(config)) {}
  std::string configValueData(const std::string& key) const override {
    return config_ ? config_->configValue(key).data : std::string();
  }

 private:
  std::shared_ptr<cloud::RemoteConfig> config_;
};

// The shared configuration as the typed readers see it (no values without a root).
const RemoteConfigSource& remoteConfig();

// Posted on the default notification centre whenever fetched values were activated.
inline constexpr const char* remoteConfigFetched = "com.n58ocean.vivicanto2.RemoteConfigFetched";

// Start-up: registers the defaults of "RemoteConfigDefaults", starts fetch-and-activate (its
// completion posts remoteConfigFetched whatever its result) and adds the live-update listener.
// Returns the listener's registration.
std::shared_ptr<cloud::ListenerRegistration> configureRemoteConfig(
    std::shared_ptr<cloud::RemoteConfig> config);

// The live-update listener: prints the error, or the changed keys and then activates and posts
// remoteConfigFetched.
void handleConfigUpdate(const std::optional<cloud::RemoteConfigUpdate>& update,
                        const std::optional<std::string>& error, cloud::RemoteConfig& config);

}  // namespace content
