/*
 * Builds the song sections once, in start, and keeps them in serverCollections; publishSections
 * then puts fresh favourites in front of a copy and hands the result to searchSongsHub. The Song
 * tab's model shows whatever the hub gives back, while a model made with items fills
 * filteredSongCollections directly and never subscribes to the hub. Favourites are stored as names
 * and resolved through serverDictionary, which buildSections fills before it publishes. Taps,
 * header actions and the cross-promotion signal all navigate by publishing a SegueType. Callbacks
 * hold the model weakly, so closing a screen in the middle of an assembly drops the result.
 */
#include "songs/models/SongsViewModel.h"

#include <algorithm>
#include <unordered_set>

#include "content/AppResources.h"
#include "foundation/Print.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shell/models/AmplitudeEvent.h"
#include "shell/models/SceneLifecycle.h"
#include "songs/models/BuiltInCollections.h"

namespace songs {
namespace {

using Kind = SongCollection::SectionType::Kind;

constexpr const char* kProTabKey = "pro";

// `properties` with the item's own properties over them.
compositing::SharingAnalytics withItemProperties(compositing::SharingAnalytics properties,
                                                 const content::StickerModel& item) {
  for (const auto& [key, value] : item.analyticProperties) properties[key] = value;
  return properties;
}

}  // namespace

std::shared_ptr<SongsViewModel> SongsViewModel::make(SongsServices services,
                                                     SongCollection::SectionType section,
                                                     std::optional<std::vector<SongItem>> items) {
  // start runs after the shared_ptr exists because it calls weak_from_this, which inside the
  // constructor would still give an empty pointer and leave the callbacks without a model. The
  // constructor is private, hence the plain new instead of make_shared.
  std::shared_ptr<SongsViewModel> model(new SongsViewModel(std::move(services)));
  model->start(std::move(section), std::move(items));
  return model;
}

SongsViewModel::SongsViewModel(SongsServices services) : services_(std::move(services)) {
  // The properties each event of this model starts from. A model opened from a section header
  // begins with these two again, since only services, section and items are passed to it.
  sharingAnalytics = {{"segment_screen_name", std::string("gifs")},
                      {"screen_name", std::string("gifs_screen")}};
  searchSongsHub = FilteredSongsHub::make(services_.clock);
}

SongsViewModel::~SongsViewModel() {
  // Zero means that no observer has been registered yet.
  if (foregroundObserver_) services_.notificationCenter.removeObserver(foregroundObserver_);
  foundation::printLine("deinit SongsViewModel");
}

void SongsViewModel::start(SongCollection::SectionType section,
                           std::optional<std::vector<SongItem>> items) {
  std::weak_ptr<SongsViewModel> weak = weak_from_this();
  auto main = dispatch::DispatchQueue::main();
  if (items) {
    isInsideTab = true;
    // The title is copied out here because the next statement moves the section away.
    title = section.kind == Kind::songSection ? std::optional(section.title) : std::nullopt;
    filteredSongCollections = std::vector<SongCollection>{{std::move(section), std::move(*items)}};
  } else {
    // buildSections reads through this optional, so it has to be assigned first.
    tabsQueryCollections = services_.catalogue.offlineTabs();
    buildSections();
    searchSongsHub->filteredSongCollection.publisher()
        .receiveOn(main)
        .sink([weak](const std::vector<SongCollection>& collections) {
          if (auto model = weak.lock()) model->filteredSongCollections = collections;
        })
        .store(cancellable_);
  }
  // The signal can arrive before the screen is visible, so the value is stored first and
  // screenDidAppear tries again with it.
  services_.zerbaAppearManager.shouldShow()
      .receiveOn(main)
      .sink([weak](const bool& shouldShow) {
        auto model = weak.lock();
        if (!model) return;
        model->shouldShowCrossPromotion_ = shouldShow;
        model->showCrossPromotionIfAllowed();
      })
      .store(cancellable_);
  foregroundObserver_ = services_.notificationCenter.addObserver(
      shell::willEnterForegroundNotification, [weak, main](const dispatch::Notification&) {
        // The reload is published on a later main-queue turn, not from within the notification's
        // own call.
        main.async([weak] {
          if (auto model = weak.lock()) model->reload = true;
        });
      });
}

void SongsViewModel::buildSections() {
  // Magazine items become known to the favourites even when no "pro" tab puts them in a section.
  // They go in first, so a released tab song with the same name replaces the magazine's entry.
  for (const auto& item : makeGifMagazineCollection(services_.catalogue.magazineItems()).items)
    if (const auto* model = item.stickerModel())
      serverDictionary.insert_or_assign(model->name, *model);

  // One instant is used for all tabs, so a song listed in two of them is released in both or in
  // neither. The comparison is strict and made only at start: a song whose date passes later
  // appears with the next model.
  const auto now = services_.clock->now();
  std::vector<SongCollection> collections;
  for (const auto& tab : *tabsQueryCollections) {
    std::vector<content::StickerModel> released;
    for (const auto& document : tab.collection) {
      auto model = services_.catalogue.item(document);
      if (model.releaseDate < now) released.push_back(std::move(model));
    }
    // A tab with nothing released gives no section. For the "pro" tab this also skips the
    // magazine, which is added at the end of the same pass.
    if (released.empty()) continue;

    SongCollection section{SongCollection::SectionType::songSection(tab.tag.title), {}};
    std::unordered_set<std::string> identities;
    for (auto& model : released) {
      // Stored before the repeat check and before the model is moved into its item below. The key
      // is the name, whereas repeats are judged by identifier, so among songs of one name the last
      // one read is what a favourite shows.
      serverDictionary.insert_or_assign(model.name, model);
      // A list refuses one identity twice in a section: a tab naming a document twice keeps the
      // first.
      if (!identities.insert(model.identifier).second) {
        foundation::printLine("Dropped a repeated song " + model.name + " from the section " +
                              tab.tag.title);
        continue;
      }
      section.items.push_back(SongItem::song(std::move(model)));
    }
    collections.push_back(std::move(section));
    if (tab.tag.key == kProTabKey)
      collections.push_back(makeGifMagazineCollection(services_.catalogue.magazineItems()));
  }
  // publishSections decides between the catalogue and the built-in list by looking at
  // serverCollections, so the assignment must come first.
  serverCollections = std::move(collections);
  publishSections();
}

void SongsViewModel::publishSections() {
  // The list starts empty on each call and serverCollections is only copied, so favourites do not
  // pile up. With two server sections and one known favourite, three sections are published and
  // serverCollections still holds two. The built-in list gets no favourites section.
  std::vector<SongCollection> list;
  if (!serverCollections.empty()) {
    if (auto favorites = makeFavoriteCollection()) list.push_back(std::move(*favorites));
    list.insert(list.end(), serverCollections.begin(), serverCollections.end());
  } else {
    list.push_back(makeBuiltInSongCollection());
  }
  searchSongsHub->songCollections = list;
}

std::optional<SongCollection> SongsViewModel::makeFavoriteCollection() const {
  SongCollection section{
      SongCollection::SectionType::songSection(content::localizedText("gifFavoriteTitle")), {}};
  for (const auto& name : services_.catalogue.favoriteIdentities()) {
    // A favourite whose name is not in the dictionary, such as a song not yet released, is passed
    // over but stays stored. Three stored names with one unknown give a section of two, in the
    // order the catalogue lists them.
    auto found = serverDictionary.find(name);
    if (found == serverDictionary.end()) continue;
    // The flag is set on a copy, so the same song in its own tab's section remains unmarked.
    auto copy = found->second;
    copy.inFavoriteSection = true;
    section.items.push_back(SongItem::song(std::move(copy)));
  }
  if (section.items.empty()) return std::nullopt;
  return section;
}

void SongsViewModel::selectSong(const content::StickerModel& item, int row) {
  if (loading.get()) return;
  // The item's properties are merged before source and position are written, so an item cannot
  // override those. Each branch also erases the other's position key: a tap on row 3 while
  // searching sends search_position 3 and no position.
  auto properties = withItemProperties(sharingAnalytics, item);
  auto searchText = searchSongsHub->searchText.get();
  if (!searchText.empty()) {
    properties["source"] = std::string("search");
    properties["search_position"] = row;
    properties.erase("position");
    properties["search_term"] = searchText;
  } else {
    properties["source"] = std::string("catalog");
    properties["position"] = row;
    properties.erase("search_position");
    properties["search_term"] = std::string();
  }

  // An unanswered prompt returns before the event is logged and before loading is raised, so that
  // tap is not counted as a selection and the list stays usable. Any block other than tiktok is
  // checked against the Instagram flag.
  if (item.subscribeBlock) {
    const auto& flag = *item.subscribeBlock == content::SoftBlock::tiktok
                           ? services::Setting::alreadyOpenTikTok
                           : services::Setting::alreadyOpenInstagram;
    if (!services_.settings.value(flag)) {
      SegueType segue;
      segue.kind = SegueType::Kind::softBlock;
      segue.softBlock = *item.subscribeBlock;
      segueType = segue;
      return;
    }
  }

  logEvent(shell::AmplitudeEvent::select_gif, properties);
  // Raised before the assembly starts, because the completion is what lowers it: set afterwards,
  // it would stay up if the completion ran inside start, and later taps would be ignored.
  loading = true;
  if (stickerModelProvider_) stickerModelProvider_->cancel();
  stickerModelProvider_ = services_.makeStickerModelProvider(item);
  std::weak_ptr<SongsViewModel> weak = weak_from_this();
  stickerModelProvider_->setCompletion(
      [weak, name = item.name](std::optional<content::ParsedStickerModel> parsed) {
        auto model = weak.lock();
        if (!model) return;
        // Lowered before the outcome is looked at, so a failed assembly also lets the person
        // choose again.
        model->loading = false;
        if (!parsed) {
          foundation::printLine("The song " + name + " could not be assembled");
          model->loadFailure = std::optional<std::string>("songLoadFailed");
          return;
        }
        SegueType segue;
        segue.kind = SegueType::Kind::preview;
        // The preview gets the model's shared properties as they are now, not the `properties` put
        // together for the tap.
        segue.preview = model->services_.makePreviewViewModel(*parsed, model->sharingAnalytics);
        model->segueType = segue;
      });
  stickerModelProvider_->start();
}

void SongsViewModel::toggleFavorite(const content::StickerModel& item) {
  bool isFavorite = services_.catalogue.toggleFavorite(item.name);
  // Removing a favourite clears this value, so it holds an item only when the latest toggle added
  // one.
  lastItemAddedToFavorite = isFavorite ? std::optional(item) : std::nullopt;
  // Counted after the toggle and kept in the shared properties, so later events carry the new
  // count too. The sections are not republished here.
  sharingAnalytics["favourite_count"] =
      static_cast<int>(services_.catalogue.favoriteIdentities().size());
  auto properties = sharingAnalytics;
  properties["is_favorite"] = isFavorite;
  logEvent(shell::AmplitudeEvent::change_favorite_status,
           withItemProperties(std::move(properties), item));
}

void SongsViewModel::mergeCoreDataFavorites() {
  auto& history = services_.coreDataFavoriteSongController;
  history.startFetching();
  std::weak_ptr<SongsViewModel> weak = weak_from_this();
  // The list at subscription is what was there before this fetch: merging it and setting the
  // flag would give up the older favourites should the fetch never deliver.
  mergeSubscription_ = history.items().dropFirst().sink(
      [weak](const std::vector<content::CoreDataFavoriteSong>& songs) {
        auto model = weak.lock();
        if (!model) return;
        // Songs without an id are skipped, and the set folds repeated ids into one.
        std::set<std::string> names;
        for (const auto& song : songs)
          if (song.id) names.insert(*song.id);
        // The flag is set after the names are added, so a merge that stops in between is not
        // recorded as done. Publishing comes last, to show the added favourites.
        model->services_.catalogue.addFavorites(names);
        model->services_.settings.set(services::Setting::isCoraDataMerged, true);
        model->publishSections();
      });
}

bool SongsViewModel::usesFlatLayout() const {
  // serverCollections is empty when the built-in list is shown, and also in a model of one opened
  // section, which does not fill it.
  return serverCollections.empty() || !searchSongsHub->searchText.get().empty();
}

bool SongsViewModel::isFirstSongSection(int section) const {
  auto list = filteredSongCollections.get();
  auto first = std::find_if(list.begin(), list.end(), [](const SongCollection& collection) {
    return collection.section.kind == Kind::songSection;
  });
  // Sections of other kinds ahead do not count: with a magazine at 0 and songs at 1 and 2, only 1
  // gives true.
  return first != list.end() && first - list.begin() == section;
}

std::optional<SongsViewModel::SectionHeader> SongsViewModel::sectionHeader(int section) const {
  auto list = filteredSongCollections.get();
  if (section < 0 || section >= static_cast<int>(list.size())) return std::nullopt;
  const auto& collection = list[section];
  SectionHeader header;
  header.title = collection.section.kind == Kind::songSection ? collection.section.title : "";
  if (!collection.items.empty()) header.count = std::to_string(collection.items.size());
  std::weak_ptr<const SongsViewModel> weak = weak_from_this();
  // The action keeps its own copy of the collection, so it opens the section as it was when the
  // header was made, even if a search has changed the list since. The cast is needed because this
  // const method yields a weak pointer to const, while publishing segueType changes the model.
  header.action = [weak, collection] {
    auto model = std::const_pointer_cast<SongsViewModel>(weak.lock());
    if (!model) return;
    SegueType segue;
    segue.kind = SegueType::Kind::song;
    segue.song = SongsViewModel::make(model->services_, collection.section, collection.items);
    model->segueType = segue;
  };
  return header;
}

void SongsViewModel::logSearchCompleted() {
  if (!previewSearch) return;
  auto properties = sharingAnalytics;
  // The term and the count both come from previewSearch, not from the hub behind the sections, and
  // nothing is logged until the screen has set it.
  properties["search_term"] = previewSearch->searchText.get();
  properties["search_found_count"] = std::to_string(previewSearch->foundCount());
  logEvent(shell::AmplitudeEvent::search_completed, properties);
}

void SongsViewModel::screenDidAppear() {
  isVisible_ = true;
  showCrossPromotionIfAllowed();
}

void SongsViewModel::screenDidDisappear() {
  isVisible_ = false;
}

void SongsViewModel::showCrossPromotionIfAllowed() {
  // Called both when the signal arrives and when the screen appears; whichever comes second opens
  // the promotion. A signal received off screen waits for the next appearance unless a false one
  // replaces it.
  if (!isVisible_ || !shouldShowCrossPromotion_) return;
  // The schedule withdraws its signal on the next main-queue turn; this model asks once.
  shouldShowCrossPromotion_ = false;
  SegueType segue;
  segue.kind = SegueType::Kind::zerba;
  segue.zerba = services_.makeZerbaViewModel();
  segueType = segue;
  services_.zerbaAppearManager.recordAppearance();
}

void SongsViewModel::logEvent(shell::AmplitudeEvent event,
                              const compositing::SharingAnalytics& properties) {
  services_.analytics.logEvent(shell::rawValue(event), services::analyticsProperties(properties));
}

}  // namespace songs
