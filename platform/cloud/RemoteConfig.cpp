#include "platform/cloud/RemoteConfig.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/base/BoundedJson.h"
#include "platform/cloud/PropertyList.h"
#include "platform/dispatch/Timer.h"
#include "platform/net/URLPolicy.h"

namespace cloud {
namespace {

constexpr std::uint64_t kMaxConfigBytes = 1024 * 1024;

std::set<std::string> changedKeys(const RemoteConfig::Values& before,
                                  const RemoteConfig::Values& after) {
  std::set<std::string> keys;
  for (const auto& [key, value] : after) {
    auto found = before.find(key);
    if (found == before.end() || found->second != value) keys.insert(key);
  }
  for (const auto& [key, value] : before)
    if (!after.count(key)) keys.insert(key);
  return keys;
}

}  // namespace

RemoteConfig::RemoteConfig(std::string baseURL, std::shared_ptr<net::Client> client,
                           std::string documentName)
    : client_(std::move(client)) {
  while (baseURL.size() > 1 && baseURL.back() == '/') baseURL.pop_back();
  if (auto folder = net::filePathOf(baseURL)) client_->policy().allowFileFolder(*folder);
  documentURL_ = baseURL + "/" + net::escapePathComponent(documentName);
}

void RemoteConfig::setDefaults(Values defaults) {
  std::lock_guard lock(state_->mutex);
  state_->defaults = std::move(defaults);
}

std::optional<std::string> RemoteConfig::setDefaultsFromPropertyList(
    const std::filesystem::path& file) {
  std::string error;
  auto values = readPropertyListDictionary(file, &error);
  if (!values) return error;
  setDefaults(std::move(*values));
  return std::nullopt;
}

RemoteConfigValue RemoteConfig::configValue(const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  if (auto found = state_->active.find(key); found != state_->active.end())
    return {found->second, RemoteConfigValue::Source::remote};
  if (auto found = state_->defaults.find(key); found != state_->defaults.end())
    return {found->second, RemoteConfigValue::Source::defaultValue};
  return {};
}

RemoteConfig::FetchResult RemoteConfig::read(const std::string& url, net::Client& client) {
  auto result = client.fetch(net::Request{url, kMaxConfigBytes});
  if (!result.ok())
    return {std::nullopt, "Remote configuration fetch failed: " + result.error->message};
  auto json = base::parseJson(
      std::string_view(reinterpret_cast<const char*>(result.data.data()), result.data.size()));
  if (!json || !json->is_object())
    return {std::nullopt, "Remote configuration is not a JSON object"};
  Values values;
  for (auto& [key, value] : json->items())
    values[key] = value.is_string() ? value.get<std::string>() : value.dump();
  return {std::move(values), std::nullopt};
}

std::optional<std::string> RemoteConfig::fetch() {
  auto result = read(documentURL_, *client_);
  if (!result.values) return result.error;
  std::lock_guard lock(state_->mutex);
  state_->fetched = std::move(result.values);
  state_->fetchedIsNew = true;
  return std::nullopt;
}

bool RemoteConfig::activate() {
  std::lock_guard lock(state_->mutex);
  if (!state_->fetched || !state_->fetchedIsNew) return false;
  state_->fetchedIsNew = false;
  bool changed = state_->active != *state_->fetched;
  state_->active = *state_->fetched;
  return changed;
}

void RemoteConfig::fetchAndActivate(
    std::function<void(RemoteConfigFetchAndActivateStatus, std::optional<std::string>)>
        completion) {
  // The configuration object may go before the fetch ends: work on the shared state only.
  auto url = documentURL_;
  auto client = client_;
  auto state = state_;
  dispatch::DispatchQueue::global().async([url, client, state, completion = std::move(completion)] {
    auto result = read(url, *client);
    auto status = RemoteConfigFetchAndActivateStatus::error;
    if (result.values) {
      std::lock_guard lock(state->mutex);
      state->fetched = result.values;
      state->active = std::move(*result.values);
      state->fetchedIsNew = false;
      status = RemoteConfigFetchAndActivateStatus::successFetchedFromRemote;
    }
    dispatch::DispatchQueue::main().async(
        [completion, status, error = result.error] { completion(status, error); });
  });
}

std::shared_ptr<ListenerRegistration> RemoteConfig::addOnConfigUpdateListener(
    UpdateListener listener, std::chrono::milliseconds period) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto errorDelivered = std::make_shared<bool>(false);
  auto url = documentURL_;
  auto client = client_;
  auto state = state_;
  dispatch::DispatchQueue reads("cloud.remoteconfig.updates");
  auto step = [=] {
    if (stopped->load()) return;
    auto result = read(url, *client);
    if (!result.values) {
      if (*errorDelivered) return;
      *errorDelivered = true;
      dispatch::DispatchQueue::main().async(
          [listener, error = result.error] { listener(std::nullopt, error); });
      return;
    }
    *errorDelivered = false;
    std::set<std::string> keys;
    {
      std::lock_guard lock(state->mutex);
      keys = changedKeys(state->fetched.value_or(state->active), *result.values);
      if (keys.empty()) return;
      state->fetched = std::move(result.values);
      state->fetchedIsNew = true;
    }
    dispatch::DispatchQueue::main().async(
        [listener, keys = std::move(keys)] { listener(RemoteConfigUpdate{keys}, std::nullopt); });
  };
  auto timer = dispatch::Timer::scheduled(std::chrono::duration_cast<dispatch::Seconds>(period),
                                          true, reads, step);
  return std::make_shared<ListenerRegistration>([stopped, timer] {
    stopped->store(true);
    timer->invalidate();
  });
}

}  // namespace cloud
