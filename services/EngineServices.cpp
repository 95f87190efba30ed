/*
 * Connects the screens' service interfaces to the parts that do the work: the song query, the
 * photo library, the video planner, the settings store and the analytics back end. Most calls are
 * passed straight on. The catalogue adds a fallback from the server's tabs to the offline ones,
 * and the generation service keeps a list, under its mutex, of the generations it has started. At
 * the end of the program that list is what gets cancelled and waited for. Results of saving a
 * video come back through the main queue.
 */
#include "services/EngineServices.h"

#include <algorithm>
#include <any>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "content/OfflineCatalogue.h"
#include "planning/VideoGenerationModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainQueueDrain.h"

namespace services {

namespace {

// A server list that is present but empty counts as no list, so the screens get the offline tabs
// and not a blank catalogue.
std::vector<content::SingleTagCollection> orOffline(
    const std::optional<std::vector<content::SingleTagCollection>>& server,
    content::LocalTabsQuery& offline) {
  if (server && !server->empty()) return *server;
  return offline.collections();
}

}  // namespace

// The query is made on the first call and shared afterwards. Nothing here locks, so first calls
// must not run at the same time on two threads.
std::shared_ptr<content::TabsQuery> EngineCatalogue::tabsQuery() {
  if (!query_) query_ = content::TabsQuery::make(tabsListener_, database_);
  return query_;
}

content::TabsQuery& EngineCatalogue::query() {
  return *tabsQuery();
}

std::vector<content::SingleTagCollection> EngineCatalogue::tabs() {
  return orOffline(query().collections.get(), offline_);
}

reactive::Publisher<std::vector<content::SingleTagCollection>> EngineCatalogue::tabsChanges() {
  // The fallback is applied before the hop to the main queue. The mapping captures `this`, so the
  // catalogue must outlive its subscriptions.
  return query()
      .collections.publisher()
      .map([this](const std::optional<std::vector<content::SingleTagCollection>>& server) {
        return orOffline(server, offline_);
      })
      .receiveOn(dispatch::DispatchQueue::main());
}

std::vector<content::Document<content::StickerDocumentInfo>> EngineCatalogue::items(
    const content::Tag& tab) {
  // `tabs()` returns a fresh vector that lives until the loop ends, so the songs can be moved out
  // of it without touching the stored catalogue. The first matching tab wins.
  for (auto& collection : tabs())
    if (collection.tag == tab) return std::move(collection.collection);
  return {};
}

std::vector<content::SingleTagCollection> EngineCatalogue::offlineTabs() {
  return offline_.collections();
}

content::StickerModel EngineCatalogue::item(
    const content::Document<content::StickerDocumentInfo>& document) {
  return content::StickerModel::initFromDocument(document, sources_);
}

const std::vector<content::StickerModel>& EngineCatalogue::magazineItems() {
  if (!magazine_) magazine_ = content::builtInMagazineModels(sources_.storage);
  return *magazine_;
}

bool EngineCatalogue::isFavorite(const std::string& identity) const {
  return favorites_.favorites.count(identity) > 0;
}

std::set<std::string> EngineCatalogue::favoriteIdentities() const {
  return favorites_.favorites;
}

bool EngineCatalogue::toggleFavorite(const std::string& identity) {
  return favorites_.toggleFavorite(identity);
}

void EngineCatalogue::addFavorites(const std::set<std::string>& identities) {
  favorites_.addFavorites(identities);
}

reactive::Publisher<std::optional<bool>> EngineCatalogue::favoritesChanges() const {
  return favorites_.needReload.publisher();
}

std::vector<photos::Asset> LibraryPhotoSource::libraryAssets(
    const photos::FetchOptions& options) const {
  return library_.fetchAssets(options);
}

std::vector<photos::AssetCollection> LibraryPhotoSource::albums() const {
  return library_.fetchAlbums();
}

std::vector<photos::Asset> LibraryPhotoSource::albumAssets(
    const photos::AssetCollection& album, const photos::FetchOptions& options) const {
  return library_.fetchAssets(album, options);
}

face::PhotoFacesResult LibraryPhotoSource::faceCrops(const std::filesystem::path& photo) const {
  // The decoder refuses a bad photo before the detector is ever loaded.
  auto decoded = face::decodePhoto(face::readPhotoFile(photo), photo.string());
  // A photo that cannot be decoded gives its decoding error as the result, so the caller handles
  // both stages in one place.
  if (!decoded) return decoded.error();
  return face::photoFaceCrops(decoded.value(), detector_(), photo.string());
}

// The generation is listed before it starts, so `endRunningWork` can find it as soon as it has
// work. Until then it has nothing queued, but the local `model` is a second owner and keeps a
// concurrent `forgetIdle` from dropping it.
std::shared_ptr<planning::VideoGenerationModel> PlannerGeneration::start(
    planning::VideoGenerationInfo request, bool hdQualitySelected) {
  auto model = planning::VideoGenerationModel::make(std::move(request));
  {
    std::lock_guard lock(mutex_);
    forgetIdle();
    made_.push_back(model);
  }
  model->startGeneration(hdQualitySelected);
  return model;
}

// Requires `mutex_` to be held. A use count of 1 means that the list is the only owner left.
void PlannerGeneration::forgetIdle() {
  // Held by no one else and with nothing queued, a generation can never run a step again.
  std::erase_if(made_, [](const auto& model) {
    return model.use_count() == 1 && model->unfinishedOperationCount() == 0;
  });
}

// One deadline covers both waits, for the steps and then for the memory return. On false, work may
// still be running.
bool PlannerGeneration::endRunningWork(std::chrono::duration<double> limit) {
  std::vector<std::shared_ptr<planning::VideoGenerationModel>> made;
  {
    // The list is copied so that the mutex is free during the long wait. Only generations in this
    // copy are cancelled and awaited, so no new ones should be started by then.
    std::lock_guard lock(mutex_);
    made = made_;
  }
  for (auto& model : made) model->operationQueue().cancelAllOperations();
  // A step notices the cancellation between its frames; its queue keeps it until it returns.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto busy = [&] {
    return std::any_of(made.begin(), made.end(),
                       [](const auto& model) { return model->unfinishedOperationCount() > 0; });
  };
  while (busy()) {
    // Tested only while something is still busy, so a limit of zero succeeds at this stage when no
    // work is left.
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "PlannerGeneration: a generation's step did not end in time\n");
      return false;
    }
    // A step may hand work to the main queue and wait for it; the main thread's loop no longer
    // runs that work (the program is ending), so it runs here while a step is left.
    dispatch::runMainQueueItems();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An ended generation's memory return reads the landmark models' table, a static of the
  // program's: it must be done before the program ends.
  const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
  // With a limit of 2 s, steps that end after 1.5 s leave 0.5 s here. Steps found finished at
  // 2.003 s would leave -0.003 s, which is raised to zero.
  if (!planning::VideoGenerationModel::waitForReturnedMemory(
          std::max(left, std::chrono::duration<double>::zero()))) {
    std::fprintf(stderr, "PlannerGeneration: a generation's memory return did not end in time\n");
    return false;
  }
  std::lock_guard lock(mutex_);
  forgetIdle();
  return true;
}

