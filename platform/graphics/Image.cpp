#include "platform/graphics/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>

#include "platform/graphics/ImageCodecs.h"
#include "platform/graphics/ImageDecoding.h"

namespace graphics {

namespace {

constexpr int kMaximumDecodedSide = 16384;
constexpr double kMaximumDecodedPixels = 100e6;
// A JPEG coded by arithmetic spends at least a bit on every 8 x 8 block of its first component
// in practice (its coder has no hard floor); below that the data cannot be the pictures its
// header declares.
constexpr double kMinimumArithmeticJPEGBytesPerPixel = 1.0 / 512;
// Deflate makes at most 1032 bytes of 1 (a 258-byte repeat in two bits); PNG rows are deflated.
constexpr double kMaximumDeflateRatio = 1032;

bool isJPEG(const std::vector<std::uint8_t>& d) {
  return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

bool isPNG(const std::vector<std::uint8_t>& d) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return d.size() >= 8 && std::memcmp(d.data(), signature, 8) == 0;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}

// Reads the orientation tag of IFD0 in a TIFF block (the body of EXIF data).
std::optional<int> orientationInTIFF(const std::uint8_t* p, std::size_t n) {
  if (n < 8) return std::nullopt;
  bool little;
  if (p[0] == 'I' && p[1] == 'I')
    little = true;
  else if (p[0] == 'M' && p[1] == 'M')
    little = false;
  else
    return std::nullopt;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? p[at] | (p[at + 1] << 8) : (p[at] << 8) | p[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (std::uint32_t(p[at + 3]) << 24)
                  : bigEndian32(p + at);
  };
  if (u16(2) != 42) return std::nullopt;
  std::size_t ifd = u32(4);
  if (ifd > n || n - ifd < 2) return std::nullopt;
  std::size_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = ifd + 2 + i * 12;
    if (entry > n || n - entry < 12) return std::nullopt;
    if (u16(entry) != 0x0112) continue;
    if (u16(entry + 2) != 3 || u32(entry + 4) < 1) return std::nullopt;  // SHORT
    int value = int(u16(entry + 8));
    if (value < 1 || value > 8) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

struct Header {
  int width = 0;
  int height = 0;
  int depth = 8;
  bool gray = false;
  bool alpha = false;
};

// A JPEG's frame as its pictures need it: the coding and every component's sampling.
struct JPEGFrame {
  std::uint8_t marker = 0;  // SOF0 to SOF15
  int width = 0, height = 0;
  std::vector<std::pair<int, int>> sampling;  // horizontal and vertical, per component
};

// The frame of a JPEG whose segments and coded data run whole to its end-of-image marker;
// nothing when the data ends before that (a truncated file, which the decoder would fill in),
// has no frame, or breaks the segments' layout.
std::optional<JPEGFrame> completeJPEGFrame(const std::vector<std::uint8_t>& d) {
  std::optional<JPEGFrame> frame;
  std::size_t at = 2;
  for (;;) {
    if (at + 2 > d.size() || d[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xD9) return frame;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 4 > d.size()) return std::nullopt;
    const std::size_t length = (d[at + 2] << 8) | d[at + 3];
    if (length < 2 || at + 2 + length > d.size()) return std::nullopt;
    const bool isFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      if (frame || length < 8) return std::nullopt;
      const std::size_t components = d[at + 9];
      if (components < 1 || length < 8 + 3 * components) return std::nullopt;
      JPEGFrame found;
      found.marker = marker;
      found.height = (d[at + 5] << 8) | d[at + 6];
      found.width = (d[at + 7] << 8) | d[at + 8];
      for (std::size_t c = 0; c < components; ++c) {
        const int h = d[at + 11 + 3 * c] >> 4, v = d[at + 11 + 3 * c] & 0x0F;
        if (h < 1 || h > 4 || v < 1 || v > 4) return std::nullopt;
        found.sampling.emplace_back(h, v);
      }
      frame = found;
    }
    at += 2 + length;
    if (marker != 0xDA) continue;
    // The coded data of a scan runs to the next marker: 0xFF followed by anything but a stuffed
    // zero or a restart marker.
    if (!frame) return std::nullopt;
    while (at + 1 < d.size() &&
           !(d[at] == 0xFF && d[at + 1] != 0x00 && !(d[at + 1] >= 0xD0 && d[at + 1] <= 0xD7)))
      ++at;
    if (at + 1 >= d.size()) return std::nullopt;
  }
}

// Whether a JPEG of `size` bytes can hold the pictures its frame declares. Huffman coding spends
// at least one bit on every 8 x 8 block of every component (the first scan of its DC values),
// and two in a sequential frame (a block's DC value and its end of block).
bool jpegCanHoldItsPictures(const JPEGFrame& frame, std::size_t size) {
  int hMax = 1, vMax = 1;
  for (auto [h, v] : frame.sampling) hMax = std::max(hMax, h), vMax = std::max(vMax, v);
  double blocks = 0;
  for (auto [h, v] : frame.sampling) {
    const double width = std::ceil(double(frame.width) * h / hMax);
    const double height = std::ceil(double(frame.height) * v / vMax);
    blocks += std::ceil(width / 8) * std::ceil(height / 8);
  }
  const bool arithmetic = frame.marker >= 0xC9;
  if (arithmetic)
    return double(size) >= double(frame.width) * frame.height * kMinimumArithmeticJPEGBytesPerPixel;
  const bool progressive = frame.marker == 0xC2 || frame.marker == 0xC6;
  return double(size) * 8 >= blocks * (progressive ? 1 : 2);
}

// Whether a PNG's compressed rows can hold the rows its header declares.
bool pngCanHoldItsRows(const std::vector<std::uint8_t>& d, const Header& h) {
  const int type = d[25];
  const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  double compressed = 0;
  for (std::size_t at = 8; at + 12 <= d.size();) {
    const std::uint32_t length = bigEndian32(d.data() + at);
    if (std::memcmp(d.data() + at + 4, "IDAT", 4) == 0) compressed += length;
    if (std::memcmp(d.data() + at + 4, "IEND", 4) == 0) break;
    at += 12 + std::size_t(length);
  }
  // A row is its filter byte and its packed samples.
  const double row = 1 + std::ceil(double(h.width) * channels * h.depth / 8);
  return compressed * kMaximumDeflateRatio >= row * h.height;
}

// Reads the size and layout from the header, without decoding.
std::optional<Header> readHeader(const std::vector<std::uint8_t>& d) {
  Header h;
  if (isPNG(d)) {
    if (d.size() < 33 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    // Every chunk up to IEND must lie within the data: the decoder allocates a chunk's declared
    // length before it reads, so one lying length would cost up to 2 GB.
    for (std::size_t at = 8;;) {
      if (d.size() - at < 12) return std::nullopt;
      const std::uint32_t length = bigEndian32(d.data() + at);
      if (length > 0x7FFFFFFFu || d.size() - at - 12 < length) return std::nullopt;
      if (std::memcmp(d.data() + at + 4, "IEND", 4) == 0) break;
      at += 12 + std::size_t(length);
    }
    h.width = int(std::min<std::uint32_t>(bigEndian32(d.data() + 16), 1u << 30));
    h.height = int(std::min<std::uint32_t>(bigEndian32(d.data() + 20), 1u << 30));
    h.depth = d[24];
    int type = d[25];
    h.gray = type == 0 || type == 4;
    h.alpha = type == 4 || type == 6;
    return h;
  }
  if (isJPEG(d)) {
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
      if (d[at] != 0xFF) return std::nullopt;
      std::uint8_t marker = d[at + 1];
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        at += 2;
        continue;
      }
      std::size_t length = (d[at + 2] << 8) | d[at + 3];
      if (length < 2 || at + 2 + length > d.size()) return std::nullopt;
      bool frame =
          marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (length < 8) return std::nullopt;
        h.depth = d[at + 4];
        h.height = (d[at + 5] << 8) | d[at + 6];
        h.width = (d[at + 7] << 8) | d[at + 8];
        h.gray = d[at + 9] == 1;
        return h;
      }
      if (marker == 0xDA || marker == 0xD9) return std::nullopt;
      at += 2 + length;
    }
  }
  return std::nullopt;
}

