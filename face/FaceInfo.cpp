#include "face/FaceInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace face {

namespace {

// A size cut to a whole number. Sizes made from normalised coordinates come back a hair below
// the whole number they stand for (0.41 x 300 = 122.99999999999999): that error is rounded away
// first, so the cut takes off only real fractions.
double wholePixels(double size) {
  const double nearest = std::round(size);
  if (std::abs(size - nearest) <= 1e-9 * std::max(1.0, std::abs(size))) return nearest;
  return std::trunc(size);
}

// A normalised point (y up) into a rectangle (y down); width and height cut to whole numbers.
graphics::Point mapInto(const graphics::Point& p, const graphics::Rect& r) {
  const double w = wholePixels(r.size.width), h = wholePixels(r.size.height);
  return {p.x * w + r.minX(), (1 - p.y) * h + r.minY()};
}

Region mapRegion(const vision::LandmarkRegion2D& region, const graphics::Rect& r) {
  Region points;
  for (const auto& p : region.normalizedPoints) points.push_back(mapInto(p, r));
  return points;
}

std::optional<graphics::Point> centroid(const vision::LandmarkRegion2D& region,
                                        const graphics::Rect& r) {
  if (region.normalizedPoints.empty()) return std::nullopt;
  graphics::Point mean;
  for (const auto& p : region.normalizedPoints) mean.x += p.x, mean.y += p.y;
  mean.x /= double(region.normalizedPoints.size()),
      mean.y /= double(region.normalizedPoints.size());
  return mapInto(mean, r);
}

}  // namespace

std::vector<const vision::LandmarkRegion2D*> FaceInfo::openLandmarkRegions(
    const vision::FaceLandmarks2D& l) {
  std::vector<const vision::LandmarkRegion2D*> regions;
  for (const auto* r :
       {&l.leftEyebrow, &l.rightEyebrow, &l.faceContour, &l.noseCrest, &l.medianLine})
    if (r->pointCount() > 0) regions.push_back(r);
  return regions;
}

std::vector<const vision::LandmarkRegion2D*> FaceInfo::closedLandmarkRegions(
    const vision::FaceLandmarks2D& l) {
  std::vector<const vision::LandmarkRegion2D*> regions;
  for (const auto* r : {&l.leftEye, &l.rightEye, &l.outerLips, &l.innerLips, &l.nose})
    if (r->pointCount() > 0) regions.push_back(r);
  return regions;
}

FaceInfo FaceInfo::initWithObservation(const graphics::Rect& frame,
                                       const vision::FaceObservation& observation, bool flip) {
  graphics::Rect box = observation.boundingBox;
  if (flip) box.origin.y = 1 - box.origin.y - box.size.height;
  const double fw = wholePixels(frame.size.width), fh = wholePixels(frame.size.height);
  const graphics::Rect local(box.origin.x * fw, box.origin.y * fh, box.size.width * fw,
                             box.size.height * fh);
  const graphics::Rect moved(local.origin.x + frame.minX(), local.origin.y + frame.minY(),
                             local.size.width, local.size.height);
  FaceInfo info;
  info.frame = moved;
  info.boundsWithHorizonalLandmarkEdge = moved;
  if (observation.landmarks) {
    const auto& l = *observation.landmarks;
    for (const auto* r : openLandmarkRegions(l)) info.openRegions.push_back(mapRegion(*r, moved));
    for (const auto* r : closedLandmarkRegions(l))
      info.closedRegions.push_back(mapRegion(*r, moved));
    if (l.faceContour.pointCount() > 0) {
      auto contour = mapRegion(l.faceContour, moved);
      std::sort(contour.begin(), contour.end(),
                [](const auto& a, const auto& b) { return a.x < b.x; });
      info.boundsWithHorizonalLandmarkEdge = graphics::Rect(
          contour.front().x, moved.minY(), contour.back().x - contour.front().x, moved.size.height);
    }
    info.leftEyeCentroid = centroid(l.leftEye, local);
    info.rightEyeCentroid = centroid(l.rightEye, local);
    auto median = mapRegion(l.medianLine, local);
    if (median.size() >= 2)
      info.calculatedRollInDegree =
          std::atan2(median.back().y - median.front().y, median.back().x - median.front().x) * 180 /
              M_PI -
          90;
  }
  info.yaw = observation.yaw;
  info.roll = observation.roll;
  return info;
}

graphics::Rect FaceInfo::landmarksBounds() const {
  double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
  for (const auto* regions : {&openRegions, &closedRegions})
    for (const auto& region : *regions)
      for (const auto& p : region)
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
        maxY = std::max(maxY, p.y);
  if (minX > maxX) return frame;
  return graphics::Rect(minX, minY, maxX - minX, maxY - minY);
}

