#pragma once
// The search of one songs list: takes the section list, the typed text and the search state and
// publishes what the screen shows. A state change is applied at once; text and list changes wait
// until 300 ms have passed without another. The filtering runs on the hub's own serial worker
// and publishes from there; a result is published only while no newer update has been asked for,
// so an older result never replaces a newer one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Reactive.h"
#include "songs/models/Clock.h"
#include "songs/models/SongSearch.h"

namespace songs {

class FilteredSongsHub : public std::enable_shared_from_this<FilteredSongsHub> {
 public:
  using SearchState = songs::SearchState;
  static constexpr dispatch::Seconds debounceInterval{0.3};

  // Requires: `worker` is a serial queue of this hub's own. Ensures: the subscriptions are made,
  // so one update runs at once and one after the debounce interval.
  static std::shared_ptr<FilteredSongsHub> make(std::shared_ptr<Clock> clock = Clock::system());
  static std::shared_ptr<FilteredSongsHub> make(std::shared_ptr<Clock> clock,
                                                dispatch::DispatchQueue worker);
  ~FilteredSongsHub();
  FilteredSongsHub(const FilteredSongsHub&) = delete;
  FilteredSongsHub& operator=(const FilteredSongsHub&) = delete;

  // Written from the main thread.
  reactive::Published<SearchState> state{SearchState::disabled};
  reactive::Published<std::string> searchText;
  reactive::Published<std::vector<SongCollection>> songCollections;
  // Published by the hub, from its worker.
  reactive::Published<std::vector<SongCollection>> filteredSongCollection;
  reactive::SubscriptionBag cancellable;

  // The number of items in the song sections of the last published list.
  int foundCount() const { return foundCount_.load(); }

 private:
  FilteredSongsHub(std::shared_ptr<Clock> clock, dispatch::DispatchQueue worker);
  void subscribe();
  void scheduleDebouncedUpdate();
  void requestUpdate();

  std::shared_ptr<Clock> clock_;
  dispatch::DispatchQueue worker_;
  std::mutex mutex_;  // guards index_
  std::shared_ptr<const SongSearchIndex> index_ =
      std::make_shared<SongSearchIndex>(std::vector<SongCollection>{});
  std::atomic<std::uint64_t> debounceGeneration_{0};
  std::atomic<std::uint64_t> newestRequested_{0};
  std::atomic<int> foundCount_{0};
};

}  // namespace songs