// The PNG without its embedded colour profiles. The decoder draws no colour from them, and
// libpng prints a warning for many common ones ("iCCP: known incorrect sRGB profile") straight
// to the terminal. Anything that is not a well-formed PNG is returned as it is.
std::vector<std::uint8_t> withoutColourProfile(const std::vector<std::uint8_t>& data) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() < 8 || !std::equal(kSignature, kSignature + 8, data.begin())) return data;
  std::vector<std::uint8_t> out(data.begin(), data.begin() + 8);
  std::size_t at = 8;
  bool removed = false;
  while (at + 12 <= data.size()) {
    std::uint64_t length =
        (std::uint64_t(data[at]) << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
    if (length > data.size() - at - 12) return data;
    const std::size_t end = at + 12 + std::size_t(length);
    if (std::equal(data.begin() + at + 4, data.begin() + at + 8, "iCCP")) {
      removed = true;
    } else {
      out.insert(out.end(), data.begin() + at, data.begin() + end);
    }
    at = end;
  }
  if (!removed) return data;
  out.insert(out.end(), data.begin() + at, data.end());
  return out;
}

}  // namespace

BitmapRef Bitmap::makeBGRA(cv::Mat pixels, bool hasAlpha) {
  if (pixels.type() != CV_8UC4 || pixels.rows < 1 || pixels.cols < 1) return nullptr;
  std::shared_ptr<Bitmap> bitmap(new Bitmap());
  bitmap->pixels_ = std::move(pixels);
  bitmap->colorSpace_ = ColorSpace::deviceRGB;
  bitmap->hasAlpha_ = hasAlpha;
  return bitmap;
}

