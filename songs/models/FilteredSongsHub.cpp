/*
 * Turns changes of text, state and section list into a filtered list. Three subscriptions feed two
 * paths: a state change requests an update directly, while text and list changes first pass the
 * debounce. Both end in a job on the worker that filters a snapshot of the inputs. Two counters,
 * one for the debounce and one for requests, let outdated work drop itself.
 */
#include "songs/models/FilteredSongsHub.h"

namespace songs {

std::shared_ptr<FilteredSongsHub> FilteredSongsHub::make(std::shared_ptr<Clock> clock) {
  return make(std::move(clock),
              dispatch::DispatchQueue("FilteredSongsHub", dispatch::DispatchQueue::Kind::serial,
                                      dispatch::QualityOfService::userInteractive));
}

std::shared_ptr<FilteredSongsHub> FilteredSongsHub::make(std::shared_ptr<Clock> clock,
                                                         dispatch::DispatchQueue worker) {
  // The subscriptions need weak_from_this(), which works only once a shared_ptr owns the hub, so
  // they are made here and not in the constructor.
  std::shared_ptr<FilteredSongsHub> hub(new FilteredSongsHub(std::move(clock), std::move(worker)));
  hub->subscribe();
  return hub;
}

FilteredSongsHub::FilteredSongsHub(std::shared_ptr<Clock> clock, dispatch::DispatchQueue worker)
    : clock_(std::move(clock)), worker_(std::move(worker)) {}

FilteredSongsHub::~FilteredSongsHub() = default;

void FilteredSongsHub::subscribe() {
  std::weak_ptr<FilteredSongsHub> weak = weak_from_this();
  state
      .sink([weak](const SearchState&) {
        if (auto hub = weak.lock()) hub->requestUpdate();
      })
      .store(cancellable);
  searchText
      .sink([weak](const std::string&) {
        if (auto hub = weak.lock()) hub->scheduleDebouncedUpdate();
      })
      .store(cancellable);
  songCollections
      .sink([weak](const std::vector<SongCollection>& collections) {
        auto hub = weak.lock();
        if (!hub) return;
        // The index is built before locking, so the mutex is held only for the pointer swap.
        auto index = std::make_shared<const SongSearchIndex>(collections);
        {
          std::lock_guard lock(hub->mutex_);
          hub->index_ = std::move(index);
        }
        hub->scheduleDebouncedUpdate();
      })
      .store(cancellable);
}

void FilteredSongsHub::scheduleDebouncedUpdate() {
  // Text changed at 0 s and 0.2 s takes generations 1 and 2: the timer at 0.3 s finds 2 and stops,
  // the one at 0.5 s requests the update.
  std::uint64_t generation = ++debounceGeneration_;
  std::weak_ptr<FilteredSongsHub> weak = weak_from_this();
  clock_->schedule(debounceInterval, worker_, [weak, generation] {
    auto hub = weak.lock();
    if (hub && hub->debounceGeneration_.load() == generation) hub->requestUpdate();
  });
}

void FilteredSongsHub::requestUpdate() {
  std::uint64_t sequence = ++newestRequested_;
  FilteredSongsModel model;
  {
    std::lock_guard lock(mutex_);
    model.songs = index_;
  }
  model.search = searchText.get();
  model.state = state.get();
  std::weak_ptr<FilteredSongsHub> weak = weak_from_this();
  worker_.async([weak, sequence, model = std::move(model)] {
    auto hub = weak.lock();
    if (!hub || sequence < hub->newestRequested_.load()) return;
    auto filtered = model.filtered();
    // A newer update asked for while this one ran supersedes it.
    if (sequence < hub->newestRequested_.load()) return;
    // The count is stored before publishing, so a subscriber reading foundCount() does not get the
    // previous list's count.
    hub->foundCount_.store(static_cast<int>(songCount(filtered)));
    hub->filteredSongCollection = filtered;
  });
}

}  // namespace songs
