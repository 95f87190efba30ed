/*
 * Checks which differences make two song items or two collections distinct, the question a list
 * diff asks when it decides whether a cell is kept or replaced. Both tests run tables of pairs
 * through one helper, which compares each pair in both directions and, for equal pairs, compares
 * the hashes too. Items are told apart by their identifier and favourites flag, while collections
 * also depend on the section's kind, its payload and the order of the items. Songs made by
 * separate calls have different identifiers even when their fields match, so pairs meant to be
 * equal are built from copies of one song.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "songs/models/SongCollection.h"
#include "tests/songs/SongsTestSupport.h"

using songs::SongCollection;
using songs::SongItem;
using SectionType = songs::SongCollection::SectionType;
using songstest::song;

namespace {

// Checks both directions because a one-sided comparison could pass the first line alone. Hashes of
// unequal values are left unchecked, as they may collide without breaking a hash container.
template <class T>
void expectIdentity(const char* label, const T& a, const T& b, bool equal) {
  EXPECT_EQ(a == b, equal) << label;
  EXPECT_EQ(b == a, equal) << label;
  // Equal values must hash alike, or a diff would treat them as two.
  if (equal) {
    EXPECT_EQ(std::hash<T>()(a), std::hash<T>()(b)) << label;
  }
}

}  // namespace

TEST(SongIdentity, ItemsAreTheirIdentifierAndFavouritesFlag) {
  // The copies below keep this model's identifier, so each one varies a single aspect:
  // favouriteCopy the flag, restyled the fields that must not count.
  auto model = song("hb", "Happy birthday", 3, {"party"});
  auto favouriteCopy = model;
  favouriteCopy.inFavoriteSection = true;
  auto restyled = model;
  restyled.name = "other";
  restyled.titleLabel = "Another title";
  restyled.order = 99;
  restyled.searchTags = {};
  restyled.releaseDate = content::Date{};
  auto otherItem = song("hb", "Happy birthday", 3, {"party"});  // a fresh identifier

  struct Case {
    const char* label;
    SongItem a, b;
    bool equal;
  };
  const Case cases[] = {
      {"same id, other flag", SongItem::song(model), SongItem::song(favouriteCopy), false},
      {"same id and flag, other fields", SongItem::song(model), SongItem::song(restyled), true},
      {"other id, same fields", SongItem::song(model), SongItem::song(otherItem), false},
      {"empty cells", SongItem::bigEmptySearchCell(), SongItem::bigEmptySearchCell(), true},
      {"start cells", SongItem::bigStartSearchCell(), SongItem::bigStartSearchCell(), true},
      {"empty vs start cell", SongItem::bigEmptySearchCell(), SongItem::bigStartSearchCell(),
       false},
      {"song vs cell", SongItem::song(model), SongItem::bigEmptySearchCell(), false},
  };
  for (const auto& c : cases) expectIdentity(c.label, c.a, c.b, c.equal);

  // The set uses both the hash and the equality, so a size of 2 shows that the flag keeps the two
  // apart although they share an identifier.
  std::unordered_set<SongItem> list{SongItem::song(model), SongItem::song(favouriteCopy)};
  EXPECT_EQ(list.size(), 2u) << "an item and its favourites copy are two cells";
}

TEST(SongIdentity, SectionsAreTheirKindPayloadAndItems) {
  // Made once and shared by all rows: calling song("a") again would give a new identifier, and the
  // row "same title and items" would then compare unequal.
  auto a = song("a"), b = song("b");
  struct Case {
    const char* label;
    SongCollection x, y;
    bool equal;
  };
  // Rows without items isolate the section itself: emptySearch and songSection("") both hold
  // nothing and still differ by kind, and the two rap sections differ by payload alone. The other
  // rows fix the title and vary the items, where {a, b} and {b, a} count as different.
  const Case cases[] = {
      {"empty vs non-empty title",
       {SectionType::songSection(""), {}},
       {SectionType::songSection("Top"), {}},
       false},
      {"same title and items", songstest::section("Top", {a, b}), songstest::section("Top", {a, b}),
       true},
      {"items in another order", songstest::section("Top", {a, b}),
       songstest::section("Top", {b, a}), false},
      {"one item more", songstest::section("Top", {a}), songstest::section("Top", {a, b}), false},
      {"rap empty vs prompts",
       {SectionType::rap(SongCollection::RapSectionType::empty), {}},
       {SectionType::rap(SongCollection::RapSectionType::prompts), {}},
       false},
      {"rap prompts",
       {SectionType::rap(SongCollection::RapSectionType::prompts), {}},
       {SectionType::rap(SongCollection::RapSectionType::prompts), {}},
       true},
      {"empty collections",
       {SectionType::emptySearch(), {}},
       {SectionType::emptySearch(), {}},
       true},
      {"empty search vs untitled section",
       {SectionType::emptySearch(), {}},
       {SectionType::songSection(""), {}},
       false},
  };
  for (const auto& c : cases) expectIdentity(c.label, c.x, c.y, c.equal);
}
