/*
 * Wraps catalogue items as song sections: both makers go through one helper and differ only in
 * title and source list.
 */
#include "songs/models/BuiltInCollections.h"

#include "content/AppResources.h"
#include "content/OfflineCatalogue.h"

namespace songs {
namespace {

// Each model is copied into its item, so the section stays valid without the source list; an empty
// list gives a section without items.
SongCollection sectionOf(std::string title, const std::vector<content::StickerModel>& models) {
  SongCollection collection{SongCollection::SectionType::songSection(std::move(title)), {}};
  collection.items.reserve(models.size());
  for (const auto& model : models) collection.items.push_back(SongItem::song(model));
  return collection;
}

}  // namespace

SongCollection makeBuiltInSongCollection() {
  return sectionOf("", content::builtInStickerModels());
}

SongCollection makeGifMagazineCollection(const std::vector<content::StickerModel>& magazine) {
  return sectionOf(content::localizedText("gifMagazineTab"), magazine);
}

}  // namespace songs