BitmapRef Bitmap::makeGray(cv::Mat pixels) {
  if (pixels.type() != CV_8UC1 || pixels.rows < 1 || pixels.cols < 1) return nullptr;
  std::shared_ptr<Bitmap> bitmap(new Bitmap());
  bitmap->pixels_ = std::move(pixels);
  bitmap->colorSpace_ = ColorSpace::deviceGray;
  return bitmap;
}

std::uint32_t Bitmap::bitmapInfo() const {
  if (colorSpace_ == ColorSpace::deviceGray) return kImageAlphaNone;
  return (hasAlpha_ ? kImageAlphaFirst : kImageAlphaNoneSkipFirst) | kBitmapByteOrder32Little;
}

namespace {
// The orientations in the order of their EXIF numbers, 1 to 8.
constexpr ImageOrientation kExifOrder[] = {
    ImageOrientation::up,
    ImageOrientation::upMirrored,
    ImageOrientation::down,
    ImageOrientation::downMirrored,
    ImageOrientation::leftMirrored,
    ImageOrientation::right,
    ImageOrientation::rightMirrored,
    ImageOrientation::left,
};
}  // namespace

std::optional<ImageOrientation> orientationFromExif(int value) {
  if (value < 1 || value > 8) return std::nullopt;
  return kExifOrder[value - 1];
}

int exifValue(ImageOrientation orientation) {
  for (int i = 0; i < 8; ++i)
    if (kExifOrder[i] == orientation) return i + 1;
  return 1;
}

