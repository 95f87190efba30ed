#pragma once
// Where the program's own data lives: the resources, the bundled storage folder and the model
// set ("resources", "cloud", "models"). It is found from the running program's own location, so
// that an installed copy and one run from its build folder both find theirs, and nothing of the
// machine the program was built on is compiled in.

#include <filesystem>
#include <string_view>

namespace base {

// The data folder of the program at `program` (its absolute path): "<prefix>/share/vivicanto"
// beside an installed "<prefix>/bin" when that holds a "resources" folder, else the nearest
// folder at or above the program's own that is a CMake build folder (holds "CMakeCache.txt").
// When neither is there, the installed place all the same, so that what is missing is named.
std::filesystem::path dataFolderOf(const std::filesystem::path& program);

// The running program's data folder (empty when the program cannot tell where it is itself).
std::filesystem::path dataFolder();

// The folder `variable` names when that environment variable is set and not empty, else the
// data folder's subfolder `name`.
std::filesystem::path dataFolder(std::string_view name, const char* variable);

}  // namespace base
