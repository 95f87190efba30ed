// Every test program runs on a fresh profile of its own: the home, data, cache and configuration
// folders point into a temporary folder of the process that is removed at the end. Tests that
// forget to choose a folder then write nowhere a user or another test run would see (the caches'
// records folder is shared by every recording), and a test that sets a folder of its own still
// wins. Each case runs as a process of its own under CTest, so no two cases share a profile.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/dispatch/MainQueueDrain.h"
#include "tests/support/TestFolder.h"

namespace {
class ProfileEnvironment : public ::testing::Environment {
 public:
  // Made when the tests run, not when the program starts: listing the tests makes nothing. The
  // environments are set up before the first fixture is made, so a fixture's members (the
  // shared recording presets keep the caches folder they first saw) see the profile too.
  void SetUp() override {
    root_ = testsupport::makeTestFolder("vivicanto-tests-profile");
    ::setenv("HOME", root_.c_str(), 1);
    for (auto [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"},
                                    {"XDG_CACHE_HOME", "cache"},
                                    {"XDG_CONFIG_HOME", "config"}}) {
      std::filesystem::create_directories(root_ / folder);
      ::setenv(variable, (root_ / folder).c_str(), 1);
    }
    // The settings that name a user's file or folder outright would lead past the profile.
    ::unsetenv("VIVICANTO_DEFAULTS_FILE");
    ::unsetenv("VIVICANTO_PHOTO_LIBRARY");
  }
  void TearDown() override {
    // Work a test left on the worker threads (an ended generation's memory return, a cache
    // write) ends before its profile and the program's statics go.
    if (!dispatch::waitForIdleWorkers(std::chrono::seconds(10)))
      std::fprintf(stderr, "ProfileEnvironment: work still running at the end\n");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new ProfileEnvironment);
}  // namespace
