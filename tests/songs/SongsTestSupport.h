/*
 * Builds catalogue items and song sections in memory and flattens sections back into item names,
 * so that a test can compare a whole list with plain strings. An identifier is drawn for each
 * built item, so two items given the same name still differ in it.
 */
#pragma once
// Small catalogue items for the songs tests, made without files or a database.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/CatalogueDocument.h"
#include "content/StickerModel.h"
#include "songs/models/SongCollection.h"

namespace songstest {

inline content::StickerModel song(const std::string& name, const std::string& title = "",
                                  std::optional<std::int64_t> order = std::nullopt,
                                  std::vector<std::string> tags = {}) {
  content::StickerModel model;
  model.identifier = content::makeUUIDString();
  model.name = name;
  model.titleLabel = title;
  model.order = order;
  model.searchTags = std::move(tags);
  // Runs last, once the name, title and tags are in place.
  model.makeSearchTarget();
  return model;
}

inline songs::SongCollection section(const std::string& title,
                                     const std::vector<content::StickerModel>& models) {
  songs::SongCollection collection{songs::SongCollection::SectionType::songSection(title), {}};
  for (const auto& model : models) collection.items.push_back(songs::SongItem::song(model));
  return collection;
}

// Keeps the order of sections and items; an item without a sticker model is skipped, so the result
// can be shorter than the list.
inline std::vector<std::string> names(const std::vector<songs::SongCollection>& collections) {
  std::vector<std::string> result;
  for (const auto& collection : collections)
    for (const auto& item : collection.items)
      if (const auto* model = item.stickerModel()) result.push_back(model->name);
  return result;
}

}  // namespace songstest
