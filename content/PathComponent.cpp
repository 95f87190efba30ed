#include "content/PathComponent.h"

#include <algorithm>

#include "platform/net/URLPolicy.h"

namespace content {

std::optional<std::string> checkPathComponent(const std::string& name) {
  if (name.empty()) return std::string("Refused an empty identifier as a file name");
  std::string wrong;
  if (std::any_of(name.begin(), name.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    wrong = "it holds a control character";
  } else if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    wrong = "it holds a folder separator";
  } else if (name.find("..") != std::string::npos) {
    wrong = "it holds \"..\"";
  } else if (name == ".") {
    wrong = "it names the folder itself";
  } else {
    return std::nullopt;
  }
  return "Refused the identifier \"" + net::printableText(name) + "\" as a file name: " + wrong;
}

}  // namespace content
