#include "foundation/FilledCrop.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace foundation {

namespace {

// A Gaussian blur of a long reach, made on the picture shrunk until the blur spans a few of its
// pixels and enlarged again: the same soft picture, where a blur of 80 pixels at full size runs
// a kernel of some 500 taps over every pixel.
cv::Mat wideBlur(const cv::Mat& picture, double sigma) {
  constexpr double kSmallSigma = 8;
  cv::Mat out;
  const double shrink = sigma / kSmallSigma;
  if (shrink < 2) {
    cv::GaussianBlur(picture, out, {0, 0}, sigma, sigma, cv::BORDER_REPLICATE);
    return out;
  }
  const cv::Size small(std::max(1, int(std::lround(picture.cols / shrink))),
                       std::max(1, int(std::lround(picture.rows / shrink))));
  cv::Mat shrunk;
  cv::resize(picture, shrunk, small, 0, 0, cv::INTER_AREA);
  // The shrink's averaging and the enlargement's interpolation blur by about half a small
  // pixel of their own.
  const double rest = std::sqrt(kSmallSigma * kSmallSigma - 0.25);
  cv::GaussianBlur(shrunk, shrunk, {0, 0}, rest, rest, cv::BORDER_REPLICATE);
  cv::resize(shrunk, out, picture.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

}  // namespace

std::optional<graphics::Image> cropImageFilledFromEdges(const CropInfo& crop,
                                                        const graphics::Image& photo) {
  auto cut = crop.cropImage(photo);
  if (!cut) return std::nullopt;
  // Where the photo reaches: the same crop of a white picture of the photo's size.
  auto bitmap = photo.uprightBitmap();
  if (!bitmap) return std::nullopt;
  auto white = graphics::Bitmap::makeBGRA(
      cv::Mat(bitmap->height(), bitmap->width(), CV_8UC4, cv::Scalar::all(255)), false);
  if (!white) return std::nullopt;
  auto reach = crop.cropImage(graphics::Image(white, photo.scale()));
  auto pixels = cut->uprightBitmap();
  if (!reach || !pixels || pixels->pixels().type() != CV_8UC4 ||
      reach->cgImage()->pixels().size() != pixels->pixels().size())
    return std::nullopt;

  cv::Mat coverage;
  cv::extractChannel(reach->cgImage()->pixels(), coverage, 0);
  // A pixel on the photo's edge is partly black too: only wholly covered pixels are kept.
  cv::Mat outside = coverage < 250;
  const int covered = int(outside.total()) - cv::countNonZero(outside);
  if (covered == 0 || covered == int(outside.total())) return cut;

  // Every outside pixel takes the label of its nearest covered pixel.
  cv::Mat distances, labels;
  cv::distanceTransform(outside, distances, labels, cv::DIST_L2, cv::DIST_MASK_5,
                        cv::DIST_LABEL_PIXEL);
  std::vector<cv::Point> byLabel(std::size_t(covered) + 1);
  for (int y = 0; y < outside.rows; ++y)
    for (int x = 0; x < outside.cols; ++x)
      if (!outside.at<std::uint8_t>(y, x)) {
        const int label = labels.at<int>(y, x);
        if (label > 0 && label < int(byLabel.size())) byLabel[std::size_t(label)] = {x, y};
      }
  cv::Mat filled = pixels->pixels().clone();
  for (int y = 0; y < outside.rows; ++y)
    for (int x = 0; x < outside.cols; ++x)
      if (outside.at<std::uint8_t>(y, x)) {
        const int label = labels.at<int>(y, x);
        if (label > 0 && label < int(byLabel.size()))
          filled.at<cv::Vec4b>(y, x) = filled.at<cv::Vec4b>(byLabel[std::size_t(label)]);
      }
  // The edge pixels drawn outwards make streaks across the fill. Softened a little at the
  // photo's edge, so that the photo runs on, and more and more away from it, the fill reads as
  // a blurred background rather than smeared stripes.
  const double side = std::max(filled.cols, filled.rows);
  const double sigma = std::max(2.0, 0.02 * side);
  const cv::Mat soft = wideBlur(filled, sigma), softer = wideBlur(filled, 4 * sigma);
  const double ramp = std::max(4.0, 0.06 * side);
  for (int y = 0; y < outside.rows; ++y)
    for (int x = 0; x < outside.cols; ++x)
      if (outside.at<std::uint8_t>(y, x)) {
        const double far = std::min(1.0, distances.at<float>(y, x) / ramp);
        const auto& a = soft.at<cv::Vec4b>(y, x);
        const auto& b = softer.at<cv::Vec4b>(y, x);
        auto& out = filled.at<cv::Vec4b>(y, x);
        for (int c = 0; c < 3; ++c)
          out[c] = cv::saturate_cast<std::uint8_t>(a[c] + (b[c] - a[c]) * far);
      }
  cv::Mat alpha(filled.size(), CV_8U, cv::Scalar(255));
  cv::insertChannel(alpha, filled, 3);
  auto result = graphics::Bitmap::makeBGRA(filled, false);
  if (!result) return std::nullopt;
  return graphics::Image(result, cut->scale());
}

}  // namespace foundation