AffineTransform orientationTransform(ImageOrientation orientation, double w, double h) {
  // x' = a x + c y + tx, y' = b x + d y + ty
  switch (orientation) {
    case ImageOrientation::up:
      return {1, 0, 0, 1, 0, 0};
    case ImageOrientation::upMirrored:
      return {-1, 0, 0, 1, w, 0};
    case ImageOrientation::down:
      return {-1, 0, 0, -1, w, h};
    case ImageOrientation::downMirrored:
      return {1, 0, 0, -1, 0, h};
    case ImageOrientation::leftMirrored:
      return {0, 1, 1, 0, 0, 0};  // (y, x)
    case ImageOrientation::right:
      return {0, 1, -1, 0, h, 0};  // (h − y, x)
    case ImageOrientation::rightMirrored:
      return {0, -1, -1, 0, h, w};  // (h − y, w − x)
    case ImageOrientation::left:
      return {0, -1, 1, 0, 0, w};  // (y, w − x)
  }
  return {};
}

Image::Image(BitmapRef bitmap, double scale, ImageOrientation orientation)
    : bitmap_(std::move(bitmap)), scale_(scale > 0 ? scale : 1), orientation_(orientation) {}

Size Image::size() const {
  if (!bitmap_) return {};
  double w = bitmap_->width() / scale_, h = bitmap_->height() / scale_;
  switch (orientation_) {
    case ImageOrientation::left:
    case ImageOrientation::right:
    case ImageOrientation::leftMirrored:
    case ImageOrientation::rightMirrored:
      return {h, w};
    default:
      return {w, h};
  }
}

