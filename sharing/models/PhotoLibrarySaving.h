#pragma once
// Saving a file into the user's photo library, as the share sheet's "save to the library" does:
// a movie or a picture, by its extension; and the name a saved film takes there, which a person
// recognises ("Happy birthday 2026-12-24 18.04.mp4") and under which a second save of the same
// film finds the first instead of adding a copy.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/photos/PhotoLibrary.h"

namespace sharing {

// The name (without extension) of a film made at `madeAt` (local time) from the item `title`:
// the title made safe as a file name (no path separators or control characters, no leading dot,
// at most 80 bytes, cut between code points), "Vivicanto" without one, then the date and the
// time.
std::string savedFilmName(const std::string& title, std::chrono::system_clock::time_point madeAt);

// When the film was made: its file's last change, now when it cannot be read.
std::chrono::system_clock::time_point filmMadeAt(const std::filesystem::path& film);

// The identifier of the library's copy of `file`: the file itself when it lies in the library;
// else a file at the library's top named `name` or "`name` 2", "`name` 3"... with `file`'s
// extension and the same bytes. None when there is no such copy.
std::optional<std::string> existingLibraryCopy(const photos::PhotoLibrary& library,
                                               const std::filesystem::path& file,
                                               const std::string& name);

// Ensures: nothing when the library holds a copy of the file now (the one it held already, or a
// new one named `name`, the file's own name without it); otherwise the error text.
std::optional<std::string> saveToPhotoLibrary(
    const std::filesystem::path& file, const std::optional<std::string>& name = std::nullopt,
    photos::PhotoLibrary& library = photos::PhotoLibrary::shared());

}  // namespace sharing
