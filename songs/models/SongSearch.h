#pragma once
// The songs search as pure functions: a query reduced to its letters and tried in two further
// scripts, matched against each item's search target, and the list the screen shows for a
// section list, a search text and the search state.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "songs/models/SongCollection.h"

namespace songs {

// Whether a search is under way (`active`) or not (`disabled`).
enum class SearchState { active, disabled };

// A query prepared once for many items: the letters of the typed text, lower-cased, and that
// form transliterated to Latin and to Cyrillic (the transliterations are not reduced again).
struct SearchQuery {
  std::string normalized;
  std::optional<std::string> latin;
  std::optional<std::string> cyrillic;

  static SearchQuery fromText(const std::string& text);
  static SearchQuery fromNormalized(std::string normalized);
};

// Whether the item's search target contains the query, its Latin or its Cyrillic form.
bool matchesSearch(const SearchQuery& query, const content::StickerModel& item);
// The same for a query already reduced to lower-case letters.
bool matchesSearch(const std::string& normalizedQuery, const content::StickerModel& item);

// A section list made ready for searching: kept whole for passing through, and flattened once
// into the first item of each name (a later item of the same name is never a result).
class SongSearchIndex {
 public:
  explicit SongSearchIndex(std::vector<SongCollection> songs);
  SongSearchIndex(const SongSearchIndex&) = delete;  // holds pointers into its own list
  SongSearchIndex& operator=(const SongSearchIndex&) = delete;

  const std::vector<SongCollection>& songs() const { return songs_; }
  // Up to 10 song items matching `search`: by ascending `order`, items without one after the
  // others, otherwise in list order. None for a query without letters.
  std::vector<SongItem> results(const std::string& search) const;

 private:
  std::vector<SongCollection> songs_;
  std::vector<const content::StickerModel*> firstOfEachName_;
};

struct FilteredSongsModel {
  std::shared_ptr<const SongSearchIndex> songs;
  std::string search;
  SearchState state = SearchState::disabled;

  static FilteredSongsModel make(std::vector<SongCollection> songs, std::string search,
                                 SearchState state);

  // Text given: one unnamed song section of the results, or the empty-result section when none.
  // No text: the sections unchanged when disabled, the start-search section when active.
  std::vector<SongCollection> filtered() const;
};

}  // namespace songs
