/*
 * Three stateless lookups turn a command into resource names; the two photo-network commands share
 * title and icon and differ only in the back image.
 */
#include "sharing/models/Command.h"

namespace sharing {

std::string titleKey(Command command) {
  switch (command) {
    case Command::shareVideo:
      return "shareButtonLabel";
    case Command::instagram:
    case Command::instagramColor:
      return "shareInstagramTitle";
    case Command::improveQuality:
      return "shareQualityTitle";
    case Command::changeSize:
      return "shareChangeSize";
  }
  // Reached only by a value outside the enumeration. With no default case above, a compiler can
  // warn when a new command is left out.
  return {};
}

std::string iconImageName(Command command) {
  switch (command) {
    case Command::shareVideo:
      return "picShareVideo";
    case Command::instagram:
    case Command::instagramColor:
      return "picInstagram";
    case Command::improveQuality:
      return "picImproveQuality";
    case Command::changeSize:
      return "picChangeSize";
  }
  return {};
}

std::optional<std::string> backImageName(Command command) {
  if (command == Command::instagramColor) return std::string("picInstagramBack");
  return std::nullopt;
}

}  // namespace sharing
