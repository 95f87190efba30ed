#pragma once
// Saving a file into the user's photo library, as the share sheet's "save to the library" does:
// a movie or a picture, by its extension.

#include <filesystem>
#include <optional>
#include <string>

namespace sharing {

// Ensures: nothing when the library holds a copy of the file now; otherwise the error text.
std::optional<std::string> saveToPhotoLibrary(const std::filesystem::path& file);

}  // namespace sharing
