#pragma once
// Shows each picture of a stored H.264 stream twice without encoding it again: after a
// picture, a picture made only of skipped macroblocks shows it once more. It is a few bytes,
// refers to the picture before it and is no reference itself, so the stream's own pictures
// decode exactly as before.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/FFmpegSupport.h"

namespace media {

class PictureRepeater {
 public:
  // The stream's parameters: one sequence parameter set, frames only, picture order derived
  // from the frame numbers (no reordering), in the length-prefixed form MP4 and QuickTime
  // store. Ensures: a repeater, or nothing for a stream of another form.
  static std::optional<PictureRepeater> make(const CodecParameters& parameters);

  // The stream's parameters with one more picture parameter set, the one the repeats use. A
  // stream with repeats must be stored and decoded with these.
  const std::shared_ptr<const CodecParameters>& parameters() const { return parameters_; }

  // The stored data of a picture that shows `picture` again and comes right after it in
  // decoding order. Ensures: the repeat, or nothing when `picture` is no reference picture of
  // the stream (nothing may then refer to it) or cannot be read.
  std::optional<std::vector<std::uint8_t>> repeatOf(const AVPacket& picture) const;

 private:
  PictureRepeater() = default;

  std::shared_ptr<const CodecParameters> parameters_;
  int lengthSize_ = 4;
  int frameNumberBits_ = 4;
  int macroblocks_ = 0;
  int pictureSet_ = 0;  // the repeats' picture parameter set
};

}  // namespace media
