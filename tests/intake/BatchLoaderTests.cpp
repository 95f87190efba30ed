// The gallery's paged loader: batch targets, the cursor, the end, duplicates, a reset in the
// middle of a batch and providers that answer late or never.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "intake/models/BatchLoader.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

using dispatch::MainLoop;
using Loader = intake::BatchLoader<int>;
using State = Loader::State;
using Answer = Loader::Answer;

// A gallery of `count` positions; position p holds p, or nothing acceptable when `rejects(p)`.
// Answers come at once unless `held` is set, when the completions wait in `pending`.
struct Gallery {
  // The number of positions that exist. It is read at each answer, so a test can raise it between
  // loads as if photos had arrived; at 0 the very first position is already the end.
  int count = 0;
  std::function<bool(std::int64_t)> rejects = [](std::int64_t) { return false; };
  // By default an element equals its position, so the list of items shows which positions were
  // taken and in what order. A test overrides this to make two positions give the same element.
  std::function<int(std::int64_t)> element = [](std::int64_t position) {
    return static_cast<int>(position);
  };
  // Read each time a position is asked, so clearing it lets later questions answer at once while
  // those already in `pending` still wait for the test to call them.
  bool held = false;
  std::vector<std::int64_t> asked;
  std::vector<std::pair<std::int64_t, std::function<void(Answer)>>> pending;

  // The end is checked before the rejection, so a position at or past `count` ends the gallery
  // even when `rejects` would turn it down. With count 4, position 3 gives an item or nothing and
  // position 4 gives the end.
  Answer answerFor(std::int64_t position) const {
    if (position >= count) return Answer::end();
    return rejects(position) ? Answer::noItem() : Answer::item(element(position));
  }
  // The returned function keeps a pointer to this gallery, so the gallery has to outlive the loads
  // that use it. Its own `count` parameter, the number of positions asked for, hides the member;
  // `answerFor` still reads the member.
  Loader::Provider provider() {
    return [this](std::int64_t position, std::int64_t count, std::function<void(Answer)> done) {
      EXPECT_TRUE(MainLoop::isMainThread());
      EXPECT_EQ(count, 1);
      asked.push_back(position);
      if (held) {
        pending.emplace_back(position, std::move(done));
        return;
      }
      done(answerFor(position));
    };
  }
};

// The test's thread is the main thread from the start (the first pump would make it so).
class BatchLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { MainLoop::adoptCurrentThread(); }
};

// Waits for the state to leave pending and gives false if that does not happen in time. A state
// that is not pending to begin with, such as initial, also passes, so the tests check the exact
// state afterwards. Items may show up later than the state, which is why several tests wait for
// them separately.
bool settles(const Loader& loader) {
  return MainLoop::runUntil([&] { return loader.currentState.get() != State::pending; });
}

// The range is half open: range(0, 3) is 0, 1, 2, and it is empty when `from` is not below `to`.
std::vector<int> range(int from, int to) {
  std::vector<int> values;
  for (int i = from; i < to; ++i) values.push_back(i);
  return values;
}

