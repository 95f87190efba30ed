#include "tools/facejudge/Judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <sstream>

#include "face/KeypointSlots.h"
#include "platform/vision/FaceLandmarks.h"
#include "tools/facejudge/Reference.h"

namespace facejudge {
namespace {

double distance(const cv::Point2d& a, const cv::Point2d& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// Depth of each landmark in front of the eyes' plane, in face widths.
constexpr std::array<double, 68> kDepth = {
    -0.47, -0.43, -0.38, -0.32, -0.24, -0.16, -0.10, -0.05, -0.02, -0.05, -0.10, -0.16,
    -0.24, -0.32, -0.38, -0.43, -0.47,                                                  // outline
    -0.08, -0.02, 0.03,  0.03,  0.03,  0.03,  0.03,  0.03,  -0.02, -0.08,               // brows
    0.00,  0.06,  0.11,  0.17,  0.04,  0.07,  0.09,  0.07,  0.04,                       // nose
    -0.06, 0.00,  0.00,  -0.02, 0.00,  0.00,  -0.02, 0.00,  0.00,  -0.06, 0.00,  0.00,  // eyes
    -0.02, 0.04,  0.07,  0.08,  0.07,  0.04,  -0.02, 0.03,  0.05,  0.06,  0.05,  0.03,  // lips
    -0.01, 0.05,  0.06,  0.05,  -0.01, 0.04,  0.05,  0.04};

// Landmarks that neither speech nor blinks move: the upper outline, the nose, the eye corners.
const std::vector<int>& rigidLandmarks() {
  static const std::vector<int> rigid = {0,  1,  2,  14, 15, 16, 27, 28, 29, 30,
                                         31, 32, 33, 34, 35, 36, 39, 42, 45};
  return rigid;
}
// Of the ten motion points: the eyes, the brows and the nose tip (speech moves the mouth's
// corners, brows are mostly held).
constexpr std::array<int, 5> kRigidMotionPoints = {0, 1, 2, 3, 4};

// Of those, the ones a blink leaves too: the nose and the eyes' corners.
const std::vector<int>& blinkStillLandmarks() {
  static const std::vector<int> still = {27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 39, 42, 45};
  return still;
}

cv::Matx23d similarityOf(const Points68& from, const Points68& to, const std::vector<int>& use) {
  std::vector<cv::Point2f> a, b;
  for (int i : use)
    a.emplace_back(float(from[i].x), float(from[i].y)),
        b.emplace_back(float(to[i].x), float(to[i].y));
  cv::Mat fitted = cv::estimateAffinePartial2D(a, b, cv::noArray(), cv::LMEDS);
  if (fitted.empty()) return cv::Matx23d(1, 0, 0, 0, 1, 0);
  return cv::Matx23d(fitted);
}

cv::Point2d moved(const cv::Matx23d& m, const cv::Point2d& p) {
  return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

double mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

cv::Mat toGray(const cv::Mat& frame) {
  if (frame.channels() == 1) return frame;
  cv::Mat gray;
  cv::cvtColor(frame, gray, frame.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return gray;
}

std::vector<cv::Point2d> pick(const Points68& p, std::initializer_list<int> indices) {
  std::vector<cv::Point2d> out;
  for (int i : indices) out.push_back(p[i]);
  return out;
}

// The points as a camera turned to look straight at them would see them. A picture of a face
// that slides across the frame looks no more turned than where it started, but seen off the
// camera's axis it fits a face turned back towards the camera by the angle it slid: the
// angles are those of the face against the line of sight to it, as a viewer sees them.
std::vector<cv::Point2d> alongTheLineOfSight(const std::vector<cv::Point2d>& image,
                                             const cv::Matx33d& camera) {
  cv::Point2d centre;
  for (const auto& p : image) centre += p;
  centre *= 1.0 / double(image.size());
  const cv::Matx33d inverse = camera.inv();
  const cv::Vec3d sight = cv::normalize(inverse * cv::Vec3d(centre.x, centre.y, 1));
  const cv::Vec3d axis = sight.cross(cv::Vec3d(0, 0, 1));
  const double sine = cv::norm(axis);
  if (sine < 1e-12) return image;
  const cv::Vec3d rotation = axis * (std::atan2(sine, sight[2]) / sine);
  cv::Matx33d turn;
  cv::Rodrigues(rotation, turn);
  const cv::Matx33d h = camera * turn * inverse;
  std::vector<cv::Point2d> turned;
  for (const auto& p : image) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1);
    turned.emplace_back(q[0] / q[2], q[1] / q[2]);
  }
  return turned;
}

}  // namespace

Points68 landmarksAround(const vision::LandmarkModel& model, const cv::Mat& gray,
                         const cv::Rect& box) {
  Points68 sum{};
  const int step = std::max(1, int(std::lround(kBoxShiftStep * box.width)));
  int count = 0;
  for (int dx = -kBoxShifts; dx <= kBoxShifts; ++dx)
    for (int dy = -kBoxShifts; dy <= kBoxShifts; ++dy) {
      const auto predicted = model.predict(gray, box + cv::Point(dx * step, dy * step));
      for (int i = 0; i < 68; ++i) sum[i] += cv::Point2d(predicted[i].x, predicted[i].y);
      ++count;
    }
  for (auto& p : sum) p *= 1.0 / count;
  return sum;
}

double innerLipGap(const Points68& p) {
  const double width = distance(p[60], p[64]);
  return width > 0 ? distance(p[62], p[66]) / width : 0;
}

double eyeAspectRatio(const Points68& p, bool leftEye) {
  const int o = leftEye ? 36 : 42;
  const double width = distance(p[o], p[o + 3]);
  return width > 0 ? (distance(p[o + 1], p[o + 5]) + distance(p[o + 2], p[o + 4])) / (2 * width)
                   : 0;
}

const std::array<cv::Point3d, 68>& genericFace() {
  static const std::array<cv::Point3d, 68> face = [] {
    auto model = vision::LandmarkModel::shared(vision::LandmarkModel::defaultPath());
    std::array<cv::Point3d, 68> points{};
    if (!model) return points;
    const auto& mean = model->meanShape();
    const double width = std::hypot(mean[16].x - mean[0].x, mean[16].y - mean[0].y);
    const double cx = (mean[39].x + mean[42].x) / 2, cy = (mean[39].y + mean[42].y) / 2;
    // Camera coordinates: x right, y down, z away from the camera.
    for (int i = 0; i < 68; ++i)
      points[i] = {(mean[i].x - cx) / width, (mean[i].y - cy) / width, -kDepth[i]};
    return points;
  }();
  return face;
}

const std::array<cv::Point3d, 10>& genericMotionPoints() {
  static const std::array<cv::Point3d, 10> points = [] {
    const auto& f = genericFace();
    auto meanOf = [&](std::initializer_list<int> indices) {
      cv::Point3d sum;
      for (int i : indices) sum += f[i];
      return sum * (1.0 / double(indices.size()));
    };
    return std::array<cv::Point3d, 10>{meanOf({36, 37, 38, 39, 40, 41}),
                                       meanOf({42, 43, 44, 45, 46, 47}),
                                       f[19],
                                       f[24],
                                       f[30],
                                       f[48],
                                       f[54],
                                       f[51],
                                       f[57],
                                       f[8]};
  }();
  return points;
}

std::array<cv::Point2d, 10> motionPointsOf(const Points68& p) {
  auto meanOf = [&](int from) {
    cv::Point2d sum;
    for (int i = from; i < from + 6; ++i) sum += p[i];
    return sum * (1.0 / 6);
  };
  return {meanOf(36), meanOf(42), p[19], p[24], p[30], p[48], p[54], p[51], p[57], p[8]};
}

std::optional<HeadAngles> headAngles(std::vector<cv::Point2d> image,
                                     const std::vector<cv::Point3d>& model, cv::Size imageSize,
                                     double focal) {
  if (image.size() != model.size() || image.size() < 4) return std::nullopt;
  const cv::Matx33d camera(focal, 0, imageSize.width / 2.0, 0, focal, imageSize.height / 2.0, 0, 0,
                           1);
  image = alongTheLineOfSight(image, camera);
  // Start from a frontal face at the distance its size gives.
  double modelSpan = 0, imageSpan = 0;
  for (std::size_t i = 1; i < image.size(); ++i) {
    modelSpan += std::hypot(model[i].x - model[0].x, model[i].y - model[0].y);
    imageSpan += distance(image[i], image[0]);
  }
  if (modelSpan <= 0 || imageSpan <= 0) return std::nullopt;
  const double depth = focal * modelSpan / imageSpan;
  cv::Point2d centre;
  cv::Point3d modelCentre;
  for (std::size_t i = 0; i < image.size(); ++i) centre += image[i], modelCentre += model[i];
  centre *= 1.0 / double(image.size());
  modelCentre *= 1.0 / double(image.size());
  cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
  cv::Mat tvec =
      (cv::Mat_<double>(3, 1) << (centre.x - imageSize.width / 2.0) * depth / focal - modelCentre.x,
       (centre.y - imageSize.height / 2.0) * depth / focal - modelCentre.y, depth);
  if (!cv::solvePnP(model, image, camera, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE))
    return std::nullopt;
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  // r = Rz(roll) Ry(yaw) Rx(pitch) in camera coordinates (y down, z away from the camera): a
  // nose turning to the image's left is a positive yaw, a nose going down a positive pitch.
  HeadAngles angles;
  angles.yaw = std::asin(std::clamp(-r(2, 0), -1.0, 1.0));
  angles.pitch = std::atan2(r(2, 1), r(2, 2));
  if (!std::isfinite(angles.yaw) || !std::isfinite(angles.pitch)) return std::nullopt;
  return angles;
}

std::optional<HeadAngles> headAngles(const Points68& p, cv::Size imageSize) {
  std::vector<cv::Point2d> image;
  std::vector<cv::Point3d> model;
  for (int i : rigidLandmarks()) image.push_back(p[i]), model.push_back(genericFace()[i]);
  return headAngles(image, model, imageSize, double(std::max(imageSize.width, imageSize.height)));
}

double laplacianVariance(const cv::Mat& gray, const cv::Mat& mask) {
  if (cv::countNonZero(mask) == 0) return 0;
  cv::Mat laplacian;
  cv::Laplacian(gray, laplacian, CV_64F);
  cv::Scalar m, sd;
  cv::meanStdDev(laplacian, m, sd, mask);
  return sd[0] * sd[0];
}

cv::Mat polygonMask(cv::Size size, const std::vector<cv::Point2d>& polygon) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  std::vector<cv::Point> points;
  for (const auto& p : polygon) points.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
  if (points.size() >= 3) cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{points}, 255);
  return mask;
}

