#pragma once
// The model of a songs screen. The Song tab's model builds the sections from the offline
// catalogue (favourites first, the "pro" tab followed by the magazine, or the built-in list when
// nothing is released), feeds its search and shows what the search returns; a model of one
// opened section shows a fixed list. Either opens the follow-us prompt, the cross-promotion
// screen, another section or, once the chosen item is assembled, the preview. Main thread only;
// everything it publishes is delivered on the main queue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compositing/VideoOperation.h"
#include "content/CatalogueLocation.h"
#include "platform/reactive/Reactive.h"
#include "shell/models/AmplitudeEvent.h"
#include "songs/models/FilteredSongsHub.h"
#include "songs/models/SongCollection.h"
#include "songs/models/SongSelection.h"
#include "songs/models/SongsServices.h"

namespace songs {

class SongsViewModel : public SongSelection, public std::enable_shared_from_this<SongsViewModel> {
 public:
  struct SegueType {
    enum class Kind { zerba, preview, song, softBlock };
    Kind kind = Kind::song;
    std::shared_ptr<shell::ZerbaViewModel> zerba;
    std::shared_ptr<flow::PreviewViewModel> preview;
    std::shared_ptr<SongsViewModel> song;
    content::SoftBlock softBlock = content::SoftBlock::instagram;
  };

  // What a section header shows and does.
  struct SectionHeader {
    std::string title;
    std::optional<std::string> count;  // the item count in decimal; none for an empty section
    std::function<void()> action;      // opens the section on its own screen
  };

  // Without items: the Song tab (the section is ignored). With items: that one section.
  static std::shared_ptr<SongsViewModel> make(SongsServices services,
                                              SongCollection::SectionType section,
                                              std::optional<std::vector<SongItem>> items);
  ~SongsViewModel();
  SongsViewModel(const SongsViewModel&) = delete;
  SongsViewModel& operator=(const SongsViewModel&) = delete;

  compositing::SharingAnalytics sharingAnalytics;
  std::map<std::string, content::StickerModel> serverDictionary;
  std::vector<SongCollection> serverCollections;
  std::optional<std::vector<content::SingleTagCollection>> tabsQueryCollections;
  std::shared_ptr<FilteredSongsHub> searchSongsHub;
  std::shared_ptr<FilteredSongsHub> previewSearch;  // set by the screen when the user types
  bool isInsideTab = false;

  reactive::Published<std::optional<content::StickerModel>> lastItemAddedToFavorite;
  reactive::Published<std::optional<std::string>> title;
  reactive::Published<bool> loading{false};
  reactive::Published<bool> reload{false};
  reactive::Published<std::optional<SegueType>> segueType;
  reactive::Published<std::vector<SongCollection>> filteredSongCollections;
  // The text key of a failed assembly ("songLoadFailed"), published on each failure.
  reactive::Published<std::optional<std::string>> loadFailure;

  // Ignored while an item is being assembled. Logs "select_gif" and starts the assembly, unless
  // the item's follow-us prompt has not been answered: then publishes that prompt instead.
  void selectSong(const content::StickerModel& item, int row) override;
  void toggleFavorite(const content::StickerModel& item);
  // Recomputes the section list and hands it to the search (the screen, before it appears).
  void publishSections();
  // Moves the older store's favourites into the favourites once they have been fetched; sets
  // "isCoraDataMerged" only then.
  void mergeCoreDataFavorites();
  bool usesFlatLayout() const;
  bool isFirstSongSection(int section) const;
  // None for an index outside filteredSongCollections.
  std::optional<SectionHeader> sectionHeader(int section) const;
  void logSearchCompleted();
  // The screen tells its model when it is on screen: only a visible model asks for the
  // cross-promotion screen.
  void screenDidAppear();
  void screenDidDisappear();

 private:
  explicit SongsViewModel(SongsServices services);
  void start(SongCollection::SectionType section, std::optional<std::vector<SongItem>> items);
  void buildSections();
  std::optional<SongCollection> makeFavoriteCollection() const;
  void showCrossPromotionIfAllowed();
  void logEvent(shell::AmplitudeEvent event, const compositing::SharingAnalytics& properties);

  SongsServices services_;
  std::shared_ptr<ItemAssembly> stickerModelProvider_;
  reactive::SubscriptionBag cancellable_;
  reactive::Subscription mergeSubscription_;
  int foregroundObserver_ = 0;
  bool isVisible_ = false;
  bool shouldShowCrossPromotion_ = false;
};

}  // namespace songs
