#pragma once
// A list that grows by whole parts and whose copies share them.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace intake {

// An immutable list made of parts: copying it copies one pointer a part, and a longer list made
// from it shares every item it had. A gallery of thousands of photos is republished while it
// grows, so its copies must not cost an item each.
template <class T>
class GrowingList {
  struct Part {
    std::shared_ptr<const std::vector<T>> items;
    std::size_t offset = 0;  // of the part's first item in the list
  };

 public:
  using value_type = T;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return (*(*parts_)[part_].items)[item_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++item_ == (*parts_)[part_].items->size()) {
        ++part_;
        item_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      auto before = *this;
      ++*this;
      return before;
    }
    const_iterator operator+(difference_type count) const {
      return list_->iteratorAt(index() + std::size_t(count));
    }
    bool operator==(const const_iterator& other) const {
      return part_ == other.part_ && item_ == other.item_;
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   private:
    friend class GrowingList;
    const_iterator(const GrowingList* list, std::size_t part, std::size_t item)
        : list_(list), parts_(&list->parts_), part_(part), item_(item) {}
    std::size_t index() const {
      return part_ == parts_->size() ? list_->size_ : (*parts_)[part_].offset + item_;
    }
    const GrowingList* list_ = nullptr;
    const std::vector<Part>* parts_ = nullptr;
    std::size_t part_ = 0;
    std::size_t item_ = 0;
  };
  using iterator = const_iterator;

  GrowingList() = default;
  GrowingList(std::vector<T> items) { append(std::move(items)); }  // NOLINT: a list converts

  // Adds `items` at the end as one part; the items already listed are not touched.
  void append(std::vector<T> items) {
    if (items.empty()) return;
    std::size_t count = items.size();
    parts_.push_back({std::make_shared<const std::vector<T>>(std::move(items)), size_});
    size_ += count;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, parts_.size(), 0); }
  const T& front() const { return *begin(); }
  const T& back() const { return parts_.back().items->back(); }
  const T& operator[](std::size_t index) const { return *iteratorAt(index); }
  const T& at(std::size_t index) const {
    if (index >= size_) throw std::out_of_range("GrowingList::at");
    return (*this)[index];
  }
  std::vector<T> vector() const { return {begin(), end()}; }

  friend bool operator==(const GrowingList& list, const std::vector<T>& items) {
    return list.size() == items.size() && std::equal(items.begin(), items.end(), list.begin());
  }
  friend bool operator==(const GrowingList& list, const GrowingList& other) {
    return list.size() == other.size() && std::equal(list.begin(), list.end(), other.begin());
  }

 private:
  const_iterator iteratorAt(std::size_t index) const {
    if (index >= size_) return end();
    // The last part that starts at or before `index`.
    std::size_t low = 0;
    std::size_t high = parts_.size();
    while (high - low > 1) {
      std::size_t middle = (low + high) / 2;
      if (parts_[middle].offset <= index)
        low = middle;
      else
        high = middle;
    }
    return const_iterator(this, low, index - parts_[low].offset);
  }

  std::vector<Part> parts_;
  std::size_t size_ = 0;
};

}  // namespace intake
