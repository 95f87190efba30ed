#pragma once
// How much of each pixel a turned four-cornered shape covers, 0...255: the shape filled at four
// times the resolution (OpenCV's convex fill, 8-connected, its outline included) and each 4 x 4
// block averaged as OpenCV's area reduction does.

#include <opencv2/core.hpp>

#include "platform/graphics/Geometry.h"

namespace graphics {

// The coverage of each pixel of `area` (canvas pixels) by the polygon of `corners`, in order
// around it. Ensures: an 8-bit mask of area's size. Only the pixels along the polygon's edges
// are worked out at the fine resolution; the others are wholly inside or outside.
cv::Mat polygonCoverage(const Point corners[4], const cv::Rect& area);

// The same bytes from the fine fill of the whole area and its reduction: the plain twin that
// the one above must equal byte for byte.
cv::Mat polygonCoverageReference(const Point corners[4], const cv::Rect& area);

}  // namespace graphics
