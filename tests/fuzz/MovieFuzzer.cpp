// Movie demuxing and decoding through platform/media: the asset is opened with the format and
// protocol allow-list and the pixel limit, and every track is read to its end.

#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/ReadMovie.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzzsupport::scratchFolder() / "movie.mov";
  fuzzsupport::writeFile(file, {data, size});
  // A movie that does not read says why.
  if (auto error = testsupport::readEverything(file)) FUZZ_REQUIRE(!error->message.empty());
  return 0;
}
