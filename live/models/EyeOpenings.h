#pragma once
// The camera face's eyes read from the picture itself. The driving key points take an eye's
// opening from the landmarks around it, and the landmark detector reads a shut eye as little
// more than narrowed: on a lid shut over the eye it reads about three quarters of the open eye,
// so a blink in front of the camera never shut the photo's eyes. What a shut lid does change is
// the picture: the dark of the iris, the pupil and the lashes' line under the brow gives way to
// the lid's skin. So each eye's darkness against the skin under it is measured where the key
// points place the eye, and compared with the same eye's at the reference frame.

#include <array>
#include <optional>

#include "face/ModelWrapper.h"
#include "platform/graphics/PixelBuffer.h"

namespace live {

// Each eye's darkness (left, then right as the viewer sees): the mean shortfall of the
// opening's brightness from the skin's under the eye, as a share of the skin's. Requires: the
// square the pose was detected on (8-bit grey, or 32-bit). Ensures: nothing for a pose without
// two eye points apart or a picture that holds neither eye.
std::optional<std::array<double, 2>> eyeDarkness(const graphics::PixelBuffer& square,
                                                 const face::Pose& pose);

// How open the eyes look against the reference's darkness: 1 open as at the reference (or
// more), towards 0 as the dark gives way to skin; both eyes alike, as the more shut one looks.
// A change of light or of the look that keeps most of the dark reads as open. An eye the
// reference showed no dark is not read.
std::array<double, 2> eyeOpenings(const std::array<double, 2>& darkness,
                                  const std::array<double, 2>& reference);

// The pose with each eye's vertical motion narrowed to `opening` (1 leaves it): the eye
// points' Jacobians' vertical rows scaled, which the models read as the lid coming down.
// Ensures: new arrays, or the pose itself when both openings are 1 or it has no Jacobians.
face::Pose withEyesOpenedTo(const face::Pose& pose, const std::array<double, 2>& opening);

}  // namespace live