cv::Mat faceMask(cv::Size size, const Points68& p) {
  std::vector<cv::Point2f> points;
  for (int i = 0; i < 27; ++i) points.emplace_back(float(p[i].x), float(p[i].y));
  std::vector<cv::Point2f> hull;
  cv::convexHull(points, hull);
  std::vector<cv::Point2d> polygon(hull.begin(), hull.end());
  return polygonMask(size, polygon);
}

cv::Mat lowerFaceMask(cv::Size size, const Points68& p) {
  return polygonMask(size, pick(p, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 35, 33, 31}));
}

cv::Mat eyesMask(cv::Size size, const Points68& p) {
  cv::Mat eyes = cv::Mat::zeros(size, CV_8U);
  for (auto [inner, outer] : {std::pair{39, 36}, std::pair{42, 45}}) {
    const cv::Point2d middle = (p[std::size_t(inner)] + p[std::size_t(outer)]) / 2;
    const cv::Point2d across = p[std::size_t(outer)] - p[std::size_t(inner)];
    const double width = std::hypot(across.x, across.y);
    cv::ellipse(
        eyes,
        cv::RotatedRect(cv::Point2f(middle), cv::Size2f(float(1.3 * width), float(0.75 * width)),
                        float(std::atan2(across.y, across.x) * 180 / CV_PI)),
        cv::Scalar(255), cv::FILLED);
  }
  return eyes;
}

cv::Mat headMask(cv::Size size, const Points68& p, double grow) {
  const double width = distance(p[0], p[16]);
  const cv::Point2d centre = (p[27] + (p[0] + p[16]) * 0.5) * 0.5;
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  cv::ellipse(mask, cv::Point(int(centre.x), int(centre.y)),
              cv::Size(int(0.85 * width * grow), int(1.15 * width * grow)), 0, 0, 360, 255,
              cv::FILLED);
  return mask;
}

