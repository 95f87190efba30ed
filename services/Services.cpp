#include "services/Services.h"

#include <atomic>
#include <mutex>

#include "content/CloudServices.h"
#include "content/ExperimentManager.h"
#include "content/FastShelf.h"
#include "content/FavoritesStorage.h"
#include "content/TabsQuery.h"
#include "content/UserDefaultsStorage.h"
#include "face/FaceChecks.h"
#include "face/ModelParts.h"
#include "face/ModelWrapper.h"
#include "foundation/Fatal.h"
#include "planning/CompositingSteps.h"
#include "planning/GenerationAnalytics.h"
#include "planning/VEPlot.h"
#include "platform/base/HeldInstance.h"
#include "platform/dispatch/NotificationCenter.h"
#include "services/EngineServices.h"

namespace services {

namespace {
std::atomic<bool> rootAlive{false};
}  // namespace

struct Services::State {
  // The network and cloud clients, and the SDK's names for them while the root lives.
  content::CloudClients cloud = content::CloudClients::make();
  base::HeldInstance<cloud::Firestore> sharedFirestore{cloud.firestore};
  base::HeldInstance<cloud::RemoteConfig> sharedRemoteConfig{cloud.remoteConfig};
  base::HeldInstance<cloud::Auth> sharedAuth{cloud.auth};
  // The shared photo library, over the folder the options name or the user's.
  base::HeldInstance<photos::PhotoLibrary> sharedLibrary;
  photos::PhotoLibrary& library = photos::PhotoLibrary::shared();
  defaults::UserDefaults& defaults;
  // The stores and the experiments the system names, made over the folders and the database.
  base::HeldInstance<content::FavoritesStorage> sharedFavorites{
      std::make_shared<content::FavoritesStorage>()};
  content::FavoritesStorage& favorites = *content::FavoritesStorage::shared();
  base::HeldInstance<content::UserDefaultsStorage> sharedFlags{
      std::make_shared<content::UserDefaultsStorage>(defaults)};
  base::HeldInstance<content::AB::ExperimentManager> sharedExperiments{
      content::AB::ExperimentManager::make(cloud.firestore, cloud.auth, /*listen=*/false)};
  std::unique_ptr<Analytics> analytics;
  face::ModelWrapper::SharedInstance modelWrapper;
  // The layers the film steps running at the same time turn alike.
  std::shared_ptr<compositing::TurnedFaceLayers> turnedFaceLayers =
      std::make_shared<compositing::TurnedFaceLayers>();
  // The catalogue's one holder of tab lists, which its query listens through.
  base::HeldInstance<content::AnimationTabsLocationListener> sharedTabsListener{
      std::make_shared<content::AnimationTabsLocationListener>()};
  EngineCatalogue catalogue{favorites,
                            cloud.firestore,
                            {cloud.storage, cloud.images},
                            content::AnimationTabsLocationListener::shared()};
  LibraryPhotoSource photoSource;
  PlannerGeneration generation;
  DefaultsSettings settings{defaults};
  LibrarySharing sharing{library};

  State(const std::filesystem::path& libraryFolder, defaults::UserDefaults& defaults,
        std::unique_ptr<Analytics> analytics,
        std::function<const vision::FaceLandmarkDetector&()> detector)
      : sharedLibrary(std::make_shared<photos::PhotoLibrary>(libraryFolder)),
        defaults(defaults),
        analytics(std::move(analytics)),
        photoSource(library, std::move(detector)) {}
};

struct Services::Standard {
  base::HeldInstance<defaults::UserDefaults> defaults;
  base::HeldInstance<dispatch::NotificationCenter> notifications{
      std::make_shared<dispatch::NotificationCenter>()};

  explicit Standard(const std::optional<std::filesystem::path>& defaultsFile)
      : defaults(std::make_shared<defaults::UserDefaults>(
            defaultsFile.value_or(defaults::UserDefaults::standardFile()))) {}
};

Services::Options Services::Options::headless() {
  Options options;
  options.analytics = std::make_unique<NoAnalytics>();
  return options;
}

Services::Services() : Services(Options{}) {}

Services::Services(Options options) {
  if (rootAlive.exchange(true)) foundation::fatal("a second services root was made");
  // The folders first: the shared instances read them when they are first made.
  standard_ = std::make_unique<Standard>(options.defaultsFile);
  if (options.documentsFolder) {
    content::DocumentSubfolder::setDocumentsFolder(*options.documentsFolder);
    ownsDocumentsFolder_ = true;
  }
  auto analytics =
      options.analytics ? std::move(options.analytics) : std::make_unique<CloudAnalytics>();
  state_ = std::make_unique<State>(
      options.photoLibrary.value_or(photos::PhotoLibrary::defaultRoot()),
      defaults::UserDefaults::standard(), std::move(analytics),
      [this]() -> const vision::FaceLandmarkDetector& { return faceDetector(); });

  // The engine's start-up hooks, once for the process.
  media::installRealCameraLookup(std::move(options.realCamera));
  planning::installVEPlotReader();
  planning::installCompositingSteps(planning::makeVideoCompositingSteps(state_->turnedFaceLayers));
  planning::installAnalyticsSink(
      [sink = state_->analytics.get()](const std::string& event,
                                       const compositing::SharingAnalytics& properties) {
        sink->logEvent(event, analyticsProperties(properties));
      });
}

Services::~Services() {
  // A generation's step reads the engine's objects and the program's tables: none may run on
  // once the root has gone.
  state_->generation.endRunningWork(std::chrono::seconds(5));
  planning::installAnalyticsSink(nullptr);
  planning::installCompositingSteps(nullptr);
  media::installRealCameraLookup(nullptr);
  state_.reset();
  if (ownsDocumentsFolder_) content::DocumentSubfolder::setDocumentsFolder(std::nullopt);
  rootAlive = false;
}

Catalogue& Services::catalogue() {
  return state_->catalogue;
}
PhotoSource& Services::photoSource() {
  return state_->photoSource;
}
Generation& Services::generation() {
  return state_->generation;
}
Settings& Services::settings() {
  return state_->settings;
}
Sharing& Services::sharing() {
  return state_->sharing;
}
Analytics& Services::analytics() {
  return *state_->analytics;
}

face::ModelWrapper& Services::modelWrapper() {
  return state_->modelWrapper.wrapper();
}
photos::PhotoLibrary& Services::photoLibrary() {
  return state_->library;
}
defaults::UserDefaults& Services::userDefaults() {
  return state_->defaults;
}
content::FavoritesStorage& Services::favorites() {
  return state_->favorites;
}
const content::CloudClients& Services::cloud() {
  return state_->cloud;
}
std::shared_ptr<content::TabsQuery> Services::tabsQuery() {
  return state_->catalogue.tabsQuery();
}

dispatch::NotificationCenter& Services::notifications() {
  return *dispatch::NotificationCenter::defaultCenter();
}

const vision::FaceLandmarkDetector& Services::faceDetector() {
  // The process's one detector, which the face checks use too.
  return face::landmarkDetector();
}

}  // namespace services
