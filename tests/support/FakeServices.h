/*
 * A test puts the answers into public fields, hands the fake to the model as its service
 * interface, and afterwards reads what was asked from other public fields. Catalogue also
 * publishes its tabs and favorite toggles, so models that subscribe react as they would to the
 * real service. Generation differs in running real models, with only the planner replaced.
 * Settings overrides just the protected read and write, leaving the public calls to its base
 * class.
 */
#pragma once
// Fakes of the services a view model takes: in memory, no process-wide state, each recording
// what it was asked. A test makes the ones its model needs and hands them to the constructor.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "content/CloudServices.h"
#include "content/OfflineCatalogue.h"
#include "services/Analytics.h"
#include "services/Catalogue.h"
#include "services/Generation.h"
#include "services/PhotoSource.h"
#include "services/Settings.h"
#include "services/Sharing.h"

namespace fakes {

class Catalogue : public services::Catalogue {
 public:
  std::vector<content::SingleTagCollection> tabs() override { return tabs_.get(); }
  reactive::Publisher<std::vector<content::SingleTagCollection>> tabsChanges() override {
    return tabs_.publisher();
  }
  std::vector<content::Document<content::StickerDocumentInfo>> items(
      const content::Tag& tab) override {
    // The first collection with an equal tag wins; an unknown tab gives an empty list, not an
    // error.
    for (const auto& collection : tabs_.get())
      if (collection.tag == tab) return collection.collection;
    return {};
  }
  std::vector<content::SingleTagCollection> offlineTabs() override { return offline; }
  // Items over the bundled storage, as the root's catalogue makes them.
  content::StickerModel item(
      const content::Document<content::StickerDocumentInfo>& document) override {
    return content::StickerModel::initFromDocument(document, {cloud().storage, cloud().images});
  }
  const std::vector<content::StickerModel>& magazineItems() override {
    // Built on the first call and then kept, because callers get a reference that has to stay
    // valid between calls.
    if (!magazine_) magazine_ = content::builtInMagazineModels(cloud().storage);
    return *magazine_;
  }
  bool isFavorite(const std::string& identity) const override {
    return favorites.count(identity) > 0;
  }
  std::set<std::string> favoriteIdentities() const override { return favorites; }
  bool toggleFavorite(const std::string& identity) override {
    // The insert doubles as the membership test: with "a" already in the set it reports false, so
    // "a" is erased and false is both published and returned.
    bool added = favorites.insert(identity).second;
    if (!added) favorites.erase(identity);
    // Published after the set has changed, so a subscriber that asks isFavorite sees the new
    // state.
    changed_ = std::optional<bool>(added);
    return added;
  }
  // Merges without publishing to favoritesChanges; the counter goes up even when nothing new is
  // added.
  void addFavorites(const std::set<std::string>& identities) override {
    favorites.insert(identities.begin(), identities.end());
    ++addFavoritesCalls;
  }
  reactive::Publisher<std::optional<bool>> favoritesChanges() const override {
    return changed_.publisher();
  }

  // Sets the tabs and publishes them, as a server update would.
  void setTabs(std::vector<content::SingleTagCollection> tabs) { tabs_ = std::move(tabs); }
  std::set<std::string> favorites;
  int addFavoritesCalls = 0;
  std::vector<content::SingleTagCollection> offline;  // what offlineTabs answers

