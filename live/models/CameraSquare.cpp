#include "live/models/CameraSquare.h"

#include <algorithm>

namespace live {

double centredSquareTop(graphics::Size frame) {
  return (frame.height - frame.width) / 2;
}

CameraSquarePlacement cameraSquareFor(const vision::FaceObservation& face, graphics::Size frame) {
  const double side = frame.width, centred = centredSquareTop(frame);
  if (!(frame.height > side)) return {centred, true};
  const auto& p = face.imagePoints;
  double eyes = 0;
  for (int i = 36; i <= 47; ++i) eyes += p[i].y / 12;
  const double brows = std::min(p[19].y, p[24].y), chin = p[8].y;
  const double height = std::max(chin - eyes, 0.0);
  const double above = brows - kForeheadAllowance * height;
  const double below = chin + kJawDropAllowance * height;
  // Tops whose square holds [above, below]: from below - side to above. A face taller than the
  // square with its allowances is centred in it.
  double top =
      below - side <= above ? std::clamp(centred, below - side, above) : (above + below - side) / 2;
  top = std::clamp(top, 0.0, frame.height - side);
  const bool holds =
      brows - kFaceMargin * height >= top && chin + kFaceMargin * height <= top + side;
  return {top, holds};
}

}  // namespace live
