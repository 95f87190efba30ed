// Motion data in the catalogue's MessagePack form: the unpacker's limits, both document shapes
// (one performer, a duet under "arrayOfKp") and the plot reader they call.

#include "face/StickerModelInfo.h"
#include "planning/VEPlot.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const planning::VEPlotReader plotReader;
  auto unpacked = face::unpackMotionDocument({data, size});
  if (!unpacked) {
    FUZZ_REQUIRE(!unpacked.error().message.empty());
    return 0;
  }
  const msgpack::object& document = unpacked.value().get();
  if (auto single = face::StickerModelInfo::decodeMessagePack(document, plotReader)) {
    // The reader promises complete poses for every frame it returns.
    FUZZ_REQUIRE(!face::checkPoseLengths(single.value()));
    if (single.value().hasPlot()) FUZZ_REQUIRE(planning::carriedPlot(single.value().plot));
  }
  if (auto duet = face::decodeStickerKeypointsMessagePack(document, plotReader)) {
    for (const auto& performer : duet.value().performers)
      FUZZ_REQUIRE(!face::checkPoseLengths(performer));
  }
  return 0;
}