double generatedFrameSide(const Points68& p) {
  // Stood upright by the eye line's roll about the landmarks' middle.
  const cv::Point2d left = (p[36] + p[39]) * 0.5, right = (p[42] + p[45]) * 0.5;
  const double roll = std::atan2(right.y - left.y, right.x - left.x);
  cv::Point2d middle;
  for (const auto& q : p) middle += q;
  middle *= 1.0 / 68;
  double top = 1e18, bottom = -1e18;
  for (const auto& q : p) {
    const double y = -std::sin(roll) * (q.x - middle.x) + std::cos(roll) * (q.y - middle.y);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  return (bottom - top) / 0.6 / 0.75;
}

double chinOffset(const Points68& p) {
  const cv::Point2d along = p[30] - p[27];
  const double length = std::hypot(along.x, along.y), width = distance(p[0], p[16]);
  if (length <= 0 || width <= 0) return 0;
  const cv::Point2d to = p[8] - p[27];
  // Positive to the image's right of the line running down the nose.
  return (along.y * to.x - along.x * to.y) / length / width;
}

cv::Matx23d headSimilarity(const Points68& from, const Points68& to) {
  return similarityOf(from, to, rigidLandmarks());
}

namespace {

cv::Mat labOf(const cv::Mat& bgr) {
  cv::Mat f, out;
  bgr.convertTo(f, CV_32F, 1 / 255.0);
  cv::cvtColor(f, out, cv::COLOR_BGR2Lab);
  return out;
}

std::vector<cv::Point2d> eyeOpening(const Points68& p, int o) {
  return std::vector<cv::Point2d>(p.begin() + o, p.begin() + o + 6);
}

// The mean Lab colour of the skin under an eye, between its corners, from a quarter to a half of
// its width below the lower lid; nothing when that lies outside the picture.
std::optional<cv::Scalar> skinUnderEye(const cv::Mat& reference, const Points68& first, int o) {
  const double width = distance(first[o], first[o + 3]);
  const double lid = std::max(first[o + 4].y, first[o + 5].y);
  const cv::Rect skin(
      int(std::lround(first[o].x + 0.15 * width)), int(std::lround(lid + 0.25 * width)),
      std::max(1, int(std::lround(0.7 * width))), std::max(1, int(std::lround(0.25 * width))));
  const cv::Rect inside = skin & cv::Rect(0, 0, reference.cols, reference.rows);
  if (inside.area() == 0 || !(width > 0)) return std::nullopt;
  return cv::mean(labOf(reference(inside)));
}

// The mean Lab distance of the pixels inside `polygon` to `colour`; 0 for none.
double distanceTo(const cv::Mat& image, const std::vector<cv::Point2d>& polygon,
                  const cv::Scalar& colour) {
  const cv::Mat mask = polygonMask(image.size(), polygon);
  const cv::Rect box = cv::boundingRect(mask) & cv::Rect(0, 0, image.cols, image.rows);
  if (box.area() == 0) return 0.0;
  const cv::Mat colours = labOf(image(box)), inside = mask(box);
  double sum = 0;
  int count = 0;
  for (int y = 0; y < box.height; ++y)
    for (int x = 0; x < box.width; ++x) {
      if (!inside.at<std::uint8_t>(y, x)) continue;
      const auto c = colours.at<cv::Vec3f>(y, x);
      sum += std::sqrt((c[0] - colour[0]) * (c[0] - colour[0]) +
                       (c[1] - colour[1]) * (c[1] - colour[1]) +
                       (c[2] - colour[2]) * (c[2] - colour[2]));
      ++count;
    }
  return count ? sum / count : 0.0;
}

double scaleOf(const cv::Matx23d& m) {
  return std::sqrt(std::abs(m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)));
}

// `m` followed by a shift of (dx, dy), after a shift of (sx, sy): x -> m (x + s) + d.
cv::Matx23d shifted(const cv::Matx23d& m, cv::Point2d s, cv::Point2d d) {
  cv::Matx23d out = m;
  out(0, 2) += m(0, 0) * s.x + m(0, 1) * s.y + d.x;
  out(1, 2) += m(1, 0) * s.x + m(1, 1) * s.y + d.y;
  return out;
}

cv::Mat grayOf(const cv::Mat& image) {
  cv::Mat gray;
  if (image.channels() == 1)
    gray = image;
  else
    cv::cvtColor(image, gray, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  cv::Mat out;
  gray.convertTo(out, CV_32F);
  return out;
}

}  // namespace

EyePlacement placeEyes(const cv::Mat& frame, const Points68& p, const cv::Mat& reference,
                       const Points68& first) {
  EyePlacement placed{similarityOf(first, p, blinkStillLandmarks()), false};
  const double width = distance(first[0], first[16]);
  if (!(width > 0) || frame.empty() || reference.empty()) return placed;
  // The first frame's cheeks and nose from a little under the eyes' lower lids (the shut lid
  // may bring skin down over them) to the nose's base, between the eyes' outer corners, and the
  // bridge of the nose between the eyes; the eyes themselves, grown, are left out.
  const double top = std::max({first[40].y, first[41].y, first[46].y, first[47].y}) + 0.05 * width;
  const double bottom = first[33].y + 0.1 * std::max(0.0, first[51].y - first[33].y);
  if (bottom - top < 0.05 * width) return placed;
  cv::Mat region = cv::Mat::zeros(reference.size(), CV_8U);
  cv::rectangle(region, cv::Point2d(first[36].x, top), cv::Point2d(first[45].x, bottom), 255,
                cv::FILLED);
  cv::rectangle(region, cv::Point2d(first[27].x - 0.04 * width, first[27].y),
                cv::Point2d(first[27].x + 0.04 * width, top), 255, cv::FILLED);
  cv::Mat eyes = polygonMask(reference.size(), eyeOpening(first, 36)) |
                 polygonMask(reference.size(), eyeOpening(first, 42));
  const int grow = std::max(1, int(0.05 * width));
  cv::dilate(eyes, eyes,
             cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * grow + 1, 2 * grow + 1}));
  region &= ~eyes;
  const cv::Rect frameRect(0, 0, frame.cols, frame.rows);
  const cv::Rect around = cv::boundingRect(region);
  if (around.area() == 0) return placed;
  // Where the landmarks' similarity takes that region, with room for it to be wrong.
  std::vector<cv::Point2f> corners;
  for (auto c : {around.tl(), cv::Point(around.x + around.width, around.y), around.br(),
                 cv::Point(around.x, around.y + around.height)}) {
    const cv::Point2d q = moved(placed.toFrame, cv::Point2d(c));
    corners.emplace_back(float(q.x), float(q.y));
  }
  const int margin = int(std::ceil(0.1 * width * scaleOf(placed.toFrame)));
  cv::Rect searched = cv::boundingRect(corners);
  searched = cv::Rect(searched.x - margin, searched.y - margin, searched.width + 2 * margin,
                      searched.height + 2 * margin) &
             frameRect;
  if (searched.area() == 0) return placed;
  // The warp takes the template's pixels (the first frame's region) to the searched ones; the
  // mask says which of the searched pixels the template's region lands on.
  const cv::Mat templ = grayOf(reference(around)), input = grayOf(frame(searched));
  cv::Mat mask;
  cv::warpAffine(region, mask, cv::Mat(shifted(placed.toFrame, {}, -cv::Point2d(searched.tl()))),
                 searched.size(), cv::INTER_NEAREST);
  cv::Matx23d warp = shifted(placed.toFrame, cv::Point2d(around.tl()), -cv::Point2d(searched.tl()));
  // Coarse (the face about 128 pixels wide) to fine: the landmarks' start may be off by more than
  // the smoothed pictures can pull in at full size. A coarse stage that does not converge leaves
  // the fine one to start from the landmarks; the fine one must converge.
  const double coarse = 128 / (width * std::max(1.0, scaleOf(placed.toFrame)));
  std::vector<double> scales;
  if (coarse < 0.75) scales.push_back(coarse);
  scales.push_back(1);
  double correlation = 0;
  for (double s : scales) {
    cv::Mat t = templ, in = input, m = mask;
    if (s < 1) {
      cv::resize(templ, t, {}, s, s, cv::INTER_AREA);
      cv::resize(input, in, {}, s, s, cv::INTER_AREA);
      cv::resize(mask, m, in.size(), 0, 0, cv::INTER_NEAREST);
    }
    cv::Mat w(2, 3, CV_32F);
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) w.at<float>(r, c) = float(warp(r, c));
      w.at<float>(r, 2) = float(warp(r, 2) * s);
    }
    try {
      correlation =
          cv::findTransformECC(t, in, w, cv::MOTION_AFFINE,
                               cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                                s < 1 ? 50 : 100, s < 1 ? 1e-4 : 1e-5),
                               m, 5);
    } catch (const cv::Exception&) {
      if (s < 1) continue;
      return placed;
    }
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) warp(r, c) = w.at<float>(r, c);
      warp(r, 2) = w.at<float>(r, 2) / s;
    }
  }
  const cv::Matx23d found = shifted(warp, -cv::Point2d(around.tl()), cv::Point2d(searched.tl()));
  // An alignment that matched poorly, or went further from the landmarks than they ever err, or
  // stretched the face, is not believed. dlib's landmarks misread the face's size by up to about
  // 15 % (a wide-open mouth pulls its nose down): the size found may differ from theirs by more.
  const cv::Point2d middle(around.x + around.width / 2.0, around.y + around.height / 2.0);
  const double apart = distance(moved(found, middle), moved(placed.toFrame, middle));
  const double stretch = scaleOf(found) / scaleOf(placed.toFrame);
  if (!(correlation >= 0.6) || !(apart <= 0.08 * width * scaleOf(placed.toFrame)) ||
      !(stretch > 0.75 && stretch < 1.33))
    return placed;
  return {found, true};
}

