#pragma once
// The app's named images and colours as the engine reads them: "<root>/<area>/images/<name>.png"
// and "<root>/<area>/colors.json" (name -> "#RRGGBB" or "#RRGGBBAA"), the root being the
// VIVICANTO_RESOURCES_DIR folder or the program's resources (base::dataFolder). Pure engine
// code: no toolkit involved.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace compositing {

std::filesystem::path resourceRoot();

// The image of scale 1, decoded once and kept; nullopt when no area has it.
std::optional<graphics::Image> findImage(const std::string& name);
// The same, ending the program when the resource is missing.
graphics::Image namedImage(const std::string& name);

// nullopt when no area's palette names it (or the value is not a colour).
std::optional<graphics::Color> findColor(const std::string& name);
// The palette colour "black", looked up once on first use and kept; the program stops when the
// palette lacks it.
graphics::Color blackColor();

}  // namespace compositing
