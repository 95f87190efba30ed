#pragma once
// The named segues of the screens, and a navigation request that may need an alert first.

#include <optional>
#include <string>
#include <variant>

namespace shell {

enum class ViewControllerSegue {
  avatarsView,
  videoView,
  playerView,
  debugView,
  sorryView,
  shareView,
  webView,
  redesignVideoView,
  qualityView,
  mainNav,
  unnamed,
};

// The segue identifier: the case name, the empty text for `unnamed`.
std::string rawValue(ViewControllerSegue segue);
// The case whose identifier equals the text exactly (letter case counts), or none.
std::optional<ViewControllerSegue> viewControllerSegueFromRawValue(const std::string& text);

// Navigate at once.
struct WithoutAlert {
  bool operator==(const WithoutAlert&) const = default;
};

// T: the screen's own segue value; Alert: what the screen shows before or instead of navigating.
template <class T, class Alert>
struct SegueAlert {
  using AlertType = std::variant<Alert, WithoutAlert>;
  AlertType alert;
  T segueValue;

  const Alert* alertToShow() const { return std::get_if<Alert>(&alert); }
};

}  // namespace shell
