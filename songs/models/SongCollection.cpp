/*
 * Defines when two songs lists count as the same, and hashes to match. Comparison and hashing work
 * upwards from item and section to the whole collection. Both look only at the fields that the
 * kind uses, so equal values have equal hashes; a field added to one side must be added to the
 * other.
 */
#include "songs/models/SongCollection.h"

#include <functional>

namespace songs {
namespace {

void combine(std::size_t& seed, std::size_t value) {
  // Mixing in the shifted seed makes the result depend on order, so the same items in another
  // order normally hash differently.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

bool SongItem::operator==(const SongItem& other) const {
  if (kind != other.kind) return false;
  // Placeholders of one kind are equal whatever `model` holds.
  if (kind != Kind::song) return true;
  // Two song items without a model are equal; one with and one without are not.
  if (!model || !other.model) return !model && !other.model;
  return model->identifier == other.model->identifier &&
         model->inFavoriteSection == other.model->inFavoriteSection;
}

bool SongCollection::SectionType::operator==(const SectionType& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::rap:
      return rapSectionType == other.rapSectionType;
    case Kind::songSection:
      return title == other.title;
    case Kind::emptySearch:
      return true;
  }
  return true;
}

std::size_t hashValue(const SongItem& item) {
  std::size_t seed = 0;
  combine(seed, static_cast<std::size_t>(item.kind));
  // A song without a model hashes by kind alone, in line with equality.
  if (item.kind == SongItem::Kind::song && item.model) {
    combine(seed, std::hash<std::string>()(item.model->identifier));
    combine(seed, std::hash<bool>()(item.model->inFavoriteSection));
  }
  return seed;
}

std::size_t hashValue(const SongCollection::SectionType& section) {
  using Kind = SongCollection::SectionType::Kind;
  std::size_t seed = 0;
  combine(seed, static_cast<std::size_t>(section.kind));
  if (section.kind == Kind::rap) combine(seed, static_cast<std::size_t>(section.rapSectionType));
  if (section.kind == Kind::songSection) combine(seed, std::hash<std::string>()(section.title));
  return seed;
}

std::size_t hashValue(const SongCollection& collection) {
  std::size_t seed = hashValue(collection.section);
  combine(seed, collection.items.size());
  for (const auto& item : collection.items) combine(seed, hashValue(item));
  return seed;
}

std::size_t songCount(const std::vector<SongCollection>& collections) {
  std::size_t count = 0;
  // Placeholder cells sit in other kinds of section, so an empty result counts 0.
  for (const auto& collection : collections)
    if (collection.section.kind == SongCollection::SectionType::Kind::songSection)
      count += collection.items.size();
  return count;
}

}  // namespace songs
