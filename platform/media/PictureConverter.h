#pragma once
// Converts the 32-bit pictures of a film into planar YUV 4:2:0 of the same size, for the
// encoder. Consecutive pictures of a composed film mostly differ in one part (a face over a
// still photo): a picture is compared with the one before, and only the part that changed is
// converted again, the rest of the planes kept. Each converted pixel depends only on the pixels
// near it, so the planes are those a conversion of the whole picture gives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/PixelBuffer.h"

struct SwsContext;

namespace media {

struct PlanesOf420 {
  std::uint8_t* data[3];
  int stride[3];
};

// Where red, green and blue lie in a 32-bit pixel (byte offsets).
struct ChannelOffsets {
  int red, green, blue;
};

// Converts the pixels [left, right) x [top, bottom) of a picture `height` rows high of 32-bit
// pixels (`rows` its first row, `bytesPerRow` apart) into the same part of the planes, as
// libswscale's bilinear conversion of the whole picture to 4:2:0 gives them on this machine's
// x86 code: luma per pixel; chroma from each pair of pixels in a row, filtered over four rows
// (1, 3, 3, 1) with the vector code's rounding, and its last row with exact rounding. It reads
// the rows around the part, so a part's planes are those of the whole picture.
// Requires: a picture at least 16 x 16 pixels, of even sides; left, top, right and bottom even.
void convertPixelsTo420(const std::uint8_t* rows, std::size_t bytesPerRow, int height,
                        ChannelOffsets channels, const PlanesOf420& planes, int left, int top,
                        int right, int bottom);

class PictureConverter {
 public:
  using Planes = PlanesOf420;

  // Pictures of `width` x `height` (both even) in `format` (32-bit BGRA or ARGB).
  PictureConverter(int width, int height, graphics::FourCC format);
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // Requires: `picture` of the converter's size and format; `planes` hold the conversion of the
  // last picture given (unless this is the first, or forget() was called since). Ensures: the
  // planes are the conversion of `picture`; false when it cannot be converted.
  bool convert(const graphics::PixelBuffer& picture, const Planes& planes);
  // As convert, for a picture known to equal the last one given outside the rectangle
  // [left, right) x [top, bottom): only that part is converted again, without comparing the
  // pictures. The first picture (and the first after forget()) is converted whole.
  bool convertWithin(const graphics::PixelBuffer& picture, const Planes& planes, int left, int top,
                     int right, int bottom);
  // The planes were changed by someone else: the next picture is converted whole.
  void forget() { hasPrevious_ = hasConverted_ = false; }

 private:
  bool fits(const graphics::PixelBuffer& picture) const;
  bool convertChanges(const graphics::PixelBuffer& picture, const Planes& planes);
  // The planes of the pixels [left, right) x [top, bottom) changed, and of those they reach.
  bool convertChanged(const graphics::PixelBuffer& picture, const Planes& planes, int left, int top,
                      int right, int bottom);
  bool convertWhole(const graphics::PixelBuffer& picture, const Planes& planes);
  bool convertRect(const graphics::PixelBuffer& picture, const Planes& planes, int left, int top,
                   int right, int bottom);

  const int width_;
  const int height_;
  const int format_;  // AVPixelFormat
  // The pixels' channels when convertPixelsTo420 converts them; else libswscale converts the
  // whole picture each time.
  std::optional<ChannelOffsets> channels_;
  SwsContext* whole_ = nullptr;
  std::vector<std::uint8_t> previous_;  // the last picture, rows packed, when hasPrevious_
  bool hasPrevious_ = false;
  bool hasConverted_ = false;  // the planes hold the last picture's conversion
};

}  // namespace media
