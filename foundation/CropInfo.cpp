#include "foundation/CropInfo.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "foundation/ImageUtils.h"
#include "foundation/PlaneGeometry.h"
#include "foundation/Print.h"
#include "foundation/RecentByPicture.h"
#include "platform/base/BoundedJson.h"

namespace foundation {

namespace {

// The least and greatest coordinates of points of any type with x and y.
struct Extent {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
};

template <class P>
Extent extentOf(const std::vector<P>& points) {
  Extent e;
  for (auto& p : points) {
    e.x0 = std::min(e.x0, p.x);
    e.y0 = std::min(e.y0, p.y);
    e.x1 = std::max(e.x1, p.x);
    e.y1 = std::max(e.y1, p.y);
  }
  return e;
}

graphics::Rect boundsOf(const std::vector<graphics::Point>& points) {
  auto e = extentOf(points);
  return graphics::Rect(e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0);
}

}  // namespace

CropInfo CropInfo::makeForFace(const std::vector<graphics::Point>& landmarkPoints,
                               double rollInDegrees, graphics::Size imageSize) {
  graphics::Rect unturned = boundsOf(landmarkPoints);
  graphics::Point c{unturned.midX(), unturned.midY()};
  // Stand the face upright: every point turned by −roll about the landmark centre.
  std::vector<graphics::Point> turned;
  turned.reserve(landmarkPoints.size());
  for (auto& p : landmarkPoints) {
    double dx = p.x - c.x, dy = p.y - c.y;
    double r = std::sqrt(dx * dx + dy * dy);
    double theta = std::atan2(dy, dx) + -rollInDegrees * 0.017453292519943295;
    turned.push_back({c.x + r * std::cos(theta), c.y + r * std::sin(theta)});
  }
  graphics::Rect b = boundsOf(turned);
  double x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
  double e = h / 0.6 - h;
  double grownHeight = h + e;
  double s = grownHeight / 0.75;
  double widthGrowth = std::abs(s - w);
  graphics::Rect crop(x - widthGrowth / 2, y - e - (s - grownHeight) / 2, w + widthGrowth, s);

  double W = std::trunc(imageSize.width), H = std::trunc(imageSize.height);
  CropInfo info;
  info.frame = graphics::Rect(crop.origin.x / W, crop.origin.y / H, crop.size.width / W,
                              crop.size.height / H);
  info.rotatePoint = {c.x / imageSize.width, c.y / imageSize.height};
  info.degree = rollInDegrees;
  return info;
}

namespace {

// The image turned by −degree about the pivot onto its turned bounds, then cut to the frame.
std::optional<graphics::Image> turnedAndCut(const CropInfo& crop, const graphics::Image& image) {
  const auto& rotatePoint = crop.rotatePoint;
  const auto& frame = crop.frame;
  const double degree = crop.degree;
  graphics::Size size = image.size();
  double W = size.width, H = size.height;
  graphics::Point pivot{rotatePoint.x * W, rotatePoint.y * H};
  graphics::Rect turnedBounds = rotatedBoundingRect(graphics::Rect(0, 0, W, H), pivot, -degree);
  graphics::Rect cut(frame.minX() * W - turnedBounds.minX(), frame.minY() * H - turnedBounds.minY(),
                     frame.width() * W, frame.height() * H);
  // Only the part of the turned image that the cut reads is turned: the cut's pixels and a
  // margin for the sampling between pixels, in whole pixels of the turned canvas. The pixels are
  // the ones the whole turned image has, but for the smoothing along an edge of the photo inside
  // the cut, which can differ by a step of the edge's coverage. A cut that reaches the edge of
  // the turned canvas turns the whole image.
  if (image.scale() == 1 && std::isfinite(cut.minX()) && std::isfinite(cut.maxX()) &&
      std::isfinite(cut.minY()) && std::isfinite(cut.maxY())) {
    constexpr double kMargin = 3;
    graphics::Rect window(std::floor(cut.minX()) - kMargin, std::floor(cut.minY()) - kMargin, 0, 0);
    window.size = {std::ceil(cut.maxX()) + kMargin - window.minX(),
                   std::ceil(cut.maxY()) + kMargin - window.minY()};
    bool inside = window.minX() >= 0 && window.minY() >= 0 &&
                  window.maxX() <= std::floor(turnedBounds.width()) - 1 &&
                  window.maxY() <= std::floor(turnedBounds.height()) - 1;
    if (inside && window.width() * window.height() < 0.5 * W * H) {
      graphics::Rect canvas(turnedBounds.minX() + window.minX(),
                            turnedBounds.minY() + window.minY(), window.width(), window.height());
      auto turned = rotatedAroundPointOnto(image, -degree * M_PI / 180, pivot, canvas);
      if (!turned) return std::nullopt;
      return croppedToRect(*turned,
                           graphics::Rect(cut.minX() - window.minX(), cut.minY() - window.minY(),
                                          cut.width(), cut.height()));
    }
  }
  auto turned = rotatedAroundPoint(image, -degree * M_PI / 180, pivot);
  if (!turned) return std::nullopt;
  return croppedToRect(*turned, cut);
}

// A face of a photo is cut out more than once (a face is checked before it is animated, and
// each step cuts its own), and the cut of a face that reaches past the photo's edge turns the
// whole photo: the last few cuts are kept and given again for the same bitmap and crop.
RecentByPicture<CropInfo, graphics::Image>& recentCuts() {
  static RecentByPicture<CropInfo, graphics::Image> cuts;
  return cuts;
}

}  // namespace

std::optional<graphics::Image> CropInfo::cropImage(const graphics::Image& image) const {
  if (auto kept = recentCuts().find(image, *this)) return kept;
  auto cut = turnedAndCut(*this, image);
  if (cut) recentCuts().keep(image, *this, *cut);
  return cut;
}

void to_json(nlohmann::json& j, const CropInfo& crop) {
  j = nlohmann::json{{"rotatePoint", {crop.rotatePoint.x, crop.rotatePoint.y}},
                     {"degree", crop.degree},
                     {"frame",
                      {{crop.frame.origin.x, crop.frame.origin.y},
                       {crop.frame.size.width, crop.frame.size.height}}}};
}

namespace {
double number(const nlohmann::json& j) {
  if (!j.is_number()) throw nlohmann::json::type_error::create(302, "expected a number", &j);
  return j.get<double>();
}
graphics::Point pair(const nlohmann::json& j) {
  if (!j.is_array() || j.size() != 2)
    throw nlohmann::json::type_error::create(302, "expected an array of two numbers", &j);
  return {number(j[0]), number(j[1])};
}
}  // namespace

void from_json(const nlohmann::json& j, CropInfo& crop) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "expected an object", &j);
  crop.rotatePoint = pair(j.at("rotatePoint"));
  crop.degree = number(j.at("degree"));
  const auto& frame = j.at("frame");
  if (!frame.is_array() || frame.size() != 2)
    throw nlohmann::json::type_error::create(302, "expected [[x, y], [width, height]]", &frame);
  graphics::Point origin = pair(frame[0]), size = pair(frame[1]);
  crop.frame = graphics::Rect(origin.x, origin.y, size.x, size.y);
}

