#pragma once
// Opening URLs in other applications, in the manner of the phone's open-URL and can-open-URL:
// only URLs of an allowed scheme are handed to the desktop (xdg-open), and whether an application
// takes a scheme is asked of the desktop's handler table (xdg-mime). Programs are started through
// argument lists, never a shell. No Qt.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace desktop {

// The scheme of a URL in lower case ("https" of "HTTPS://x"), or none when the text does not
// begin with a scheme (a letter, then letters, digits, "+", "-" or ".", then ":").
std::optional<std::string> urlScheme(const std::string& url);

class URLOpener {
 public:
  // Starts a program (the first argument) detached; returns whether it could be started.
  using Launcher = std::function<bool(const std::vector<std::string>& arguments)>;
  // Runs a program and returns what it printed, or none when it could not run or failed.
  using Query = std::function<std::optional<std::string>(const std::vector<std::string>&)>;

  // http, https and mailto.
  static std::vector<std::string> defaultAllowedSchemes();
  explicit URLOpener(std::vector<std::string> allowedSchemes = defaultAllowedSchemes(),
                     Launcher launcher = {}, Query query = {});

  // The process's opener with the default schemes and the real programs.
  static URLOpener& shared();

  void allowScheme(const std::string& scheme);
  bool isAllowed(const std::string& url) const;

  // Hands the URL to xdg-open when its scheme is allowed and it holds no control characters.
  // The completion gets whether the opener was started, on the next turn of the main queue
  // (also when the URL was refused).
  void open(const std::string& url, std::function<void(bool success)> completion = {});
  // Whether an application of the desktop takes the URL's scheme (an allowed one only).
  bool canOpenURL(const std::string& url) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> allowed_;
  Launcher launcher_;
  Query query_;
};

// The real programs behind the opener.
bool launchDetached(const std::vector<std::string>& arguments);
std::optional<std::string> runAndCapture(const std::vector<std::string>& arguments);

}  // namespace desktop