// The first batch aims at 40 accepted items and the second at 25 more, hence 40 and then 65. The
// cursor counts positions passed, not items: with every other position rejected, 40 items take 80
// positions and 65 take 130. The answer that reports the end does not move it, so 30 photos leave
// it at 30.
TEST_F(BatchLoaderTest, BatchTargetsCursorAndTheEnd) {
  struct Row {
    const char* name;
    int positions;
    bool rejectEven;
    // after the first batch, then after the second
    State state1;
    std::size_t items1;
    std::int64_t cursor1;
    State state2;
    std::size_t items2;
    std::int64_t cursor2;
  };
  const Row rows[] = {
      {"empty gallery", 0, false, State::endOfGallery, 0, 0, State::endOfGallery, 0, 0},
      {"30 accepted", 30, false, State::endOfGallery, 30, 30, State::endOfGallery, 30, 30},
      {"100 accepted", 100, false, State::loaded, 40, 40, State::loaded, 65, 65},
      {"every other rejected", 200, true, State::loaded, 40, 80, State::loaded, 65, 130},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Gallery gallery;
    gallery.count = row.positions;
    // Even positions are turned down, position 0 among them, so the accepted items are 1, 3, 5 and
    // so on.
    if (row.rejectEven) gallery.rejects = [](std::int64_t p) { return p % 2 == 0; };
    auto loader = Loader::make();
    loader->loadNextBatch(gallery.provider());
    ASSERT_TRUE(settles(*loader));
    // The result of this wait is not checked here, because the comparisons below report a wrong
    // count with more detail.
    MainLoop::runUntil([&] { return loader->items.get().size() == row.items1; },
                       dispatch::Seconds(2));
    EXPECT_EQ(loader->currentState.get(), row.state1);
    EXPECT_EQ(loader->items.get().size(), row.items1);
    EXPECT_EQ(loader->cursor(), row.cursor1);

    // Taken before the second load to show that a loader at the end asks nothing more. For 30
    // photos it is 31: positions 0 to 29 and the question at 30 that found the end.
    auto askedBefore = gallery.asked.size();
    loader->loadNextBatch(gallery.provider());
    ASSERT_TRUE(settles(*loader));
    MainLoop::runUntil([&] { return loader->items.get().size() == row.items2; },
                       dispatch::Seconds(2));
    EXPECT_EQ(loader->currentState.get(), row.state2);
    EXPECT_EQ(loader->items.get().size(), row.items2);
    EXPECT_EQ(loader->cursor(), row.cursor2);
    if (row.state1 == State::endOfGallery) {
      EXPECT_EQ(gallery.asked.size(), askedBefore) << "the end is sticky";
    }
    // Positions are asked once each, in order.
    for (std::size_t i = 0; i < gallery.asked.size(); ++i)
      ASSERT_EQ(gallery.asked[i], static_cast<std::int64_t>(i));
    // In the rejecting row the list is built from odd numbers until it is as long as the second
    // batch requires: 65 items run from 1 to 129, which agrees with a cursor of 130.
    auto expected = row.rejectEven ? std::vector<int>{} : range(0, static_cast<int>(row.items2));
    if (row.rejectEven)
      for (int i = 1; expected.size() < row.items2; i += 2) expected.push_back(i);
    EXPECT_EQ(loader->items.get(), expected);
  }
}

// The gallery starts empty, so the first load asks position 0, is told of the end and stops there.
// That single question is the one counted further down.
TEST_F(BatchLoaderTest, TheEndLastsUntilAReset) {
  Gallery gallery;
  auto loader = Loader::make();
  loader->loadNextBatch(gallery.provider());
  ASSERT_TRUE(settles(*loader));
  EXPECT_EQ(loader->currentState.get(), State::endOfGallery);
  gallery.count = 10;  // photos arrive; nothing is asked before a reset
  loader->loadNextBatch(gallery.provider());
  // A fixed wait rather than a condition, since the point is that nothing happens: a mistaken
  // question would have this time to be recorded.
  MainLoop::runFor(dispatch::Seconds(0.05));
  EXPECT_EQ(gallery.asked.size(), 1u);
  loader->reset();
  EXPECT_EQ(loader->currentState.get(), State::initial);
  loader->loadNextBatch(gallery.provider());
  ASSERT_TRUE(settles(*loader));
  // Ten photos are fewer than a first batch, so this load stops at the end again, but with items 0
  // to 9 in the list.
  MainLoop::runUntil([&] { return loader->items.get().size() == 10; });
  EXPECT_EQ(loader->items.get(), range(0, 10));
}

TEST_F(BatchLoaderTest, ADuplicateCountsTowardTheTargetButIsListedOnce) {
  Gallery gallery;
  gallery.count = 10;
  // Position 1 repeats the element of position 0, so the first three answers are 0, 0 and 2.
  gallery.element = [](std::int64_t p) { return p == 1 ? 0 : static_cast<int>(p); };
  auto loader = Loader::make();
  // All three answers count toward the target of 3, so loading stops with the cursor at 3 although
  // the list has two entries. If duplicates did not count, position 3 would be asked as well.
  loader->initialBatchSize = 3;
  loader->loadNextBatch(gallery.provider());
  ASSERT_TRUE(settles(*loader));
  EXPECT_EQ(loader->currentState.get(), State::loaded);
  EXPECT_EQ(loader->cursor(), 3);
  MainLoop::runUntil([&] { return loader->items.get().size() == 2; });
  EXPECT_EQ(loader->items.get(), (std::vector<int>{0, 2}));
}

