// Image decoding: JPEG and PNG through the decoder's size limits, the EXIF orientation readers
// of both formats and the upright turn that follows.

#include "platform/graphics/Image.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto orientation = graphics::exifOrientation(bytes);
  const auto properties = graphics::imageSourceProperties(bytes);
  auto image = graphics::Image::fromData(bytes);
  if (!image) return 0;
  const auto& bitmap = image->cgImage();
  FUZZ_REQUIRE(bitmap && bitmap->width() >= 1 && bitmap->height() >= 1 &&
               bitmap->width() <= 16384 && bitmap->height() <= 16384);
  if (orientation) {
    if (auto known = graphics::orientationFromExif(*orientation))
      FUZZ_REQUIRE(image->imageOrientation() == *known);
  }
  auto upright = image->uprightBitmap();
  FUZZ_REQUIRE(upright != nullptr);
  const auto uprightSize = image->size();
  FUZZ_REQUIRE(uprightSize.width == upright->width() && uprightSize.height == upright->height());
  return 0;
}
