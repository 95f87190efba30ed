#pragma once
// Remote configuration: registered defaults plus values fetched from a JSON document at the base
// URL ("<base>/remote_config.json", an object of keys to values; strings are taken as they are,
// other values as their JSON text). Fetched values take effect only when activated. Reads and
// writes may come from any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/cloud/Firestore.h"
#include "platform/net/Client.h"

namespace cloud {

struct RemoteConfigValue {
  enum class Source { remote, defaultValue, staticValue };
  std::string data;  // empty for a static (missing) value
  Source source = Source::staticValue;
};

enum class RemoteConfigFetchAndActivateStatus {
  successFetchedFromRemote,
  successUsingPreFetchedData,
  error
};

struct RemoteConfigUpdate {
  std::set<std::string> updatedKeys;
};

class RemoteConfig {
 public:
  using Values = std::map<std::string, std::string>;

  // Requires: a client.
  explicit RemoteConfig(std::string baseURL, std::shared_ptr<net::Client> client,
                        std::string documentName = "remote_config.json");

  // Replaces the defaults. The property-list form returns the reading error, if any (the
  // defaults are then left as they were).
  void setDefaults(Values defaults);
  std::optional<std::string> setDefaultsFromPropertyList(const std::filesystem::path& file);

  // The activated remote value, else the default, else an empty static value.
  RemoteConfigValue configValue(const std::string& key) const;

  // Reads the remote document on the calling thread and keeps it as the fetched values; returns
  // the error text on failure (the fetched values stay as they were).
  std::optional<std::string> fetch();
  // Makes the fetched values the active ones; false when there was nothing new to activate.
  bool activate();
  // Fetch then activate on a background thread; the completion runs on the main queue.
  void fetchAndActivate(
      std::function<void(RemoteConfigFetchAndActivateStatus, std::optional<std::string>)>
          completion);

  // Re-reads the document on a period; when it differs from the last fetched values it keeps
  // them as fetched (not active) and calls the listener on the main queue with the changed keys.
  // A failed read calls it once with an error (until a read succeeds again).
  using UpdateListener =
      std::function<void(std::optional<RemoteConfigUpdate>, std::optional<std::string>)>;
  std::shared_ptr<ListenerRegistration> addOnConfigUpdateListener(
      UpdateListener listener, std::chrono::milliseconds period = std::chrono::seconds(60));

 private:
  struct State {
    std::mutex mutex;
    Values defaults;
    std::optional<Values> fetched;
    Values active;
    bool fetchedIsNew = false;
  };
  struct FetchResult {
    std::optional<Values> values;
    std::optional<std::string> error;
  };
  static FetchResult read(const std::string& url, net::Client& client);

  std::string documentURL_;
  std::shared_ptr<net::Client> client_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace cloud
