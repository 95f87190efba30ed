#pragma once
// Whether the user is in the active arm of an experiment now: the stored status, and the
// schedule of the cloud collection "experiment" (one document per group), else the built-in one.

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "content/ABSetuper.h"
#include "content/ServerCollection.h"
#include "platform/cloud/Auth.h"
#include "platform/defaults/UserDefaults.h"

namespace content::AB {

class ExperimentManager : public std::enable_shared_from_this<ExperimentManager> {
 public:
  // The process's manager: the services root's, which holds it in a
  // base::HeldInstance<ExperimentManager>; none without a root.
  static std::shared_ptr<ExperimentManager> shared();
  // A manager of the database, signing in through `auth` (none: no sign-in, the documents are
  // listened to at once); `listen` false leaves the collection unlistened.
  static std::shared_ptr<ExperimentManager> make(std::shared_ptr<cloud::Firestore> database,
                                                 std::shared_ptr<cloud::Auth> auth,
                                                 bool listen = true);

  // Signs in anonymously, then listens to the experiment documents; a second call does nothing.
  void listen();

  Setuper setuper{InsideSampleChecker{100.0}};
  std::shared_ptr<ServerCollection<ExperimentGroupDocumentInfo>> serverCollection;

  // In range [start, start + days) at `now`, and stored active.
  bool isActive(const ExperimentStatuses& statuses, const Experiment& experiment,
                Date now = std::chrono::system_clock::now()) const;
  // {"active_experiments": the names of the active experiments, in list order}.
  std::map<std::string, std::any> activeExperiments(
      defaults::UserDefaults& store,
      const std::vector<Experiment>& experiments = allExperiments()) const;

 private:
  ExperimentManager(std::shared_ptr<cloud::Firestore> database, std::shared_ptr<cloud::Auth> auth);
  std::shared_ptr<cloud::Auth> auth_;
  bool listening_ = false;
};

// The debug override: the experiment becomes active (or control) and every other member of its
// group control; other statuses are written back unchanged.
void setExperimentStatus(const Experiment& experiment, bool isActive, defaults::UserDefaults& store,
                         const std::vector<Experiment>& experiments = allExperiments());

}  // namespace content::AB
