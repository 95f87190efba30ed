#pragma once
// The movies this process has written to the end: what each file held when its writer completed
// it. A movie read back later in the same run can be told to be exactly the one written (its
// pictures then decode as the encoder made them) without decoding it again.

#include <filesystem>

namespace media::written {

// Notes what `file` holds now, as the movie a writer has just completed there.
void remember(const std::filesystem::path& file);

// Forgets `file`: a writer is about to write it again, or has given it up.
void forget(const std::filesystem::path& file);

// Whether `file` still holds, byte for byte, the movie a writer of this process completed there.
bool holdsWhatWasWritten(const std::filesystem::path& file);

}  // namespace media::written
