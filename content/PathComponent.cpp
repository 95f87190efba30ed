#include "content/PathComponent.h"

namespace content {

std::optional<std::string> checkPathComponent(const std::string& name) {
  auto printable = [&name] {
    std::string shown;
    for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return shown;
  };
  if (name.empty()) return std::string("Refused an empty identifier as a file name");
  // "." names the folder itself, not a file in it.
  if (name == ".") return std::string("Refused the identifier \".\" as a file name");
  if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find("..") != std::string::npos) {
    return "Refused the identifier \"" + printable() + "\" as a file name";
  }
  return std::nullopt;
}

}  // namespace content
