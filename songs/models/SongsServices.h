#pragma once
// What the songs model needs beyond the services root's interfaces, each as small as the calls
// it makes: the assembly of a chosen item, the older store's favourites, the cross-promotion
// schedule and the makers of the next screens' models. The app passes the engine's objects
// through the adapters at the end; tests pass fakes.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "content/CoreDataFavoriteSongController.h"
#include "content/ParsedStickerModel.h"
#include "content/StickerModel.h"
#include "content/StickerModelProvider.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/reactive/Reactive.h"
#include "services/Analytics.h"
#include "services/Catalogue.h"
#include "services/EngineServices.h"
#include "services/Settings.h"
#include "songs/models/Clock.h"

namespace flow {
class PreviewViewModel;
}
namespace shell {
class ZerbaViewModel;
}

namespace songs {

// The assembly of one chosen item: nothing runs before start; the completion comes at most once,
// on the main queue, with the item or with nothing when a step failed; cancel abandons it.
class ItemAssembly {
 public:
  virtual ~ItemAssembly() = default;
  virtual void setCompletion(std::function<void(std::optional<content::ParsedStickerModel>)>) = 0;
  virtual void start() = 0;
  virtual void cancel() = 0;
};
using ItemAssemblyFactory =
    std::function<std::shared_ptr<ItemAssembly>(const content::StickerModel&)>;

// The favourites of the older database store, published on the main queue once fetched.
class FavoriteSongsHistory {
 public:
  virtual ~FavoriteSongsHistory() = default;
  virtual void startFetching() = 0;
  virtual reactive::Publisher<std::vector<content::CoreDataFavoriteSong>> items() = 0;
};

// When the cross-promotion screen may appear.
class CrossPromotionSchedule {
 public:
  virtual ~CrossPromotionSchedule() = default;
  virtual reactive::Publisher<bool> shouldShow() = 0;
  // The screen was asked for: remembers this launch and withdraws `shouldShow`.
  virtual void recordAppearance() = 0;
};

using PreviewFactory = std::function<std::shared_ptr<flow::PreviewViewModel>(
    const content::ParsedStickerModel&, const compositing::SharingAnalytics&)>;
using ZerbaViewModelFactory = std::function<std::shared_ptr<shell::ZerbaViewModel>()>;

struct SongsServices {
  services::Catalogue& catalogue;  // the offline tabs and the favourites
  // The stored flags: "isCoraDataMerged", and the follow-us manager's "alreadyOpenTikTok" and
  // "alreadyOpenInstagram" (it keeps them in the standard user defaults).
  services::Settings& settings;
  services::Analytics& analytics;
  FavoriteSongsHistory& coreDataFavoriteSongController;
  CrossPromotionSchedule& zerbaAppearManager;
  ZerbaViewModelFactory makeZerbaViewModel;
  ItemAssemblyFactory makeStickerModelProvider;
  PreviewFactory makePreviewViewModel;
  // Where the scene's lifecycle is posted (shell::willEnterForegroundNotification).
  dispatch::NotificationCenter& notificationCenter;
  std::shared_ptr<Clock> clock = Clock::system();
};

// The engine's assembly (content::StickerModelProvider) as an ItemAssembly.
ItemAssemblyFactory stickerModelProviderFactory();

// The locator's controller of the older favourites as a FavoriteSongsHistory.
class CoreDataFavoriteSongs final : public FavoriteSongsHistory {
 public:
  explicit CoreDataFavoriteSongs(
      std::shared_ptr<content::CoreDataFavoriteSongController> controller)
      : controller_(std::move(controller)) {}
  void startFetching() override { controller_->startFetching(); }
  reactive::Publisher<std::vector<content::CoreDataFavoriteSong>> items() override {
    return controller_->items.publisher();
  }

 private:
  std::shared_ptr<content::CoreDataFavoriteSongController> controller_;
};

}  // namespace songs
