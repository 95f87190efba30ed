#pragma once
// Opening URLs in other applications, in the manner of the phone's open-URL and can-open-URL:
// only URLs of an allowed scheme are handed to the desktop (xdg-open), and whether an application
// takes a scheme is asked of the desktop's handler table (xdg-mime). Programs are started through
// argument lists, never a shell. No Qt.

#include <chrono>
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
  // Runs a program (the first argument) and answers, once, on any thread, whether it took the
  // work (see launchOpener).
  using AsyncLauncher = std::function<void(const std::vector<std::string>& arguments,
                                           std::function<void(bool took)> answer)>;
  // The same answering at once (a stand-in that need not wait for a program).
  using Launcher = std::function<bool(const std::vector<std::string>& arguments)>;
  // Runs a program and returns what it printed, or none when it could not run or failed.
  using Query = std::function<std::optional<std::string>(const std::vector<std::string>&)>;

  // http, https and mailto.
  static std::vector<std::string> defaultAllowedSchemes();
  // Without a launcher, xdg-open through launchOpener on a worker.
  explicit URLOpener(std::vector<std::string> allowedSchemes = defaultAllowedSchemes(),
                     AsyncLauncher launcher = {}, Query query = {});
  URLOpener(std::vector<std::string> allowedSchemes, Launcher launcher, Query query = {});

  // The shared application's opener: the one the program's root holds in a
  // base::HeldInstance<URLOpener>. Asking while no root holds one ends the program.
  static URLOpener& shared();

  void allowScheme(const std::string& scheme);
  bool isAllowed(const std::string& url) const;

  // Hands the URL to xdg-open when its scheme is allowed and it holds no control characters.
  // The completion gets, on the main queue and never before this returns, whether the desktop
  // took it: false for a refused URL, a missing xdg-open, or one that found no application for
  // it (a desktop without a browser or a mail program).
  void open(const std::string& url, std::function<void(bool success)> completion = {});
  // Whether an application of the desktop takes the URL's scheme (an allowed one only).
  bool canOpenURL(const std::string& url) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> allowed_;
  AsyncLauncher launcher_;
  Query query_;
};

// The real programs behind the opener. `launchOpener` starts the program detached and waits up
// to `patience` for it: true when it ends well or still runs then (it handed the work to a
// program that stays, as xdg-open does when it starts a browser); false when it cannot be
// started or ends with a failure. A program still running is waited for on a thread of its
// own, so that it leaves no zombie.
bool launchOpener(const std::vector<std::string>& arguments,
                  std::chrono::milliseconds patience = std::chrono::milliseconds(2000));
std::optional<std::string> runAndCapture(const std::vector<std::string>& arguments);

}  // namespace desktop
