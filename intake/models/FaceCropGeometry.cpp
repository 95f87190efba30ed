/*
 * Holds the arithmetic of the face crop screen. `holdCovering` corrects a photo's zoom and
 * position so that the turned photo still fills the crop square, `placedFrame` gives the box it
 * then occupies, and `finishCustomCrop` turns such a box and the crop area into fractions of the
 * photo. The remaining functions hit-test face boxes and place their number badges.
 */
#include "intake/models/FaceCropGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "face/FaceInfo.h"

namespace intake {

namespace {

// Size of the upright box around a turned rectangle: 400 by 300 at a quarter turn gives 300 by
// 400. The absolute values make the direction of the turn irrelevant.
graphics::Size turnedBounds(graphics::Size size, double radians) {
  const double c = std::abs(std::cos(radians)), s = std::abs(std::sin(radians));
  return {size.width * c + size.height * s, size.width * s + size.height * c};
}

}  // namespace

foundation::CropInfo finishCustomCrop(graphics::Size imageSize, double radians,
                                      graphics::Rect cropArea, graphics::Rect imageViewFrame) {
  const double W = imageSize.width, H = imageSize.height;
  const auto R = turnedBounds(imageSize, radians);
  // Photo pixels per view unit. Only widths are compared, so the frame must have the proportions
  // of the turned bounds, as the one from `placedFrame` does, and a nonzero width.
  const double s = R.width / imageViewFrame.size.width;
  // The turned bounds and the unturned photo share a centre, so half their difference moves the
  // origin to the photo's corner. For 400 by 300 at a quarter turn in a frame 150 wide, `s` is 2,
  // and a crop 50 from the left gives 100 + 50 = 150, or 0.375 of the width.
  const double x = (cropArea.origin.x - imageViewFrame.origin.x) * s - (R.width - W) * 0.5;
  const double y = (cropArea.origin.y - imageViewFrame.origin.y) * s - (R.height - H) * 0.5;
  const double w = cropArea.size.width * s, h = cropArea.size.height * s;
  foundation::CropInfo crop;
  crop.rotatePoint = {W / 2 / W, H / 2 / H};
  crop.degree = -radians * 180 / std::numbers::pi;
  crop.frame = {{x / W, y / H}, {w / W, h / H}};
  return crop;
}

double coveringScale(graphics::Size imageSize, double side, double radians) {
  // Seen along the photo's axes, a turned square needs a wider box: side 100 at 45 degrees needs
  // about 141.
  const double turned = side * (std::abs(std::cos(radians)) + std::abs(std::sin(radians)));
  return std::max(turned / imageSize.width, turned / imageSize.height);
}

PhotoPlacement holdCovering(PhotoPlacement placement, graphics::Size imageSize,
                            graphics::Rect cropArea) {
  const double side = std::max(cropArea.size.width, cropArea.size.height);
  const double lowest = coveringScale(imageSize, side, placement.radians);
  // The zoom is settled first because the room to move, computed below, depends on it.
  placement.scale = std::clamp(placement.scale, lowest, 8 * lowest);
  // In the photo's own axes the square's corners span a box of half-side e; that box must stay
  // within the zoomed photo, which bounds the square's centre about the photo's centre.
  const double c = std::cos(placement.radians), s = std::sin(placement.radians);
  const double e = side / 2 * (std::abs(c) + std::abs(s));
  // At the lowest zoom one axis has no room left, and rounding could make it slightly negative;
  // `std::clamp` requires ordered bounds, hence the floor of zero.
  const double halfW = std::max(imageSize.width * placement.scale / 2 - e, 0.0);
  const double halfH = std::max(imageSize.height * placement.scale / 2 - e, 0.0);
  const graphics::Point square{cropArea.origin.x + cropArea.size.width / 2,
                               cropArea.origin.y + cropArea.size.height / 2};
  const double dx = square.x - placement.center.x, dy = square.y - placement.center.y;
  double lx = c * dx + s * dy, ly = -s * dx + c * dy;  // turned back into the photo's axes
  lx = std::clamp(lx, -halfW, halfW);
  ly = std::clamp(ly, -halfH, halfH);
  // The square stays put and the photo moves. With a 400 by 200 photo, scale 1, no turn and side
  // 100, an offset of 200 is cut to 150, leaving the photo's edge on the square's edge.
  placement.center = {square.x - (c * lx - s * ly), square.y - (s * lx + c * ly)};
  return placement;
}

graphics::Rect placedFrame(const PhotoPlacement& placement, graphics::Size imageSize) {
  const auto bounds = turnedBounds(
      {imageSize.width * placement.scale, imageSize.height * placement.scale}, placement.radians);
  return {{placement.center.x - bounds.width / 2, placement.center.y - bounds.height / 2}, bounds};
}

std::vector<graphics::Rect> faceBoxes(const std::vector<foundation::CropInfo>& crops,
                                      graphics::Size size) {
  return face::CropInfoFaceBoundsCalculation{crops}.faceBounds(size);
}

std::optional<int> faceAtPoint(graphics::Point point, const std::vector<graphics::Rect>& boxes,
                               const std::vector<int>& usedIndexes) {
  for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
    // Skipping used faces lets a tap reach an unused one that overlaps them; among the rest the
    // lowest index wins, edges included.
    if (std::find(usedIndexes.begin(), usedIndexes.end(), i) != usedIndexes.end()) continue;
    const auto& b = boxes[i];
    if (point.x >= b.origin.x && point.x <= b.origin.x + b.size.width && point.y >= b.origin.y &&
        point.y <= b.origin.y + b.size.height)
      return i;
  }
  return std::nullopt;
}

double boxCornerRadius(graphics::Rect box) {
  return std::min(0.25 * std::min(box.size.width, box.size.height), 12.0);
}

std::optional<int> badgeNumber(int index, const std::vector<int>& selectedIndexes) {
  // Numbers follow the order of selection, from 1: with {4, 2} selected, face 2 gets badge 2.
  auto it = std::find(selectedIndexes.begin(), selectedIndexes.end(), index);
  if (it == selectedIndexes.end()) return std::nullopt;
  return static_cast<int>(it - selectedIndexes.begin()) + 1;
}

double badgeScale(double boxWidth, double naturalWidth) {
  if (naturalWidth <= 0) return 1;
  // Limits the badge to two thirds of the box and never enlarges it: box 60, badge 80 gives 0.5,
  // so 40 wide.
  return std::min(boxWidth / naturalWidth / 1.5, 1.0);
}

graphics::Rect badgeFrame(graphics::Rect box, graphics::Size badgeSize) {
  return {{box.origin.x + 4, box.origin.y + box.size.height - 4 - badgeSize.height}, badgeSize};
}

}  // namespace intake
