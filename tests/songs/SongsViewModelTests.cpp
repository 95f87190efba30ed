/*
 * Drives a SongsViewModel on fake services and checks the sections it publishes, the segues it
 * asks for and the events it logs. A typical test fills the catalogue, lets makeTab() build a
 * model and wait for its first list, then acts on the model and reads its published values. Time
 * moves by the fake clock and deliveries by the main loop, so a test has to advance the one and
 * run the other before it looks at a result that arrives later.
 */
#include <gtest/gtest.h>

#include "content/AppResources.h"
#include "content/OfflineCatalogue.h"
#include "foundation/Print.h"
#include "shell/models/SceneLifecycle.h"
#include "songs/models/BuiltInCollections.h"
#include "songs/models/SongsViewModel.h"
#include "tests/songs/SongsModelFakes.h"
#include "tests/songs/SongsTestSupport.h"

using namespace songs;
using songstest::names;
using SectionType = SongCollection::SectionType;
using Segue = SongsViewModel::SegueType::Kind;

namespace {

// Release dates are set against this time, so it has to match the time the fixture's own clock
// starts from.
const songs::Date kNow = songstest::ManualClock().now();

// A positive age lies in the past and a negative one in the future: 3600 is an hour ago, -60 is a
// minute ahead. The cast is needed because a duration in double does not convert to the clock's
// whole ticks by itself.
content::Document<content::StickerDocumentInfo> document(const std::string& id,
                                                         const std::string& title,
                                                         double releasedSecondsAgo = 3600) {
  content::StickerDocumentInfo info;
  info.title = title;
  info.releaseDate = kNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(releasedSecondsAgo));
  // The UUID is new on each call, so two calls with the same id give documents that differ in it,
  // while a copy of one document keeps it.
  return {id, info, content::makeUUIDString()};
}

content::SingleTagCollection tab(
    const std::string& key, const std::string& title,
    std::vector<content::Document<content::StickerDocumentInfo>> docs) {
  return {{key, title}, std::move(docs)};
}

std::vector<std::string> titles(const std::vector<SongCollection>& list) {
  std::vector<std::string> result;
  for (const auto& collection : list) result.push_back(collection.section.title);
  return result;
}

class SongsViewModelTest : public songstest::SongsModelTest {
 protected:
  // The missing item list makes the model take its sections from the catalogue, so a test fills
  // the catalogue before this call. Tests that pass a list, even an empty one, get a model for one
  // given section instead. A failed assertion in settle() ends only settle(), so the model is
  // still returned.
  std::shared_ptr<SongsViewModel> makeTab() {
    auto model = SongsViewModel::make(services(), SectionType::songSection(""), std::nullopt);
    settle(*model);
    return model;
  }
  // Lets the search's quiet interval pass and its pass-through list reach the model.
  void settle(SongsViewModel& model) {
    // The step has to outlast the quiet interval. The wait below then ends when the model shows
    // the same sections as the hub, which suits a model with no search typed.
    clock->advance(dispatch::Seconds(0.31));
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] {
      return model.filteredSongCollections.get() == model.searchSongsHub->songCollections.get();
    }));
  }
  // An unknown name throws from at() and so fails the test. The reference points into the model's
  // dictionary and must not be used after the model is gone.
  const content::StickerModel& itemNamed(const SongsViewModel& model, const std::string& name) {
    return model.serverDictionary.at(name);
  }
  // Searches from the newest event back, so a repeated event gives its latest properties. When
  // none is found the test is marked as failed and a null value is returned, which lets the
  // remaining checks run.
  nlohmann::json lastEvent(const std::string& name) {
    for (auto it = analytics.events.rbegin(); it != analytics.events.rend(); ++it)
      if (it->first == name) return it->second;
    ADD_FAILURE() << "no event " << name;
    return {};
  }
  static content::ParsedStickerModel parsed(const std::string& id) {
    content::ParsedStickerModel item;
    item.id = id;
    return item;
  }
};

}  // namespace

