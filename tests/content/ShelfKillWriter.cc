// Writes the settings and the favourites through the app's own stores, in turn, and prints each
// round's number right after both writes returned, until it is killed:
//   shelf_kill_writer FOLDER
// The settings are FOLDER/defaults.json, the favourites FOLDER/Documents/QuickSave/Favorites.

#include <cstdio>
#include <string>

#include "content/FavoritesStorage.h"
#include "platform/defaults/UserDefaults.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  content::DocumentSubfolder::setDocumentsFolder(folder / "Documents");
  defaults::UserDefaults settings(folder / "defaults.json");
  content::FavoritesStorage favorites;
  // Large enough that a kill often lands inside a write.
  settings.set("padding", std::string(200000, 'x'));
  for (std::int64_t round = settings.integerForKey("launchCount") + 1;; ++round) {
    settings.set("launchCount", round);
    favorites.addFavorites({"song " + std::to_string(round)});
    if (settings.lastWriteError() || settings.setAsideFile()) return 1;
    std::printf("%lld\n", static_cast<long long>(round));
    std::fflush(stdout);
  }
}
