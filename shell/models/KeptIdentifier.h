#pragma once
// An identifier made once and kept in a file of the owner's only (0600): the installation's
// vendor identifier, the messaging token.

#include <filesystem>
#include <optional>
#include <string>

namespace shell {

// The UUID kept in `file`, or a new one written there (whole, by rename) when the file holds no
// UUID; none when it can neither be read nor written.
std::optional<std::string> keptUUIDString(const std::filesystem::path& file);

}  // namespace shell