TEST_F(BatchLoaderTest, ALoadWhilePendingStartsNoSecondWorker) {
  Gallery gallery;
  gallery.count = 100;
  gallery.held = true;
  auto loader = Loader::make();
  loader->loadNextBatch(gallery.provider());
  // Once the first question is waiting, the worker is known to be in the middle of its batch, so
  // the two loads that follow really do arrive while one is pending.
  ASSERT_TRUE(MainLoop::runUntil([&] { return gallery.pending.size() == 1; }));
  loader->loadNextBatch(gallery.provider());
  loader->loadNextBatch(gallery.provider());
  MainLoop::runFor(dispatch::Seconds(0.05));
  EXPECT_EQ(gallery.asked, (std::vector<std::int64_t>{0}));
  // Cleared before the held answer is given, because that answer lets the worker go on to position
  // 1, and from there on the gallery has to answer by itself.
  gallery.held = false;
  auto [position, done] = gallery.pending.front();
  done(gallery.answerFor(position));
  ASSERT_TRUE(settles(*loader));
  // A cursor of 40 and one question for each position from 0 to 39 show that the two extra loads
  // neither started a worker nor queued another batch; a further batch would have taken the cursor
  // to 65.
  EXPECT_EQ(loader->cursor(), 40);
  auto first40 = range(0, 40);
  EXPECT_EQ(gallery.asked, std::vector<std::int64_t>(first40.begin(), first40.end()));
}

TEST_F(BatchLoaderTest, AResetWhileWaitingEmptiesAtOnceAndDropsTheLateAnswer) {
  Gallery gallery;
  gallery.count = 100;
  auto loader = Loader::make();
  // A first batch of 5 leaves the cursor at 5, so the held question of the second batch is known
  // to be for position 5.
  loader->initialBatchSize = 5;
  loader->loadNextBatch(gallery.provider());
  ASSERT_TRUE(settles(*loader));
  gallery.held = true;
  loader->loadNextBatch(gallery.provider());  // the second batch waits at position 5
  ASSERT_TRUE(MainLoop::runUntil([&] { return gallery.pending.size() == 1; }));
  EXPECT_EQ(gallery.pending.front().first, 5);

  loader->reset();
  // Nothing runs the main loop between the reset and these checks, so the items, the state and the
  // cursor must all be cleared before `reset` returns.
  EXPECT_TRUE(loader->items.get().empty());
  EXPECT_EQ(loader->currentState.get(), State::initial);
  EXPECT_EQ(loader->cursor(), 0);

  gallery.held = false;
  // Set before the load so that the restarted batch has a target other than 5, which makes its 40
  // items easy to tell from the old batch.
  loader->initialBatchSize = 40;
  loader->loadNextBatch(gallery.provider());  // queued behind the waiting worker
  auto late = gallery.pending.front().second;
  // The value 999 lies outside the gallery's 0 to 99, so it could not be mistaken for a proper
  // item if it slipped into the new list.
  late(Answer::item(999));
  // Waits for loaded itself, because `settles` would also accept the initial state that the reset
  // has just set.
  ASSERT_TRUE(MainLoop::runUntil([&] { return loader->currentState.get() == State::loaded; }));
  MainLoop::runUntil([&] { return loader->items.get().size() == 40; });
  EXPECT_EQ(loader->items.get(), range(0, 40)) << "the restart begins at 0 and ignores 999";
  EXPECT_EQ(loader->cursor(), 40);
}