FaceInfo FaceInfo::rotatedByDegrees(double degrees) const {
  const auto bounds = landmarksBounds();
  const graphics::Point c{bounds.minX() + bounds.size.width / 2,
                          bounds.minY() + bounds.size.height / 2};
  FaceInfo turned = *this;
  for (auto* regions : {&turned.openRegions, &turned.closedRegions})
    for (auto& region : *regions)
      for (auto& p : region) {
        const double dx = p.x - c.x, dy = p.y - c.y;
        const double r = std::sqrt(dx * dx + dy * dy);
        const double theta = std::atan2(dy, dx) + degrees * 0.017453292519943295;
        p = {c.x + r * std::cos(theta), c.y + r * std::sin(theta)};
      }
  turned.calculatedRollInDegree = calculatedRollInDegree + degrees;
  return turned;
}

namespace {
nlohmann::json pointJSON(const graphics::Point& p) {
  return {p.x, p.y};
}
nlohmann::json rectJSON(const graphics::Rect& r) {
  return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}};
}
nlohmann::json regionsJSON(const std::vector<Region>& regions) {
  auto list = nlohmann::json::array();
  for (const auto& region : regions) {
    auto points = nlohmann::json::array();
    for (const auto& p : region) points.push_back(pointJSON(p));
    list.push_back(points);
  }
  return list;
}
graphics::Point pointOf(const nlohmann::json& j) {
  return {j.at(0).get<double>(), j.at(1).get<double>()};
}
graphics::Rect rectOf(const nlohmann::json& j) {
  auto origin = pointOf(j.at(0)), size = pointOf(j.at(1));
  return graphics::Rect(origin.x, origin.y, size.x, size.y);
}
std::vector<Region> regionsOf(const nlohmann::json& j) {
  std::vector<Region> regions;
  for (const auto& region : j) {
    Region points;
    for (const auto& p : region) points.push_back(pointOf(p));
    regions.push_back(points);
  }
  return regions;
}
}  // namespace

nlohmann::json FaceInfo::toJSON() const {
  nlohmann::json j = {
      {"frame", rectJSON(frame)},
      {"openRegions", regionsJSON(openRegions)},
      {"closedRegions", regionsJSON(closedRegions)},
      {"calculatedRollInDegree", calculatedRollInDegree},
      {"boundsWithHorizonalLandmarkEdge", rectJSON(boundsWithHorizonalLandmarkEdge)}};
  if (leftEyeCentroid) j["leftEyeCentroid"] = pointJSON(*leftEyeCentroid);
  if (rightEyeCentroid) j["rightEyeCentroid"] = pointJSON(*rightEyeCentroid);
  if (yaw) j["yaw"] = *yaw;
  if (roll) j["roll"] = *roll;
  return j;
}

std::optional<FaceInfo> FaceInfo::fromJSON(const nlohmann::json& j) {
  try {
    FaceInfo info;
    info.frame = rectOf(j.at("frame"));
    info.openRegions = regionsOf(j.at("openRegions"));
    info.closedRegions = regionsOf(j.at("closedRegions"));
    info.calculatedRollInDegree = j.at("calculatedRollInDegree").get<double>();
    info.boundsWithHorizonalLandmarkEdge = rectOf(j.at("boundsWithHorizonalLandmarkEdge"));
    if (j.contains("leftEyeCentroid")) info.leftEyeCentroid = pointOf(j["leftEyeCentroid"]);
    if (j.contains("rightEyeCentroid")) info.rightEyeCentroid = pointOf(j["rightEyeCentroid"]);
    if (j.contains("yaw")) info.yaw = j["yaw"].get<double>();
    if (j.contains("roll")) info.roll = j["roll"].get<double>();
    return info;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::vector<graphics::Rect> CropInfoFaceBoundsCalculation::faceBounds(graphics::Size size) const {
  std::vector<graphics::Rect> boxes;
  for (const auto& crop : arrayOfCropInfo) {
    const double x = crop.frame.origin.x * size.width, y = crop.frame.origin.y * size.height;
    const double w = crop.frame.size.width * size.width, h = crop.frame.size.height * size.height;
    const double dx = std::fabs(h * 0.75 * 0.6 - w) / 2, dy = std::fabs(h * 0.75 - h) / 2;
    boxes.emplace_back(x + dx, y + dy, w - 2 * dx, h - 2 * dy);
  }
  return boxes;
}

}  // namespace face