double openEyeContrast(const cv::Mat& reference, const Points68& first, bool leftEye) {
  const int o = leftEye ? 36 : 42;
  const auto skin = skinUnderEye(reference, first, o);
  return skin ? distanceTo(reference, eyeOpening(first, o), *skin) : 0;
}

double eyeLook(const cv::Mat& frame, const cv::Matx23d& toFrame, const cv::Mat& reference,
               const Points68& first, bool leftEye) {
  const int o = leftEye ? 36 : 42;
  const auto skin = skinUnderEye(reference, first, o);
  if (!skin) return 1;
  std::vector<cv::Point2d> there;
  for (const auto& q : eyeOpening(first, o)) there.push_back(moved(toFrame, q));
  const double own = distanceTo(reference, eyeOpening(first, o), *skin);
  return own > 0 ? distanceTo(frame, there, *skin) / own : 1;
}

double eyeLook(const cv::Mat& frame, const Points68& p, const cv::Mat& reference,
               const Points68& first, bool leftEye) {
  return eyeLook(frame, placeEyes(frame, p, reference, first).toFrame, reference, first, leftEye);
}

double photoSharpnessAt(const cv::Mat& photoGray, const Points68& photoPoints,
                        const cv::Mat& firstGray, const Points68& firstPoints,
                        double* outsideEyes) {
  std::vector<int> all(68);
  std::iota(all.begin(), all.end(), 0);
  const cv::Matx23d guess = similarityOf(photoPoints, firstPoints, all);
  const double guessed = std::sqrt(std::abs(guess(0, 0) * guess(1, 1) - guess(0, 1) * guess(1, 0)));
  if (!(guessed > 0)) return 0;
  // Enlarged bicubically, as sharp as a scaled photo can be: a film that keeps the photo's
  // detail matches it. Shrunk by the pixels' areas: shrunk bicubically, a photo larger than the
  // film folds its finest detail into false edges, sharper than any picture of it at the film's
  // size (the photo itself, drawn there, read 0.6 of it).
  auto scaled = [&](double scale) {
    cv::Mat out;
    cv::resize(photoGray, out, {}, scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    return out;
  };
  const cv::Mat nearly = scaled(guessed);
  // The frame onto the photo at the guessed scale, refined by the pictures themselves.
  cv::Matx23d toFrame = guess;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) toFrame(r, c) /= guessed;
  cv::Mat warp;
  cv::invertAffineTransform(cv::Mat(toFrame), warp);
  warp.convertTo(warp, CV_32F);
  const cv::Mat guessedWarp = warp.clone();
  Points68 onNearly = photoPoints;
  for (auto& point : onNearly) point *= guessed;
  const cv::Mat mask = headMask(nearly.size(), onNearly);  // where the photo is read
  try {
    cv::findTransformECC(
        firstGray, nearly, warp, cv::MOTION_AFFINE,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-6), mask, 5);
  } catch (const cv::Exception&) {
    warp = guessedWarp;
  }
  auto scaleOf = [](const cv::Mat& w) {
    return std::sqrt(
        std::abs(w.at<float>(0, 0) * w.at<float>(1, 1) - w.at<float>(0, 1) * w.at<float>(1, 0)));
  };
  // An alignment that wandered off (a face it could not hold) is not believed.
  double correction = scaleOf(warp);
  if (!(correction > 0.7 && correction < 1.4)) warp = guessedWarp, correction = 1;
  const double scale = guessed / correction;
  const cv::Mat reference = std::abs(scale - guessed) < 1e-9 ? nearly : scaled(scale);
  // The first frame's outline carried onto the reference: both measure the same skin.
  Points68 outline;
  for (int i = 0; i < 68; ++i) {
    const cv::Point2d& q = firstPoints[i];
    const cv::Point2d there(
        warp.at<float>(0, 0) * q.x + warp.at<float>(0, 1) * q.y + warp.at<float>(0, 2),
        warp.at<float>(1, 0) * q.x + warp.at<float>(1, 1) * q.y + warp.at<float>(1, 2));
    outline[i] = there * (scale / guessed);
  }
  const cv::Mat face = faceMask(reference.size(), outline);
  if (outsideEyes)
    *outsideEyes = laplacianVariance(reference, face & ~eyesMask(reference.size(), outline));
  return laplacianVariance(reference, face);
}

