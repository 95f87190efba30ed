#include <gtest/gtest.h>

#include "songs/models/SongSearch.h"
#include "tests/songs/SongsTestSupport.h"

using namespace songs;
using songstest::names;
using songstest::section;
using songstest::song;
using Kind = SongCollection::SectionType::Kind;

namespace {

std::vector<SongCollection> filtered(const std::vector<SongCollection>& songs,
                                     const std::string& search,
                                     SearchState state = SearchState::active) {
  return FilteredSongsModel::make(songs, search, state).filtered();
}

bool isSingleCell(const std::vector<SongCollection>& list, SongItem::Kind cell) {
  return list.size() == 1 && list[0].section.kind == Kind::emptySearch &&
         list[0].items.size() == 1 && list[0].items[0].kind == cell;
}

const std::vector<SongCollection> kCatalogue = {
    section("Hits", {song("hb", "Happy Birthday", 2), song("p1", "Привет", 1), song("z1", "Zara"),
                     song("z2", "Žara"), song("dance", "Dance", 5)}),
    section("Greek", {song("geia", "Γεια σου")}),
};

std::string orderedName(int order) {
  std::string name = std::to_string(order);
  name.insert(name.begin(), 's');
  return name;
}

}  // namespace

TEST(SongSearch, QueriesWithoutLettersFindNothing) {
  for (const auto* text : {"123", "  ", "!?.,", "2024 - 12"}) {
    for (auto state : {SearchState::active, SearchState::disabled}) {
      EXPECT_TRUE(
          isSingleCell(filtered(kCatalogue, text, state), SongItem::Kind::bigEmptySearchCell))
          << '"' << text << '"';
    }
  }
}

TEST(SongSearch, MatchesThroughNormalisationAndTransliteration) {
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"Happy Birthday!", {"hb"}},
      {"happybirthday", {"hb"}},
      {"HAPPY-birth 2day", {"hb"}},
      {"Привет", {"p1"}},  // Cyrillic query, Cyrillic target
      {"privet", {"p1"}},  // Latin query finds the Cyrillic title
      {"хэппи", {}},       // no transliteration gives "happy"
      {"гейа", {}},        // Latin "geja" is not "geia"
      {"γεια", {"geia"}},  // Greek query, Greek target
      {"zara", {"z1"}},    // "Žara" keeps its caron
      {"жара", {"z2"}},    // "žara" from Any-Latin is not reduced to "zara"
      {"happybirthdayy", {}},
  };
  for (const auto& c : cases) {
    auto list = filtered(kCatalogue, c.query);
    if (c.found.empty()) {
      EXPECT_TRUE(isSingleCell(list, SongItem::Kind::bigEmptySearchCell)) << c.query;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.query;
    EXPECT_EQ(list[0].section, SongCollection::SectionType::songSection("")) << c.query;
    EXPECT_EQ(names(list), c.found) << c.query;
  }
}

// Vowel signs are part of their letters, in the query and in the titles: "काला" ("black") is not
// "किला" ("fort"), and a word is found with its marks.
TEST(SongSearch, WholeCharactersWithTheirMarksOnBothSides) {
  const std::vector<SongCollection> songs = {
      section("", {song("fort", "\u0915\u093F\u0932\u093E"),  // किला
                   song("hindi", "\u0939\u093F\u0902\u0926\u0940 \u0917\u093E\u0928\u093E")})};
  const struct {
    const char* query;
    std::vector<std::string> found;
  } cases[] = {
      {"\u0915\u093E\u0932\u093E", {}},                            // काला
      {"\u0915\u093F\u0932\u093E", {"fort"}},                      // किला
      {"\u0917\u093E\u0928\u093E", {"hindi"}},                     // गाना
      {"\u0939\u093F\u0902\u0926\u0940 \u0917\u093E", {"hindi"}},  // हिंदी गा
      {"\u0917\u0928", {}},                                        // गन, the marks dropped
  };
  for (const auto& c : cases) {
    auto list = filtered(songs, c.query);
    if (c.found.empty()) {
      EXPECT_TRUE(isSingleCell(list, SongItem::Kind::bigEmptySearchCell)) << c.query;
      continue;
    }
    EXPECT_EQ(names(list), c.found) << c.query;
  }
}

TEST(SongSearch, CyrillicQueryFindsLatinTitle) {
  auto list = filtered({section("", {song("song_1", "Privet drug")})}, "Привет");
  EXPECT_EQ(names(list), std::vector<std::string>{"song_1"});
}

TEST(SongSearch, TheFirstItemOfANameDecides) {
  auto favourite = song("hb", "Happy Birthday");
  favourite.inFavoriteSection = true;
  auto tabCopy = favourite;
  tabCopy.inFavoriteSection = false;
  auto list =
      filtered({section("Favourites", {favourite}), section("Hits", {tabCopy})}, "birthday");
  ASSERT_EQ(names(list), std::vector<std::string>{"hb"});
  EXPECT_TRUE(list[0].items[0].stickerModel()->inFavoriteSection);

  // The name is taken before matching: a later item of the same name never shows.
  auto hidden = filtered(
      {section("A", {song("dup", "Nothing here")}), section("B", {song("dup", "Happy Birthday")})},
      "birthday");
  EXPECT_TRUE(isSingleCell(hidden, SongItem::Kind::bigEmptySearchCell));
}

TEST(SongSearch, ResultsAreOrderedThenCapped) {
  std::vector<content::StickerModel> eleven;
  for (int order : {7, 3, 11, 1, 9, 5, 10, 2, 8, 4, 6})
    eleven.push_back(song(orderedName(order), "Song", order));
  auto list = filtered({section("", eleven)}, "song");
  std::vector<std::string> expected;
  for (int order = 1; order <= 10; ++order) expected.push_back(orderedName(order));
  EXPECT_EQ(names(list), expected);

  // Items without an order come after the ordered ones, in list order.
  auto mixed = filtered({section("", {song("u1", "Song"), song("o5", "Song", 5), song("u2", "Song"),
                                      song("o1", "Song", 1), song("u3", "Song")})},
                        "song");
  EXPECT_EQ(names(mixed), (std::vector<std::string>{"o1", "o5", "u1", "u2", "u3"}));
}

TEST(SongSearch, EmptyTextPassesThroughOrPromptsByState) {
  EXPECT_EQ(filtered(kCatalogue, "", SearchState::disabled), kCatalogue);
  EXPECT_TRUE(isSingleCell(filtered(kCatalogue, "", SearchState::active),
                           SongItem::Kind::bigStartSearchCell));
  // Text filters whatever the state.
  EXPECT_EQ(names(filtered(kCatalogue, "dance", SearchState::disabled)),
            std::vector<std::string>{"dance"});
}

TEST(SongSearch, MatchesSearchTakesANormalisedQuery) {
  auto item = song("song_1", "Ça va");
  EXPECT_TRUE(matchesSearch("çava", item));
  EXPECT_FALSE(matchesSearch("cava", item));  // diacritics are not folded
  EXPECT_FALSE(matchesSearch("", item));      // an empty query is contained in nothing
}
