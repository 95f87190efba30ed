#pragma once
// Replacing a whole file so that a reader, or the file after a crash, shows the old content or
// the new, never a mixture: write a temporary file beside it, flush it to the disk, rename it
// over the old one, and flush the folder so that the rename lasts too. A file that is a symbolic
// link is replaced where the link leads, so the link stays a link. What a writer killed on the way
// left beside the file is removed by the next writer.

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

// The same with the bytes of the file `source` (read as it is copied, so a film need not fit
// in memory). A failure to read the source fails the same way.
std::optional<std::string> copyFileAtomically(const std::filesystem::path& source,
                                              const std::filesystem::path& file,
                                              mode_t mode = 0644);

// Where writing `file` lands: the file itself, or, while it is a symbolic link, what the link
// names (relative links read from the link's folder). A loop of links gives the last one read.
std::filesystem::path replacedFile(const std::filesystem::path& file);

}  // namespace base
