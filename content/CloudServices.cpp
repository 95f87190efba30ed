#include "content/CloudServices.h"

#include "content/AppResources.h"
#include "content/Configuration.h"
#include "foundation/Print.h"
#include "platform/base/HeldInstance.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/net/URLPolicy.h"

namespace content {
namespace {

// The storage base as a URL the clients read (a bare folder becomes a file:// address).
std::string cloudBaseURL() {
  auto base = cloudStorageBaseURL();
  if (base.find("://") == std::string::npos) return net::fileURL(std::filesystem::absolute(base));
  return base;
}

}  // namespace

CloudClients CloudClients::make() {
  CloudClients clients;
  clients.client = std::make_shared<net::Client>();
  // Our own resources are the other folder that file addresses may reach (the storage base is
  // allowed by the clients themselves).
  clients.client->policy().allowFileFolder(resourcesFolder());
  const auto base = cloudBaseURL();
  clients.firestore = std::make_shared<cloud::Firestore>(base, clients.client);
  clients.remoteConfig = std::make_shared<cloud::RemoteConfig>(base, clients.client);
  clients.auth = std::make_shared<cloud::Auth>();
  clients.storage = std::make_shared<cloud::Storage>(cloudStorageBaseURL(), clients.client);
  clients.images =
      std::make_shared<net::ImageCache>(net::ImageCache::defaultFolder(), clients.client);
  return clients;
}

std::shared_ptr<cloud::Firestore> sharedFirestore() {
  return base::HeldInstance<cloud::Firestore>::object();
}

std::shared_ptr<cloud::RemoteConfig> sharedRemoteConfig() {
  return base::HeldInstance<cloud::RemoteConfig>::object();
}

std::shared_ptr<cloud::Auth> sharedAuth() {
  return base::HeldInstance<cloud::Auth>::object();
}

const RemoteConfigSource& remoteConfig() {
  // Reads the shared configuration at each call.
  struct Shared : RemoteConfigSource {
    std::string configValueData(const std::string& key) const override {
      return RemoteConfigAdapter(sharedRemoteConfig()).configValueData(key);
    }
  };
  static const Shared source;
  return source;
}

std::shared_ptr<cloud::ListenerRegistration> configureRemoteConfig(
    std::shared_ptr<cloud::RemoteConfig> shared) {
  auto& config = *shared;
  if (auto defaults = resourceURL("RemoteConfigDefaults", "plist")) {
    if (auto error = config.setDefaultsFromPropertyList(*defaults)) foundation::printLine(*error);
  } else {
    foundation::printLine("Missing resource RemoteConfigDefaults.plist");
  }
  config.fetchAndActivate(
      [](cloud::RemoteConfigFetchAndActivateStatus, std::optional<std::string>) {
        if (auto center = dispatch::NotificationCenter::defaultCenter())
          center->post(remoteConfigFetched);
      });
  return config.addOnConfigUpdateListener(
      [weak = std::weak_ptr(shared)](std::optional<cloud::RemoteConfigUpdate> update,
                                     std::optional<std::string> error) {
        if (auto config = weak.lock()) handleConfigUpdate(update, error, *config);
      });
}

void handleConfigUpdate(const std::optional<cloud::RemoteConfigUpdate>& update,
                        const std::optional<std::string>& error, cloud::RemoteConfig& config) {
  if (!update || error) {
    foundation::printLine("Error listening for config updates: " + error.value_or("nil"));
    return;
  }
  std::string keys;
  for (const auto& key : update->updatedKeys)
    keys += (keys.empty() ? "" : ", ") + std::string("\"") + key + "\"";
  foundation::printLine("Updated keys: [" + keys + "]");
  config.activate();
  if (auto center = dispatch::NotificationCenter::defaultCenter())
    center->post(remoteConfigFetched);
}

}  // namespace content
