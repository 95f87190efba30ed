#pragma once
// Where live mode cuts its working square from a portrait camera frame. The square is as wide as
// the frame and starts centred. A face the mask admits can reach below that square with its chin
// at rest, and further when it sings with its jaw dropped; the key points then lose the chin and
// the photo's jaw opens half as far. So the face that calibrates places the square for the
// session: moved up or down as little as holds it from above its brows to below an open jaw.

#include "platform/graphics/Geometry.h"
#include "platform/vision/FaceLandmarks.h"

namespace live {

struct CameraSquarePlacement {
  double top = 0;          // of the square in the frame, pixels
  bool holdsFace = false;  // brows and chin inside, each with a margin
};

// Lengths in the face's height (the eyes' middle to the chin) beyond its brows and chin.
inline constexpr double kJawDropAllowance = 0.2;  // a wide-open jaw below the resting chin
inline constexpr double kForeheadAllowance = 0.15;
inline constexpr double kFaceMargin = 0.05;  // that a placed square must hold at least

// The square's top in the frame before any face: centred (negative for a landscape frame).
double centredSquareTop(graphics::Size frame);

// Requires the face's landmarks in pixels of `frame` (imagePoints). The top nearest the centred
// one whose square holds the face with its allowances, kept inside the frame; holdsFace tells
// whether that square holds brows and chin with kFaceMargin. A landscape frame keeps the centred
// square (holdsFace true: there is nothing to move).
CameraSquarePlacement cameraSquareFor(const vision::FaceObservation& face, graphics::Size frame);

}  // namespace live