TEST_F(SongsViewModelTest, ReleasedItemsOnlyWithTheTimeTakenOnce) {
  // A clock read once per item would see the later items as released.
  clock->setReadStep(dispatch::Seconds(10));
  // With a step of 10 seconds, a second reading would already pass "soon", which is 5 seconds
  // ahead. "Now" is released at the very moment of the reading and still stays out, so the release
  // time must be strictly earlier. The "Future" tab has nothing left to show and loses its section
  // altogether.
  catalogue.offline = {
      tab("hits", "Hits",
          {document("past", "Past"), document("now", "Now", 0), document("soon", "Soon", -5),
           document("later", "Later", -3600)}),
      tab("future", "Future", {document("next_year", "Next year", -3e7)}),
  };
  auto model = makeTab();
  EXPECT_EQ(titles(model->filteredSongCollections.get()), std::vector<std::string>{"Hits"});
  EXPECT_EQ(names(model->filteredSongCollections.get()), std::vector<std::string>{"past"});
}

TEST_F(SongsViewModelTest, TheMagazineFollowsAReleasedProTab) {
  const auto magazineTab = content::localizedText("gifMagazineTab");
  // If the lookup gave back the key itself, the expected and the actual title would be the same
  // wrong text and the cases below would still pass.
  ASSERT_NE(magazineTab, "gifMagazineTab") << "the texts table has the key";
  struct Case {
    const char* label;
    std::vector<content::SingleTagCollection> tabs;
    std::vector<std::string> sections;
  };
  // The magazine's place depends on the "pro" section being shown, not on the tab being present:
  // in the second case the only "pro" document is 60 seconds ahead, so both sections are missing.
  const Case cases[] = {
      {"pro in the middle",
       {tab("hits", "Hits", {document("a", "A")}), tab("pro", "Pro", {document("b", "B")}),
        tab("new", "New", {document("c", "C")})},
       {"Hits", "Pro", magazineTab, "New"}},
      {"pro with nothing released",
       {tab("hits", "Hits", {document("a", "A")}), tab("pro", "Pro", {document("b", "B", -60)})},
       {"Hits"}},
      {"no pro tab", {tab("hits", "Hits", {document("a", "A")})}, {"Hits"}},
  };
  for (const auto& c : cases) {
    catalogue.offline = c.tabs;
    auto model = makeTab();
    EXPECT_EQ(titles(model->filteredSongCollections.get()), c.sections) << c.label;
    // The item is in the dictionary in all three cases, even without a section of its own, so it
    // can still be found by name.
    EXPECT_TRUE(model->serverDictionary.count("magazine")) << c.label;
  }
}

TEST_F(SongsViewModelTest, FavouritesComeFirstFromTheLaterTab) {
  // The two copies of "dup" differ in title, so the label seen in the favourites tells which tab
  // it was taken from.
  catalogue.offline = {tab("one", "One", {document("dup", "First copy"), document("a", "A")}),
                       tab("two", "Two", {document("dup", "Second copy")})};
  catalogue.favorites = {"dup", "gone", "magazine"};
  auto model = makeTab();
  auto list = model->filteredSongCollections.get();
  ASSERT_EQ(titles(list),
            (std::vector<std::string>{content::localizedText("gifFavoriteTitle"), "One", "Two"}));
  // The braces wrap one section in a list, so names() reads that section alone.
  EXPECT_EQ(names({list[1]}), (std::vector<std::string>{"dup", "a"}));
  EXPECT_EQ(names({list[2]}), std::vector<std::string>{"dup"});
  // The favourites: known names only, copies marked as such, the later tab's "dup"; the magazine
  // item counts although no "pro" tab shows it.
  ASSERT_EQ(names({list[0]}), (std::vector<std::string>{"dup", "magazine"}));
  for (const auto& item : list[0].items) EXPECT_TRUE(item.stickerModel()->inFavoriteSection);
  EXPECT_EQ(list[0].items[0].stickerModel()->titleLabel, "Second copy");
}

// A favourite that matches no catalogue item is passed over, and a favourites section that would
// be empty is left out instead of being shown with no items.
TEST_F(SongsViewModelTest, NoFavouritesFoundMeansNoFavouritesSection) {
  catalogue.offline = {tab("one", "One", {document("a", "A")})};
  catalogue.favorites = {"unknown"};
  auto model = makeTab();
  EXPECT_EQ(titles(model->filteredSongCollections.get()), std::vector<std::string>{"One"});
}

