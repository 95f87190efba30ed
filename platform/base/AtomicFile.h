#pragma once
// Replacing a whole file so that a reader, or the file after a crash, shows the old content or
// the new, never a mixture: write a temporary file beside it, flush it to the disk, rename it
// over the old one, and flush the folder so that the rename lasts too.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Requires: the folder exists (callers that may make it do so first). Ensures: nothing when the
// file now holds exactly the bytes; otherwise the error text, the old file untouched and no
// temporary file left.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& file,
                                               std::span<const std::uint8_t> bytes,
                                               mode_t mode = 0644);
std::optional<std::string> writeFileAtomically(const std::filesystem::path& file,
                                               std::string_view text, mode_t mode = 0644);

}  // namespace base
