#pragma once
// The geometry of the face crop screen, apart from its widgets: the hand-made crop of a moved,
// zoomed and turned photo, the hold that keeps the crop square covered by the photo, and the
// face boxes with their numbered badges.
#include <optional>
#include <vector>

#include "content/UserDefaultsStorage.h"
#include "foundation/CropInfo.h"
#include "platform/graphics/Geometry.h"

namespace intake {

// The crop square `cropArea` over a photo of `imageSize` turned by `radians`, whose bounding box
// on screen is `imageViewFrame` (both in one view's coordinates): pivot (0.5, 0.5), degree
// −radians·180/π, and the square in the turned photo's bounding box as fractions of the size.
foundation::CropInfo finishCustomCrop(graphics::Size imageSize, double radians,
                                      graphics::Rect cropArea, graphics::Rect imageViewFrame);

// Records that the user has framed a face by hand ("isAlreadyTapAddCustomImage").
inline void markCustomCropMade(content::UserDefaultsStorage& storage) {
  storage.setIsAlreadyTapAddCustomImage(true);
}

// The photo on screen: its centre, its zoom (screen points per photo point) and its turn.
struct PhotoPlacement {
  graphics::Point center;
  double scale = 1;
  double radians = 0;
};

// The smallest zoom at which the photo turned by `radians` covers a square of `side`.
double coveringScale(graphics::Size imageSize, double side, double radians);
// The placement held inside the limits: zoom between the covering scale and 8 times it, and the
// centre moved the least so that the square `cropArea` lies inside the turned photo.
PhotoPlacement holdCovering(PhotoPlacement placement, graphics::Size imageSize,
                            graphics::Rect cropArea);
// The bounding box of the placed photo.
graphics::Rect placedFrame(const PhotoPlacement& placement, graphics::Size imageSize);

// One face box per crop, in crop order, for a photo shown at `size`.
std::vector<graphics::Rect> faceBoxes(const std::vector<foundation::CropInfo>& crops,
                                      graphics::Size size);
// The first box in list order (used faces skipped) that holds `point`.
std::optional<int> faceAtPoint(graphics::Point point, const std::vector<graphics::Rect>& boxes,
                               const std::vector<int>& usedIndexes);
// A face box's corner radius: min(0.25 × its shorter side, 12).
double boxCornerRadius(graphics::Rect box);
// A face's badge number: its place in the choice order from 1; none when not chosen.
std::optional<int> badgeNumber(int index, const std::vector<int>& selectedIndexes);
// The badge's scale: min(box width / natural width / 1.5, 1).
double badgeScale(double boxWidth, double naturalWidth);
// The badge's frame: its size, 4 in from the box's left edge and 4 up from its bottom edge.
graphics::Rect badgeFrame(graphics::Rect box, graphics::Size badgeSize);

}  // namespace intake
