#include "platform/base/DamagedFile.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace base {

namespace fs = std::filesystem;

namespace {

struct Teller {
  std::mutex mutex;
  std::function<void(const std::string&)> teller;
  std::vector<std::string> waiting;
  std::vector<std::string> told;
};

Teller& tellerState() {
  static Teller* state = new Teller();
  return *state;
}

std::string dateStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
  return text;
}

}  // namespace

std::optional<fs::path> moveDamagedFileAside(const fs::path& file,
                                             const std::vector<std::string>& companionSuffixes) {
  const std::string stamp = dateStamp();
  std::error_code ec;
  fs::path aside;
  for (int n = 1; n < 1000; ++n) {
    aside = file;
    aside += ".damaged-" + stamp;
    if (n > 1) aside += std::string(" ").append(std::to_string(n));
    if (!fs::exists(fs::symlink_status(aside, ec))) break;
  }
  fs::rename(file, aside, ec);
  if (ec) return std::nullopt;
  for (const auto& suffix : companionSuffixes) {
    fs::path part = file, partAside = aside;
    part += suffix;
    partAside += suffix;
    if (fs::exists(fs::symlink_status(part, ec))) fs::rename(part, partAside, ec);
  }
  return aside;
}

void tellUser(const std::string& message) {
  auto& state = tellerState();
  std::function<void(const std::string&)> teller;
  {
    std::lock_guard lock(state.mutex);
    state.told.push_back(message);
    teller = state.teller;
    if (!teller) state.waiting.push_back(message);
  }
  if (teller) {
    teller(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

void setUserTeller(std::function<void(const std::string&)> teller) {
  auto& state = tellerState();
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(state.mutex);
    state.teller = teller;
    if (teller) waiting.swap(state.waiting);
  }
  for (const auto& message : waiting) teller(message);
}

std::vector<std::string> toldMessages() {
  auto& state = tellerState();
  std::lock_guard lock(state.mutex);
  return state.told;
}

}  // namespace base
