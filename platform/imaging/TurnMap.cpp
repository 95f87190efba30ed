#include "platform/imaging/TurnMap.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace imaging {

namespace {

// The fixed point of OpenCV's affine warp: coordinates in 1024ths, weights in 32ths.
constexpr int kCoordinateBits = 10;
constexpr int kWeightBits = 5;
constexpr int kWeightSteps = 1 << kWeightBits;
constexpr int kCoordinateScale = 1 << kCoordinateBits;

}  // namespace

TurnMap::TurnMap(double radians, graphics::Point pivot, graphics::Point target, int dstWidth,
                 int dstHeight, const std::vector<Part>& parts)
    : width_(dstWidth), height_(dstHeight) {
  // The matrix rotateAboutPointARGB8888 hands the warp, with its pixel-centre shift.
  auto forward = graphics::AffineTransform::translation(-pivot.x, -pivot.y)
                     .concatenating(graphics::AffineTransform::rotation(-radians))
                     .concatenating(graphics::AffineTransform::translation(target.x, target.y));
  auto shifted =
      graphics::AffineTransform::translation(0.5, 0.5).concatenating(forward).concatenating(
          graphics::AffineTransform::translation(-0.5, -0.5));
  double M[6] = {shifted.a, shifted.c, shifted.tx, shifted.b, shifted.d, shifted.ty};
  // Inverted as the warp inverts a forward matrix.
  double D = M[0] * M[4] - M[1] * M[3];
  D = D != 0 ? 1. / D : 0;
  double A11 = M[4] * D, A22 = M[0] * D;
  M[0] = A11;
  M[1] *= -D;
  M[3] *= -D;
  M[4] = A22;
  double b1 = -M[0] * M[2] - M[1] * M[5];
  double b2 = -M[3] * M[2] - M[4] * M[5];
  M[2] = b1;
  M[5] = b2;
  const int roundDelta = kCoordinateScale / kWeightSteps / 2;

  for (const Part& asked : parts) {
    const int x0 = std::max(0, asked.x), y0 = std::max(0, asked.y);
    const int x1 = std::min(dstWidth, asked.x + asked.width);
    const int y1 = std::min(dstHeight, asked.y + asked.height);
    if (x1 <= x0 || y1 <= y0) continue;
    const Part part{x0, y0, x1 - x0, y1 - y0};
    std::vector<int> columnX(std::size_t(part.width)), columnY(std::size_t(part.width));
    for (int x = x0; x < x1; ++x) {
      columnX[std::size_t(x - x0)] = cv::saturate_cast<int>(M[0] * x * kCoordinateScale);
      columnY[std::size_t(x - x0)] = cv::saturate_cast<int>(M[3] * x * kCoordinateScale);
    }
    std::vector<std::int16_t> coordinates(std::size_t(part.width) * std::size_t(part.height) * 2);
    std::vector<std::uint16_t> weights(std::size_t(part.width) * std::size_t(part.height));
    for (int y = y0; y < y1; ++y) {
      const int rowX = cv::saturate_cast<int>((M[1] * y + M[2]) * kCoordinateScale) + roundDelta;
      const int rowY = cv::saturate_cast<int>((M[4] * y + M[5]) * kCoordinateScale) + roundDelta;
      const std::size_t row = std::size_t(y - y0) * std::size_t(part.width);
      for (int i = 0; i < part.width; ++i) {
        const int X = (rowX + columnX[std::size_t(i)]) >> (kCoordinateBits - kWeightBits);
        const int Y = (rowY + columnY[std::size_t(i)]) >> (kCoordinateBits - kWeightBits);
        coordinates[(row + std::size_t(i)) * 2] = cv::saturate_cast<short>(X >> kWeightBits);
        coordinates[(row + std::size_t(i)) * 2 + 1] = cv::saturate_cast<short>(Y >> kWeightBits);
        weights[row + std::size_t(i)] =
            std::uint16_t((Y & (kWeightSteps - 1)) * kWeightSteps + (X & (kWeightSteps - 1)));
      }
    }
    parts_.push_back(part);
    coordinates_.push_back(std::move(coordinates));
    weights_.push_back(std::move(weights));
  }
}

Error TurnMap::apply(const Buffer& src, const Buffer& dst, const std::uint8_t background[4]) const {
  if (!src.data || !dst.data || !background) return kNullPointerArgument;
  if (src.width < 1 || src.height < 1) return kInvalidParameter;
  if (dst.width != width_ || dst.height != height_) return kBufferSizeMismatch;
  if (src.data == dst.data) return kOutOfPlaceOperationRequired;
  cv::Mat s(src.height, src.width, CV_8UC4, src.data, src.rowBytes);
  cv::Mat d(dst.height, dst.width, CV_8UC4, dst.data, dst.rowBytes);
  const cv::Scalar fill(background[0], background[1], background[2], background[3]);
  for (std::size_t p = 0; p < parts_.size(); ++p) {
    const Part& part = parts_[p];
    cv::Mat coordinates(part.height, part.width, CV_16SC2,
                        const_cast<std::int16_t*>(coordinates_[p].data()));
    cv::Mat weights(part.height, part.width, CV_16UC1,
                    const_cast<std::uint16_t*>(weights_[p].data()));
    cv::Mat into = d(cv::Rect(part.x, part.y, part.width, part.height));
    cv::remap(s, into, coordinates, weights, cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
  }
  return kNoError;
}

}  // namespace imaging
