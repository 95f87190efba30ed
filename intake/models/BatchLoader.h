#pragma once
// The gallery's paged loader: fills a list batch by batch from a provider that answers one
// position at a time (an item, nothing acceptable there, or the end), republishing the growing
// list every half second while a batch runs. `OrderedSet` keeps the accepted items, each once.
//
// Threads: `loadNextBatch` and `reset` are called on the main queue. The provider is called on
// the main queue and may answer from any thread; every answer is handled on the main queue, so
// the state, `cancelled` and the batch identity change there only. The worker waits for each
// answer on the serial queue "BatchLoader", at most `answerTimeout`; a position that does not
// answer in time counts as holding nothing acceptable, and its late answer is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "foundation/UUID.h"
#include "intake/models/GrowingList.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Timer.h"
#include "platform/reactive/Reactive.h"

namespace intake {

// An ordered collection without duplicates: `array` in insertion order, `set` the same members.
template <class T, class Hash = std::hash<T>>
class OrderedSet {
 public:
  OrderedSet() = default;
  // Keeps the first occurrence of each element, in list order.
  OrderedSet(const std::vector<T>& elements) {
    for (const auto& element : elements) append(element);
  }
  OrderedSet(std::initializer_list<T> elements) {
    for (const auto& element : elements) append(element);
  }

  // Adds the element at the end unless present; returns whether it was added.
  bool append(const T& element) {
    if (!set_.insert(element).second) return false;
    array_.push_back(element);
    return true;
  }
  bool contains(const T& element) const { return set_.count(element) > 0; }
  std::size_t size() const { return array_.size(); }
  bool empty() const { return array_.empty(); }
  // Requires: not empty.
  T removeFirst() {
    T first = array_.front();
    array_.erase(array_.begin());
    set_.erase(first);
    return first;
  }
  // Requires: not empty.
  T removeLast() {
    T last = array_.back();
    array_.pop_back();
    set_.erase(last);
    return last;
  }
  void removeAll(bool keepingCapacity = false) {
    set_.clear();
    if (keepingCapacity) {
      array_.clear();
    } else {
      std::vector<T>().swap(array_);
    }
  }

  const std::vector<T>& array() const { return array_; }
  const T& operator[](std::size_t index) const { return array_[index]; }
  auto begin() const { return array_.begin(); }
  auto end() const { return array_.end(); }

  bool operator==(const OrderedSet& other) const { return array_ == other.array_; }

 private:
  std::vector<T> array_;
  std::unordered_set<T, Hash> set_;
};

template <class T, class Hash = std::hash<T>>
class BatchLoader : public std::enable_shared_from_this<BatchLoader<T, Hash>> {
 public:
  enum class State { initial, pending, loaded, endOfGallery };

  // A provider's answer for one position.
  struct Answer {
    enum class Kind { item, noItem, end };
    Kind kind = Kind::noItem;
    std::optional<T> element;
    static Answer item(T element) { return {Kind::item, std::move(element)}; }
    static Answer noItem() { return {Kind::noItem, std::nullopt}; }
    static Answer end() { return {Kind::end, std::nullopt}; }
  };
  // (position, count, completion): the completion is to be called once, from any thread.
  using Provider =
      std::function<void(std::int64_t position, std::int64_t count, std::function<void(Answer)>)>;

  static constexpr const char* kQueueName = "BatchLoader";

  static std::shared_ptr<BatchLoader> make() {
    return std::shared_ptr<BatchLoader>(new BatchLoader());
  }

  reactive::Published<State> currentState{State::initial};
  // Copies of the list share its items (it reaches thousands and is republished while it grows).
  reactive::Published<GrowingList<T>> items;

  std::int64_t initialBatchSize = 40;
  std::int64_t batchSize = 25;
  // How long the worker waits for one answer before counting the position as `noItem`.
  dispatch::Seconds answerTimeout{5.0};

  // Starts one batch unless one is pending or the end was reached. Main queue.
  void loadNextBatch(Provider provider) {
    cancelled_ = false;
    auto state = currentState.get();
    if (state == State::pending || state == State::endOfGallery) return;
    currentUuid_ = foundation::makeUUIDString();
    std::weak_ptr<BatchLoader> weak = this->weak_from_this();
    timer_ = dispatch::Timer::scheduled(dispatch::Seconds(0.5), true,
                                        dispatch::DispatchQueue::main(), [weak] {
                                          auto self = weak.lock();
                                          if (!self || self->cancelled_) return;
                                          self->publishOnMain();
                                        });
    auto target = state == State::initial ? initialBatchSize : batchSize;
    auto batch = std::make_shared<Batch>(Batch{currentUuid_, target, 0});
    currentState = State::pending;
    queue_.async([weak, provider = std::move(provider), batch, timeout = answerTimeout] {
      runBatch(weak, provider, batch, timeout);
    });
  }

