/*
 * Maps segues to their identifiers and back by searching one table, which keeps both directions in
 * agreement.
 */
#include "shell/models/Segues.h"

#include <utility>

namespace shell {

namespace {
// A new enum case needs a row here; without one rawValue gives an empty text and the reverse
// lookup cannot return the case.
constexpr std::pair<ViewControllerSegue, const char*> identifiers[] = {
    {ViewControllerSegue::avatarsView, "avatarsView"},
    {ViewControllerSegue::videoView, "videoView"},
    {ViewControllerSegue::playerView, "playerView"},
    {ViewControllerSegue::debugView, "debugView"},
    {ViewControllerSegue::sorryView, "sorryView"},
    {ViewControllerSegue::shareView, "shareView"},
    {ViewControllerSegue::webView, "webView"},
    {ViewControllerSegue::redesignVideoView, "redesignVideoView"},
    {ViewControllerSegue::qualityView, "qualityView"},
    {ViewControllerSegue::mainNav, "mainNav"},
    {ViewControllerSegue::unnamed, ""},
};
}  // namespace

std::string rawValue(ViewControllerSegue segue) {
  for (auto [value, identifier] : identifiers)
    if (value == segue) return identifier;
  return {};
}

std::optional<ViewControllerSegue> viewControllerSegueFromRawValue(const std::string& text) {
  // text is a std::string, so == compares characters rather than pointers.
  for (auto [value, identifier] : identifiers)
    if (text == identifier) return value;
  return std::nullopt;
}

}  // namespace shell
