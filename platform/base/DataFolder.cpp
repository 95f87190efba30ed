#include "platform/base/DataFolder.h"

#include <cstdlib>

// The install's data folder seen from its programs' folder ("../share/vivicanto" for the usual
// layout); the build passes the one it installs with.
#ifndef VIVI_DATA_FROM_PROGRAM
#define VIVI_DATA_FROM_PROGRAM "../share/vivicanto"
#endif

namespace base {

namespace fs = std::filesystem;

fs::path dataFolderOf(const fs::path& program) {
  const fs::path folder = program.parent_path();
  const fs::path installed = (folder / VIVI_DATA_FROM_PROGRAM).lexically_normal();
  std::error_code error;
  if (fs::is_directory(installed / "resources", error)) return installed;
  for (fs::path up = folder; !up.empty(); up = up.parent_path()) {
    if (fs::is_regular_file(up / "CMakeCache.txt", error)) return up;
    if (up == up.root_path()) break;
  }
  return installed;
}

fs::path dataFolder() {
  // The link names the program file itself, whatever path or link it was started by.
  static const fs::path folder = [] {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : dataFolderOf(program);
  }();
  return folder;
}

fs::path dataFolder(std::string_view name, const char* variable) {
  if (const char* value = std::getenv(variable); value && *value) return value;
  return dataFolder() / name;
}

}  // namespace base