TEST_F(SongsViewModelTest, ARepeatedDocumentIsDroppedFromItsSection) {
  // Copied rather than made twice, so that the repeated entries agree in everything, the UUID
  // included.
  auto twice = document("a", "A");
  catalogue.offline = {tab("one", "One", {twice, document("b", "B"), twice}),
                       tab("two", "Two", {twice})};
  std::vector<std::string> lines;
  // The sink holds a reference to the local vector, so it is taken out again before the vector
  // goes out of scope. It is in place before makeTab() because the line is printed while the list
  // is built.
  foundation::setPrintSink([&lines](const std::string& line) { lines.push_back(line); });
  auto model = makeTab();
  foundation::setPrintSink(nullptr);
  auto list = model->filteredSongCollections.get();
  // From a, b, a the order a, b remains. The check for repeats is made per section, so "Two" keeps
  // its own copy.
  EXPECT_EQ(names({list[0]}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names({list[1]}), std::vector<std::string>{"a"}) << "other sections keep theirs";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Dropped a repeated song a from the section One"),
            lines.end());
}

TEST_F(SongsViewModelTest, WithoutReleasedItemsTheBuiltInListShows) {
  // The only document is released in 60 seconds, so the catalogue offers nothing yet. Favourites
  // are set too, to show that the built-in list stays a single untitled section with no favourites
  // section before it.
  catalogue.offline = {tab("one", "One", {document("a", "A", -60)})};
  catalogue.favorites = {"magazine", "happy_birthday"};
  auto model = makeTab();
  auto list = model->filteredSongCollections.get();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].section, SectionType::songSection(""));
  std::vector<std::string> builtIn;
  for (const auto& item : content::builtInStickerModels()) builtIn.push_back(item.name);
  EXPECT_EQ(names(list), builtIn);
  EXPECT_TRUE(model->usesFlatLayout());
}

TEST_F(SongsViewModelTest, SelectionLogsWhereTheItemWasFound) {
  catalogue.offline = {tab("one", "One", {document("a", "Alpha"), document("b", "Beta")})};
  auto model = makeTab();
  EXPECT_FALSE(model->usesFlatLayout());

  // The position is the number the caller hands in, not a place looked up in the list: "b" has
  // index 1 here, yet 2 is logged.
  model->selectSong(itemNamed(*model, "b"), 2);
  auto event = lastEvent("select_gif");
  EXPECT_EQ(event["source"], "catalog");
  EXPECT_EQ(event["position"], 2);
  // Needed beside the comparison above, since the JSON library treats 2 and 2.0 as equal.
  EXPECT_TRUE(event["position"].is_number_integer());
  EXPECT_EQ(event["search_term"], "");
  EXPECT_FALSE(event.contains("search_position"));
  EXPECT_EQ(event["screen_name"], "gifs_screen");
  EXPECT_EQ(event["avatar_name"], "b") << "the item's own properties";

  // Ends the first assembly, even if without a result; while it was still loading, the next choice
  // would be ignored.
  assemblies.back()->finish(std::nullopt);
  // The clock is not advanced after this, so the logged source and the layout follow the typed
  // text at once, without waiting for search results.
  model->searchSongsHub->searchText = "abc";
  model->selectSong(itemNamed(*model, "a"), 2);
  event = lastEvent("select_gif");
  EXPECT_EQ(event["source"], "search");
  EXPECT_EQ(event["search_position"], 2);
  EXPECT_EQ(event["search_term"], "abc");
  EXPECT_FALSE(event.contains("position"));
  EXPECT_TRUE(model->usesFlatLayout()) << "search results are one flat list";
}

TEST_F(SongsViewModelTest, AssemblyHandsThePreviewTheModelsOwnProperties) {
  catalogue.offline = {tab("one", "One", {document("a", "Alpha"), document("b", "Beta")})};
  auto model = makeTab();
  // Selects through the interface the onboarding uses, which must lead to the same assembly as a
  // call on the model itself.
  SongSelection& onboardingEntry = *model;
  onboardingEntry.selectSong(itemNamed(*model, "a"), 0);
  EXPECT_TRUE(model->loading.get());
  model->selectSong(itemNamed(*model, "b"), 1);  // ignored while loading
  ASSERT_EQ(assemblies.size(), 1u);
  EXPECT_EQ(assemblies[0]->model.name, "a");
  EXPECT_EQ(assemblies[0]->starts, 1);
  // One event for two choices: the one ignored while loading is not logged either.
  EXPECT_EQ(std::count_if(analytics.events.begin(), analytics.events.end(),
                          [](const auto& e) { return e.first == "select_gif"; }),
            1);

  assemblies[0]->finish(parsed("a"));
  EXPECT_FALSE(model->loading.get());
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0]->stickerId, "a");
  EXPECT_EQ(previews[0]->sharingAnalytics.count("source"), 0u) << "not the event's properties";
  // Together with the check above, this shows that the preview receives the model's shared
  // properties without the entries added for the selection event.
  EXPECT_EQ(previews[0]->sharingAnalytics.size(), model->sharingAnalytics.size());
  auto segue = model->segueType.get();
  ASSERT_TRUE(segue);
  EXPECT_EQ(segue->kind, Segue::preview);
  EXPECT_EQ(segue->preview, previews[0]);

  // A later choice cancels what is left of the previous assembly.
  model->selectSong(itemNamed(*model, "b"), 1);
  // The first assembly has already delivered its result, but it is cancelled all the same when the
  // next one begins.
  EXPECT_EQ(assemblies[0]->cancels, 1);
}

