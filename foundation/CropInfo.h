#pragma once
// A face crop: the pivot the photo turns about, the face's roll, and the rectangle cut out of the
// upright photo; pivot and rectangle are fractions of the photo's size, so one crop fits the
// photo at any resolution.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace foundation {

struct CropInfo {
  graphics::Point rotatePoint;
  double degree = 0;
  graphics::Rect frame;

  bool operator==(const CropInfo&) const = default;

  // The crop around a face, measured from the face geometry: all its landmark points in image
  // points (y down) and its roll in degrees. `imageSize` is the image's size in points.
  // Requires at least one landmark point and a finite size.
  static CropInfo makeForFace(const std::vector<graphics::Point>& landmarkPoints,
                              double rollInDegrees, graphics::Size imageSize);
  // The part of a crop made by makeForFace that holds the face itself, forehead and jaw with
  // room to move, as fractions of the crop's frame (x right, y down); the rest is hair, ears,
  // neck and shoulders.
  static graphics::Rect faceWithinFrame() { return {0.2, 0.15, 0.6, 0.8}; }

  // The image turned by −degree about the pivot onto its turned bounds (black where uncovered),
  // then cut to `frame`; nullopt when the image cannot be drawn.
  std::optional<graphics::Image> cropImage(const graphics::Image& image) const;

  // {"rotatePoint": [x, y], "degree": d, "frame": [[x, y], [w, h]]}.
  std::string encode() const;
  // nullopt (and the reason in `error`) for text that is not that object.
  static std::optional<CropInfo> decode(const std::string& json, std::string* error = nullptr);
};

void to_json(nlohmann::json& j, const CropInfo& crop);
// Throws nlohmann::json::exception on a missing key or a value of the wrong shape.
void from_json(const nlohmann::json& j, CropInfo& crop);

struct Vector2D {
  double x = 0;
  double y = 0;
  bool operator==(const Vector2D&) const = default;
};

using Polygon = std::vector<Vector2D>;

// A rectangle of `size` centred on `centerPoint`, turned by `rotationDegree` about `rotatePoint`.
struct Bbox {
  graphics::Point centerPoint;
  graphics::Point rotatePoint;
  graphics::Size size;
  double rotationDegree = 0;

  bool operator==(const Bbox&) const = default;

  struct Intersection;

  // The unrotated box around the points; nullopt for none.
  static std::optional<Bbox> fromPoints(const Polygon& points);

  // Corners (minX, minY), (maxX, minY), (maxX, maxY), (minX, maxY), turned.
  Polygon corners() const;
  // The polygon where this box and `other` overlap; nullopt when fewer than three vertices
  // remain (boxes that only touch do not overlap).
  std::optional<Polygon> intersectionPolygon(const Bbox& other) const;

  // Groups the heads whose overlap regions overlap one another; prints the number of entries on
  // every merging pass.
  static std::vector<Intersection> findIntersections(const std::vector<Bbox>& heads);
};

struct Bbox::Intersection {
  Bbox bbox;                     // always unrotated
  std::vector<int> headIndices;  // sorted, no repeats
  bool operator==(const Intersection&) const = default;
};

}  // namespace foundation