TEST_F(BatchLoaderTest, ASilentPositionCountsAsNothingAndItsLateAnswerIsDropped) {
  Gallery gallery;
  gallery.count = 4;
  gallery.held = true;
  auto loader = Loader::make();
  // Kept short because the test has to wait out this time once, for the position that stays
  // silent.
  loader->answerTimeout = dispatch::Seconds(0.05);
  std::function<void(Answer)> silent;
  loader->loadNextBatch([&](std::int64_t position, std::int64_t, std::function<void(Answer)> done) {
    // The completion is kept instead of called, so the loader has to give up on position 1 and go
    // on to 2. The cast to void lets this function, which returns nothing, store and leave in one
    // statement.
    if (position == 1) return void(silent = done);  // never answers in time
    done(gallery.answerFor(position));
  });
  ASSERT_TRUE(settles(*loader));
  EXPECT_EQ(loader->currentState.get(), State::endOfGallery);
  // The silent position moves the cursor just as a rejected one does: positions 0 to 3 are passed,
  // and the end is found at 4.
  EXPECT_EQ(loader->cursor(), 4);
  ASSERT_TRUE(silent);
  // The batch is over by now, so 77 must change neither the list nor the cursor. The short run of
  // the main loop gives a wrong delivery time to show.
  silent(Answer::item(77));
  MainLoop::runFor(dispatch::Seconds(0.05));
  EXPECT_EQ(loader->items.get(), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(loader->cursor(), 4);
}

TEST_F(BatchLoaderTest, AnswersFromOtherThreadsChangeTheStateOnTheMainQueue) {
  auto loader = Loader::make();
  loader->initialBatchSize = 10;
  std::vector<bool> onMain;
  // The sink is called with the current value on subscribing, which accounts for the first of the
  // three entries. Subscribing before the load is what catches the change to pending.
  auto subscription =
      loader->currentState.sink([&](const State&) { onMain.push_back(MainLoop::isMainThread()); });
  std::vector<std::thread> threads;
  loader->loadNextBatch([&](std::int64_t position, std::int64_t, std::function<void(Answer)> done) {
    // The thread gets its own copies of the position and the completion, because the provider's
    // parameters are gone once it returns.
    threads.emplace_back([position, done] { done(Answer::item(static_cast<int>(position))); });
  });
  ASSERT_TRUE(settles(*loader));
  // Joined after the state has settled, when the batch is complete and no more threads are being
  // added to the list. They must be joined before the vector is destroyed, as destroying a
  // joinable thread ends the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loader->currentState.get(), State::loaded);
  EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));  // initial, pending, loaded
}

// `append` reports whether the element was new. Removing an element also makes the set forget it:
// 'a' taken from the front can be added again, and it then goes to the back, giving b, c, a.
TEST(OrderedSet, KeepsFirstOccurrencesInOrder) {
  intake::OrderedSet<char> set{'a', 'b', 'a', 'c'};
  EXPECT_EQ(set.array(), (std::vector<char>{'a', 'b', 'c'}));
  EXPECT_FALSE(set.append('b'));
  EXPECT_TRUE(set.append('d'));
  EXPECT_EQ(set.removeFirst(), 'a');
  EXPECT_EQ(set.removeLast(), 'd');
  EXPECT_FALSE(set.contains('a'));
  EXPECT_TRUE(set.append('a'));
  EXPECT_EQ(set.array(), (std::vector<char>{'b', 'c', 'a'}));
  EXPECT_EQ(set, (intake::OrderedSet<char>{'b', 'c', 'a'}));
  set.removeAll();
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(set.append('b'));
}

}  // namespace

// A list grown part by part reads as one list from every position, and a copy taken before it
// grew keeps what it had.
TEST(GrowingList, ReadsAcrossItsPartsAndACopyKeepsItsItems) {
  intake::GrowingList<int> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  std::vector<int> expected;
  int next = 0;
  // The sizes include an empty part between two filled ones, which reading has to step over.
  // Together the parts hold 11 items, 0 to 10.
  for (std::size_t partSize : {3u, 0u, 1u, 5u, 2u}) {
    std::vector<int> part;
    for (std::size_t i = 0; i < partSize; ++i) part.push_back(next++);
    list.append(part);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  // The copy holds 11 items. The append after it brings the list to 13, and the comparison shows
  // that the copy did not grow along with it.
  auto before = list;
  list.append({100, 101});
  EXPECT_EQ(before, expected);
  expected.insert(expected.end(), {100, 101});
  EXPECT_EQ(list, expected);
  EXPECT_EQ(list.vector(), expected);
  ASSERT_EQ(list.size(), expected.size());
  // Going through all 13 positions covers the first and last item of each part, where moving from
  // one part to the next could go wrong.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list[i], expected[i]) << i;
    EXPECT_EQ(list.at(i), expected[i]) << i;
    // From any position on, as a screen reads the items it has not taken yet.
    EXPECT_TRUE(std::equal(list.begin() + std::ptrdiff_t(i), list.end(), expected.begin() + i))
        << i;
  }
  EXPECT_EQ(list.begin() + std::ptrdiff_t(list.size()), list.end());
  EXPECT_EQ(list.back(), 101);
  // The index equals the size, 13, which is the first one out of range.
  EXPECT_THROW(list.at(expected.size()), std::out_of_range);
}