 private:
  reactive::Published<std::vector<content::SingleTagCollection>> tabs_{{}};
  // Empty until the first toggle, which tells "nothing toggled yet" from "removed".
  reactive::Published<std::optional<bool>> changed_{std::nullopt};
  const content::CloudClients& cloud() {
    if (!cloud_) cloud_ = content::CloudClients::make();
    return *cloud_;
  }
  // Made on first use, so a test that needs no items creates no clients. Declared before
  // magazine_, so the models built over its storage are destroyed first.
  std::optional<content::CloudClients> cloud_;
  std::optional<std::vector<content::StickerModel>> magazine_;
};

class PhotoSource : public services::PhotoSource {
 public:
  // The fetch options are ignored: the test must list the assets already filtered and in the order
  // it expects.
  std::vector<photos::Asset> libraryAssets(const photos::FetchOptions&) const override {
    return assets;
  }
  std::vector<photos::AssetCollection> albums() const override { return albumList; }
  std::vector<photos::Asset> albumAssets(const photos::AssetCollection& album,
                                         const photos::FetchOptions&) const override {
    auto found = albumContent.find(album.localIdentifier);
    return found == albumContent.end() ? std::vector<photos::Asset>() : found->second;
  }
  face::PhotoFacesResult faceCrops(const std::filesystem::path& photo) const override {
    // Noted before the lookup, so photos that end in an error are recorded too. A photo without an
    // entry in faces counts as unreadable; the path must match as spelled, so "a/./b.jpg" does not
    // find "a/b.jpg".
    askedFaces.push_back(photo);
    auto found = faces.find(photo);
    if (found != faces.end()) return found->second;
    return face::PhotoFacesError{face::PhotoFacesError::Kind::unreadablePhoto,
                                 face::unreadablePhotoMessage(photo.string())};
  }

  std::vector<photos::Asset> assets;
  std::vector<photos::AssetCollection> albumList;
  std::map<std::string, std::vector<photos::Asset>> albumContent;
  std::map<std::filesystem::path, face::PhotoFacesResult> faces;
  mutable std::vector<std::filesystem::path> askedFaces;
};

// Starts real generation models over a planner the test gives (by default an empty plan, which
// finishes at once).
class Generation : public services::Generation {
 public:
  std::shared_ptr<planning::VideoGenerationModel> start(planning::VideoGenerationInfo request,
                                                        bool hdQualitySelected) override {
    // Copied here, before the request is moved into the model below.
    requests.push_back(request);
    auto model = planning::VideoGenerationModel::make(std::move(request), planner);
    // Listed before it starts, since an empty plan finishes at once and whatever that triggers may
    // look here. The list also keeps each model alive as long as the fake.
    models.push_back(model);
    model->startGeneration(hdQualitySelected);
    return model;
  }
  planning::VideoGenerationModel::Planner planner = [](const planning::VideoGenerationInfo&) {
    return planning::Plan{};
  };
  std::vector<planning::VideoGenerationInfo> requests;
  std::vector<std::shared_ptr<planning::VideoGenerationModel>> models;
};

class Settings : public services::Settings {
 public:
  std::map<std::string, nlohmann::json> stored;

 protected:
  std::optional<nlohmann::json> read(const std::string& name) const override {
    auto found = stored.find(name);
    return found == stored.end() ? std::nullopt : std::optional(found->second);
  }
  void write(const std::string& name, const nlohmann::json& value) override {
    // Null means removal, so a later read finds nothing instead of a null value.
    if (value.is_null())
      stored.erase(name);
    else
      stored[name] = value;
  }
};

// Answers every save at once (synchronously), with `identifier` or, without one, `error`.
class Sharing : public services::Sharing {
 public:
  void saveVideo(const std::filesystem::path& movie, const std::optional<std::string>& album,
                 std::function<void(std::optional<std::string>, std::string)> completion) override {
    saved.push_back({movie, album});
    // Runs before saveVideo returns, so the caller must be ready for its result by then. By
    // default it gets "saved.mp4" and an empty error; with identifier reset, nothing and the error
    // text.
    completion(identifier, identifier ? std::string() : error);
  }
  std::optional<std::string> identifier = "saved.mp4";
  std::string error = "the video could not be saved";
  std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> saved;
};

class Analytics : public services::Analytics {
 public:
  void logEvent(const std::string& event, const nlohmann::json& properties) override {
    events.push_back({event, properties});
  }
  void setUserProperty(const std::string& name, const std::optional<std::string>& value) override {
    // Keeps only the last value for each name, while events keeps repeats in order. A property set
    // to nothing stays as an empty entry, distinct from one never set.
    userProperties[name] = value;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::map<std::string, std::optional<std::string>> userProperties;
};

}  // namespace fakes
