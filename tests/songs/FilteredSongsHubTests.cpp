#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "songs/models/FilteredSongsHub.h"
#include "tests/songs/ManualClock.h"
#include "tests/songs/SongsTestSupport.h"

using namespace songs;
using songstest::names;
using songstest::section;
using songstest::song;

namespace {

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The worker waits until the test listens, so that the first update is seen too.
    std::promise<void> listening;
    worker.async([ready = listening.get_future().share()] { ready.wait(); });
    hub = FilteredSongsHub::make(clock, worker);
    subscription = hub->filteredSongCollection.publisher().dropFirst().sink(
        [this](const std::vector<SongCollection>& list) {
          std::lock_guard lock(mutex);
          published.push_back(list);
        });
    listening.set_value();
  }
  // Lets the worker finish what is queued, including what that queues.
  void drain() {
    for (int i = 0; i < 3; ++i) worker.sync([] {});
  }
  void advance(double seconds) {
    clock->advance(dispatch::Seconds(seconds));
    drain();
  }
  std::vector<std::vector<SongCollection>> values() {
    std::lock_guard lock(mutex);
    return published;
  }
  static bool isStartSearch(const std::vector<SongCollection>& list) {
    return list.size() == 1 && list[0].items.size() == 1 &&
           list[0].items[0].kind == SongItem::Kind::bigStartSearchCell;
  }

  std::shared_ptr<songstest::ManualClock> clock = std::make_shared<songstest::ManualClock>();
  dispatch::DispatchQueue worker{"hub-test-worker"};
  std::shared_ptr<FilteredSongsHub> hub;
  reactive::Subscription subscription;
  std::mutex mutex;
  std::vector<std::vector<SongCollection>> published;
  std::vector<SongCollection> catalogue = {
      section("Favourites", {song("hb", "Happy birthday")}),
      section("Hits", {song("hb", "Happy birthday"), song("dance", "Dance"), song("dan", "Dan")})};
};

}  // namespace

TEST_F(HubTest, BothPathsUpdateOnceAtCreation) {
  drain();
  EXPECT_EQ(values().size(), 1u) << "the state's update comes at once";
  advance(0.29);
  EXPECT_EQ(values().size(), 1u);
  advance(0.01);
  EXPECT_EQ(values().size(), 2u) << "text and list make one debounced update";
  advance(5);
  EXPECT_EQ(values().size(), 2u);
}

TEST_F(HubTest, StateAppliesAtOnceTextAndListAfterTheQuietInterval) {
  advance(1);
  auto before = values().size();
  hub->state = SearchState::active;
  drain();
  ASSERT_EQ(values().size(), before + 1);
  EXPECT_TRUE(isStartSearch(values().back()));

  // A burst of keystrokes is one update, 300 ms after the last.
  hub->searchText = "d";
  advance(0.2);
  hub->searchText = "da";
  advance(0.2);
  hub->searchText = "dan";
  advance(0.29);
  EXPECT_EQ(values().size(), before + 1);
  advance(0.01);
  ASSERT_EQ(values().size(), before + 2);
  EXPECT_TRUE(names(values().back()).empty()) << "no list yet";

  // A new list under standing text is filtered after the interval too.
  hub->songCollections = catalogue;
  drain();
  EXPECT_EQ(values().size(), before + 2);
  advance(0.3);
  ASSERT_EQ(values().size(), before + 3);
  EXPECT_EQ(names(values().back()), (std::vector<std::string>{"dance", "dan"}));
  EXPECT_EQ(hub->foundCount(), 2);
}

TEST_F(HubTest, AnOlderResultNeverFollowsANewerOne) {
  hub->songCollections = catalogue;
  advance(1);
  auto before = values().size();

  // Hold the worker back so that the first update is still waiting when the second is asked.
  std::promise<void> release;
  auto held = release.get_future().share();
  worker.async([held] { held.wait(); });
  hub->state = SearchState::active;    // would publish the start-search prompt
  hub->state = SearchState::disabled;  // the sections again
  release.set_value();
  drain();
  auto after = values();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), catalogue);
  for (std::size_t i = before; i < after.size(); ++i) EXPECT_FALSE(isStartSearch(after[i]));
}

TEST_F(HubTest, FoundCountOfThePassThroughListCountsFavourites) {
  hub->songCollections = catalogue;
  advance(0.3);
  EXPECT_EQ(values().back(), catalogue);
  EXPECT_EQ(hub->foundCount(), 4);
  hub->state = SearchState::active;
  drain();
  EXPECT_EQ(hub->foundCount(), 0);
}

TEST(FilteredSongsHub, AGoneHubPublishesNothing) {
  auto clock = std::make_shared<songstest::ManualClock>();
  dispatch::DispatchQueue worker("hub-gone-worker");
  auto hub = FilteredSongsHub::make(clock, worker);
  std::weak_ptr<FilteredSongsHub> weak = hub;
  for (int i = 0; i < 3; ++i) worker.sync([] {});  // the update at creation is done
  hub->searchText = "x";                           // a debounced update is pending
  hub.reset();
  EXPECT_TRUE(weak.expired()) << "nothing the hub schedules keeps it alive";
  clock->advance(dispatch::Seconds(1));
  worker.sync([] {});
}
