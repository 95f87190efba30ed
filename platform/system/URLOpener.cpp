#include "platform/system/URLOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/base/Fatal.h"
#include "platform/base/HeldInstance.h"
#include "platform/dispatch/DispatchQueue.h"

extern char** environ;

namespace desktop {

std::optional<std::string> urlScheme(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool valid =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!valid) return std::nullopt;
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

namespace {

std::vector<char*> argv(const std::vector<std::string>& arguments) {
  std::vector<char*> result;
  for (const auto& argument : arguments) result.push_back(const_cast<char*>(argument.c_str()));
  result.push_back(nullptr);
  return result;
}

bool hasControlCharacters(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

bool launchOpener(const std::vector<std::string>& arguments, std::chrono::milliseconds patience) {
  if (arguments.empty()) return false;
  pid_t pid = 0;
  auto args = argv(arguments);
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int status = 0;
    pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

std::optional<std::string> runAndCapture(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto args = argv(arguments);
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      if (output.size() < 65536) output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return output;
}

std::vector<std::string> URLOpener::defaultAllowedSchemes() {
  return {"http", "https", "mailto"};
}

URLOpener::URLOpener(std::vector<std::string> allowedSchemes, AsyncLauncher launcher, Query query)
    : launcher_(std::move(launcher)), query_(query ? std::move(query) : Query(runAndCapture)) {
  // Whether the desktop found an application is known only once xdg-open has had a moment: it
  // waits on a worker, never on the main queue.
  if (!launcher_)
    launcher_ = [](const std::vector<std::string>& arguments, std::function<void(bool)> answer) {
      dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
          .async([arguments, answer] { answer(launchOpener(arguments)); });
    };
  for (const auto& scheme : allowedSchemes) allowScheme(scheme);
}

URLOpener::URLOpener(std::vector<std::string> allowedSchemes, Launcher launcher, Query query)
    : URLOpener(std::move(allowedSchemes),
                launcher ? AsyncLauncher([launcher](const std::vector<std::string>& arguments,
                                                    std::function<void(bool)> answer) {
                  answer(launcher(arguments));
                })
                         : AsyncLauncher(),
                std::move(query)) {}

URLOpener& URLOpener::shared() {
  auto* opener = base::HeldInstance<URLOpener>::object().get();
  if (!opener) base::fatal("no program root holds the shared application's URL opener");
  return *opener;
}

void URLOpener::allowScheme(const std::string& scheme) {
  if (auto lower = urlScheme(scheme + ":")) {
    std::lock_guard lock(mutex_);
    allowed_.insert(*lower);
  }
}

bool URLOpener::isAllowed(const std::string& url) const {
  auto scheme = urlScheme(url);
  if (!scheme || hasControlCharacters(url)) return false;
  std::lock_guard lock(mutex_);
  return allowed_.count(*scheme) > 0;
}

void URLOpener::open(const std::string& url, std::function<void(bool)> completion) {
  auto answer = [completion, url](bool opened) {
    if (!opened) std::printf("Cannot open the URL %s\n", url.c_str());
    if (completion)
      dispatch::DispatchQueue::main().async([completion, opened] { completion(opened); });
  };
  if (!isAllowed(url)) return answer(false);
  launcher_({"xdg-open", url}, answer);
}

bool URLOpener::canOpenURL(const std::string& url) const {
  if (!isAllowed(url)) return false;
  auto handler = query_({"xdg-mime", "query", "default", "x-scheme-handler/" + *urlScheme(url)});
  if (!handler) return false;
  return std::any_of(handler->begin(), handler->end(),
                     [](unsigned char c) { return !std::isspace(c); });
}

}  // namespace desktop