TEST_F(SongsViewModelTest, AFailedAssemblyIsReportedAndChangesNothingElse) {
  catalogue.offline = {tab("one", "One", {document("a", "Alpha")})};
  auto model = makeTab();
  model->selectSong(itemNamed(*model, "a"), 0);
  std::vector<std::string> lines;
  // Set only around finish(), so the comparison below sees just what the failure prints.
  foundation::setPrintSink([&lines](const std::string& line) { lines.push_back(line); });
  assemblies[0]->finish(std::nullopt);
  foundation::setPrintSink(nullptr);
  EXPECT_FALSE(model->loading.get());
  EXPECT_EQ(model->loadFailure.get(), std::optional<std::string>("songLoadFailed"));
  EXPECT_FALSE(model->segueType.get());
  EXPECT_TRUE(previews.empty());
  EXPECT_EQ(lines, std::vector<std::string>{"The song a could not be assembled"});
  // Works because the failure has cleared the loading flag; otherwise this choice would be ignored
  // and the count would stay at 1.
  model->selectSong(itemNamed(*model, "a"), 0);
  EXPECT_EQ(assemblies.size(), 2u) << "the user may tap again";
}

TEST_F(SongsViewModelTest, AnUnansweredFollowUsPromptGatesTheItem) {
  auto gated = document("a", "Alpha");
  // Set before the document is copied into the tab, since a later change would not reach that
  // copy.
  gated.value.subscribeBlock = content::SoftBlock::tiktok;
  catalogue.offline = {tab("one", "One", {gated})};
  auto model = makeTab();
  model->selectSong(itemNamed(*model, "a"), 0);
  auto segue = model->segueType.get();
  ASSERT_TRUE(segue);
  EXPECT_EQ(segue->kind, Segue::softBlock);
  EXPECT_EQ(segue->softBlock, content::SoftBlock::tiktok);
  // Showing the prompt does not count as a selection: nothing is logged, loaded or assembled.
  EXPECT_TRUE(analytics.events.empty());
  EXPECT_FALSE(model->loading.get());
  EXPECT_TRUE(assemblies.empty());

  settings.set(services::Setting::alreadyOpenInstagram, true);  // the other network's flag
  model->selectSong(itemNamed(*model, "a"), 0);
  EXPECT_TRUE(assemblies.empty());
  // Each network has its own flag. Only the one that belongs to the item's prompt opens the way to
  // the assembly, and the flag is looked up again at each choice.
  settings.set(services::Setting::alreadyOpenTikTok, true);
  model->selectSong(itemNamed(*model, "a"), 0);
  EXPECT_EQ(assemblies.size(), 1u);
  EXPECT_TRUE(model->loading.get());
}

TEST_F(SongsViewModelTest, TheFavouriteCountTravelsWithLaterEvents) {
  catalogue.offline = {tab("one", "One", {document("a", "Alpha"), document("b", "Beta")})};
  auto model = makeTab();
  // Kept from before the change, to show that a toggled heart leaves the hub's sections as they
  // were.
  const auto sections = model->searchSongsHub->songCollections.get();
  model->toggleFavorite(itemNamed(*model, "a"));
  auto event = lastEvent("change_favorite_status");
  EXPECT_EQ(event["is_favorite"], true);
  EXPECT_EQ(event["favourite_count"], 1);
  EXPECT_EQ(event["avatar_name"], "a");
  ASSERT_TRUE(model->lastItemAddedToFavorite.get());
  EXPECT_EQ(model->lastItemAddedToFavorite.get()->name, "a");
  EXPECT_EQ(model->sharingAnalytics.count("is_favorite"), 0u) << "event-only";
  EXPECT_EQ(model->searchSongsHub->songCollections.get(), sections) << "no rebuild";

  // The count goes 1, 1, 0: set by the first toggle, repeated in this selection event, and lowered
  // by the second toggle.
  model->selectSong(itemNamed(*model, "b"), 1);
  EXPECT_EQ(lastEvent("select_gif")["favourite_count"], 1);
  // The assembly of "b" is still running here, so loading holds back further selections but not
  // changes of favourites.
  model->toggleFavorite(itemNamed(*model, "a"));
  EXPECT_FALSE(model->lastItemAddedToFavorite.get());
  EXPECT_EQ(lastEvent("change_favorite_status")["favourite_count"], 0);
  EXPECT_EQ(lastEvent("change_favorite_status")["is_favorite"], false);
}

