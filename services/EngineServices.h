#pragma once
// The interfaces over the engine's objects, as the services root makes them. Each takes the
// objects it works on, so a test can build one over its own folders.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "content/CatalogueLocation.h"
#include "content/FavoritesStorage.h"
#include "content/TabsQuery.h"
#include "platform/cloud/EventSink.h"
#include "platform/cloud/Firestore.h"
#include "platform/defaults/UserDefaults.h"
#include "services/Analytics.h"
#include "services/Catalogue.h"
#include "services/Generation.h"
#include "services/PhotoSource.h"
#include "services/Settings.h"
#include "services/Sharing.h"

namespace services {

// The server catalogue (its tab query made on first use, on the main thread) over the offline
// catalogue while the server has sent nothing.
class EngineCatalogue : public Catalogue {
 public:
  // Requires: a database and item sources (`sources`' storage and cache); the tab lists' holder
  // outlives the catalogue.
  EngineCatalogue(content::FavoritesStorage& favorites, std::shared_ptr<cloud::Firestore> database,
                  content::StickerModel::CloudSources sources,
                  content::AnimationTabsLocationListener& tabsListener)
      : favorites_(favorites),
        database_(std::move(database)),
        sources_(std::move(sources)),
        tabsListener_(tabsListener) {}
  std::vector<content::SingleTagCollection> tabs() override;
  reactive::Publisher<std::vector<content::SingleTagCollection>> tabsChanges() override;
  std::vector<content::Document<content::StickerDocumentInfo>> items(
      const content::Tag& tab) override;
  std::vector<content::SingleTagCollection> offlineTabs() override;
  content::StickerModel item(
      const content::Document<content::StickerDocumentInfo>& document) override;
  const std::vector<content::StickerModel>& magazineItems() override;
  bool isFavorite(const std::string& identity) const override;
  std::set<std::string> favoriteIdentities() const override;
  bool toggleFavorite(const std::string& identity) override;
  void addFavorites(const std::set<std::string>& identities) override;
  reactive::Publisher<std::optional<bool>> favoritesChanges() const override;
  // The server catalogue's query, which starts listening when first asked for (main thread).
  std::shared_ptr<content::TabsQuery> tabsQuery();

 private:
  content::TabsQuery& query();
  content::FavoritesStorage& favorites_;
  std::shared_ptr<cloud::Firestore> database_;
  content::StickerModel::CloudSources sources_;
  content::AnimationTabsLocationListener& tabsListener_;
  std::shared_ptr<content::TabsQuery> query_;
  std::optional<std::vector<content::StickerModel>> magazine_;
  content::LocalTabsQuery offline_;
};

class LibraryPhotoSource : public PhotoSource {
 public:
  LibraryPhotoSource(photos::PhotoLibrary& library,
                     std::function<const vision::FaceLandmarkDetector&()> detector)
      : library_(library), detector_(std::move(detector)) {}
  std::vector<photos::Asset> libraryAssets(const photos::FetchOptions& options) const override;
  std::vector<photos::AssetCollection> albums() const override;
  std::vector<photos::Asset> albumAssets(const photos::AssetCollection& album,
                                         const photos::FetchOptions& options) const override;
  face::PhotoFacesResult faceCrops(const std::filesystem::path& photo) const override;

 private:
  photos::PhotoLibrary& library_;
  std::function<const vision::FaceLandmarkDetector&()> detector_;
};

// The generations it has made are kept until nothing of theirs can run any more: a screen that
// lets go of a generation leaves its running step to end on the generation's queue. When the
// program ends (`endRunningWork`), the generations still running are cancelled and their steps
// waited out, so that no step runs on while the program's objects go.
class PlannerGeneration : public Generation {
 public:
  std::shared_ptr<planning::VideoGenerationModel> start(planning::VideoGenerationInfo request,
                                                        bool hdQualitySelected) override;
  // Cancels every generation made here and waits until their queues are empty and the ended
  // generations have given their memory back, at most `limit`; true when that was in time.
  bool endRunningWork(std::chrono::duration<double> limit);

 private:
  // Requires: mutex_ held.
  void forgetIdle();
  std::mutex mutex_;
  std::vector<std::shared_ptr<planning::VideoGenerationModel>> made_;
};

class DefaultsSettings : public Settings {
 public:
  explicit DefaultsSettings(defaults::UserDefaults& store) : store_(store) {}

 protected:
  std::optional<nlohmann::json> read(const std::string& name) const override;
  void write(const std::string& name, const nlohmann::json& value) override;

 private:
  defaults::UserDefaults& store_;
};

class LibrarySharing : public Sharing {
 public:
  explicit LibrarySharing(photos::PhotoLibrary& library) : library_(library) {}
  void saveVideo(const std::filesystem::path& movie, const std::optional<std::string>& album,
                 std::function<void(std::optional<std::string>, std::string)> completion) override;

 private:
  photos::PhotoLibrary& library_;
};

// The cloud analytics stand-in (JSON lines in the data folder); the root's, when a program
// brings no analytics of its own.
class CloudAnalytics : public Analytics {
 public:
  CloudAnalytics() : backEnd_("analytics") {}
  void logEvent(const std::string& event, const nlohmann::json& properties) override;
  void setUserProperty(const std::string& name, const std::optional<std::string>& value) override;

 private:
  cloud::Analytics backEnd_;
};

// An analytics property map of the engine's (text, numbers, flags) as JSON; other values are
// left out.
nlohmann::json analyticsProperties(const compositing::SharingAnalytics& properties);

}  // namespace services
