#pragma once
// The tools' check of an input file before it is opened: a pipe or a device named as a photo or a
// motion would block the reading for ever, and a missing file deserves its own words.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tools {

// Why `path` cannot be read as the tool's `what` ("photo", "motion", ...), if it cannot.
inline std::optional<std::string> inputFileProblem(const std::string& what,
                                                   const std::filesystem::path& path) {
  struct stat info {};
  const std::string named = "the " + what + " " + path.string();
  if (::stat(path.c_str(), &info) != 0) return named + " does not exist";
  if (!S_ISREG(info.st_mode)) return named + " is not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return named + " cannot be read (permission)";
  return std::nullopt;
}

}  // namespace tools
