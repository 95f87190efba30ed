#pragma once
// The two modes of the main navigation bar: normal (the title view on the left, the search button
// on the right on the Song tab) and search (the search bar on the left, nothing on the right).
// The machine decides; its owner shows the items and tells the songs screen. Main thread only;
// the delayed steps run on the injected clock and do nothing once the machine is gone.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "songs/models/Clock.h"

namespace songs {

class SearchModes {
 public:
  enum class Left { titleView, searchBar };
  enum class Right { searchButton, none };

  struct Outputs {
    std::function<void()> didStartSearch;
    std::function<void()> didEndSearch;
    std::function<void(Left, bool animated)> setLeft;
    std::function<void(Right, bool animated)> setRight;
    std::function<void()> focusTextField;
    // Keeps the bar's cancel button usable after the keyboard went away.
    std::function<void()> enableCancelButton;
  };

  SearchModes(std::shared_ptr<Clock> clock, Outputs outputs);
  ~SearchModes();

  // After the tabs are built: normal mode without animation, after telling the end of search.
  void load();
  // The search button: search mode; animated, the field is focused 0.3 s later.
  void showSearch(bool animated);
  // A tab is about to be selected; `text` is the search field's text (none: it has no text).
  void tabWillBeSelected(bool isSongsTab, const std::optional<std::string>& text);
  // The search field stopped editing with `text` (none: it has no text). An empty one closes the
  // search 100 ms later, unless the bar shows the title view again by then.
  void textFieldDidEndEditing(const std::optional<std::string>& text);
  // Normal mode, both items at once (the cancel button's way back).
  void showNormal(bool animated);

  Left left() const { return left_; }
  Right right() const { return right_; }

 private:
  void setLeft(Left left, bool animated);
  void setRight(Right right, bool animated);
  std::shared_ptr<Clock> clock_;
  Outputs outputs_;
  Left left_ = Left::titleView;
  Right right_ = Right::none;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace songs