  // Forgets everything loaded and stops the running batch. Main queue.
  void reset() {
    cancelled_ = true;
    {
      std::lock_guard lock(mutex_);
      cursor_ = 0;
      orderedItems_.removeAll();
    }
    stopTimer();
    currentState = State::initial;
    publishOnMain();
  }

  std::int64_t cursor() const {
    std::lock_guard lock(mutex_);
    return cursor_;
  }
  bool cancelled() const { return cancelled_; }
  std::vector<T> orderedArray() const {
    std::lock_guard lock(mutex_);
    return orderedItems_.array();
  }

 private:
  BatchLoader()
      : queue_(kQueueName, dispatch::DispatchQueue::Kind::serial,
               dispatch::QualityOfService::userInitiated) {}

  struct Batch {
    std::string uuid;
    std::int64_t target = 0;
    std::int64_t collected = 0;  // accepted answers of this batch, duplicates included
  };
  // One position's wait: the first of the answer and the timeout wins.
  struct Pass {
    dispatch::DispatchGroup group;
    std::atomic<bool> answered{false};
    std::atomic<bool> stop{false};
  };

  static void runBatch(const std::weak_ptr<BatchLoader>& weak, const Provider& provider,
                       const std::shared_ptr<Batch>& batch, dispatch::Seconds timeout) {
    auto main = dispatch::DispatchQueue::main();
    for (;;) {
      if (weak.expired()) return;
      auto pass = std::make_shared<Pass>();
      pass->group.enter();
      main.async([weak, provider, batch, pass] {
        auto self = weak.lock();
        if (!self) {
          pass->stop = true;
          pass->answered = true;
          pass->group.leave();
          return;
        }
        auto answer = [weak, batch, pass](Answer value) {
          if (pass->answered.exchange(true)) return;  // late, after the timeout
          dispatch::DispatchQueue::main().async([weak, batch, pass, value = std::move(value)] {
            handleAnswer(weak, *batch, *pass, value);
          });
        };
        if (!provider) return answer(Answer::end());
        provider(self->cursor(), 1, answer);
      });
      if (!pass->group.wait(timeout) && !pass->answered.exchange(true)) {
        main.async([weak, batch, pass] { handleAnswer(weak, *batch, *pass, Answer::noItem()); });
      }
      pass->group.wait();
      if (pass->stop) break;
    }
    if (auto self = weak.lock()) self->items = self->orderedArray();
  }

  // Main queue. Always leaves the pass's group.
  static void handleAnswer(const std::weak_ptr<BatchLoader>& weak, Batch& batch, Pass& pass,
                           const Answer& answer) {
    struct Leave {
      Pass& pass;
      ~Leave() { pass.group.leave(); }
    } leave{pass};
    auto self = weak.lock();
    if (!self || self->cancelled_) {
      pass.stop = true;
      return;
    }
    if (answer.kind == Answer::Kind::end) {
      self->currentState = State::endOfGallery;
      pass.stop = true;
      self->stopTimer();
      return;
    }
    if (batch.uuid != self->currentUuid_) {
      pass.stop = true;
      return;
    }
    {
      std::lock_guard lock(self->mutex_);
      self->cursor_ += 1;
      if (answer.kind == Answer::Kind::item && answer.element) {
        self->orderedItems_.append(*answer.element);
        batch.collected += 1;
      }
    }
    if (batch.collected < batch.target) return;
    self->currentState = State::loaded;
    pass.stop = true;
    self->publishOnMain();
    self->stopTimer();
  }

  // Only the main queue changes the list, so there it is read without the lock; the list as last
  // published from here only takes on the items found since.
  void publishOnMain() {
    const auto& all = orderedItems_.array();
    if (all.size() < published_.size()) published_ = {};  // reset
    published_.append({all.begin() + std::ptrdiff_t(published_.size()), all.end()});
    items = published_;
  }

  void stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
  }

  dispatch::DispatchQueue queue_;
  GrowingList<T> published_;  // main queue
  // Cursor and items: changed on the main queue only, under the lock, which the worker takes
  // for its final publish.
  mutable std::mutex mutex_;
  OrderedSet<T, Hash> orderedItems_;
  std::int64_t cursor_ = 0;
  std::shared_ptr<dispatch::Timer> timer_;
  bool cancelled_ = false;
  std::string currentUuid_ = foundation::makeUUIDString();
};

}  // namespace intake