cv::Mat darkArtefacts(const cv::Mat& gray, const cv::Mat& firstGray, const Points68& first,
                      const Points68& points, const cv::Mat& head) {
  // The similarity leaves a residual (the head turns, the landmarks are noisy): the darkest pixel
  // of the moved first frame within that reach counts, and a few landmarks thrown off by an
  // artefact must not widen it. A new picture: warping into the first frame's own pixels would
  // overwrite it.
  cv::Mat movedFirst;
  const cv::Matx23d toFrame = headSimilarity(first, points);
  cv::warpAffine(firstGray, movedFirst, toFrame, gray.size(), cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  std::vector<double> residual;
  for (int i = 0; i < 68; ++i) residual.push_back(distance(points[i], moved(toFrame, first[i])));
  std::sort(residual.begin(), residual.end());
  const int reach = int(std::ceil(1.5 * residual[residual.size() / 2])) + 2;
  // Darker than both the first frame where the head took it and where it stood: a still
  // picture whose landmarks wandered a little is not darker.
  cv::Mat darkest, darker;
  cv::erode(cv::min(movedFirst, firstGray), darkest,
            cv::getStructuringElement(cv::MORPH_RECT, {2 * reach + 1, 2 * reach + 1}));
  cv::subtract(darkest, gray, darker, cv::noArray(), CV_16S);
  cv::Mat dark = (darker > 60) & head;
  const double width = distance(points[0], points[16]);
  cv::Mat exclude =
      polygonMask(gray.size(), pick(points, {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59}));
  exclude |= polygonMask(gray.size(), pick(points, {36, 37, 38, 39, 40, 41}));
  exclude |= polygonMask(gray.size(), pick(points, {42, 43, 44, 45, 46, 47}));
  const int grow = std::max(1, int(0.06 * width));
  cv::dilate(exclude, exclude,
             cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * grow + 1, 2 * grow + 1}));
  dark &= ~exclude;
  // The band an opening jaw sweeps goes with the mouth: the shadow under the jaw's edge drops
  // with it onto what the first frame showed lit. Only that band, between the first frame's jaw
  // outline moved with the head and the frame's own, each stretch of it on its own and grown by
  // the reach: a jaw that stays where the head takes it leaves out no more than the reach does.
  cv::Mat band = cv::Mat::zeros(gray.size(), CV_8U);
  for (int i = 3; i < 13; ++i) {
    const std::vector<cv::Point2d> stretch = {
        moved(toFrame, first[i]), moved(toFrame, first[i + 1]), points[i + 1], points[i]};
    band |= polygonMask(gray.size(), stretch);
    cv::line(band, cv::Point(stretch[0]), cv::Point(stretch[1]), 255);
    cv::line(band, cv::Point(stretch[3]), cv::Point(stretch[2]), 255);
  }
  cv::dilate(band, band,
             cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * reach + 1, 2 * reach + 1}));
  dark &= ~band;
  return dark;
}

double cavityBrightness(const cv::Mat& gray, const Points68& p) {
  double top = p[60].y, bottom = p[60].y;
  for (int i = 60; i < 68; ++i) top = std::min(top, p[i].y), bottom = std::max(bottom, p[i].y);
  cv::Mat inner = polygonMask(gray.size(), pick(p, {60, 61, 62, 63, 64, 65, 66, 67}));
  const int cut = int(std::ceil(top + (bottom - top) / 3));
  if (cut > 0) inner.rowRange(0, std::min(cut, inner.rows)).setTo(0);
  if (cv::countNonZero(inner) == 0) return 1;
  const double mouth = cv::mean(gray, inner)[0];
  const double width = distance(p[48], p[54]);
  cv::Mat cheeks = cv::Mat::zeros(gray.size(), CV_8U);
  const int side = std::max(2, int(0.25 * width));
  for (auto [corner, direction] : {std::pair{p[48], -1.0}, std::pair{p[54], 1.0}}) {
    const cv::Point2d at(corner.x + direction * 0.45 * width, corner.y - 0.1 * width);
    cv::rectangle(cheeks, cv::Rect(int(at.x) - side / 2, int(at.y) - side / 2, side, side), 255,
                  cv::FILLED);
  }
  const double cheek = cv::mean(gray, cheeks)[0];
  return cheek > 0 ? mouth / cheek : 1;
}

std::vector<Driven> drivenValues(const face::StickerModelInfo& motion) {
  using face::KeypointKind;
  auto points = [](const std::vector<float>& kp) {
    auto v = face::reorderModelKeypoints(kp, KeypointKind::keypoint);
    std::array<cv::Point2d, 10> p;
    for (int i = 0; i < 10; ++i) p[i] = {v[2 * i], v[2 * i + 1]};
    return p;
  };
  auto jacobians = [](const std::vector<float>& j) {
    return face::reorderModelKeypoints(j, KeypointKind::jacobian);
  };
  std::vector<Driven> result;
  if (motion.initialKp.array.size() < 24 || motion.initialJacobian.array.size() < 48) return result;
  const auto initial = points(motion.initialKp.array);
  const auto initialJacobian = jacobians(motion.initialJacobian.array);
  const double mouthWidth = distance(initial[5], initial[6]);
  const double initialLips = initial[8].y - initial[7].y;

  // The generic face seen from the front, 300 pixels wide at 1000 pixels' focal length; the
  // motion's displacements move its points in proportion to the eye distance.
  const auto& generic = genericMotionPoints();
  constexpr double kFocal = 1000, kWidth = 300;
  const cv::Size frame(1000, 1000);
  std::vector<cv::Point3d> model;
  std::vector<cv::Point2d> rest;
  for (int i : kRigidMotionPoints) {
    const cv::Point3d g = generic[i] * kWidth;
    model.push_back(g);
    rest.push_back(
        {500 + kFocal * g.x / (kFocal * 5 + g.z), 500 + kFocal * g.y / (kFocal * 5 + g.z)});
  }
  const double eyes = distance(initial[0], initial[1]);
  const double scale = eyes > 0 ? distance(rest[0], rest[1]) / eyes : 0;
  const auto restAngles = headAngles(rest, model, frame, kFocal).value_or(HeadAngles{});

  std::vector<float> previousKp, previousJacobian;
  for (const auto& frameInfo : motion.drivingFramesInfo) {
    Driven d;
    if (frameInfo.drivingKp.array.size() < 24 || frameInfo.drivingJacobian.array.size() < 48) {
      result.push_back(d);
      continue;
    }
    const auto p = points(frameInfo.drivingKp.array);
    const auto j = jacobians(frameInfo.drivingJacobian.array);
    d.mouthOpening = mouthWidth > 0 ? ((p[8].y - p[7].y) - initialLips) / mouthWidth : 0;
    double eye = 1;
    for (int e : {0, 1})
      if (std::fabs(initialJacobian[4 * e + 3]) > 1e-6)
        eye = std::min(eye, double(j[4 * e + 3] / initialJacobian[4 * e + 3]));
    d.eyeOpening = eye;
    std::vector<cv::Point2d> image;
    for (std::size_t k = 0; k < kRigidMotionPoints.size(); ++k) {
      const int i = kRigidMotionPoints[k];
      image.push_back(rest[k] + (p[i] - initial[i]) * scale);
    }
    if (auto angles = headAngles(image, model, frame, kFocal)) {
      d.yaw = angles->yaw - restAngles.yaw;
      d.pitch = angles->pitch - restAngles.pitch;
    }
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > 1e-5f) return false;
      return true;
    };
    d.still = same(frameInfo.drivingKp.array, previousKp) &&
              same(frameInfo.drivingJacobian.array, previousJacobian);
    previousKp = frameInfo.drivingKp.array;
    previousJacobian = frameInfo.drivingJacobian.array;
    result.push_back(d);
  }
  return result;
}

