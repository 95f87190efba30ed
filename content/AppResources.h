#pragma once
// The program's own resource files (the offline catalogue, configuration defaults, bundled
// videos and pictures): the folder named by the environment variable VIVICANTO_RESOURCES_DIR,
// else the program's data folder's "resources" (base::dataFolder).

#include <filesystem>
#include <optional>
#include <string>

namespace content {

std::filesystem::path resourcesFolder();
// Tests and tools: use another folder from now on (empty: back to the default).
void setResourcesFolder(std::filesystem::path folder);

// The resource "<name>.<extension>", when it exists.
std::optional<std::filesystem::path> resourceURL(const std::string& name,
                                                 const std::string& extension);

// The English text of a localisation key from the resources' text table ("ui/texts/en.json");
// the key itself when the table lacks it or cannot be read.
std::string localizedText(const std::string& key);

}  // namespace content
