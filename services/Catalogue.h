#pragma once
// The song catalogue as the screens see it: the tabs with their songs, and the favourites.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content/CatalogueLocation.h"
#include "content/StickerModel.h"
#include "platform/reactive/Reactive.h"

namespace services {

class Catalogue {
 public:
  virtual ~Catalogue() = default;
  // The tabs in order, each with its songs: the server's once known, else the offline catalogue.
  virtual std::vector<content::SingleTagCollection> tabs() = 0;
  // The current list at once, then every new list (on the main queue).
  virtual reactive::Publisher<std::vector<content::SingleTagCollection>> tabsChanges() = 0;
  // The songs of one tab (none for a tab the catalogue does not have).
  virtual std::vector<content::Document<content::StickerDocumentInfo>> items(
      const content::Tag& tab) = 0;

  // The tabs of the offline catalogue among the program's resources, read once and kept.
  virtual std::vector<content::SingleTagCollection> offlineTabs() = 0;

  // A server song as an item to assemble, its files and pictures from the program's storage and
  // picture cache (records the item's version, as content::StickerModel::initFromDocument).
  virtual content::StickerModel item(
      const content::Document<content::StickerDocumentInfo>& document) = 0;
  // The built-in magazine's items, made on the first call and kept.
  virtual const std::vector<content::StickerModel>& magazineItems() = 0;

  // A song's identity is its catalogue item's `name` (the assembled item's `id`).
  virtual bool isFavorite(const std::string& identity) const = 0;
  // Every favourite's identity.
  virtual std::set<std::string> favoriteIdentities() const = 0;
  // Returns whether the song is a favourite afterwards.
  virtual bool toggleFavorite(const std::string& identity) = 0;
  // Adds songs to the favourites (kept as one store write).
  virtual void addFavorites(const std::set<std::string>& identities) = 0;
  // The current change flag at once, then a new value whenever the favourites changed.
  virtual reactive::Publisher<std::optional<bool>> favoritesChanges() const = 0;
};

}  // namespace services
