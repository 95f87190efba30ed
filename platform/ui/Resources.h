#pragma once
// The app's resources: named colours, images and localised texts, read from the resource folder.
// Every subfolder may contribute: "<root>/<area>/colors.json" (name -> "#RRGGBB" or "#RRGGBBAA"),
// "<root>/<area>/images/<name>.png" and "<root>/<area>/texts/<language>.json" (key -> text).
// Lookups answer "none" for a missing name; what a missing name means is the caller's to decide.

#include <QColor>
#include <QImage>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>

namespace uikit {

class Resources {
 public:
  // The folder named by the environment variable VIVICANTO_RESOURCES_DIR (as content reads it),
  // else the program's data folder's "resources".
  static std::filesystem::path root();
  // Tests and tools: read from another folder from now on (drops what was read before).
  static void setRoot(const std::filesystem::path& root);

  static std::optional<QColor> color(const std::string& name);
  // An image of scale 1 (one pixel per point), or none.
  static std::optional<QImage> image(const std::string& name);
  // The text for the key in the user's language, else in English, else none.
  static std::optional<QString> localizedString(const std::string& key);
  // A file among the resources ("<root>/<relative>"), when it exists and stays inside the root.
  static std::optional<std::filesystem::path> file(const std::string& relative);
};

}  // namespace uikit