FilmMeasure measureFilm(const std::vector<cv::Mat>& frames, const cv::Mat& photo) {
  FilmMeasure film;
  auto model = vision::LandmarkModel::shared(vision::LandmarkModel::defaultPath());
  if (!model || frames.empty()) return film;
  vision::FaceDetector detector;
  // The detector's box wanders by a few pixels between frames that differ only by the film's
  // compression, and the landmarks with it: a box that moved less than that is kept, so that
  // the landmarks measure the pictures, not the detector.
  cv::Rect box;
  auto landmarks = [&](const cv::Mat& gray, bool track) -> std::optional<Points68> {
    // A face near the detector's smallest or faintest is missed at one scale and found at
    // twice it: the search is tried again doubled before a frame counts as faceless.
    const bool small = gray.rows < 600;
    auto faces = detector.detect(gray, small);
    if (faces.empty() && !small) faces = detector.detect(gray, true);
    if (faces.empty()) return std::nullopt;
    const cv::Rect found = faces.front();
    const double tolerance = 0.05 * found.width;
    if (!track || box.area() == 0 || std::abs(found.x - box.x) > tolerance ||
        std::abs(found.y - box.y) > tolerance || std::abs(found.width - box.width) > tolerance)
      box = found;
    return landmarksAround(*model, gray, track ? box : found);
  };
  cv::Mat firstGray, firstColour;
  std::optional<Points68> first;
  std::optional<HeadAngles> firstAngles;
  cv::Mat head, background;
  double faceFrameSide = 544;
  for (const auto& frame : frames) {
    FrameMeasure m;
    const cv::Mat gray = toGray(frame);
    auto found = landmarks(gray, true);
    if (found) {
      m.found = true;
      m.points = *found;
      const auto& p = *found;
      m.lipGap = innerLipGap(p);
      m.leftEye = eyeAspectRatio(p, true);
      m.rightEye = eyeAspectRatio(p, false);
      auto angles = headAngles(p, gray.size());
      const bool isFirst = !first;
      if (isFirst) {
        first = p;
        firstGray = gray.clone();
        if (frame.channels() == 3) {
          firstColour = frame.clone();
          for (int e = 0; e < 2; ++e) {
            film.openEyeContrast[e] = openEyeContrast(firstColour, p, e == 0);
            film.eyeLeftOut[e] = film.openEyeContrast[e] < kLeastEyeContrast;
          }
        }
        firstAngles = angles;
        head = headMask(gray.size(), p);
        faceFrameSide = generatedFrameSide(p);
        background = ~headMask(gray.size(), p, 1.35);
      }
      if (angles && firstAngles) {
        m.yaw = angles->yaw - firstAngles->yaw;
        m.pitch = angles->pitch - firstAngles->pitch;
      }
      const cv::Mat face = faceMask(gray.size(), p);
      m.faceSharpness = laplacianVariance(gray, face);
      m.lowerFaceSharpness = laplacianVariance(gray, lowerFaceMask(gray.size(), p));
      {
        cv::Mat opening = polygonMask(gray.size(), pick(p, {60, 61, 62, 63, 64, 65, 66, 67}));
        const int grow = std::max(1, int(0.03 * distance(p[0], p[16])));
        cv::dilate(opening, opening,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * grow + 1, 2 * grow + 1}));
        m.faceSharpnessOutsideMouth = laplacianVariance(gray, face & ~opening);
        const cv::Mat eyes = eyesMask(gray.size(), p);
        m.faceSharpnessOutsideEyesAndMouth = laplacianVariance(gray, face & ~(eyes | opening));
        m.faceSharpnessOutsideEyes = laplacianVariance(gray, face & ~eyes);
      }
      m.cavity = cavityBrightness(gray, p);
      m.chin = chinOffset(p);
      if (!firstColour.empty() && frame.channels() == 3 &&
          !(film.eyeLeftOut[0] && film.eyeLeftOut[1])) {
        const EyePlacement placed = isFirst ? EyePlacement{cv::Matx23d(1, 0, 0, 0, 1, 0), true}
                                            : placeEyes(frame, p, firstColour, *first);
        m.eyesPlacedByPicture = placed.byPicture;
        m.eyesToFrame = placed.toFrame;
        m.eyeLook = 0;
        for (int e = 0; e < 2; ++e)
          if (!film.eyeLeftOut[e])
            m.eyeLook =
                std::max(m.eyeLook, eyeLook(frame, placed.toFrame, firstColour, *first, e == 0));
      }
      if (!film.frames.empty() && film.frames.back().found) {
        double moved = 0;
        for (int i = 0; i < 68; ++i) moved += distance(p[i], film.frames.back().points[i]);
        m.jitter = moved / 68 * 544.0 / faceFrameSide;
      }
    }
    if (first && gray.size() == firstGray.size()) {
      cv::Mat difference;
      cv::absdiff(gray, firstGray, difference);
      m.backgroundChange = cv::mean(difference, background)[0];
      if (m.found) {
        const cv::Mat dark = darkArtefacts(gray, firstGray, *first, m.points, head);
        const int headPixels = cv::countNonZero(head);
        m.darkFraction = headPixels > 0 ? double(cv::countNonZero(dark)) / headPixels : 0;
      }
    }
    film.frames.push_back(m);
  }
  if (!photo.empty() && first) {
    const cv::Mat photoGray = toGray(photo);
    if (auto p = landmarks(photoGray, false))
      film.photoSharpness =
          photoSharpnessAt(photoGray, *p, firstGray, *first, &film.photoSharpnessOutsideEyes);
  }
  return film;
}

std::vector<double> measureJitter(const std::vector<cv::Mat>& frames) {
  std::vector<double> jitter;
  for (const auto& f : measureFilm(frames).frames) jitter.push_back(f.jitter);
  return jitter;
}

