// The songs search over a catalogue of 10,000 generated songs (Latin, Cyrillic, Greek and CJK
// titles, 0 to 3 tags, half with an order): a 12-letter Latin query and a Cyrillic query that
// matches Latin titles through transliteration, typed one keystroke at a time. Each keystroke's
// filtering must answer in under 5 ms on one core; the median and the worst keystroke are
// printed, and so are preparing a new list and the one-off making of the transliterators.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "content/SearchText.h"
#include "songs/models/SongSearch.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSongs = 10000;
const char* kLatinQuery = "Summer Dreams";  // 12 letters
const char* kCyrillicQuery = "мандарин";    // "mandarin" through Any-Latin

const std::vector<std::vector<std::string>> kWords = {
    {"summer", "dreams", "happy", "birthday", "night", "dance", "love", "mandarin", "sky", "party",
     "river", "golden", "moskva", "raketa", "winter", "sunny"},
    {"летние", "мечты", "привет", "ночь", "танец", "любовь", "река", "солнце", "зима", "звезда"},
    {"καλοκαίρι", "όνειρα", "νύχτα", "χορός", "αγάπη", "θάλασσα", "ήλιος"},
    {"夏天", "梦想", "生日", "快乐", "夜晚", "跳舞", "爱情", "星星", "月亮"},
};

std::vector<songs::SongCollection> makeCatalogue() {
  std::mt19937 random(2024);
  auto pick = [&random](int count) { return static_cast<int>(random() % count); };
  std::vector<songs::SongCollection> sections;
  for (int s = 0; s < 20; ++s)
    sections.push_back(
        {songs::SongCollection::SectionType::songSection("Tab " + std::to_string(s)), {}});
  for (int i = 0; i < kSongs; ++i) {
    const auto& words = kWords[i % kWords.size()];
    content::StickerModel model;
    model.identifier = content::makeUUIDString();
    model.name = "song_" + std::to_string(i);
    model.titleLabel = words[pick(words.size())] + " " + words[pick(words.size())];
    if (i % 3 == 0) model.subtitleLabel = words[pick(words.size())];
    int tags = pick(4);
    for (int t = 0; t < tags; ++t) model.searchTags.push_back(words[pick(words.size())]);
    if (i % 2 == 0) model.order = pick(100000);
    model.makeSearchTarget();
    sections[i % sections.size()].items.push_back(songs::SongItem::song(std::move(model)));
  }
  return sections;
}

const std::vector<songs::SongCollection>& catalogue() {
  static const auto list = makeCatalogue();
  return list;
}

// The typed text after each keystroke that adds a letter (spaces ride along with the next one).
std::vector<std::string> keystrokes(const std::string& query) {
  std::vector<std::string> prefixes;
  for (std::size_t end = 1; end <= query.size(); ++end) {
    // Whole UTF-8 characters only.
    if (end < query.size() && (static_cast<unsigned char>(query[end]) & 0xC0) == 0x80) continue;
    if (query[end - 1] == ' ') continue;
    prefixes.push_back(query.substr(0, end));
  }
  return prefixes;
}

void report(const char* label, const std::vector<std::string>& typed,
            const songs::SongSearchIndex& index) {
  std::vector<double> times;
  for (const auto& text : typed) {
    songs::FilteredSongsModel model{
        std::shared_ptr<const songs::SongSearchIndex>(&index, [](auto*) {}), text,
        songs::SearchState::active};
    for (int run = 0; run < 15; ++run) {
      auto start = Clock::now();
      auto list = model.filtered();
      benchmark::DoNotOptimize(list);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("%s: %zu keystrokes, per keystroke median %.3f ms, worst %.3f ms (limit 5 ms)\n",
              label, typed.size(), times[times.size() / 2], times.back());
}

void BM_PrepareList(benchmark::State& state) {
  for (auto _ : state) {
    songs::SongSearchIndex index(catalogue());
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_PrepareList)->Unit(benchmark::kMillisecond);

void BM_Keystroke(benchmark::State& state, const char* query) {
  auto index = std::make_shared<const songs::SongSearchIndex>(catalogue());
  auto typed = keystrokes(query);
  const auto& text = typed[std::min<std::size_t>(state.range(0), typed.size()) - 1];
  songs::FilteredSongsModel model{index, text, songs::SearchState::active};
  for (auto _ : state) {
    auto list = model.filtered();
    benchmark::DoNotOptimize(list);
  }
  state.SetLabel(text);
}
BENCHMARK_CAPTURE(BM_Keystroke, latin, kLatinQuery)
    ->DenseRange(1, 12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, cyrillic, kCyrillicQuery)
    ->DenseRange(1, 8)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto start = Clock::now();
  content::prepareSearchTransliterators();
  std::printf("Making the transliterators (once per process): %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());

  const auto& list = catalogue();
  start = Clock::now();
  songs::SongSearchIndex index(list);
  std::printf("Preparing a new list of %d songs: %.2f ms\n", kSongs,
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());

  report("Latin query", keystrokes(kLatinQuery), index);
  report("Cyrillic query", keystrokes(kCyrillicQuery), index);
  auto found = index.results(kCyrillicQuery);
  std::printf("The Cyrillic query finds %zu results, first \"%s\"\n", found.size(),
              found.empty() ? "" : found[0].stickerModel()->titleLabel.c_str());

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
