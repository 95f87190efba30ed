#include "platform/imaging/TurnMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace imaging {

namespace {

// The fixed point of OpenCV's affine warp: coordinates in 1024ths, weights in 32ths.
constexpr int kCoordinateBits = 10;
constexpr int kWeightBits = 5;
constexpr int kWeightSteps = 1 << kWeightBits;
constexpr int kCoordinateScale = 1 << kCoordinateBits;
// Pixels sampled to a row.
constexpr int kRowLength = 256;

}  // namespace

TurnMap::TurnMap(double radians, graphics::Point pivot, graphics::Point target, int dstWidth,
                 int dstHeight, const std::vector<Part>& parts, const Buffer* coverage)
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

  auto clear = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= coverage->width || y >= coverage->height) return true;
    return static_cast<const std::uint8_t*>(
               coverage->data)[std::size_t(y) * coverage->rowBytes + std::size_t(x)] == 0;
  };
  for (const Part& asked : parts) {
    const int x0 = std::max(0, asked.x), y0 = std::max(0, asked.y);
    const int x1 = std::min(dstWidth, asked.x + asked.width);
    const int y1 = std::min(dstHeight, asked.y + asked.height);
    if (x1 <= x0 || y1 <= y0) continue;
    parts_.push_back({x0, y0, x1 - x0, y1 - y0});
    std::vector<int> columnX(std::size_t(x1 - x0)), columnY(std::size_t(x1 - x0));
    for (int x = x0; x < x1; ++x) {
      columnX[std::size_t(x - x0)] = cv::saturate_cast<int>(M[0] * x * kCoordinateScale);
      columnY[std::size_t(x - x0)] = cv::saturate_cast<int>(M[3] * x * kCoordinateScale);
    }
    for (int y = y0; y < y1; ++y) {
      const int rowX = cv::saturate_cast<int>((M[1] * y + M[2]) * kCoordinateScale) + roundDelta;
      const int rowY = cv::saturate_cast<int>((M[4] * y + M[5]) * kCoordinateScale) + roundDelta;
      for (int x = x0; x < x1; ++x) {
        const int X = (rowX + columnX[std::size_t(x - x0)]) >> (kCoordinateBits - kWeightBits);
        const int Y = (rowY + columnY[std::size_t(x - x0)]) >> (kCoordinateBits - kWeightBits);
        const short sx = cv::saturate_cast<short>(X >> kWeightBits);
        const short sy = cv::saturate_cast<short>(Y >> kWeightBits);
        if (coverage && clear(sx, sy) && clear(sx + 1, sy) && clear(sx, sy + 1) &&
            clear(sx + 1, sy + 1))
          continue;
        if (!runs_.empty() && runs_.back().y == y && runs_.back().x + runs_.back().count == x)
          ++runs_.back().count;
        else
          runs_.push_back({y, x, 1});
        coordinates_.push_back(sx);
        coordinates_.push_back(sy);
        weights_.push_back(
            std::uint16_t((Y & (kWeightSteps - 1)) * kWeightSteps + (X & (kWeightSteps - 1))));
      }
    }
  }
  // The last row of samples is filled up with copies of the last pixel.
  while (!weights_.empty() && weights_.size() % kRowLength != 0) {
    coordinates_.push_back(coordinates_[coordinates_.size() - 2]);
    coordinates_.push_back(coordinates_[coordinates_.size() - 2]);
    weights_.push_back(weights_.back());
  }
}

Error TurnMap::apply(const Buffer& src, const Buffer& dst, const std::uint8_t background[4]) const {
  if (!src.data || !dst.data || !background) return kNullPointerArgument;
  if (src.width < 1 || src.height < 1) return kInvalidParameter;
  if (dst.width != width_ || dst.height != height_) return kBufferSizeMismatch;
  if (src.data == dst.data) return kOutOfPlaceOperationRequired;
  if (weights_.empty()) return kNoError;
  // The pixels are sampled as rows of their own, whatever their places: each takes its source
  // and weights from its own entry of the map, as it would in place.
  const int rows = int(weights_.size() / kRowLength);
  sampled_.resize(weights_.size() * 4);
  cv::Mat s(src.height, src.width, CV_8UC4, src.data, src.rowBytes);
  cv::Mat sampled(rows, kRowLength, CV_8UC4, sampled_.data());
  cv::Mat coordinates(rows, kRowLength, CV_16SC2, const_cast<std::int16_t*>(coordinates_.data()));
  cv::Mat weights(rows, kRowLength, CV_16UC1, const_cast<std::uint16_t*>(weights_.data()));
  const cv::Scalar fill(background[0], background[1], background[2], background[3]);
  cv::remap(s, sampled, coordinates, weights, cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
  const std::uint8_t* from = sampled_.data();
  for (const Run& run : runs_) {
    std::memcpy(static_cast<std::uint8_t*>(dst.data) + std::size_t(run.y) * dst.rowBytes +
                    std::size_t(run.x) * 4,
                from, std::size_t(run.count) * 4);
    from += std::size_t(run.count) * 4;
  }
  return kNoError;
}

}  // namespace imaging
