/*
 * Filters the songs list by typed text. The index keeps the sections and one pointer per distinct
 * name; a search prepares its query once, tests it against those items and returns the best few by
 * order. The model on top chooses between results, a placeholder and the untouched sections. Since
 * the index does not change after construction, a shared one can be read while a newer one is
 * being built.
 */
#include "songs/models/SongSearch.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "content/SearchText.h"

namespace songs {
namespace {

constexpr std::size_t kMaximumResults = 10;

// Ascending `order`; an item without one sorts as if its order were past every other.
std::pair<bool, std::int64_t> orderKey(const content::StickerModel& item) {
  // False sorts before true, so the flag decides first: orders 5, none and 2 come out as 2, 5,
  // none. Even an explicit maximum order stays ahead of a missing one.
  return {!item.order.has_value(), item.order.value_or(std::numeric_limits<std::int64_t>::max())};
}

std::vector<SongCollection> singleSection(SongCollection::SectionType section, SongItem item) {
  return {SongCollection{std::move(section), {std::move(item)}}};
}

}  // namespace

SearchQuery SearchQuery::fromText(const std::string& text) {
  return fromNormalized(content::lettersLowercased(text));
}

SearchQuery SearchQuery::fromNormalized(std::string normalized) {
  SearchQuery query;
  query.normalized = std::move(normalized);
  // An empty query keeps both transliterations unset; results() stops at it before matching.
  if (query.normalized.empty()) return query;
  query.latin =
      content::transliterated(query.normalized, content::SearchTransliteration::anyToLatin);
  query.cyrillic =
      content::transliterated(query.normalized, content::SearchTransliteration::latinToCyrillic);
  return query;
}

bool matchesSearch(const SearchQuery& query, const content::StickerModel& item) {
  const std::string& target = item.searchTarget;
  if (content::containsComposed(target, query.normalized)) return true;
  // A transliteration equal to the query would only repeat the first test.
  if (query.latin && *query.latin != query.normalized &&
      content::containsComposed(target, *query.latin))
    return true;
  return query.cyrillic && *query.cyrillic != query.normalized &&
         content::containsComposed(target, *query.cyrillic);
}

// Transliterates on each call, so a loop over many items should prepare one SearchQuery, as
// results() does.
bool matchesSearch(const std::string& normalizedQuery, const content::StickerModel& item) {
  return matchesSearch(SearchQuery::fromNormalized(normalizedQuery), item);
}

SongSearchIndex::SongSearchIndex(std::vector<SongCollection> songs) : songs_(std::move(songs)) {
  // The views, like the stored pointers, refer to models inside `songs_`, so that list must not
  // change once they are taken.
  std::unordered_set<std::string_view> seen;
  for (const auto& collection : songs_) {
    for (const auto& item : collection.items) {
      const auto* model = item.stickerModel();
      if (!model) continue;
      // insert() reports true only for a name not seen before, so the earliest item in section
      // order wins.
      if (seen.insert(model->name).second) firstOfEachName_.push_back(model);
    }
  }
}

std::vector<SongItem> SongSearchIndex::results(const std::string& search) const {
  auto query = SearchQuery::fromText(search);
  if (query.normalized.empty()) return {};
  // The stable order of the matches by `order`, of which only the first 10 are needed: the
  // position in the list breaks ties, so a partial sort gives what a stable sort would.
  std::vector<std::pair<std::pair<bool, std::int64_t>, std::size_t>> kept;
  for (std::size_t at = 0; at < firstOfEachName_.size(); ++at)
    if (matchesSearch(query, *firstOfEachName_[at]))
      kept.push_back({orderKey(*firstOfEachName_[at]), at});
  // 14 matches give 10, 4 give 4, and none gives an empty list.
  auto count = std::min(kept.size(), kMaximumResults);
  std::partial_sort(kept.begin(), kept.begin() + count, kept.end());
  std::vector<SongItem> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    items.push_back(SongItem::song(*firstOfEachName_[kept[i].second]));
  return items;
}

FilteredSongsModel FilteredSongsModel::make(std::vector<SongCollection> songs, std::string search,
                                            SearchState state) {
  return {std::make_shared<const SongSearchIndex>(std::move(songs)), std::move(search), state};
}

std::vector<SongCollection> FilteredSongsModel::filtered() const {
  using SectionType = SongCollection::SectionType;
  // The raw text is tested, so "!!" counts as a search although it has no letters, and shows the
  // empty-result cell. Text also takes precedence over the state.
  if (!search.empty()) {
    auto items = songs ? songs->results(search) : std::vector<SongItem>{};
    if (items.empty())
      return singleSection(SectionType::emptySearch(), SongItem::bigEmptySearchCell());
    return {SongCollection{SectionType::songSection(""), std::move(items)}};
  }
  if (state == SearchState::active)
    return singleSection(SectionType::emptySearch(), SongItem::bigStartSearchCell());
  // A model without an index yields no sections.
  return songs ? songs->songs() : std::vector<SongCollection>{};
}

}  // namespace songs