std::optional<nlohmann::json> DefaultsSettings::read(const std::string& name) const {
  return store_.objectForKey(name);
}

void DefaultsSettings::write(const std::string& name, const nlohmann::json& value) {
  store_.setObject(name, value);
}

void LibrarySharing::saveVideo(
    const std::filesystem::path& movie, const std::optional<std::string>& album,
    std::function<void(std::optional<std::string>, std::string)> completion) {
  // The outer pointer is a slot shared by the two callbacks: the change block fills it and the
  // completion handler reads the new asset's identifier from it.
  auto placeholder = std::make_shared<std::shared_ptr<photos::AssetPlaceholder>>();
  library_.performChanges(
      [movie, album, placeholder](photos::ChangeRequests& requests) {
        *placeholder = requests.creationRequestForAssetFromVideo(movie, album);
      },
      [placeholder, completion = std::move(completion)](bool success,
                                                        std::optional<photos::Error> error) {
        std::optional<std::string> identifier;
        if (success && *placeholder) identifier = (*placeholder)->localIdentifier;
        std::string text = error ? error->localizedDescription() : std::string();
        // Without an identifier the caller always gets some text, even when the library reports
        // success but made no placeholder.
        if (!identifier && text.empty()) text = "the video could not be saved";
        dispatch::DispatchQueue::main().async(
            [completion, identifier, text] { completion(identifier, text); });
      });
}

void CloudAnalytics::logEvent(const std::string& event, const nlohmann::json& properties) {
  // Properties that are not an object, such as null or an array, are replaced by an empty object,
  // and the event is still sent.
  backEnd_.logEvent(event, properties.is_object() ? properties : nlohmann::json::object());
}

void CloudAnalytics::setUserProperty(const std::string& name,
                                     const std::optional<std::string>& value) {
  backEnd_.setUserProperty(name, value);
}

// The pointer form of `any_cast` gives null on a mismatch and matches the exact type without
// converting. A value of another type is left out silently: an int 3 and a float 0.5f yield only
// the 3.
nlohmann::json analyticsProperties(const compositing::SharingAnalytics& properties) {
  // Starting from an object makes an empty map give `{}`, where a default json value would be
  // null.
  auto json = nlohmann::json::object();
  for (const auto& [key, value] : properties) {
    if (const auto* text = std::any_cast<std::string>(&value))
      json[key] = *text;
    else if (const auto* chars = std::any_cast<const char*>(&value))
      json[key] = std::string(*chars);
    else if (const auto* flag = std::any_cast<bool>(&value))
      json[key] = *flag;
    else if (const auto* number = std::any_cast<int>(&value))
      json[key] = *number;
    else if (const auto* wide = std::any_cast<std::int64_t>(&value))
      json[key] = *wide;
    else if (const auto* real = std::any_cast<double>(&value))
      json[key] = *real;
  }
  return json;
}

}  // namespace services
