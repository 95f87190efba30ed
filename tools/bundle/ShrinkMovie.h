#pragma once
// A film made smaller for showing small: the catalogue plays every song's preview in a cell of
// about 140 points, several at once, and decodes each at the size it was written.

#include <filesystem>
#include <string>

namespace bundle {

// Requires: a movie with one H.264 picture track and at most one sound track. Writes an H.264
// MPEG-4 movie of the same pictures scaled (each pixel the mean of those it covers) so that the
// longer side is `longerSide` (even sides), its sound copied as stored, replacing `output`.
// Ensures: empty, or why it failed (no file is left then).
std::string shrinkMovie(const std::filesystem::path& input, int longerSide,
                        const std::filesystem::path& output);

}  // namespace bundle
