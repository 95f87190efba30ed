#pragma once
// A bitmap drawing context in the manner of the platform's image contexts: a canvas of a size in
// points at a scale, y down, a current transform with a saved-state stack, rectangle fills and
// images drawn scaled into rectangles, source-over with antialiased edges.

#include <memory>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace graphics {

// How drawn images are sampled: medium is bilinear; high is bicubic, which keeps an enlarged
// photo's detail crisp where bilinear sampling softens it.
enum class InterpolationQuality { medium, high };

class ImageContext {
 public:
  // A canvas of ceil(size × scale) pixels (at least 1 x 1). An opaque canvas starts black and
  // stays opaque; otherwise it starts transparent. A gray canvas has no alpha (starts black).
  // Ensures nullptr for sizes that are not finite, below a pixel or over 16384 pixels a side.
  static std::unique_ptr<ImageContext> make(Size size, double scale = 1, bool opaque = false,
                                            ColorSpace colorSpace = ColorSpace::deviceRGB);

  int pixelWidth() const { return canvas_.cols; }
  int pixelHeight() const { return canvas_.rows; }
  double scale() const { return scale_; }

  // The current transform (user space in points to canvas points); new steps apply first.
  const AffineTransform& ctm() const { return ctm_; }
  void concatenate(const AffineTransform& transform) { ctm_ = transform.concatenating(ctm_); }
  void translateBy(double dx, double dy) { ctm_ = ctm_.translatedBy(dx, dy); }
  void scaleBy(double sx, double sy) { ctm_ = ctm_.scaledBy(sx, sy); }
  // Positive angles turn clockwise on screen, as the platform's y-down contexts do.
  void rotateBy(double radians) { ctm_ = ctm_.rotatedBy(radians); }
  void saveGState() { saved_.push_back(ctm_); }
  void restoreGState() {
    if (saved_.empty()) return;
    ctm_ = saved_.back();
    saved_.pop_back();
  }

  InterpolationQuality interpolationQuality() const { return interpolation_; }
  void setInterpolationQuality(InterpolationQuality quality) { interpolation_ = quality; }

  void fill(const Rect& rect, const Color& color);
  // The image upright (its orientation applied), stretched into `rect`.
  void draw(const Image& image, const Rect& rect);
  // The bitmap as stored, stretched into `rect`.
  void draw(const Bitmap& bitmap, const Rect& rect);
  // `color` through a coverage mask (`width` x `height` bytes, 0...255, rows packed) whose top-left
  // pixel lands on `origin` (user space; the transform's translation and the scale apply, the mask
  // is not resampled). Parts outside the canvas are dropped.
  void fillMask(const std::vector<std::uint8_t>& mask, int width, int height, Point origin,
                const Color& color);

  // The canvas as a bitmap (colour: alpha only when not opaque), or an image at the context's
  // scale.
  BitmapRef makeBitmap() const;
  Image makeImage() const { return Image(makeBitmap(), scale_); }
  // The same, the canvas handed over instead of copied (no second canvas of memory): the
  // context is left without a canvas, for a context that is done with.
  BitmapRef takeBitmap();
  Image takeImage() { return Image(takeBitmap(), scale_); }

 private:
  ImageContext() = default;
  void composite(const cv::Mat& premultipliedSource, const cv::Rect& area);
  // `out` (the canvas's pixels, this context's own to change) as a bitmap.
  BitmapRef bitmapOf(cv::Mat out) const;
  cv::Mat canvas_;  // B, G, R, A premultiplied; or one gray byte
  double scale_ = 1;
  bool opaque_ = false;
  InterpolationQuality interpolation_ = InterpolationQuality::medium;
  AffineTransform ctm_;
  std::vector<AffineTransform> saved_;
};

}  // namespace graphics
