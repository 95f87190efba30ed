/*
 * Connects the songs screens to the rest of the program. appSongsEnvironment gathers the services,
 * the model makers and the screen makers in function statics; makeSongTab builds a screen from
 * such an environment, with a model of its own and the shared screen services. The onboarding
 * choice takes another way in: it finds an existing songs screen in the tab bar and hands the song
 * to its model.
 */
#include "songs/SongsScreens.h"

#include "platform/dispatch/NotificationCenter.h"
#include "services/EngineServices.h"
#include "services/Services.h"
#include "shell/PeripheryScreens.h"
#include "shell/models/ATTManager.h"
#include "shell/models/ServiceLocator.h"
#include "shell/models/SoftBlockManager.h"
#include "shell/models/ZerbaViewModel.h"
#include "songs/models/ZerbaSchedule.h"

namespace songs {

// Each call makes a new model and a new screen. The screen has no parent yet, so whoever takes the
// pointer must take it over.
uikit::Screen* makeSongTab(const SongsEnvironment& environment) {
  auto model = SongsViewModel::make(environment.models,
                                    SongCollection::SectionType::songSection(""), std::nullopt);
  return new SongsViewController(model, environment.screens);
}

bool selectSongOnFirstSongsScreen(shell::DefaultTabBarController* tabBar,
                                  const content::StickerModel& song, int row) {
  // Without a tab bar the answer is the same as without a songs screen: false, and nothing is
  // selected.
  if (!tabBar) return false;
  for (auto* screen : tabBar->screens()) {
    auto* songs = dynamic_cast<SongsViewController*>(screen);
    if (!songs) continue;
    // Its subscriptions must exist before the model publishes where to go.
    songs->loadViewIfNeeded();
    songs->viewModel().selectSong(song, row);
    return true;
  }
  return false;
}

// The arguments count only in the first call. The statics are initialised once, so a later call
// with another history or other preview makers returns the first environment unchanged.
const SongsEnvironment& appSongsEnvironment(
    services::Services& root, std::shared_ptr<content::CoreDataFavoriteSongController> history,
    PreviewMakers preview) {
  static CoreDataFavoriteSongs favorites(history);
  // The program's one cross-promotion manager, made when the songs screen first asks for it.
  static ZerbaSchedule schedule(ZerbaSchedule::ManagerSource(
      [&root] { return shell::ZerbaAppearManager::make(root.userDefaults()); }));
  // The makers below keep a reference to root, so root must live as long as they can be called.
  // Statics are destroyed in reverse order, so the environment goes before the schedule and the
  // favourites declared above it.
  static const SongsEnvironment environment{
      SongsServices{
          root.catalogue(), root.settings(), root.analytics(), favorites, schedule,
          [&root] {
            return shell::ZerbaViewModel::make(desktop::URLOpener::shared(), root.notifications());
          },
          stickerModelProviderFactory(),
          preview.makePreviewViewModel
              ? preview.makePreviewViewModel
              : [](const content::ParsedStickerModel&,
                   const compositing::
                       SharingAnalytics&) { return std::shared_ptr<flow::PreviewViewModel>(); },
          root.notifications(), Clock::system()},
      std::make_shared<const SongsScreenServices>(SongsScreenServices{
          root.catalogue(), root.settings(), Clock::system(),
          [] { schedule.scheduleAppearTimer(); }, [] { schedule.invalidateTimer(); },
          [] {
            // shared() may give no manager, and then no authorization is requested.
            if (auto tracking = shell::ATTManager::shared()) tracking->requestAuthorization();
          },
          [&root](shell::AmplitudeEvent event, const compositing::SharingAnalytics& properties) {
            root.analytics().logEvent(shell::rawValue(event),
                                      services::analyticsProperties(properties));
          },
          [](std::shared_ptr<shell::ZerbaViewModel> model) -> uikit::Screen* {
            // No model means no screen; the songs screen checks for null and presents nothing.
            if (!model) return nullptr;
            auto* screen = new shell::ZerbaViewController(model);
            screen->dismissCompletion = nullptr;
            return screen;
          },
          [](content::SoftBlock kind) -> uikit::Screen* {
            auto* screen = new shell::SoftBlockViewController(
                kind, shell::softBlockManager(shell::ServiceLocator::shared()));
            screen->dismissCompletion = nullptr;
            return screen;
          },
          preview.makePreviewScreen})};
  return environment;
}

}  // namespace songs
