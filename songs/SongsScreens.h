#pragma once
// The songs screens in the app: the Song tab's screen over a songs model of the app's services,
// and the onboarding song page's choice of a song (the main tab bar with the search is
// SearchTabBarController).

#include <memory>

#include "songs/SongsViewController.h"

namespace content {
class CoreDataFavoriteSongController;
}
namespace services {
class Services;
}

namespace songs {

// What the songs screens get from the program; it outlives every songs screen.
struct SongsEnvironment {
  SongsServices models;
  std::shared_ptr<const SongsScreenServices> screens;
};

// The Song tab's screen over a new songs model of the environment (which outlives the screen).
uikit::Screen* makeSongTab(const SongsEnvironment& environment);

// The onboarding song page's choice: the first songs screen among the tab bar's screens picks
// `song` at `row`; false without one.
bool selectSongOnFirstSongsScreen(shell::DefaultTabBarController* tabBar,
                                  const content::StickerModel& song, int row);

// The preview the songs screen opens: its model and its screen (the flow's, which the program
// hands in; without a screen maker a song tap opens nothing).
struct PreviewMakers {
  PreviewFactory makePreviewViewModel;
  decltype(SongsScreenServices::makePreviewScreen) makePreviewScreen;
};

// The program's environment over its services root, the locator's older favourites and the
// shell's cross-promotion manager; made once and kept for the process.
const SongsEnvironment& appSongsEnvironment(
    services::Services& root, std::shared_ptr<content::CoreDataFavoriteSongController> history,
    PreviewMakers preview = {});

}  // namespace songs
