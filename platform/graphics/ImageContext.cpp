#include "platform/graphics/ImageContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/graphics/PolygonCoverage.h"

namespace graphics {

namespace {

constexpr int kMaximumSide = 16384;
// Drawn areas over kLargeArea pixels are sampled in bands of about kSampledBandArea pixels.
constexpr int kLargeArea = 1 << 22;
constexpr int kSampledBandArea = 1 << 20;

inline int mul255(int a, int b) {
  int t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Whole pixels for a size in pixels that may carry rounding noise (1079.9999999 is 1080).
int pixelCount(double pixels) {
  double r = std::round(pixels);
  if (std::abs(pixels - r) < 1e-6) return int(r);
  return int(std::ceil(pixels));
}

cv::Matx23d warpMatrix(const AffineTransform& t) {
  return {t.a, t.c, t.tx, t.b, t.d, t.ty};
}

// How much of each pixel of `area` the polygon covers, 0...255, row by row. An axis-aligned
// rectangle covers each pixel by the product of its column's and its row's spans, made as each
// row is asked for; a turned one is filled once.
class Coverage {
 public:
  Coverage(const Point corners[4], const cv::Rect& area, bool axisAligned) {
    if (!axisAligned) {
      mask_ = polygonCoverage(corners, area);
      return;
    }
    double x0 = std::min({corners[0].x, corners[1].x, corners[2].x, corners[3].x}) - area.x;
    double x1 = std::max({corners[0].x, corners[1].x, corners[2].x, corners[3].x}) - area.x;
    y0_ = std::min({corners[0].y, corners[1].y, corners[2].y, corners[3].y}) - area.y;
    y1_ = std::max({corners[0].y, corners[1].y, corners[2].y, corners[3].y}) - area.y;
    columns_.resize(area.width);
    for (int x = 0; x < area.width; ++x) columns_[x] = span(x0, x1, x);
  }
  // The row `y`, valid until the next call.
  const std::uint8_t* row(int y) {
    if (!mask_.empty()) return mask_.ptr<std::uint8_t>(y);
    const double cy = span(y0_, y1_, y);
    // The rows the rectangle wholly spans are all alike: made once.
    const bool whole = cy == 1;
    std::vector<std::uint8_t>& row = whole ? wholeRow_ : row_;
    if (whole && !wholeRow_.empty()) return wholeRow_.data();
    row.resize(columns_.size());
    for (std::size_t x = 0; x < row.size(); ++x)
      row[x] = std::uint8_t(std::lround(columns_[x] * cy * 255));
    return row.data();
  }

 private:
  static double span(double lo, double hi, int i) {
    return std::max(0.0, std::min(hi, i + 1.0) - std::max(lo, double(i)));
  }
  cv::Mat mask_;
  std::vector<double> columns_;
  std::vector<std::uint8_t> row_, wholeRow_;
  double y0_ = 0, y1_ = 0;
};

// Whether every alpha byte of BGRA pixels is 255.
bool alphaIsOpaque(const cv::Mat& pixels) {
  for (int y = 0; y < pixels.rows; ++y) {
    const auto* p = pixels.ptr<std::uint8_t>(y);
    std::uint8_t all = 255;
    for (int x = 0; x < pixels.cols; ++x) all &= p[x * 4 + 3];
    if (all != 255) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ImageContext> ImageContext::make(Size size, double scale, bool opaque,
                                                 ColorSpace colorSpace) {
  if (!(scale > 0) || !std::isfinite(scale) || !std::isfinite(size.width) ||
      !std::isfinite(size.height))
    return nullptr;
  double w = size.width * scale, h = size.height * scale;
  if (!(w > 0) || !(h > 0) || w > kMaximumSide || h > kMaximumSide) return nullptr;
  std::unique_ptr<ImageContext> context(new ImageContext());
  int width = std::max(1, pixelCount(w)), height = std::max(1, pixelCount(h));
  if (colorSpace == ColorSpace::deviceGray) {
    context->canvas_ = cv::Mat(height, width, CV_8UC1, cv::Scalar(0));
    opaque = true;
  } else if (!opaque) {
    context->canvas_ = cv::Mat(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  } else {
    // Opaque black, laid a row at a time: OpenCV fills a four-byte value twelve bytes a copy.
    cv::Mat& canvas = context->canvas_;
    canvas.create(height, width, CV_8UC4);
    const std::uint8_t black[4] = {0, 0, 0, 255};
    std::uint8_t* first = canvas.ptr<std::uint8_t>(0);
    for (int x = 0; x < width; ++x) std::memcpy(first + x * 4, black, 4);
    for (int y = 1; y < height; ++y)
      std::memcpy(canvas.ptr<std::uint8_t>(y), first, std::size_t(width) * 4);
  }
  context->scale_ = scale;
  context->opaque_ = opaque;
  return context;
}

void ImageContext::composite(const cv::Mat& source, const cv::Rect& area) {
  // `source` is B, G, R, A premultiplied with the coverage already applied.
  for (int y = 0; y < area.height; ++y) {
    const auto* s = source.ptr<std::uint8_t>(y);
    if (canvas_.channels() == 4) {
      auto* d = canvas_.ptr<std::uint8_t>(area.y + y) + area.x * 4;
      for (int x = 0; x < area.width; ++x, s += 4, d += 4) {
        int keep = 255 - s[3];
        if (keep == 255) continue;
        // An opaque pixel keeps nothing of the canvas: the blend would give its own bytes.
        if (keep == 0) {
          std::memcpy(d, s, 4);
          continue;
        }
        for (int c = 0; c < 4; ++c) d[c] = std::uint8_t(std::min(255, s[c] + mul255(d[c], keep)));
      }
    } else {
      auto* d = canvas_.ptr<std::uint8_t>(area.y + y) + area.x;
      for (int x = 0; x < area.width; ++x, s += 4, ++d) {
        int keep = 255 - s[3];
        if (keep == 255) continue;
        // Luminance of the premultiplied colour.
        int gray = (s[2] * 299 + s[1] * 587 + s[0] * 114 + 500) / 1000;
        *d = std::uint8_t(std::min(255, gray + mul255(*d, keep)));
      }
    }
  }
}

void ImageContext::fill(const Rect& rect, const Color& color) {
  AffineTransform device = ctm_.concatenating(AffineTransform::scale(scale_, scale_));
  Point corners[4] = {
      device.apply(Point{rect.minX(), rect.minY()}), device.apply(Point{rect.maxX(), rect.minY()}),
      device.apply(Point{rect.maxX(), rect.maxY()}), device.apply(Point{rect.minX(), rect.maxY()})};
  Rect bounds = device.apply(rect).integral().intersection(Rect(0, 0, pixelWidth(), pixelHeight()));
  if (bounds.isNull() || bounds.isEmpty()) return;
  cv::Rect area(int(bounds.minX()), int(bounds.minY()), int(bounds.width()), int(bounds.height()));
  Coverage mask(corners, area, device.b == 0 && device.c == 0);
  double alpha = std::clamp(color.alpha, 0.0, 1.0);
  int premultiplied[4] = {int(std::lround(std::clamp(color.blue, 0.0, 1.0) * alpha * 255)),
                          int(std::lround(std::clamp(color.green, 0.0, 1.0) * alpha * 255)),
                          int(std::lround(std::clamp(color.red, 0.0, 1.0) * alpha * 255)),
                          int(std::lround(alpha * 255))};
  cv::Mat source(area.size(), CV_8UC4);
  for (int y = 0; y < area.height; ++y) {
    const auto* m = mask.row(y);
    auto* s = source.ptr<std::uint8_t>(y);
    for (int x = 0; x < area.width; ++x)
      for (int c = 0; c < 4; ++c) s[x * 4 + c] = std::uint8_t(mul255(premultiplied[c], m[x]));
  }
  composite(source, area);
}

void ImageContext::fillMask(const std::vector<std::uint8_t>& mask, int width, int height,
                            Point origin, const Color& color) {
  if (width <= 0 || height <= 0 || mask.size() < std::size_t(width) * std::size_t(height)) return;
  AffineTransform device = ctm_.concatenating(AffineTransform::scale(scale_, scale_));
  Point at = device.apply(origin);
  int left = int(std::lround(at.x)), top = int(std::lround(at.y));
  cv::Rect whole(left, top, width, height);
  cv::Rect area = whole & cv::Rect(0, 0, pixelWidth(), pixelHeight());
  if (area.empty()) return;
  double alpha = std::clamp(color.alpha, 0.0, 1.0);
  int premultiplied[4] = {int(std::lround(std::clamp(color.blue, 0.0, 1.0) * alpha * 255)),
                          int(std::lround(std::clamp(color.green, 0.0, 1.0) * alpha * 255)),
                          int(std::lround(std::clamp(color.red, 0.0, 1.0) * alpha * 255)),
                          int(std::lround(alpha * 255))};
  cv::Mat source(area.size(), CV_8UC4);
  for (int y = 0; y < area.height; ++y) {
    const auto* m = mask.data() + std::size_t(area.y - top + y) * width + (area.x - left);
    auto* s = source.ptr<std::uint8_t>(y);
    for (int x = 0; x < area.width; ++x)
      for (int c = 0; c < 4; ++c) s[x * 4 + c] = std::uint8_t(mul255(premultiplied[c], m[x]));
  }
  composite(source, area);
}

void ImageContext::draw(const Image& image, const Rect& rect) {
  BitmapRef upright = image.uprightBitmap();
  if (upright) draw(*upright, rect);
}

void ImageContext::draw(const Bitmap& bitmap, const Rect& rect) {
  if (rect.isNull() || rect.isEmpty()) return;
  int w = bitmap.width(), h = bitmap.height();
  AffineTransform device = ctm_.concatenating(AffineTransform::scale(scale_, scale_));
  // Bitmap pixel space (continuous, 0...w x 0...h) to canvas pixels.
  AffineTransform map =
      AffineTransform{rect.size.width / w, 0, 0, rect.size.height / h, rect.origin.x, rect.origin.y}
          .concatenating(device);
  Point corners[4] = {map.apply(Point{0, 0}), map.apply(Point{double(w), 0}),
                      map.apply(Point{double(w), double(h)}), map.apply(Point{0, double(h)})};
  Rect bounds =
      map.apply(Rect(0, 0, w, h)).integral().intersection(Rect(0, 0, pixelWidth(), pixelHeight()));
  if (bounds.isNull() || bounds.isEmpty()) return;
  cv::Rect area(int(bounds.minX()), int(bounds.minY()), int(bounds.width()), int(bounds.height()));

  // Of a large bitmap drawn without reduction over a small area only the part that the area
  // reads is prepared: the pixels under the area and a margin for the sampling between them.
  double stretchX = std::hypot(map.a, map.b), stretchY = std::hypot(map.c, map.d);
  cv::Rect part(0, 0, w, h);
  if (double(w) * h > double(1 << 22) && stretchX >= 0.5 && stretchY >= 0.5) {
    Rect under = map.inverted()
                     .apply(Rect(area.x, area.y, area.width, area.height))
                     .insetBy(-3, -3)
                     .integral()
                     .intersection(Rect(0, 0, w, h));
    if (!under.isNull() && !under.isEmpty() && under.width() * under.height() < 0.5 * w * h) {
      part =
          cv::Rect(int(under.minX()), int(under.minY()), int(under.width()), int(under.height()));
    }
  }
  const cv::Mat pixels = bitmap.pixels()(part);
  const int pw = part.width, ph = part.height;

  // Premultiplied colour source; a gray bitmap becomes opaque colour.
  cv::Mat source;
  if (bitmap.colorSpace() == ColorSpace::deviceGray) {
    cv::cvtColor(pixels, source, cv::COLOR_GRAY2BGRA);
  } else if (bitmap.hasAlpha()) {
    source.create(ph, pw, CV_8UC4);
    for (int y = 0; y < ph; ++y) {
      const auto* s = pixels.ptr<std::uint8_t>(y);
      auto* d = source.ptr<std::uint8_t>(y);
      for (int x = 0; x < pw * 4; x += 4) {
        int a = s[x + 3];
        d[x] = std::uint8_t(mul255(s[x], a));
        d[x + 1] = std::uint8_t(mul255(s[x + 1], a));
        d[x + 2] = std::uint8_t(mul255(s[x + 2], a));
        d[x + 3] = std::uint8_t(a);
      }
    }
  } else if (alphaIsOpaque(pixels)) {
    source = pixels;  // only read: a large opaque picture (a turned photo) is not copied
  } else {
    source = pixels.clone();
    source.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
  }
  if (part.x != 0 || part.y != 0)
    map = AffineTransform::translation(part.x, part.y).concatenating(map);

  // Large reductions first average whole areas, so that the bilinear pass does not alias.
  if (stretchX < 0.5 || stretchY < 0.5) {
    int reducedW = std::max(1, int(std::lround(w * std::min(1.0, stretchX))));
    int reducedH = std::max(1, int(std::lround(h * std::min(1.0, stretchY))));
    cv::resize(source, source, cv::Size(reducedW, reducedH), 0, 0, cv::INTER_AREA);
    map = AffineTransform::scale(double(w) / reducedW, double(h) / reducedH).concatenating(map);
  }
  // A bitmap drawn at its own size on whole pixels covers them wholly, each with one of its own
  // pixels: the sampling would give exactly those, so they are composed as they are.
  if (map.a == 1 && map.d == 1 && map.b == 0 && map.c == 0 && map.tx == std::floor(map.tx) &&
      map.ty == std::floor(map.ty)) {
    const cv::Rect from(area.x - int(map.tx), area.y - int(map.ty), area.width, area.height);
    if ((from & cv::Rect(0, 0, source.cols, source.rows)) == from) {
      composite(source(from), area);
      return;
    }
  }
  // A large area is sampled a band of rows at a time, so that the sampled copy (four bytes a
  // pixel) is a band's, not the whole area's: a turned or cut photo holds one canvas less.
  const int bandRows = double(area.width) * area.height > double(kLargeArea)
                           ? std::max(1, kSampledBandArea / area.width)
                           : area.height;
  Coverage mask(corners, area, map.b == 0 && map.c == 0);
  cv::Mat sampled;
  for (int top = 0; top < area.height; top += bandRows) {
    const cv::Rect band(area.x, area.y + top, area.width, std::min(bandRows, area.height - top));
    AffineTransform toBand =
        AffineTransform::translation(0.5, 0.5).concatenating(map).concatenating(
            AffineTransform::translation(-0.5 - band.x, -0.5 - band.y));
    cv::warpAffine(
        source, sampled, warpMatrix(toBand), band.size(),
        interpolation_ == InterpolationQuality::high ? cv::INTER_CUBIC : cv::INTER_LINEAR,
        cv::BORDER_REPLICATE);
    for (int y = 0; y < band.height; ++y) {
      auto* s = sampled.ptr<std::uint8_t>(y);
      const auto* m = mask.row(top + y);
      for (int x = 0; x < band.width; ++x) {
        if (m[x] == 255) continue;
        for (int c = 0; c < 4; ++c) s[x * 4 + c] = std::uint8_t(mul255(s[x * 4 + c], m[x]));
      }
    }
    composite(sampled, band);
  }
}

BitmapRef ImageContext::makeBitmap() const {
  return bitmapOf(canvas_.clone());
}

BitmapRef ImageContext::takeBitmap() {
  return bitmapOf(std::move(canvas_));
}

BitmapRef ImageContext::bitmapOf(cv::Mat out) const {
  if (out.channels() == 1) return Bitmap::makeGray(out);
  if (!opaque_) {
    out.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) {
      int a = p[3];
      if (a == 0 || a == 255) return;
      for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255, (p[c] * 255 + a / 2) / a));
    });
  }
  return Bitmap::makeBGRA(out, !opaque_);
}

}  // namespace graphics