TEST_F(SongsViewModelTest, SectionHeadersOpenTheirSection) {
  catalogue.offline = {tab("one", "One", {document("a", "Alpha"), document("b", "Beta")})};
  auto model = makeTab();
  // The list has one section, so 0 is the only valid index; those on either side give no header
  // instead of failing.
  EXPECT_FALSE(model->sectionHeader(-1));
  EXPECT_FALSE(model->sectionHeader(1));
  EXPECT_TRUE(model->isFirstSongSection(0));
  EXPECT_FALSE(model->isFirstSongSection(1));
  auto header = model->sectionHeader(0);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->title, "One");
  EXPECT_EQ(header->count, std::optional<std::string>("2"));
  header->action();
  auto segue = model->segueType.get();
  ASSERT_TRUE(segue && segue->kind == Segue::song);
  auto opened = segue->song;
  // Gives the main queue a turn before the opened model's title and list are read.
  dispatch::MainLoop::pump();
  EXPECT_TRUE(opened->isInsideTab);
  EXPECT_EQ(opened->title.get(), std::optional<std::string>("One"));
  EXPECT_EQ(opened->filteredSongCollections.get(), model->filteredSongCollections.get());
  // An opened section keeps its list whatever its search does.
  opened->publishSections();
  clock->advance(dispatch::Seconds(0.31));
  // There is no change to wait for, so the loop runs for a fixed short time in which an unwanted
  // update would show up.
  dispatch::MainLoop::runFor(dispatch::Seconds(0.05));
  EXPECT_EQ(names(opened->filteredSongCollections.get()), (std::vector<std::string>{"a", "b"}));

  // An empty list is not the same as none: it makes a section with no items, whose header exists
  // but leaves the count out rather than showing "0".
  auto empty =
      SongsViewModel::make(services(), SectionType::songSection("Empty"), std::vector<SongItem>{});
  auto emptyHeader = empty->sectionHeader(0);
  ASSERT_TRUE(emptyHeader);
  EXPECT_FALSE(emptyHeader->count);
  auto rap =
      SongsViewModel::make(services(), SectionType::rap(SongCollection::RapSectionType::empty),
                           std::vector<SongItem>{SongItem::bigStartSearchCell()});
  // A rap section has no title of its own: the model publishes none, while its header falls back
  // to empty text.
  EXPECT_FALSE(rap->title.get());
  EXPECT_EQ(rap->sectionHeader(0)->title, "");
  EXPECT_FALSE(rap->isFirstSongSection(0));
}

TEST_F(SongsViewModelTest, SearchReportCountsAsText) {
  catalogue.offline = {tab(
      "one", "One", {document("a", "Alpha"), document("b", "Alphabet"), document("c", "Beta")})};
  auto model = makeTab();
  model->logSearchCompleted();
  EXPECT_TRUE(analytics.events.empty()) << "no search typed yet";
  model->previewSearch = model->searchSongsHub;
  model->searchSongsHub->searchText = "alpha";
  clock->advance(dispatch::Seconds(0.31));
  // The lower-case query finds "Alpha" and "Alphabet" but not "Beta", so the report below must
  // count 2, written as a string and not as a number.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] {
    return names(model->filteredSongCollections.get()) == std::vector<std::string>{"a", "b"};
  }));
  model->logSearchCompleted();
  auto event = lastEvent("search_completed");
  EXPECT_EQ(event["search_term"], "alpha");
  EXPECT_EQ(event["search_found_count"], "2");
  EXPECT_EQ(event["screen_name"], "gifs_screen");
}

