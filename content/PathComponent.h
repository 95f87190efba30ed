#pragma once
// Identifiers from documents (item ids, song ids) and the cache keys made from them become file
// and object names. Each must be one plain name: anything that could reach another folder is
// refused with a clear error before a path is built.

#include <optional>
#include <string>

namespace content {

// Absent when `name` is a safe single path component; otherwise the reason, naming the
// identifier (control characters escaped) and what is wrong with it: empty, ".", or holding "/",
// "\", ".." or a control character (NUL, newline, ...).
std::optional<std::string> checkPathComponent(const std::string& name);

}  // namespace content