BitmapRef Image::uprightBitmap() const {
  if (!bitmap_ || orientation_ == ImageOrientation::up) return bitmap_;
  const cv::Mat& s = bitmap_->pixels();
  cv::Mat out;
  switch (orientation_) {
    case ImageOrientation::up:
      out = s;
      break;
    case ImageOrientation::upMirrored:
      cv::flip(s, out, 1);
      break;
    case ImageOrientation::down:
      cv::flip(s, out, -1);
      break;
    case ImageOrientation::downMirrored:
      cv::flip(s, out, 0);
      break;
    case ImageOrientation::leftMirrored:
      cv::transpose(s, out);
      break;
    case ImageOrientation::right:
      cv::rotate(s, out, cv::ROTATE_90_CLOCKWISE);
      break;
    case ImageOrientation::rightMirrored:
      cv::transpose(s, out);
      cv::flip(out, out, -1);
      break;
    case ImageOrientation::left:
      cv::rotate(s, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
  }
  return bitmap_->colorSpace() == ColorSpace::deviceGray
             ? Bitmap::makeGray(out)
             : Bitmap::makeBGRA(out, bitmap_->hasAlpha());
}

Image Image::upright() const {
  if (orientation_ == ImageOrientation::up) return *this;
  return Image(uprightBitmap(), scale_, ImageOrientation::up);
}

std::optional<Image> Image::fromData(const std::vector<std::uint8_t>& data, double scale) {
  return imageFromDataReduced(data, nullptr, scale);
}

std::optional<Image> imageFromDataReduced(const std::vector<std::uint8_t>& data,
                                          const std::function<int(int, int)>& reduction,
                                          double scale) {
  auto header = readHeader(data);
  if (!header || header->width < 1 || header->height < 1 || header->width > kMaximumDecodedSide ||
      header->height > kMaximumDecodedSide ||
      double(header->width) * header->height > kMaximumDecodedPixels)
    return std::nullopt;
  // Data that cannot hold the pictures it declares, or that ends before its last picture, is
  // damaged: the decoder would fill what is missing with grey at the full declared size.
  if (isJPEG(data)) {
    auto frame = completeJPEGFrame(data);
    if (!frame || !jpegCanHoldItsPictures(*frame, data.size())) return std::nullopt;
  }
  if (isPNG(data) && !pngCanHoldItsRows(data, *header)) return std::nullopt;
  auto orientation = ImageOrientation::up;
  if (auto exif = exifOrientation(data)) orientation = *orientationFromExif(*exif);
  // The pixels come as stored, alpha kept and the EXIF orientation left to us.
  int factor = 1;
  if (reduction && isJPEG(data)) {
    bool turned = orientation == ImageOrientation::left || orientation == ImageOrientation::right ||
                  orientation == ImageOrientation::leftMirrored ||
                  orientation == ImageOrientation::rightMirrored;
    int wanted = turned ? reduction(header->height, header->width)
                        : reduction(header->width, header->height);
    factor = wanted >= 8 ? 8 : wanted >= 4 ? 4 : wanted >= 2 ? 2 : 1;
  }
  cv::Mat decoded;
  try {
    auto coded = withoutColourProfile(data);
    decoded = decodeImage(coded.data(), coded.size(), factor);
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  // The decoder rounds a reduced size up.
  if (decoded.empty() || decoded.cols != (header->width + factor - 1) / factor ||
      decoded.rows != (header->height + factor - 1) / factor)
    return std::nullopt;
  if (decoded.depth() == CV_16U) decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
  if (decoded.depth() != CV_8U) return std::nullopt;
  cv::Mat bgra;
  bool hasAlpha = decoded.channels() == 4 || (decoded.channels() == 2);
  switch (decoded.channels()) {
    case 1:
      cv::cvtColor(decoded, bgra, cv::COLOR_GRAY2BGRA);
      break;
    case 3:
      cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA);
      break;
    case 4:
      bgra = decoded;
      break;
    default:
      return std::nullopt;
  }
  auto bitmap = Bitmap::makeBGRA(bgra, hasAlpha);
  if (!bitmap) return std::nullopt;
  return Image(bitmap, scale, orientation);
}

namespace {
cv::Mat encodable(const BitmapRef& bitmap) {
  if (!bitmap) return {};
  if (bitmap->colorSpace() == ColorSpace::deviceGray || bitmap->hasAlpha()) return bitmap->pixels();
  cv::Mat bgr;
  cv::cvtColor(bitmap->pixels(), bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}
}  // namespace

std::vector<std::uint8_t> Image::pngData() const {
  cv::Mat pixels = encodable(uprightBitmap());
  if (pixels.empty()) return {};
  return encodePNG(pixels);
}

std::vector<std::uint8_t> Image::jpegData(double quality) const {
  BitmapRef bitmap = uprightBitmap();
  if (!bitmap) return {};
  cv::Mat pixels = bitmap->pixels();
  if (pixels.channels() == 4) cv::cvtColor(pixels, pixels, cv::COLOR_BGRA2BGR);
  int q = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  return encodeJPEG(pixels, q);
}

std::optional<int> exifOrientation(const std::vector<std::uint8_t>& d) {
  if (isJPEG(d)) {
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
      if (d[at] != 0xFF) return std::nullopt;
      std::uint8_t marker = d[at + 1];
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // the pixels begin
      std::size_t length = (d[at + 2] << 8) | d[at + 3];
      if (length < 2 || at + 2 + length > d.size()) return std::nullopt;
      const std::uint8_t* body = d.data() + at + 4;
      std::size_t bodyLength = length - 2;
      if (marker == 0xE1 && bodyLength >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0)
        return orientationInTIFF(body + 6, bodyLength - 6);
      at += 2 + length;
    }
    return std::nullopt;
  }
  if (isPNG(d)) {
    std::size_t at = 8;
    while (at + 12 <= d.size()) {
      std::size_t length = bigEndian32(d.data() + at);
      if (length > d.size() - at - 12) return std::nullopt;
      const std::uint8_t* type = d.data() + at + 4;
      if (std::memcmp(type, "eXIf", 4) == 0) return orientationInTIFF(d.data() + at + 8, length);
      if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
      at += 12 + length;
    }
  }
  return std::nullopt;
}

Attributes imageSourceProperties(const std::vector<std::uint8_t>& data) {
  Attributes properties;
  auto header = readHeader(data);
  if (!header) return properties;
  properties["PixelWidth"] = double(header->width);
  properties["PixelHeight"] = double(header->height);
  properties["Depth"] = double(header->depth);
  properties["ColorModel"] = std::string(header->gray ? "Gray" : "RGB");
  properties["HasAlpha"] = header->alpha;
  if (auto orientation = exifOrientation(data)) properties["Orientation"] = double(*orientation);
  return properties;
}

}  // namespace graphics
