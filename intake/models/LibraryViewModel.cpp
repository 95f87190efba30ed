/*
 * Feeds the library tab from three streams that setup() subscribes to: the access status, the
 * recent-photo records and the loader's growing list of assets. The first granted status runs
 * activate(), whose reloadLibrary() installs or drops the face filter, fetches the assets and
 * restarts the loader. The loader then asks provideGalleryAsset() for one position at a time, and
 * galleryItemsDidChange() turns what it collected into published items. Library changes and the
 * filter toggle go through the same reloadLibrary(). A tap takes a separate path through
 * selectItem(), which lets one selection run at a time and ends in either selectedItem or
 * unreadablePhotoMessage.
 */
#include "intake/models/LibraryViewModel.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "content/ImageOperations.h"
#include "content/LocalDatabase.h"
#include "content/OfflineCatalogue.h"
#include "face/FaceDetection.h"
#include "foundation/ImageUtils.h"
#include "foundation/Print.h"
#include "foundation/UUID.h"
#include "intake/models/PickCamera.h"
#include "intake/models/PickerFlow.h"
#include "shell/models/ServiceLocator.h"

namespace intake {

namespace {

// Each attribute is a variant; visiting it assigns the alternative it really holds, so a number
// stays a JSON number and a text a JSON string. No attributes give an empty object, not null.
nlohmann::json jsonOf(const graphics::Attributes& attributes) {
  auto json = nlohmann::json::object();
  for (const auto& entry : attributes) {
    const auto& key = entry.first;
    std::visit([&json, &key](const auto& held) { json[key] = held; }, entry.second);
  }
  return json;
}

// The upright pixel size of encoded data, each side rounded and made even (odd sides lose one).
std::optional<std::pair<int, int>> evenUprightPixelSize(const graphics::Attributes& properties) {
  // Counts a property only when it is held as a double. A missing key and a value of another type
  // both come back as nothing, so a wrong type cannot throw from std::get.
  auto number = [&](const char* key) -> std::optional<double> {
    auto found = properties.find(key);
    if (found == properties.end() || !std::holds_alternative<double>(found->second))
      return std::nullopt;
    return std::get<double>(found->second);
  };
  auto width = number("PixelWidth"), height = number("PixelHeight");
  if (!width || !height) return std::nullopt;
  // Without an orientation the picture counts as upright (1). With 4032 x 3024 and orientation 6
  // the sides are swapped, giving 3024 x 4032.
  auto orientation = number("Orientation").value_or(1);
  if (orientation >= 5 && orientation <= 8) std::swap(*width, *height);  // turned a quarter
  // Rounding comes first, then the parity test: 3023.6 becomes 3024 and stays, while 3023.4
  // becomes 3023 and then 3022.
  auto even = [](double side) {
    auto whole = static_cast<int>(std::lround(side));
    return whole % 2 == 1 ? whole - 1 : whole;
  };
  return std::pair(even(*width), even(*height));
}

}  // namespace

// Each call draws a new UUID, so two items made for the same photo have different identifiers,
// while keyForStoring holds the photo's own identifier and stays the same. Callers that need a
// stable item must keep the one they got, as galleryItems_ does.
content::UniversalItemModel makeLibraryItem(content::ItemModelType type, const photos::Asset& asset,
                                            std::shared_ptr<LibraryManager> manager) {
  auto uuid = foundation::makeUUIDString();
  content::UniversalItemModel item;
  item.keyForStoring = content::RetrievingKey{content::RetrievingKey::Kind::assetLocalIdentifier,
                                              asset.localIdentifier};
  item.type = type;
  item.identifier = uuid;
  item.imageDataOperation =
      std::make_shared<content::ImageOperationLibrary>(std::move(manager), asset);
  item.additionalInformation = content::UniversalItemModel::PHAsset{asset};
  item.analyticProperties = {{"avatar_uuid", uuid}, {"avatar_type", content::rawValue(type)}};
  return item;
}

void showCellPicture(const content::UniversalItemModel& item,
                     std::weak_ptr<graphics::ImageShowing> view) {
  // A shared copy of the operation goes into the queued block below, so it lives until the picture
  // has been asked for even if the item is gone by then. The view stays weak, so waiting work does
  // not keep a discarded cell alive.
  auto source = item.imageDataOperation;
  if (!source) return;
  if (!dynamic_cast<const content::ImageOperationLiteral*>(source.get()))
    return source->showImage(std::move(view));
  dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
      .async([source, view = std::move(view)] { source->showImage(view); });
}

// Collects the services that must already be registered with the locator when this runs: the last
// lines call through accessChecker without testing it.
LibraryViewModel::Environment LibraryViewModel::Environment::app() {
  auto& locator = shell::ServiceLocator::shared();
  Environment environment;
  environment.accessChecker = locator.service<AccessChecker>();
  environment.libraryManager = locator.service<LibraryManager>();
  environment.albumsManager = locator.service<PickAlbumsManager>();
  environment.coreDataPHAssetController = locator.coreDataPHAssetController();
  environment.faceDetector = [](const graphics::Image& image,
                                std::function<void(std::vector<vision::FaceObservation>)> done) {
    face::detectFaceRectangles(image, std::move(done));
  };
  // The context is asked for each time reloadLibrary() builds a face filter, not when the
  // environment is made.
  environment.faceCountContext = [] { return content::writerContext(); };
  environment.log = [](shell::AmplitudeEvent event, const shell::AnalyticProperties& properties) {
    shell::ViAnalytics::log(event, properties);
  };
  environment.localize = pickerLocalized;
  environment.permissions = &environment.accessChecker->permissions();
  return environment;
}

// Construction takes two steps because weak_from_this() yields an empty pointer until a shared_ptr
// owns the object. Were setup() called from the constructor, its subscriptions would hold dead
// pointers and ignore every event.
std::shared_ptr<LibraryViewModel> LibraryViewModel::make(Environment environment) {
  auto model = std::shared_ptr<LibraryViewModel>(new LibraryViewModel(std::move(environment)));
  model->setup();
  return model;
}

// The services are copied out before the environment is moved into env_. That order comes from the
// header, where env_ is declared after these members; declaring it earlier would make them copy
// from a moved-from environment.
LibraryViewModel::LibraryViewModel(Environment environment)
    : accessChecker(environment.accessChecker),
      libraryManager(environment.libraryManager),
      albumsManager(environment.albumsManager),
      coreDataPHAssetController(environment.coreDataPHAssetController),
      env_(std::move(environment)) {}

// Subscriptions and the library observation end first, while the other members still exist. A
// callback already queued holds only a weak pointer and finds no model.
LibraryViewModel::~LibraryViewModel() {
  cancellable.clear();
  libraryObservation_.reset();
  foundation::printLine("deinit LibraryViewModel");
}

// The event carries sharingAnalytics as it stands at this moment, so a changed property has to be
// stored before the call.
void LibraryViewModel::log(shell::AmplitudeEvent event) {
  if (env_.log) env_.log(event, sharingAnalytics);
}

void LibraryViewModel::setup() {
  // The texts are filled in before any subscription is made, because the access subscription leads
  // to activate(), which shows allPhotosTitle.
  auto localize = env_.localize ? env_.localize : pickerLocalized;
  showFacesTitle = localize("filterShowFacesTitle");
  showAllAlbumTitle = localize("filterShowAlbumTitle");
  allPhotosTitle = localize("PhotoPickerAllPhotos");
  const auto& configuration = ImagePickerConfiguration::shared();
  offineAvatars = configuration.replaceOfflineToRapOfflinePreset ? content::rapAvatarItems()
                                                                 : content::offlineAvatarItems();
  sharingAnalytics = {{"photo_access_status", photoAccessStatusText()},
                      {"screen_name", std::string("library_screen")}};
  // The filter is on from the start in either case, as the field begins as true; this setting also
  // hides the button that would turn it off.
  if (configuration.onlyFilteredFaces) {
    isFiltered = true;
    isHiddenFilterButton = true;
  }
  // The model owns these subscriptions through `cancellable`. A strong pointer in a callback would
  // close a cycle and the destructor would never run.
  std::weak_ptr<LibraryViewModel> weak = weak_from_this();
  auto main = dispatch::DispatchQueue::main();
  if (accessChecker)
    cancellable.push_back(accessChecker->libraryAccessStatus.publisher().receiveOn(main).sink(
        [weak](const AuthorizationStatus& status) {
          if (auto self = weak.lock()) self->accessStatusDidChange(status);
        }));
  // Without the setting or the controller nothing is subscribed, and the recent row stays empty.
  if (configuration.enableRecents && coreDataPHAssetController) {
    coreDataPHAssetController->startFetching();
    cancellable.push_back(coreDataPHAssetController->items.publisher().receiveOn(main).sink(
        [weak](const std::vector<content::CoreDataPHAsset>& records) {
          if (auto self = weak.lock()) self->recentPhotosDidChange(records);
        }));
  }
  cancellable.push_back(batchLoader->items.publisher().receiveOn(main).sink(
      [weak](const GrowingList<photos::Asset>& assets) {
        if (auto self = weak.lock()) self->galleryItemsDidChange(assets);
      }));
  cancellable.push_back(
      batchLoader->currentState.publisher()
          .map([](Loader::State state) { return state == Loader::State::pending; })
          .sink([weak](const bool& pending) {
            if (auto self = weak.lock()) self->isLoadingItemsNow = pending;
          }));
}

std::string LibraryViewModel::photoAccessStatusText() const {
  if (!accessChecker) return "unknown";
  return AccessChecker::libraryStatusName(accessChecker->libraryAccessStatus.get());
}

// Limited access shows both the bottom buttons and the button for changing the selection; full
// access shows the bottom buttons alone; every other status hides both. The flags follow each
// change, but the library is activated once: going from limited to authorized later does not run
// activate() again.
void LibraryViewModel::accessStatusDidChange(AuthorizationStatus status) {
  bool granted =
      status == AuthorizationStatus::authorized || status == AuthorizationStatus::limited;
  isHiddenAllowAccessToManualButton = status != AuthorizationStatus::limited;
  isHiddenBottomButtonsStackView = !granted;
  isLibraryAlreadyActivated = granted;
  if (granted && !initialized) {
    activate();
    initialized = true;
    // The activation's reload has started the first batch: this call asks for nothing more
    // while it runs.
    batchLoader->loadNextBatch(galleryProvider());
  }
}

// The image manager comes first because the face filter started by the reload gets its pictures
// from it, and loadFilterImage() answers nothing without one. The observation is also registered
// before the fetch, so that changes are already being followed when the assets are read.
void LibraryViewModel::activate() {
  if (!libraryManager) return;
  libraryManager->makeImageManagerIfMissing();
  registerForLibraryChanges();
  // The whole library, unless the user chose an album earlier in this run and it is still
  // there: a photo folder nearly always has subfolders, and opening on one of them hides the
  // rest of the photos.
  if (libraryManager->collection &&
      !libraryManager->library().fetchAlbum(libraryManager->collection->localizedTitle))
    libraryManager->collection.reset();
  title = std::optional(libraryManager->collection ? libraryManager->collection->localizedTitle
                                                   : allPhotosTitle);
  reloadLibrary();
}

void LibraryViewModel::registerForLibraryChanges() {
  if (!accessChecker || !libraryManager) return;
  auto status = accessChecker->libraryAccessStatus.get();
  if (status != AuthorizationStatus::authorized && status != AuthorizationStatus::limited) return;
  // One observation at a time: a repeated call keeps the running one, and only after
  // unregisterForLibraryChanges() does a call start another.
  if (libraryObservation_) return;
  std::weak_ptr<LibraryViewModel> weak = weak_from_this();
  // The library reports on a thread of its own, as the phone's does.
  libraryObservation_ = libraryManager->library().registerChangeObserver(
      [weak] {
        if (auto self = weak.lock()) self->photoLibraryDidChange();
      },
      dispatch::Seconds(1), dispatch::DispatchQueue("PhotoLibraryChanges"));
}

// Stops further reports only. A reload that photoLibraryDidChange() has already scheduled still
// runs.
void LibraryViewModel::unregisterForLibraryChanges() {
  libraryObservation_.reset();
}

void LibraryViewModel::photoLibraryDidChange() {
  auto generation = changeGeneration_;
  // fetch_add returns the value before the addition, hence the + 1. The counter is atomic because
  // it is raised on the library's thread and read on the main queue, and shared so that a late
  // check can read it after the model has gone.
  auto mine = generation->fetch_add(1) + 1;
  std::weak_ptr<LibraryViewModel> weak = weak_from_this();
  dispatch::DispatchQueue::main().asyncAfter(env_.libraryChangeDebounce, [weak, generation, mine] {
    if (generation->load() != mine) return;  // a later change reloads
    if (auto self = weak.lock()) self->reloadLibrary();
  });
}

// The steps depend on each other: the filter and the fetched assets must be in place before the
// loader restarts, since the provider reads both through libraryManager for each position.
void LibraryViewModel::reloadLibrary() {
  if (!libraryManager) return;
  if (isFiltered) {
    // The manager holds the filter and the filter holds this operation, so a strong pointer to the
    // model, which holds the manager, would keep all three alive for good.
    std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    auto operation = [weak](const photos::Asset& asset,
                            std::function<void(std::optional<graphics::Image>)> completion) {
      auto self = weak.lock();
      // Answers with nothing instead of returning silently, so that the filter is not left waiting
      // for a picture.
      if (!self) return completion(std::nullopt);
      self->loadFilterImage(asset, std::move(completion));
    };
    auto context = env_.faceCountContext ? env_.faceCountContext() : content::writerContext();
    libraryManager->filter = PHAssetsFaceFilter::make(
        ImagePickerConfiguration::shared().minNumberOfFace, operation, env_.faceDetector, context);
  } else {
    // With no filter provideGalleryAsset() passes on each photo as it is.
    libraryManager->filter = nullptr;
  }
  // Oldest first, as the platform fetches without options; the provider reads it backwards. The
  // tab offers pictures only.
  photos::FetchOptions options;
  options.mediaType = photos::MediaType::image;
  options.ascending = true;
  libraryManager->fetchAssets(options);
  // A reload may bring a different set of photos, so the grid is sent back to the top.
  scrollUpdateContentOffset = graphics::Point{0, 0};
  // The reset follows the fetch, because positions asked for afterwards refer to the new result;
  // it also makes the list start over, which galleryItemsDidChange() recognises by comparing it
  // with what it has shown.
  batchLoader->reset();
  batchLoader->loadNextBatch(galleryProvider());
}

// The provider is handed to a loader that the model itself owns, so it refers back weakly.
LibraryViewModel::Loader::Provider LibraryViewModel::galleryProvider() {
  std::weak_ptr<LibraryViewModel> weak = weak_from_this();
  return [weak](std::int64_t position, std::int64_t count,
                std::function<void(Loader::Answer)> completion) {
    auto self = weak.lock();
    // A call after the model has gone still ends the batch.
    if (!self) return completion(Loader::Answer::end());
    self->provideGalleryAsset(position, count, std::move(completion));
  };
}

// Answers for one position and ignores the count. Completion is called on every path, at once
// without a filter and otherwise when the filter has decided. A missing fetch result ends the
// gallery just as running past the last photo does.
void LibraryViewModel::provideGalleryAsset(std::int64_t position, std::int64_t,
                                           std::function<void(Loader::Answer)> completion) {
  if (!libraryManager || !libraryManager->fetchResult) return completion(Loader::Answer::end());
  const auto& assets = *libraryManager->fetchResult;
  auto total = static_cast<std::int64_t>(assets.size());
  if (position < 0 || position >= total) return completion(Loader::Answer::end());
  // The fetch runs oldest to newest in the platform's order; the gallery shows the newest first.
  const auto& asset = assets[static_cast<std::size_t>(total - 1 - position)];
  auto filter = libraryManager->filter;
  if (!filter) return completion(Loader::Answer::item(asset));
  // A photo the filter rejects is answered as "no item", not as the end: the end would stop the
  // paging although older photos may still pass.
  filter->filter(asset, [completion](std::optional<photos::Asset> passed) {
    completion(passed ? Loader::Answer::item(*passed) : Loader::Answer::noItem());
  });
}

void LibraryViewModel::loadFilterImage(
    const photos::Asset& asset, std::function<void(std::optional<graphics::Image>)> completion) {
  auto manager = libraryManager ? libraryManager->imageManager : nullptr;
  if (!manager) return completion(std::nullopt);
  // The manager decodes and scales on its own workers and answers on the main queue.
  manager->requestImage(asset, graphics::Size{300, 300}, photos::ContentMode::aspectFill,
                        [completion](std::optional<graphics::Image> image) { completion(image); });
}

// Rebuilds the whole recent row from the store's records. Records without an identifier, and those
// whose photo the library no longer finds, are left out; an empty list of records empties the row.
void LibraryViewModel::recentPhotosDidChange(const std::vector<content::CoreDataPHAsset>& records) {
  std::vector<std::string> identifiers;
  for (const auto& record : records)
    if (record.localIdentifier) identifiers.push_back(*record.localIdentifier);
  std::vector<photos::Asset> found;
  if (libraryManager && !identifiers.empty())
    found = libraryManager->assetsWithLocalIdentifiers(identifiers);
  // The records' order (newest use first), not the library's.
  std::unordered_map<std::string, photos::Asset> byIdentifier;
  for (auto& asset : found) byIdentifier.emplace(asset.localIdentifier, asset);
  std::vector<content::UniversalItemModel> items;
  for (const auto& identifier : identifiers) {
    auto asset = byIdentifier.find(identifier);
    if (asset == byIdentifier.end()) continue;
    items.push_back(
        makeLibraryItem(content::ItemModelType::recentAvatar, asset->second, libraryManager));
    // Taking the photo out of the map drops repeats: records A, B, A give the items A, B, with the
    // first place kept.
    byIdentifier.erase(asset);
  }
  userAvatars = items;
}

// Extends the published gallery instead of rebuilding it. If 60 photos are listed and the loader
// now has 90 that begin with the same 60, only 30 items are added. The very first list is
// published even when empty, which galleryListPublished_ tracks, so that with limited access the
// add-photos item appears without any photo.
void LibraryViewModel::galleryItemsDidChange(const GrowingList<photos::Asset>& assets) {
  bool limited =
      accessChecker && accessChecker->libraryAccessStatus.get() == AuthorizationStatus::limited;
  // Between resets the loader's list only grows, and it is republished every half second while
  // a batch runs: the photos already listed keep their items and only new ones are made.
  auto listed = [](const content::UniversalItemModel& item, const photos::Asset& asset) {
    const auto* library =
        std::get_if<content::UniversalItemModel::PHAsset>(&item.additionalInformation);
    return library && library->asset.localIdentifier == asset.localIdentifier;
  };
  // The size test must stay in front: std::equal reads as many elements from `assets` as the
  // gallery has, and would run past the end of a shorter list.
  bool grows = assets.size() >= galleryList_.size() &&
               std::equal(galleryList_.begin(), galleryList_.end(), assets.begin(), listed);
  // The same photos again (a tick that found nothing new): the grid already shows them.
  if (grows && assets.size() == galleryList_.size() && limited == galleryListLimited_ &&
      galleryListPublished_)
    return;
  // A list that does not continue the old one starts over, but galleryItems_ is kept, so a photo
  // that returns gets its earlier item and identifier back.
  if (!grows) galleryList_ = {};
  std::vector<content::UniversalItemModel> added;
  // The subtraction cannot wrap around: either the list grows, or galleryList_ has just been
  // emptied.
  added.reserve(assets.size() - galleryList_.size());
  for (auto asset = assets.begin() + std::ptrdiff_t(galleryList_.size()); asset != assets.end();
       ++asset) {
    auto known = galleryItems_.find(asset->localIdentifier);
    if (known == galleryItems_.end())
      known = galleryItems_
                  .emplace(asset->localIdentifier,
                           makeLibraryItem(content::ItemModelType::libraryAvatar, *asset,
                                           libraryManager))
                  .first;
    added.push_back(known->second);
  }
  galleryList_.append(std::move(added));
  galleryListLimited_ = limited;
  galleryListPublished_ = true;
  if (!limited) {
    libraryItems = galleryList_;
    return;
  }
  // The button is appended to a copy. Inside galleryList_ it would match no asset in the next
  // comparison, and each tick would rebuild the gallery.
  auto items = galleryList_;
  items.append({content::UniversalItemModel::addPhotoButton()});
  libraryItems = items;
}

// Taps are ignored while an earlier choice is being fetched. The add-photos button returns before
// the flag is set, since nothing would clear it again on that path.
void LibraryViewModel::selectItem(const content::UniversalItemModel& item) {
  if (isFetchingCurretnSelectedItem) return;
  if (item.type == content::ItemModelType::button) {
    log(shell::AmplitudeEvent::tap_allow_all_photos_access);
    showLimitedLibrary = true;
    return;
  }
  isFetchingCurretnSelectedItem = true;
  const auto* library =
      std::get_if<content::UniversalItemModel::PHAsset>(&item.additionalInformation);
  // An item without a library photo is itself the choice. It is published from a later turn of the
  // main queue, so selectedItem changes after this call has returned, as it does for a fetched
  // photo.
  if (!library) {
    std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    dispatch::DispatchQueue::main().async([weak, item] {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before publishing, so that a subscriber reacting to selectedItem can already
      // select again.
      self->isFetchingCurretnSelectedItem = false;
      self->selectedItem = std::optional(item);
    });
    return;
  }
  fetchSelectedPhoto(item, library->asset);
}

// Runs in three stages: the image manager delivers the encoded data, a worker decodes it, and
// `finish` returns to the main queue with the result. Each way out has to clear
// isFetchingCurretnSelectedItem, otherwise selectItem() would ignore all later taps.
void LibraryViewModel::fetchSelectedPhoto(const content::UniversalItemModel&,
                                          const photos::Asset& asset) {
  auto manager = libraryManager ? libraryManager->imageManager : nullptr;
  auto localize = env_.localize ? env_.localize : pickerLocalized;
  // Looked up now and captured by value, so the later stages need neither the model nor the
  // localizer for the text.
  auto unreadable = localize(unreadablePhotoAlertKey);
  if (!manager) {
    foundation::printLine("LibraryViewModel: no image manager for " + asset.localIdentifier);
    isFetchingCurretnSelectedItem = false;
    unreadablePhotoMessage = std::optional(unreadable);
    return;
  }
  std::weak_ptr<LibraryViewModel> weak = weak_from_this();
  // Every outcome ends on the main queue with the flag cleared; only a made picture is chosen.
  auto finish = [weak, unreadable](std::optional<content::MediaPhoto> photo) {
    dispatch::DispatchQueue::main().async([weak, unreadable, photo = std::move(photo)] {
      auto self = weak.lock();
      if (!self) return;
      self->isFetchingCurretnSelectedItem = false;
      // Never handed on as a face: the user hears why nothing happens instead.
      if (!photo) return void(self->unreadablePhotoMessage = std::optional(unreadable));
      self->selectedItem = std::optional(content::UniversalItemModel::initFromLibraryPhoto(
          std::make_shared<const content::MediaPhoto>(*photo)));
    });
  };
  manager->requestImageData(asset, [asset, finish](std::optional<std::vector<std::uint8_t>> data,
                                                   graphics::ImageOrientation) {
    if (!data) {
      foundation::printLine("LibraryViewModel: no image data for " + asset.localIdentifier);
      return finish(std::nullopt);
    }
    auto cap = ImagePickerConfiguration::shared().targetImageSize;
    // The full picture is decoded off the main queue.
    dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
        .async([asset, finish, cap, data = std::move(data)] {
          std::optional<content::MediaPhoto> photo;
          auto properties = graphics::imageSourceProperties(*data);
          // Data without a readable pixel width and height is not decoded at all and ends as an
          // unreadable photo.
          if (auto size = evenUprightPixelSize(properties)) {
            // The callback fills the local `photo` by reference and the result is tested right
            // after, so this relies on the callback running before the call returns.
            foundation::loadImageFromData(
                data, size->first, size->second, 0, 0, size->first, size->second,
                [&](graphics::Image image, foundation::ImageProperties exif) {
                  content::MediaPhoto made(downscaledToMaximumSide(image, cap));
                  made.fromCamera = false;
                  made.exifMeta = jsonOf(exif);
                  made.asset = asset;
                  made.cropInfoIndex = 0;
                  made.custom = false;
                  made.arrayOfShouldUsedIndexes = {0};
                  photo = std::move(made);
                });
          }
          if (!photo)
            foundation::printLine("LibraryViewModel: unreadable photo " + asset.localIdentifier);
          // Reached with or without a picture, so a failed decode also clears the flag and shows
          // the message.
          finish(std::move(photo));
        });
  });
}

// The property is updated before logging, so the event reports the new state. The button names
// what the next press does: while the filter is on, it offers all photos.
void LibraryViewModel::toggleFaceFilter() {
  isFiltered = !isFiltered;
  sharingAnalytics["face_filtered"] = isFiltered;
  log(shell::AmplitudeEvent::filter_faces_button_pressed);
  buttonTitle = isFiltered ? showAllAlbumTitle : showFacesTitle;
  reloadLibrary();
}

// After a refusal the app sends the user to the settings; only an undecided status leads to a
// request. With access already granted, full or limited, nothing happens.
void LibraryViewModel::requestLibraryAccess() {
  if (!accessChecker) return;
  switch (accessChecker->libraryAccessStatus.get()) {
    case AuthorizationStatus::restricted:
    case AuthorizationStatus::denied:
      openSettings = true;
      break;
    case AuthorizationStatus::notDetermined:
      accessChecker->requestLibraryAccess();
      break;
    default:
      break;
  }
}

// Asks for more once the visible bottom edge is within 200 of the content's end. With a content
// height of 2000 and a frame of 800 that begins at offset 1000. Content shorter than the frame
// qualifies at once, which lets a sparse first batch be followed by another.
void LibraryViewModel::loadMoreIfNeeded(const ScrollMetrics& scrollView) {
  if (scrollView.contentHeight <= scrollView.contentOffsetY + scrollView.frameHeight + 200)
    batchLoader->loadNextBatch(galleryProvider());
}

void LibraryViewModel::removeRecentPhoto(const content::UniversalItemModel& item) {
  if (std::holds_alternative<content::UniversalItemModel::OfflineAvatar>(
          item.additionalInformation))
    return;
  auto identifier = item.localIdentifier();
  if (!identifier || identifier->empty() || !coreDataPHAssetController) return;
  // The store names its records by the identifier with "/" escaped.
  coreDataPHAssetController->removeAsset(content::photoRecordId(*identifier));
}

}  // namespace intake
