/*
 * Checks the JPEG and PNG coding functions against OpenCV's codecs, which serve as the reference.
 * Inputs come from a photo on disk, from a computed texture that OpenCV encodes, and from PNGs
 * spelled out as bytes. The same bytes then go through both decoders, and the two results must
 * agree in size, type and every sample. Writing is tested by round trips through both decoders,
 * and refusal by damaged or senseless data that must give an empty result. The tests share
 * constants and helpers but no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "platform/graphics/ImageCoding.h"

using namespace graphics;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so the caller has to
// check for that.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> encoded(const cv::Mat& m, const std::string& extension) {
  std::vector<std::uint8_t> out;
  // The quality setting concerns JPEG; PNG output is lossless whatever it says.
  cv::imencode(extension, m, out, {cv::IMWRITE_JPEG_QUALITY, 90});
  return out;
}

// The one-row Mat is a header over the caller's bytes, not a copy. Its constructor wants a
// non-const pointer, hence the cast; imdecode just reads through it.
cv::Mat opencvDecoded(const std::vector<std::uint8_t>& bytes, int flags) {
  return cv::imdecode(
      cv::Mat(1, int(bytes.size()), CV_8UC1, const_cast<std::uint8_t*>(bytes.data())), flags);
}

bool identical(const cv::Mat& a, const cv::Mat& b) {
  // Size and type come first because cv::norm throws on matrices that differ in either. NORM_INF
  // is the largest single difference, so 0 means that no sample differs.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A gradient with texture, so that every stage of a decoder shows in the pixels.
cv::Mat texture(int width, int height, int type) {
  // The pattern is made at 16 bits whatever depth is asked for, with the channel count taken from
  // the type.
  cv::Mat m(height, width, CV_MAKETYPE(CV_16U, CV_MAT_CN(type)));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < m.channels(); ++c)
        m.ptr<std::uint16_t>(y)[x * m.channels() + c] =
            std::uint16_t((x * 977 + y * 331 + c * 12345 + (x * y) % 97 * 251) % 65536);
  // 65535 / 257 = 255, so the full 16-bit range lands exactly on 0 to 255. For example, x = 1, y =
  // 0, c = 0 gives 977, which becomes 4.
  if (CV_MAT_DEPTH(type) == CV_8U) m.convertTo(m, type, 1.0 / 257);
  return m;
}

// Small PNGs of the layouts OpenCV's encoder cannot write: a palette with transparent entries,
// grey with alpha, 2-bit grey, and RGB with a transparent colour.
const std::vector<std::uint8_t> kPalettePNG = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x03, 0x00, 0x00, 0x00, 0xaa, 0xaa, 0x96,
    0x28, 0x00, 0x00, 0x00, 0x0c, 0x50, 0x4c, 0x54, 0x45, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00,
    0x00, 0xff, 0x0a, 0x14, 0x1e, 0x22, 0x88, 0x29, 0x04, 0x00, 0x00, 0x00, 0x02, 0x74, 0x52, 0x4e,
    0x53, 0xff, 0x80, 0x08, 0x0f, 0xb3, 0x6a, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x60, 0x60, 0x64, 0x62, 0x60, 0x66, 0x62, 0x04, 0x00, 0x00, 0x26, 0x00, 0x0a, 0x1b,
    0x1c, 0x09, 0x79, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const std::vector<std::uint8_t> kGrayAlphaPNG = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x04, 0x00, 0x00, 0x00, 0xd8,
    0xbf, 0xc5, 0xaf, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xe0,
    0xfa, 0x7f, 0x82, 0x81, 0x21, 0xaa, 0x41, 0xc3, 0x01, 0x00, 0x11, 0x4c, 0x03, 0x14, 0x89,
    0x00, 0x57, 0x81, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const std::vector<std::uint8_t> kTwoBitGrayPNG = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x10, 0x73, 0x3a, 0x1e, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x90, 0x66, 0x78, 0x02, 0x00, 0x01, 0x39, 0x01, 0x00, 0x45, 0x64, 0x91,
    0x9b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const std::vector<std::uint8_t> kTransparentColourPNG = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b,
    0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00, 0x06, 0x74, 0x52, 0x4e, 0x53, 0x00, 0x04, 0x00, 0x05,
    0x00, 0x06, 0x74, 0x8e, 0xc6, 0x8f, 0x00, 0x00, 0x00, 0x0f, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x60, 0x64, 0x62, 0x66, 0x61, 0x65, 0x03, 0x00, 0x00, 0x3f, 0x00, 0x16, 0x21,
    0xba, 0xd4, 0x54, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// An absolute path on the test machine: without this file DecodesAsOpenCVDoes fails at its first
// assertion instead of being skipped.
const char kPortrait[] = "/usr/share/doc/libdlib19.1/examples/faces/2007_007763.jpg";

// Our decoders give OpenCV's own decoding of the same data, pixel for pixel, in its layout:
// photos decode as they always have.
TEST(ImageCoding, DecodesAsOpenCVDoes) {
  const auto photo = fileBytes(kPortrait);
  ASSERT_FALSE(photo.empty());
  // Neither side is even, so the half-size case also tests rounding: 61 x 35 becomes 31 x 18.
  const auto grayJPEG = encoded(texture(61, 35, CV_8UC1), ".jpg");
  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
    int reduction;  // 0: a PNG
    // Used for the reference decoding alone, so it must name the same reduction as the field
    // above. The reduced flags also fix the channel count: a grey JPEG needs the GRAYSCALE one, or
    // the types would differ.
    int flags;
  };
  // IMREAD_UNCHANGED is -1, all bits set, so the second flag adds nothing to the value; either way
  // OpenCV leaves the picture unturned.
  const int kAsStored = cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION;
  const Case cases[] = {
      {"colour JPEG", photo, 1, kAsStored},
      {"colour JPEG at a half", photo, 2,
       cv::IMREAD_REDUCED_COLOR_2 | cv::IMREAD_IGNORE_ORIENTATION},
      {"colour JPEG at a quarter", photo, 4,
       cv::IMREAD_REDUCED_COLOR_4 | cv::IMREAD_IGNORE_ORIENTATION},
      {"colour JPEG at an eighth", photo, 8,
       cv::IMREAD_REDUCED_COLOR_8 | cv::IMREAD_IGNORE_ORIENTATION},
      {"odd-sized JPEG", encoded(texture(37, 23, CV_8UC3), ".jpg"), 1, kAsStored},
      {"grey JPEG", grayJPEG, 1, kAsStored},
      {"grey JPEG at a half", grayJPEG, 2,
       cv::IMREAD_REDUCED_GRAYSCALE_2 | cv::IMREAD_IGNORE_ORIENTATION},
      {"8-bit grey PNG", encoded(texture(9, 7, CV_8UC1), ".png"), 0, kAsStored},
      {"16-bit grey PNG", encoded(texture(9, 7, CV_16UC1), ".png"), 0, kAsStored},
      {"RGB PNG", encoded(texture(9, 7, CV_8UC3), ".png"), 0, kAsStored},
      {"16-bit RGBA PNG", encoded(texture(9, 7, CV_16UC4), ".png"), 0, kAsStored},
      {"RGBA PNG", encoded(texture(9, 7, CV_8UC4), ".png"), 0, kAsStored},
      {"palette PNG with transparent entries", kPalettePNG, 0, kAsStored},
      {"grey PNG with alpha", kGrayAlphaPNG, 0, kAsStored},
      {"2-bit grey PNG", kTwoBitGrayPNG, 0, kAsStored},
      {"RGB PNG with a transparent colour", kTransparentColourPNG, 0, kAsStored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.data.empty());
    cv::Mat ours = c.reduction ? coding::decodeJPEG(c.data.data(), c.data.size(), c.reduction)
                               : coding::decodePNG(c.data.data(), c.data.size());
    cv::Mat theirs = opencvDecoded(c.data, c.flags);
    // Without a reference picture the comparison would prove nothing.
    ASSERT_FALSE(theirs.empty());
    EXPECT_TRUE(identical(ours, theirs))
        << ours.cols << " x " << ours.rows << " type " << ours.type() << " against " << theirs.cols
        << " x " << theirs.rows << " type " << theirs.type();
  }
}

// What we write reads back: a PNG exactly, in every layout, a JPEG of quality 100 within a few
// levels; OpenCV reads both the same.
TEST(ImageCoding, WrittenPicturesReadBack) {
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    SCOPED_TRACE("PNG of type " + std::to_string(type));
    const cv::Mat pixels = texture(23, 17, type);
    const auto png = coding::encodePNG(pixels);
    EXPECT_TRUE(identical(coding::decodePNG(png.data(), png.size()), pixels));
    // A second, independent reader: a mistake shared by our encoder and decoder, such as swapped
    // red and blue, would cancel out in the line above.
    EXPECT_TRUE(identical(opencvDecoded(png, cv::IMREAD_UNCHANGED), pixels));
  }
  for (int type : {CV_8UC1, CV_8UC3}) {
    SCOPED_TRACE("JPEG of type " + std::to_string(type));
    cv::Mat pixels(32, 48, type);
    // The texture jumps where its values wrap at 65536, and JPEG keeps such edges poorly. Blurring
    // them leaves a picture that the error bound below can fairly be asked of.
    cv::GaussianBlur(texture(48, 32, type), pixels, {7, 7}, 2);
    const auto jpeg = coding::encodeJPEG(pixels, 100);
    const cv::Mat back = coding::decodeJPEG(jpeg.data(), jpeg.size());
    // Must stop the test here, since cv::norm throws when the types differ.
    ASSERT_EQ(back.type(), pixels.type());
    // The mean error per sample, not the worst: 48 x 32 x 3 = 4608 samples in colour, so the
    // differences must sum to less than 9216.
    EXPECT_LT(cv::norm(back, pixels, cv::NORM_L1) / double(pixels.total() * pixels.channels()), 2);
    // Compared with our decoding rather than the source pixels, because JPEG is lossy but both
    // decoders must lose the same.
    EXPECT_TRUE(identical(opencvDecoded(jpeg, cv::IMREAD_UNCHANGED), back));
  }
  EXPECT_TRUE(coding::encodePNG(cv::Mat()).empty());
  // JPEG output has no place for alpha, so four channels are refused rather than quietly reduced
  // to three.
  EXPECT_TRUE(coding::encodeJPEG(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(9)), 90).empty());
}

// Data a decoder refuses gives an empty picture, never a crash or a half-made one.
TEST(ImageCoding, BrokenDataDecodesToNothing) {
  const auto jpeg = encoded(texture(40, 30, CV_8UC3), ".jpg");
  const auto png = encoded(texture(40, 30, CV_8UC3), ".png");
  std::vector<std::uint8_t> brokenPNG = png;
  brokenPNG[brokenPNG.size() / 2] ^= 0xFF;  // the compressed data's checksum no longer holds
  // 20 bytes are the start marker (2) and the JFIF segment (18): well formed so far, but with no
  // picture size yet.
  const std::vector<std::uint8_t> jpegHeaderOnly(jpeg.begin(), jpeg.begin() + 20);
  // The signature (8) and IHDR (25) take 33 bytes, so the size is known here, yet the cut falls
  // inside the next chunk's header, before any pixels.
  const std::vector<std::uint8_t> pngHeaderOnly(png.begin(), png.begin() + 40);
  const std::vector<std::uint8_t> noise(300, 0x5A);
  EXPECT_TRUE(coding::decodeJPEG(jpegHeaderOnly.data(), jpegHeaderOnly.size()).empty());
  EXPECT_TRUE(coding::decodeJPEG(noise.data(), noise.size()).empty());
  // The data is intact, so the reduction of 3 is the one reason to refuse.
  EXPECT_TRUE(coding::decodeJPEG(jpeg.data(), jpeg.size(), 3).empty()) << "no such reduction";
  EXPECT_TRUE(coding::decodePNG(pngHeaderOnly.data(), pngHeaderOnly.size()).empty());
  EXPECT_TRUE(coding::decodePNG(brokenPNG.data(), brokenPNG.size()).empty());
  EXPECT_TRUE(coding::decodePNG(noise.data(), noise.size()).empty());
  EXPECT_TRUE(coding::decodePNG(nullptr, 0).empty());
}

}  // namespace