bool eyesLookJudged(const FilmMeasure& film) {
  return !(film.eyeLeftOut[0] && film.eyeLeftOut[1]);
}

void noteEyeLook(const FilmMeasure& film, int shutFrames, int byLandmarks, Verdict& verdict) {
  auto contrast = [&](int e) {
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << film.openEyeContrast[e];
    return out.str();
  };
  const char* names[] = {"the image's left eye (36-41)", "the image's right eye (42-47)"};
  if (!eyesLookJudged(film)) {
    verdict.notes.push_back(
        "blink: the look of shut eyes is not judged: both open eyes are within " +
        std::to_string(int(kLeastEyeContrast)) + " Lab units of the skin under them (" +
        contrast(0) + ", " + contrast(1) + ")");
  } else {
    for (int e = 0; e < 2; ++e)
      if (film.eyeLeftOut[e])
        verdict.notes.push_back(std::string("blink: ") + names[e] +
                                " is left out of the look: its open eye is " + contrast(e) +
                                " Lab units from the skin under it, the other eye decides");
  }
  if (byLandmarks > 0 && eyesLookJudged(film))
    verdict.notes.push_back("blink: " + std::to_string(byLandmarks) + " of " +
                            std::to_string(shutFrames) +
                            " shut frames' eyes placed by the landmarks (the pictures' alignment "
                            "did not converge)");
}

std::string frameRanges(const std::vector<std::size_t>& frames) {
  std::string out;
  for (std::size_t k = 0; k < frames.size();) {
    std::size_t end = k;
    while (end + 1 < frames.size() && frames[end + 1] == frames[end] + 1) ++end;
    if (!out.empty()) out += ", ";
    out += std::to_string(frames[k]);
    if (end > k) out += '-' + std::to_string(frames[end]);
    k = end + 1;
  }
  return out;
}

bool Verdict::passed() const {
  return std::all_of(checks.begin(), checks.end(), [](const Check& c) { return c.passed; });
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n < 2) return 0;
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i)
    ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma),
        bb += (b[i] - mb) * (b[i] - mb);
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

