#pragma once
// What the app knows of its own build: the version and build number the build names, and
// whether this is a test build (the CMake option VIVI_TEST_BUILD; never decided at run time).

#include <string>

namespace shell {

struct Bundle {
  static std::string shortVersion();
  static std::string buildNumber();
  // "version_" + short version + "_build_" + build number.
  static std::string versionAndBuild();
  static bool isSandboxReceipt();
};

}  // namespace shell
