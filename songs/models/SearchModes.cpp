/*
 * Switches the navigation bar between title and search by recording each side's item and passing
 * it to the owner's callbacks. Button, tab and text field events choose the mode, and the owner is
 * also told when a search starts or ends. Two steps are delayed through the clock: focusing the
 * field and closing an empty search.
 */
#include "songs/models/SearchModes.h"

namespace songs {

SearchModes::SearchModes(std::shared_ptr<Clock> clock, Outputs outputs)
    : clock_(std::move(clock)), outputs_(std::move(outputs)) {}

// Delayed steps capture a raw `this` and check this flag through a weak pointer first, so one that
// comes due after destruction returns before touching a member.
SearchModes::~SearchModes() {
  *alive_ = false;
}

void SearchModes::setLeft(Left left, bool animated) {
  // Stored before the callback runs, so an output that asks left() gets the new value.
  left_ = left;
  if (outputs_.setLeft) outputs_.setLeft(left, animated);
}

void SearchModes::setRight(Right right, bool animated) {
  right_ = right;
  if (outputs_.setRight) outputs_.setRight(right, animated);
}

void SearchModes::load() {
  if (outputs_.didEndSearch) outputs_.didEndSearch();
  showNormal(false);
}

void SearchModes::showNormal(bool animated) {
  setLeft(Left::titleView, animated);
  setRight(Right::searchButton, animated);
}

void SearchModes::showSearch(bool animated) {
  if (outputs_.didStartSearch) outputs_.didStartSearch();
  setLeft(Left::searchBar, animated);
  setRight(Right::none, false);
  if (!animated) return;
  std::weak_ptr<bool> alive = alive_;
  clock_->schedule(dispatch::Seconds(0.3), dispatch::DispatchQueue::main(), [this, alive] {
    auto token = alive.lock();
    if (!token || !*token) return;
    if (outputs_.focusTextField) outputs_.focusTextField();
  });
}

void SearchModes::tabWillBeSelected(bool isSongsTab, const std::optional<std::string>& text) {
  if (!isSongsTab) {
    setRight(Right::none, false);
    if (outputs_.didEndSearch) outputs_.didEndSearch();
    setLeft(Left::titleView, false);
    return;
  }
  // Without a text value both items stay as they are; an empty string instead restores the title
  // and button.
  if (!text) return;
  if (!text->empty()) {
    // The unfinished search comes back.
    if (outputs_.didStartSearch) outputs_.didStartSearch();
    setLeft(Left::searchBar, false);
    setRight(Right::none, false);
    return;
  }
  setRight(Right::searchButton, false);
  if (outputs_.didEndSearch) outputs_.didEndSearch();
  setLeft(Left::titleView, false);
}

void SearchModes::textFieldDidEndEditing(const std::optional<std::string>& text) {
  if (!text) return;
  if (!text->empty()) {
    if (outputs_.enableCancelButton) outputs_.enableCancelButton();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // `left_` is read when the step runs, so a return to normal within the 0.1 s keeps didEndSearch
  // from being sent a second time.
  clock_->schedule(dispatch::Seconds(0.1), dispatch::DispatchQueue::main(), [this, alive] {
    auto token = alive.lock();
    if (!token || !*token) return;
    // Already closed (the title view is back): nothing to do.
    if (left_ == Left::titleView) return;
    if (outputs_.didEndSearch) outputs_.didEndSearch();
    showNormal(true);
  });
}

}  // namespace songs
