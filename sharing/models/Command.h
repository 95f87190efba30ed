#pragma once
// The result screen's extra commands, with the localisation key of each title and its images.

#include <optional>
#include <string>

namespace sharing {

enum class Command { shareVideo, instagram, instagramColor, improveQuality, changeSize };

// The localisation key of the command's title.
std::string titleKey(Command command);
// The icon, shown as a template image.
std::string iconImageName(Command command);
// The image behind the icon: only the coloured photo-network command has one.
std::optional<std::string> backImageName(Command command);

class CommandsViewControllerDelegate {
 public:
  virtual ~CommandsViewControllerDelegate() = default;
  virtual void commandTapped(Command command) = 0;
};

}  // namespace sharing