std::string CropInfo::encode() const {
  return nlohmann::json(*this).dump();
}

std::optional<CropInfo> CropInfo::decode(const std::string& text, std::string* error) {
  auto value = base::parseJson(text, error);
  if (!value) return std::nullopt;
  try {
    return value->get<CropInfo>();
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::optional<Bbox> Bbox::fromPoints(const Polygon& points) {
  if (points.empty()) return std::nullopt;
  auto e = extentOf(points);
  return Bbox{{(e.x0 + e.x1) / 2, (e.y0 + e.y1) / 2}, {0, 0}, {e.x1 - e.x0, e.y1 - e.y0}, 0};
}

Polygon Bbox::corners() const {
  double x0 = centerPoint.x - size.width / 2, y0 = centerPoint.y - size.height / 2;
  double x1 = x0 + size.width, y1 = y0 + size.height;
  // The standardised corners, as a rectangle's minX/maxX give them.
  double minX = std::min(x0, x1), maxX = std::max(x0, x1), minY = std::min(y0, y1),
         maxY = std::max(y0, y1);
  double s = std::sin(rotationDegree * M_PI / 180), c = std::cos(rotationDegree * M_PI / 180);
  double rx = rotatePoint.x, ry = rotatePoint.y;
  Polygon out;
  for (auto [x, y] : {std::pair{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}})
    out.push_back({rx + c * (x - rx) - s * (y - ry), ry + s * (x - rx) + c * (y - ry)});
  return out;
}

std::optional<Polygon> Bbox::intersectionPolygon(const Bbox& other) const {
  Polygon subject = corners();
  Polygon clip = other.corners();
  for (std::size_t i = 0; i < clip.size() && subject.size() > 2; ++i) {
    double bx = clip[i].x, by = clip[i].y;
    double dx = clip[(i + 1) % clip.size()].x, dy = clip[(i + 1) % clip.size()].y;
    auto side = [&](const Vector2D& p) {
      return (by * dx - bx * dy) + (dy - by) * p.x + (bx - dx) * p.y;
    };
    Polygon output;
    for (std::size_t k = 0; k < subject.size(); ++k) {
      const Vector2D& p = subject[k];
      const Vector2D& q = subject[(k + 1) % subject.size()];
      double vp = side(p), vq = side(q);
      if (vp <= 0) output.push_back(p);
      if (vp * vq < 0) {
        double t = vp / (vp - vq);
        output.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
      }
    }
    subject = std::move(output);
  }
  if (subject.size() > 2) return subject;
  return std::nullopt;
}

std::vector<Bbox::Intersection> Bbox::findIntersections(const std::vector<Bbox>& heads) {
  std::vector<Intersection> list;
  for (std::size_t i = 0; i < heads.size(); ++i)
    for (std::size_t j = i + 1; j < heads.size(); ++j)
      if (auto polygon = heads[i].intersectionPolygon(heads[j]))
        list.push_back({*fromPoints(*polygon), {int(i), int(j)}});

  while (true) {
    printLine(std::to_string(list.size()));
    std::optional<std::pair<std::size_t, std::size_t>> merged;
    for (std::size_t p = 0; p < list.size() && !merged; ++p)
      for (std::size_t q = p + 1; q < list.size() && !merged; ++q)
        if (list[p].bbox.intersectionPolygon(list[q].bbox)) merged = {p, q};
    if (!merged) return list;
    auto [p, q] = *merged;
    Polygon all = list[p].bbox.corners();
    Polygon more = list[q].bbox.corners();
    all.insert(all.end(), more.begin(), more.end());
    std::set<int> indices(list[p].headIndices.begin(), list[p].headIndices.end());
    indices.insert(list[q].headIndices.begin(), list[q].headIndices.end());
    std::vector<Intersection> next;
    next.push_back({*fromPoints(all), std::vector<int>(indices.begin(), indices.end())});
    for (std::size_t k = 0; k < list.size(); ++k)
      if (k != p && k != q) next.push_back(list[k]);
    list = std::move(next);
  }
}

}  // namespace foundation
