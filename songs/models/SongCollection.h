#pragma once
// The songs list as sections of items. Equality and hashing are the list's identity rules: a
// song item is its catalogue item's identifier plus whether it is the favourites copy, whatever
// else the item holds; a section is its kind (with title or rap payload) and its items in order.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "content/StickerModel.h"

namespace songs {

struct SongItem {
  enum class Kind { song, bigEmptySearchCell, bigStartSearchCell };  // hash index = declaration

  Kind kind = Kind::bigEmptySearchCell;
  std::optional<content::StickerModel> model;  // song only

  static SongItem song(content::StickerModel model) { return {Kind::song, std::move(model)}; }
  static SongItem bigEmptySearchCell() { return {Kind::bigEmptySearchCell, std::nullopt}; }
  static SongItem bigStartSearchCell() { return {Kind::bigStartSearchCell, std::nullopt}; }

  // The catalogue item of a song item; null for the placeholders.
  const content::StickerModel* stickerModel() const { return model ? &*model : nullptr; }

  bool operator==(const SongItem& other) const;
};

struct SongCollection {
  struct SectionType {
    enum class Kind { rap, emptySearch, songSection };  // hash index = declaration order
    enum class RapSectionType { empty, prompts };

    Kind kind = Kind::songSection;
    RapSectionType rapSectionType = RapSectionType::empty;  // rap only
    std::string title;                                      // songSection only; may be empty

    static SectionType rap(RapSectionType type) { return {Kind::rap, type, {}}; }
    static SectionType emptySearch() { return {Kind::emptySearch, RapSectionType::empty, {}}; }
    static SectionType songSection(std::string title) {
      return {Kind::songSection, RapSectionType::empty, std::move(title)};
    }

    bool operator==(const SectionType& other) const;
  };
  using RapSectionType = SectionType::RapSectionType;
  using Item = SongItem;

  SectionType section;
  std::vector<SongItem> items;

  bool operator==(const SongCollection& other) const = default;
};

std::size_t hashValue(const SongItem& item);
std::size_t hashValue(const SongCollection::SectionType& section);
std::size_t hashValue(const SongCollection& collection);

// The number of items in the songSection sections of `collections`.
std::size_t songCount(const std::vector<SongCollection>& collections);

}  // namespace songs

template <>
struct std::hash<songs::SongItem> {
  std::size_t operator()(const songs::SongItem& item) const { return songs::hashValue(item); }
};
template <>
struct std::hash<songs::SongCollection::SectionType> {
  std::size_t operator()(const songs::SongCollection::SectionType& section) const {
    return songs::hashValue(section);
  }
};
template <>
struct std::hash<songs::SongCollection> {
  std::size_t operator()(const songs::SongCollection& collection) const {
    return songs::hashValue(collection);
  }
};
