// The effect plot on its own, in both forms: the first byte chooses MessagePack ('m') or JSON.

#include "face/StickerModelInfo.h"
#include "planning/VEPlot.h"
#include "platform/base/BoundedJson.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  if (data[0] == 'm') {
    auto unpacked = face::unpackMotionDocument(body);
    if (!unpacked) return 0;
    auto plot = planning::VEPlot::initFromMessagePack(unpacked.value().get());
    if (plot) FUZZ_REQUIRE(plot.value().aspectRatio == planning::VEAspectRatioType::square);
    return 0;
  }
  auto json = base::parseJson(fuzzsupport::text(body.data(), body.size()));
  if (!json) return 0;
  auto plot = planning::VEPlot::fromJson(*json);
  if (!plot) FUZZ_REQUIRE(!plot.error().message.empty());
  return 0;
}
