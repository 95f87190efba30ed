#include "content/ExperimentManager.h"

#include <algorithm>
#include <utility>

#include "content/StoragePaths.h"
#include "content/UserDefaultsStorage.h"
#include "platform/base/HeldInstance.h"
#include "platform/dispatch/DispatchQueue.h"

namespace content::AB {

ExperimentManager::ExperimentManager(std::shared_ptr<cloud::Firestore> database,
                                     std::shared_ptr<cloud::Auth> auth)
    : serverCollection(ServerCollection<ExperimentGroupDocumentInfo>::make(std::move(database))),
      auth_(std::move(auth)) {}

std::shared_ptr<ExperimentManager> ExperimentManager::shared() {
  return base::HeldInstance<ExperimentManager>::object();
}

std::shared_ptr<ExperimentManager> ExperimentManager::make(
    std::shared_ptr<cloud::Firestore> database, std::shared_ptr<cloud::Auth> auth, bool listen) {
  auto manager = std::shared_ptr<ExperimentManager>(
      new ExperimentManager(std::move(database), std::move(auth)));
  if (listen) manager->listen();
  return manager;
}

void ExperimentManager::listen() {
  if (std::exchange(listening_, true)) return;
  std::weak_ptr<ExperimentManager> weak = shared_from_this();
  // The documents are listened to after the sign-in, whatever its result.
  auto start = [weak](std::optional<cloud::AuthUser>, std::optional<std::string>) {
    auto self = weak.lock();
    if (!self) return;
    self->serverCollection->listenersDictionary.clear();
    self->serverCollection->listen({cloud::Query{experimentCollection(), std::nullopt, false}});
  };
  if (auth_) return auth_->signInAnonymously(std::move(start));
  dispatch::DispatchQueue::main().async([start] { start(std::nullopt, "no authentication"); });
}

bool ExperimentManager::isActive(const ExperimentStatuses& statuses, const Experiment& experiment,
                                 Date now) const {
  DateRange range = experiment.builtInRange;
  for (const auto& document : serverCollection->items.get()) {
    if (document.id != experiment.groupDocumentId) continue;
    auto found = document.value.experimentDictionary.find(experiment.name);
    if (found != document.value.experimentDictionary.end()) range = found->second.range();
    break;
  }
  if (!range.contains(now)) return false;
  auto status = statuses.find(experiment.name);
  return status != statuses.end() && status->second == Status::active;
}

std::map<std::string, std::any> ExperimentManager::activeExperiments(
    defaults::UserDefaults& store, const std::vector<Experiment>& experiments) const {
  auto statuses = content::experiments(store, experiments);
  std::vector<std::string> names;
  for (const auto& experiment : experiments)
    if (isActive(statuses, experiment)) names.push_back(experiment.name);
  return {{"active_experiments", names}};
}

void setExperimentStatus(const Experiment& experiment, bool isActive, defaults::UserDefaults& store,
                         const std::vector<Experiment>& experiments) {
  if (experiment.group.empty()) return;
  auto statuses = content::experiments(store, experiments);
  for (const auto& member : experiment.group)
    statuses[member] = (member == experiment.name && isActive) ? Status::active : Status::control;
  storeExperimentStatuses(statuses, store);
}

}  // namespace content::AB
