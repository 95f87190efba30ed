#pragma once
// The movies this process has written to the end: what each file held when its writer completed
// it. A movie read back later in the same run can be told to be exactly the one written (its
// pictures then decode as the encoder made them) without decoding it again.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace media {
struct CodecParameters;
}

namespace media::written {

// What decoding the first packet of each stream of a movie told, one for each stream in order.
using StreamDescriptions = std::vector<std::shared_ptr<const CodecParameters>>;

// Notes what `file` holds now, as the movie a writer has just completed there, with what its
// writer knows of its streams (empty when it does not know them all).
void remember(const std::filesystem::path& file, StreamDescriptions streams = {});

// Forgets `file`: a writer is about to write it again, or has given it up.
void forget(const std::filesystem::path& file);

// Whether `file` still holds, byte for byte, the movie a writer of this process completed there.
bool holdsWhatWasWritten(const std::filesystem::path& file);

// What the writer knew of the streams of `file`, while it holds, byte for byte, the movie written
// there; nothing otherwise, or when the writer did not know them all.
std::optional<StreamDescriptions> describedStreams(const std::filesystem::path& file);

}  // namespace media::written