Verdict judge(const FilmMeasure& film, const std::vector<Driven>& driven) {
  Verdict verdict;
  auto add = [&](std::string name, double value, std::string bound, bool passed) {
    verdict.checks.push_back({std::move(name), value, std::move(bound), passed});
  };
  const std::size_t n = std::min(film.frames.size(), driven.size());
  std::size_t found = 0;
  for (std::size_t i = 0; i < film.frames.size(); ++i) found += film.frames[i].found;
  add("frames with a face", double(found), "= " + std::to_string(film.frames.size()),
      found == film.frames.size() && !film.frames.empty());
  if (n == 0 || !film.frames[0].found) return verdict;
  const FrameMeasure& source = film.frames[0];
  // Frames with landmarks, paired with what the motion asked of them.
  std::vector<std::size_t> usable;
  for (std::size_t i = 0; i < n; ++i)
    if (film.frames[i].found) usable.push_back(i);

  double widestOpening = 0, narrowestEye = 1;
  for (std::size_t i = 0; i < n; ++i) {
    widestOpening = std::max(widestOpening, driven[i].mouthOpening);
    narrowestEye = std::min(narrowestEye, driven[i].eyeOpening);
  }
  if (widestOpening >= 0.1) {
    std::vector<double> measured, asked;
    std::size_t widest = usable.front();
    for (auto i : usable) {
      measured.push_back(film.frames[i].lipGap);
      asked.push_back(driven[i].mouthOpening);
      if (driven[i].mouthOpening > driven[widest].mouthOpening) widest = i;
    }
    add("mouth: correlation of gap with opening", correlation(measured, asked), ">= 0.85",
        correlation(measured, asked) >= 0.85);
    add("mouth: gap at the widest opening", film.frames[widest].lipGap, ">= 0.35",
        film.frames[widest].lipGap >= 0.35);
    double worstClosed = 0;
    for (auto i : usable)
      // dlib parts shut lips while the eyes shut: a closed mouth is read with open eyes.
      if (driven[i].mouthOpening <= 0.02 * driven[widest].mouthOpening &&
          driven[i].eyeOpening >= 0.9)
        worstClosed = std::max(worstClosed, std::fabs(film.frames[i].lipGap - source.lipGap));
    add("mouth: closed gap off the source's", worstClosed, "<= 0.05", worstClosed <= 0.05);
    // The jaw drops; it does not slide sideways.
    double chinDrift = 0;
    for (auto i : usable)
      chinDrift = std::max(chinDrift, std::fabs(film.frames[i].chin - source.chin));
    add("mouth: chin's sideways drift (face widths)", chinDrift, "<= 0.05", chinDrift <= 0.05);
    double darkest = 0;
    for (auto i : usable)
      if (film.frames[i].lipGap >= 0.2) darkest = std::max(darkest, film.frames[i].cavity);
    add("cavity: brightness over the cheeks'", darkest, "<= 0.55", darkest <= 0.55);
    const double ratio = source.lowerFaceSharpness > 0
                             ? film.frames[widest].lowerFaceSharpness / source.lowerFaceSharpness
                             : 0;
    add("sharpness: lower face at the widest, of the first frame's", ratio, ">= 0.75",
        ratio >= 0.75);
  }

  if (narrowestEye < 0.5) {
    // dlib reads one unchanged open eye a tenth or more apart from frame to frame (the encoder's
    // noise alone moves it), so the source's open eye is the median over the frames driven open,
    // not the first frame's single reading; and an eye has opened again when it reads so within
    // the open stretch after its blink (a quarter second, ending where the next blink starts).
    std::vector<double> openEyes;
    for (auto i : usable)
      if (driven[i].eyeOpening >= 0.9)
        openEyes.push_back(std::min(film.frames[i].leftEye, film.frames[i].rightEye));
    double sourceEye = std::min(source.leftEye, source.rightEye);
    if (!openEyes.empty()) {
      std::nth_element(openEyes.begin(), openEyes.begin() + openEyes.size() / 2, openEyes.end());
      sourceEye = openEyes[openEyes.size() / 2];
    }
    constexpr std::size_t kReopenWindow = 8;
    // dlib reads a shut eye as a narrowed one: shut is under 0.6 of the film's median reading,
    // and it must look shut too (lid-coloured, see eyeLook).
    std::vector<double> readings;
    for (auto i : usable)
      readings.push_back(std::max(film.frames[i].leftEye, film.frames[i].rightEye));
    std::nth_element(readings.begin(), readings.begin() + readings.size() / 2, readings.end());
    const double narrowed = 0.6 * readings[readings.size() / 2];
    // A blink with no face found in any of its frames driven shut has no eye to read: it is
    // left out of the narrowing and the look, and named.
    int blinks = 0, shut = 0, lookShut = 0, reopened = 0, shutFrames = 0, byLandmarks = 0;
    int unseenBlinks = 0;
    std::vector<std::size_t> unseen;
    for (std::size_t i = 0; i < n;) {
      if (driven[i].eyeOpening >= 0.5) {
        ++i;
        continue;
      }
      std::size_t end = i;
      int closed = 0, looked = 0, seen = 0;
      for (; end < n && driven[end].eyeOpening < 0.5; ++end) {
        if (!film.frames[end].found) continue;
        closed += std::max(film.frames[end].leftEye, film.frames[end].rightEye) < narrowed;
        looked += film.frames[end].eyeLook <= 0.7;
        ++seen;
        byLandmarks += !film.frames[end].eyesPlacedByPicture;
      }
      ++blinks;
      shutFrames += seen;
      if (seen == 0) {
        ++unseenBlinks;
        for (std::size_t k = i; k < end; ++k) unseen.push_back(k);
      }
      shut += closed >= 2;
      lookShut += looked >= 1;
      double back = 0;
      for (std::size_t k = end; k < std::min(n, end + kReopenWindow); ++k) {
        if (driven[k].eyeOpening < 0.5) break;
        if (film.frames[k].found && driven[k].eyeOpening >= 0.9)
          back = std::max(back, std::min(film.frames[k].leftEye, film.frames[k].rightEye));
      }
      reopened += back >= 0.9 * sourceEye || end + 5 > n;
      i = end;
    }
    const int judged = blinks - unseenBlinks;
    add("blink: blinks read narrowed two frames or more", shut, "= " + std::to_string(judged),
        shut == judged && judged > 0);
    if (eyesLookJudged(film))
      add("blink: blinks that look shut", lookShut, "= " + std::to_string(judged),
          lookShut == judged && judged > 0);
    if (unseenBlinks > 0)
      verdict.notes.push_back("blink: " + std::to_string(unseenBlinks) + " of " +
                              std::to_string(blinks) +
                              " blinks not read narrowed or shut, no face found in any frame "
                              "driven shut: " +
                              frameRanges(unseen));
    noteEyeLook(film, shutFrames, byLandmarks, verdict);
    add("blink: blinks that open again", reopened, "= " + std::to_string(blinks),
        reopened == blinks);
  }

  for (bool yaw : {true, false}) {
    std::vector<double> measured, asked;
    for (auto i : usable) {
      measured.push_back(yaw ? film.frames[i].yaw : film.frames[i].pitch);
      asked.push_back(yaw ? driven[i].yaw : driven[i].pitch);
    }
    auto [lo, hi] = std::minmax_element(asked.begin(), asked.end());
    const double range = *hi - *lo;
    if (range < 0.1) continue;  // too little turn to judge
    auto [mlo, mhi] = std::minmax_element(measured.begin(), measured.end());
    const std::string what = yaw ? "head: yaw" : "head: pitch";
    const double r = correlation(measured, asked);
    add(what + " correlation", r, ">= 0.9", r >= 0.9);
    const double amplitude = (*mhi - *mlo) / range;
    add(what + " amplitude of the driven", amplitude, ">= 0.6", amplitude >= 0.6);
  }

  double darkest = 0, background = 0, jitter = 0;
  std::vector<double> still;
  std::vector<std::size_t> faceless;
  for (std::size_t i = 0; i < film.frames.size(); ++i) {
    if (film.frames[i].found)
      darkest = std::max(darkest, film.frames[i].darkFraction);
    else
      faceless.push_back(i);
    background += film.frames[i].backgroundChange;
    if (i < n && i > 0 && driven[i].still && film.frames[i].found && film.frames[i - 1].found)
      still.push_back(i < film.losslessJitter.size() ? film.losslessJitter[i]
                                                     : film.frames[i].jitter);
  }
  add("dark artefacts: largest share of the head", darkest, "<= 0.005", darkest <= 0.005);
  if (!faceless.empty())
    verdict.notes.push_back(
        "dark artefacts: not read on " + std::to_string(faceless.size()) + " of " +
        std::to_string(film.frames.size()) +
        " frames, where no face was found to place the head on: " + frameRanges(faceless));
  background /= double(film.frames.size());
  add("background: mean change", background, "< 2", background < 2);
  if (!still.empty()) {
    jitter = mean(still);
    add(film.losslessJitter.empty() ? "jitter on still frames (pixels of the 544 face frame)"
                                    : "jitter on still frames before the encoder (544 face frame)",
        jitter, "< 0.5", jitter < 0.5);
  }
  if (film.photoSharpness > 0) {
    const double ratio = source.faceSharpness / film.photoSharpness;
    add("sharpness: first frame of the photo's", ratio, ">= 0.85", ratio >= 0.85);
    double softest = ratio;
    for (const auto& f : film.frames)
      if (f.found) softest = std::min(softest, f.faceSharpness / film.photoSharpness);
    add("sharpness: softest frame of the photo's", softest, ">= 0.75", softest >= 0.75);
    // A shut or shutting eye has lost the iris, the white and the lashes the photo's open eye
    // shows, much of a face's fine detail on a face whose eyes are sharp against its skin: what
    // the rest of the face keeps then, the frames driven less than open read without the eyes,
    // the photo's too.
    bool blinks = false;
    double kept = ratio;
    std::size_t at = 0;
    for (std::size_t i = 0; i < film.frames.size(); ++i) {
      const auto& f = film.frames[i];
      if (!f.found) continue;
      const bool blink = i < n && driven[i].eyeOpening < 0.9;
      blinks = blinks || blink;
      const double frameKept = !blink ? f.faceSharpness / film.photoSharpness
                               : film.photoSharpnessOutsideEyes > 0
                                   ? f.faceSharpnessOutsideEyes / film.photoSharpnessOutsideEyes
                                   : 0;
      if (frameKept < kept) kept = frameKept, at = i;
    }
    if (blinks) {
      char note[160];
      std::snprintf(note, sizeof note,
                    "sharpness: softest frame of the photo's with the blinks' eyes left out "
                    "%.4f (frame %zu)",
                    kept, at);
      verdict.notes.emplace_back(note);
    }
  }
  return verdict;
}

std::vector<cv::Mat> readFrames(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  std::vector<cv::Mat> frames;
  if (fs::is_directory(path)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
      const auto ext = entry.path().extension();
      if (ext == ".png" || ext == ".jpg") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      cv::Mat image = cv::imread(file.string(), cv::IMREAD_COLOR);
      if (image.empty()) {
        error = "cannot read " + file.string();
        return {};
      }
      frames.push_back(image);
    }
    if (frames.empty()) error = "no pictures in " + path;
    return frames;
  }
  auto timed = readTimedFrames(path, error);
  return timed.frames;
}

}  // namespace facejudge
