#include "shell/models/KeptIdentifier.h"

#include <fstream>

#include "foundation/UUID.h"
#include "platform/base/AtomicFile.h"

namespace shell {

namespace {

// The form makeUUIDString() writes: 8-4-4-4-12 hexadecimal digits. Anything else in the file
// (a cut write of an older version, a damaged disk) is no identifier.
bool isUUIDText(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> keptUUIDString(const std::filesystem::path& file) {
  {
    std::ifstream in(file);
    std::string kept;
    if (std::getline(in, kept) && isUUIDText(kept)) return kept;
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::string made = foundation::makeUUIDString();
  if (base::writeFileAtomically(file, made + "\n", 0600)) return std::nullopt;
  return made;
}

}  // namespace shell
