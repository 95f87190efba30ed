#include "shell/models/KeptIdentifier.h"

#include <fstream>

#include "foundation/UUID.h"

namespace shell {

std::optional<std::string> keptUUIDString(const std::filesystem::path& file) {
  {
    std::ifstream in(file);
    std::string kept;
    if (in >> kept && !kept.empty()) return kept;
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::string made = foundation::makeUUIDString();
  {
    std::ofstream out(file, std::ios::trunc);
    if (!(out << made << '\n')) return std::nullopt;
  }
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  return made;
}

}  // namespace shell
