#pragma once
// The user's favourite songs, by name, in the FastShelf file "Favorites", with a change signal
// that the songs screen follows. Used on the main thread.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "content/FastShelf.h"
#include "content/ParsedStickerModel.h"
#include "content/StickerModel.h"
#include "platform/reactive/Reactive.h"

namespace content {

class FavoritesStorage {
 public:
  // The process's store: the services root's, which holds it in a
  // base::HeldInstance<FavoritesStorage>; none without a root.
  static std::shared_ptr<FavoritesStorage> shared();

  // Loads the file; a missing or empty file gives an empty set. A file that cannot be read as a
  // list of names is moved aside under a dated name, the user is told, and the set starts empty.
  FavoritesStorage();

  const std::string filename = "Favorites";
  std::set<std::string> favorites;
  reactive::Published<std::optional<bool>> needReload;

  // Takes the song's identity: a catalogue item's `name`, which is the assembled item's `id`.
  // Returns whether the song is a favourite afterwards. A failed write is dropped; the set keeps
  // its new content.
  bool toggleFavorite(const std::string& identity);
  bool toggleFavorite(const StickerModel& item) { return toggleFavorite(item.name); }
  bool toggleFavorite(const ParsedStickerModel& item) { return toggleFavorite(item.id); }
  void addFavorites(const std::set<std::string>& names);
  // Absent -> true, then alternates.
  void toggleNeedReload();

 private:
  void write();
};

}  // namespace content
