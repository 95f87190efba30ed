#pragma once
// The program's cloud clients, all read from the configured cloud base URL (the bundled folder
// by default): the document database, the remote configuration with its defaults from the
// "RemoteConfigDefaults" property list among the resources, and anonymous sign-in.

#include <memory>
#include <string>

#include "content/RemoteConfigValues.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/Firestore.h"
#include "platform/cloud/RemoteConfig.h"

namespace content {

// The process's clients, each made on first use.
std::shared_ptr<cloud::Firestore> sharedFirestore();
std::shared_ptr<cloud::RemoteConfig> sharedRemoteConfig();
cloud::Auth& sharedAuth();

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

// The shared configuration as the typed readers see it.
const RemoteConfigSource& remoteConfig();

// Posted on the default notification centre whenever fetched values were activated.
inline constexpr const char* remoteConfigFetched = "com.n58ocean.vivicanto2.RemoteConfigFetched";

// Start-up: registers the defaults of "RemoteConfigDefaults", starts fetch-and-activate (its
// completion posts remoteConfigFetched whatever its result) and adds the live-update listener.
// Returns the listener's registration.
std::shared_ptr<cloud::ListenerRegistration> configureRemoteConfig(
    std::shared_ptr<cloud::RemoteConfig> config = sharedRemoteConfig());

// The live-update listener: prints the error, or the changed keys and then activates and posts
// remoteConfigFetched.
void handleConfigUpdate(const std::optional<cloud::RemoteConfigUpdate>& update,
                        const std::optional<std::string>& error, cloud::RemoteConfig& config);

}  // namespace content
