#pragma once
// A sandbox for catalogue tests: the user's folders and settings under a temporary folder, the
// catalogue password set, and the program's storage pointed at a given base.

#include <cstdlib>
#include <memory>
#include <string>

#include "content/Configuration.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/StandardDefaults.h"

namespace contenttest {

inline const std::string testPassword = "correct horse battery staple";

class Sandbox {
 public:
  Sandbox() {
    setenv("XDG_CACHE_HOME", (root_.path() / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_.path() / "data").c_str(), 1);
    defaults_.store().set(content::catalogueFilePasswordKey, testPassword);
  }
  ~Sandbox() { dispatch::MainLoop::pump(); }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path caches() const { return root_.path() / "cache" / "vivicanto"; }

  // Every regular file below the sandbox, relative to it (the settings file excluded).
  std::vector<std::string> files() const {
    std::vector<std::string> result;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
      if (!entry.is_regular_file()) continue;
      auto relative = std::filesystem::relative(entry.path(), root_.path()).string();
      if (relative.rfind("defaults.json", 0) == 0) continue;
      result.push_back(relative);
    }
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  testsupport::TemporaryFolder root_;
  testsupport::StandardDefaults defaults_{root_.path() / "defaults.json"};
};

// A small movie with pictures and sound, the bytes of a preview or a sound as the storage serves
// them; `size` pads it with a free box to that many bytes (when larger). Made once a process.
std::vector<std::uint8_t> movieBytes(std::size_t size = 0);

// Pumps the main queue until `done` holds (generous bound: no test depends on speed).
inline bool pumpUntil(const std::function<bool()>& done) {
  return dispatch::MainLoop::runUntil(done, dispatch::Seconds(30));
}

}  // namespace contenttest
