#pragma once
// A face crop for a picture shown on its own, as live mode's avatar is. A face near a photo's
// edge, turned upright, leaves a corner of its crop outside the photo; `CropInfo::cropImage`
// leaves that corner black, which is right where the crop goes back over its photo (a film)
// but shows as a black wedge on its own. Here the photo's nearest pixels fill it, softened.

#include <optional>

#include "foundation/CropInfo.h"
#include "platform/graphics/Image.h"

namespace foundation {

// The picture of `crop.cropImage(photo)` where the photo covers it; elsewhere the nearest fully
// covered pixel, blurred the more the further it lies from the photo. Opaque; nullopt when the
// photo cannot be drawn.
std::optional<graphics::Image> cropImageFilledFromEdges(const CropInfo& crop,
                                                        const graphics::Image& photo);

}  // namespace foundation
