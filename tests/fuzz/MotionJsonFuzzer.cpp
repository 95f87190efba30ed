// Motion data in its keyed JSON form, with the plot reader it calls.

#include "face/StickerModelInfo.h"
#include "planning/VEPlot.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const planning::VEPlotReader plotReader;
  auto decoded = face::decodeStickerModelInfoJson({data, size}, plotReader);
  if (!decoded) {
    FUZZ_REQUIRE(!decoded.error().message.empty());
    return 0;
  }
  // JSON poses are taken as stored; the length check must still answer for any of them.
  (void)face::checkPoseLengths(decoded.value());
  (void)face::toJson(decoded.value().initialKp);
  for (const auto& frame : decoded.value().drivingFramesInfo) (void)face::toJson(frame);
  return 0;
}