TEST_F(SongsViewModelTest, MergeFlagOnlyAfterTheFetchDelivers) {
  catalogue.offline = {tab("one", "One", {document("a", "Alpha")})};
  auto model = makeTab();
  // Puts a list in place before the fetch is asked for. Taking it for the answer would set the
  // merged flag too early and the real favourites would then be missed.
  history.published = {content::CoreDataFavoriteSong{1, std::string("stale"), std::nullopt}};
  model->mergeCoreDataFavorites();
  EXPECT_EQ(history.fetches, 1);
  EXPECT_FALSE(settings.value(services::Setting::isCoraDataMerged))
      << "the list there before the fetch is no result of it";
  EXPECT_EQ(catalogue.addFavoritesCalls, 0);

  // This second publication is the fetch's answer. The record without a name is skipped, so only
  // "a" becomes a favourite.
  history.published = {content::CoreDataFavoriteSong{1, std::string("a"), std::nullopt},
                       content::CoreDataFavoriteSong{2, std::nullopt, std::nullopt}};
  EXPECT_TRUE(settings.value(services::Setting::isCoraDataMerged));
  EXPECT_EQ(catalogue.favorites, std::set<std::string>{"a"});
  // The merged favourite changes the sections, and they reach the model only after another quiet
  // interval.
  settle(*model);
  EXPECT_EQ(titles(model->filteredSongCollections.get()),
            (std::vector<std::string>{content::localizedText("gifFavoriteTitle"), "One"}));
}

TEST_F(SongsViewModelTest, OnlyTheVisibleModelAsksForTheCrossPromotion) {
  catalogue.offline = {tab("one", "One", {document("a", "Alpha")})};
  auto tabModel = makeTab();
  auto section =
      SongsViewModel::make(services(), SectionType::songSection("One"), std::vector<SongItem>{});
  // The tab comes up and goes away again before the signal, which leaves the section as the only
  // model on screen.
  tabModel->screenDidAppear();
  tabModel->screenDidDisappear();
  section->screenDidAppear();
  schedule.signal = true;
  dispatch::MainLoop::pump();
  EXPECT_FALSE(tabModel->segueType.get());
  ASSERT_TRUE(section->segueType.get());
  EXPECT_EQ(section->segueType.get()->kind, Segue::zerba);
  EXPECT_EQ(schedule.appearances, 1);
  EXPECT_EQ(zerbaModels, 1);

  // A signal that came while no screen showed is answered when one appears.
  section->screenDidDisappear();
  schedule.signal = true;
  dispatch::MainLoop::pump();
  EXPECT_EQ(schedule.appearances, 1);
  // No pump is needed here: the appearance itself answers the waiting signal.
  tabModel->screenDidAppear();
  EXPECT_EQ(schedule.appearances, 2);
  ASSERT_TRUE(tabModel->segueType.get());
  EXPECT_EQ(tabModel->segueType.get()->kind, Segue::zerba);
}

TEST_F(SongsViewModelTest, ForegroundReloadsAndReleaseSaysSo) {
  catalogue.offline = {};
  auto model = makeTab();
  notifications.post(shell::willEnterForegroundNotification);
  EXPECT_FALSE(model->reload.get()) << "delivered on the main queue";
  dispatch::MainLoop::pump();
  EXPECT_TRUE(model->reload.get());

  std::vector<std::string> lines;
  foundation::setPrintSink([&lines](const std::string& line) { lines.push_back(line); });
  // This is the last owner. The printed line shows that the notification subscription does not
  // keep the model alive.
  model.reset();
  foundation::setPrintSink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"deinit SongsViewModel"});
  // Posted once more after the release, to show that a notification no longer reaches for the
  // model that is gone.
  notifications.post(shell::willEnterForegroundNotification);
  dispatch::MainLoop::pump();
}

TEST_F(SongsViewModelTest, TheTwoCollectionMakers) {
  auto builtIn = makeBuiltInSongCollection();
  EXPECT_EQ(builtIn.section, SectionType::songSection(""));
  std::vector<std::string> presets;
  for (const auto& preset : content::builtInPresets()) presets.push_back(preset.name);
  EXPECT_EQ(names({builtIn}), presets);

  auto magazine = makeGifMagazineCollection(catalogue.magazineItems());
  EXPECT_EQ(magazine.section, SectionType::songSection(content::localizedText("gifMagazineTab")));
  ASSERT_EQ(magazine.items.size(), 1u);
  EXPECT_EQ(magazine.items[0].stickerModel()->titleLabel,
            content::localizedText("gifMagazineTitle"));
  // The equality above would also hold if both sides held the bare key, so this check makes sure
  // that a real text was found.
  EXPECT_NE(magazine.items[0].stickerModel()->titleLabel, "gifMagazineTitle");
}
