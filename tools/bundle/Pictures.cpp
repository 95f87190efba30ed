#include "tools/bundle/Pictures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <opencv2/imgproc.hpp>

#include "content/OfflineCatalogue.h"
#include "face/PhotoFaces.h"
#include "foundation/CropInfo.h"
#include "foundation/FilledCrop.h"
#include "platform/base/AtomicFile.h"
#include "platform/graphics/ImageContext.h"
#include "platform/vision/FaceLandmarks.h"

namespace bundle {
namespace {

namespace fs = std::filesystem;

const fs::path kDlibFaces = "/usr/share/doc/libdlib19.1/examples/faces";
const fs::path kGraceHopper = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
const fs::path kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// Where an avatar's own photos are missing (a system without the packages' examples), any
// photo with a face stands in.
std::vector<fs::path> spareFaces() {
  std::vector<fs::path> photos = {kGraceHopper, kAstronaut};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kDlibFaces, error)) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin() + 2, photos.end());
  return photos;
}
constexpr int kAvatarSide = 512;

// The largest face of the photo, cut out with the crop the program makes for a face: as cut
// (black where the crop leaves the photo), or as the app shows and animates the avatar, on its
// own (filled from the photo's edge there).
enum class Corners { asCut, filled };
std::optional<graphics::Image> croppedFace(const vision::FaceLandmarkDetector& detector,
                                           const fs::path& photo, Corners corners) {
  auto faces = face::photoFaceCrops(photo, detector);
  if (!faces) {
    // A photo without a face is only passed over; a refused one is worth saying.
    if (faces.error().kind == face::PhotoFacesError::Kind::unreadablePhoto && fs::exists(photo))
      std::cerr << "bundlebuilder: " << faces.error().message << "\n";
    return std::nullopt;
  }
  const graphics::Image& upright = faces.value().photo;
  const auto& crop = faces.value().crops.front();
  auto cut = corners == Corners::filled ? foundation::cropImageFilledFromEdges(crop, upright)
                                        : crop.cropImage(upright);
  if (!cut) return std::nullopt;
  // Square, the side the avatar lists show; the crop is taller than wide, so its middle.
  auto context = graphics::ImageContext::make({kAvatarSide, kAvatarSide}, 1, true);
  const graphics::Size size = cut->size();
  const double scale = kAvatarSide / std::min(size.width, size.height);
  const double width = size.width * scale, height = size.height * scale;
  context->draw(*cut, {(kAvatarSide - width) / 2, (kAvatarSide - height) / 2, width, height});
  return context->makeImage();
}

// An upright square around the photo's largest face, as large as its crop and a little more,
// moved (and shrunk, for a small photo) until it lies wholly inside the photo.
std::optional<graphics::Image> uprightFaceSquare(const vision::FaceLandmarkDetector& detector,
                                                 const fs::path& photo) {
  auto faces = face::photoFaceCrops(photo, detector);
  if (!faces) return std::nullopt;
  const graphics::Image& upright = faces.value().photo;
  const double W = upright.size().width, H = upright.size().height;
  const graphics::Rect square = filmFaceSquare(upright.size(), faces.value().crops.front());
  auto context = graphics::ImageContext::make({kAvatarSide, kAvatarSide}, 1, true);
  if (!context) return std::nullopt;
  const double scale = kAvatarSide / square.size.width;
  context->draw(upright,
                {-square.origin.x * scale, -square.origin.y * scale, W * scale, H * scale});
  return context->makeImage();
}

// The photos of the film faces, in order; a missing one makes way for the spare faces.
std::vector<fs::path> filmFacePhotos() {
  std::vector<fs::path> photos = {
      kGraceHopper,
      kDlibFaces / "2008_007676.jpg",
      kDlibFaces / "2008_002506.jpg",
      kAstronaut,
      kDlibFaces / "Tom_Cruise_avp_2014_4.jpg",
      kDlibFaces / "2008_004176.jpg",
      kDlibFaces / "2009_004587.jpg",
      kDlibFaces / "2008_002079.jpg",
  };
  for (const auto& spare : spareFaces()) photos.push_back(spare);
  return photos;
}

std::string makeFilmFaces(const vision::FaceLandmarkDetector& detector, const fs::path& folder) {
  int made = 0;
  std::vector<fs::path> used;
  for (const auto& photo : filmFacePhotos()) {
    if (made == kFilmFaces) break;
    if (std::find(used.begin(), used.end(), photo) != used.end()) continue;
    auto square = uprightFaceSquare(detector, photo);
    if (!square) continue;
    used.push_back(photo);
    auto png = square->pngData();
    const fs::path path = folder / (filmFacePictureName(made) + ".png");
    if (png.empty() || !writeFileAtomically(path, png)) return "cannot write " + path.string();
    ++made;
  }
  if (made < kFilmFaces)
    return "only " + std::to_string(made) + " photos with a face for the " +
           std::to_string(kFilmFaces) + " film faces";
  return {};
}

// Text is drawn into the bitmap with OpenCV's stroke fonts (the drawing context has no text).
void drawText(cv::Mat& bgra, const std::string& text, int centreX, int baselineY, double height,
              const cv::Scalar& colour, int font = cv::FONT_HERSHEY_TRIPLEX, int thickness = 0) {
  std::string ascii;
  for (char c : text) ascii += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
  const double scale = height / 22.0;
  if (thickness <= 0) thickness = std::max(1, int(std::lround(scale * 1.6)));
  int baseline = 0;
  const cv::Size extent = cv::getTextSize(ascii, font, scale, thickness, &baseline);
  cv::putText(bgra, ascii, {centreX - extent.width / 2, baselineY}, font, scale, colour, thickness,
              cv::LINE_AA);
}

// The widest size at which the text fits `width`, up to `height`.
double fittingHeight(const std::string& text, double width, double height,
                     int font = cv::FONT_HERSHEY_TRIPLEX) {
  for (; height > 8; height *= 0.92) {
    const double scale = height / 22.0;
    int baseline = 0;
    const cv::Size extent =
        cv::getTextSize(text, font, scale, std::max(1, int(std::lround(scale * 1.6))), &baseline);
    if (extent.width <= width) break;
  }
  return height;
}

std::string savePNG(cv::Mat bgra, bool hasAlpha, const fs::path& path) {
  auto bitmap = graphics::Bitmap::makeBGRA(std::move(bgra), hasAlpha);
  if (!bitmap) return "cannot make the picture " + path.string();
  auto png = graphics::Image(bitmap).pngData();
  if (png.empty() || !writeFileAtomically(path, png)) return "cannot write " + path.string();
  return {};
}

graphics::Color rgb(int r, int g, int b) {
  return {r / 255.0, g / 255.0, b / 255.0, 1};
}
cv::Scalar bgr(const graphics::Color& c) {
  return {c.blue * 255, c.green * 255, c.red * 255, c.alpha * 255};
}

struct MagazineStyle {
  std::string style;
  std::string masthead;
  graphics::Color ink;
  bool framed;  // a coloured border round the page
  std::vector<std::string> headlines;
};

const std::vector<MagazineStyle>& magazineStyleTable() {
  static const std::vector<MagazineStyle> table = {
      {"time", "TIME", rgb(225, 6, 0), true, {"PERSON OF THE YEAR"}},
      {"cosmopolitan",
       "COSMOPOLITAN",
       rgb(230, 20, 120),
       false,
       {"100 WAYS TO SMILE", "THE STAR EVERYONE TALKS ABOUT"}},
      {"mens_health",
       "MEN'S HEALTH",
       rgb(200, 16, 30),
       false,
       {"ABS IN 7 DAYS", "THE FITTEST FACE ALIVE"}},
      {"pets", "PETS", rgb(245, 130, 20), false, {"CUTEST OF THE MONTH", "TREATS & TRICKS"}},
      {"playboy", "PLAYBOY", rgb(20, 20, 20), false, {"THE INTERVIEW", "ENTERTAINMENT FOR ALL"}},
      {"greenpeace",
       "GREENPEACE",
       rgb(40, 160, 60),
       true,
       {"SAVE THE PLANET", "ONE FACE AT A TIME"}},
      {"forbes", "Forbes", rgb(10, 30, 80), false, {"THE RICHEST SMILE", "30 UNDER 30"}},
  };
  return table;
}

}  // namespace

bool writeFileAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  return !base::writeFileAtomically(path, std::span(bytes.data(), bytes.size()));
}

const std::vector<AvatarSource>& avatarSources() {
  static const std::vector<AvatarSource> sources = {
      {"dog_7.cropped", {kDlibFaces / "2008_002506.jpg", kDlibFaces / "2008_001322.jpg"}},
      {"baby_6.cropped", {kDlibFaces / "2008_007676.jpg", kDlibFaces / "2009_004587.jpg"}},
      {"mona_lisa_0.cropped", {kGraceHopper, kDlibFaces / "2008_002470.jpg"}},
      {"rap_barbie", {kDlibFaces / "2008_004176.jpg", kDlibFaces / "2007_007763.jpg"}},
      {"rap_orin", {kDlibFaces / "Tom_Cruise_avp_2014_4.jpg", kDlibFaces / "2008_001009.jpg"}},
      {"rap_mona_lisa", {kDlibFaces / "2008_002079.jpg", kGraceHopper}},
  };
  return sources;
}

graphics::Rect filmFaceSquare(graphics::Size photoSize, const foundation::CropInfo& crop) {
  const auto& frame = crop.frame;
  const double W = photoSize.width, H = photoSize.height;
  double side = std::max(frame.size.width * W, frame.size.height * H) * 1.25;
  side = std::min({side, W, H});
  const double x = std::clamp(frame.midX() * W - side / 2, 0.0, W - side);
  const double y = std::clamp(frame.midY() * H - side / 2, 0.0, H - side);
  return {x, y, side, side};
}

std::string filmFacePictureName(int index) {
  return "film_face_" + std::to_string(index);
}

std::string makeAvatars(const fs::path& folder) {
  std::string error;
  auto detector =
      vision::FaceLandmarkDetector::create(vision::LandmarkModel::defaultPath(), &error);
  if (!detector) return "no face landmark model: " + error;
  for (const auto& source : avatarSources()) {
    std::optional<graphics::Image> avatar, live;
    auto photos = source.photos;
    for (const auto& spare : spareFaces()) photos.push_back(spare);
    for (const auto& photo : photos) {
      avatar = croppedFace(*detector, photo, Corners::asCut);
      if (avatar) {
        live = croppedFace(*detector, photo, Corners::filled);
        break;
      }
    }
    if (!avatar || !live) {
      return "no photo with a face for " + source.name +
             " (the faces of libdlib-dev's examples, "
             "python-matplotlib-data or python3-skimage)";
    }
    for (const auto& [picture, name] :
         {std::pair{&*avatar, source.name},
          std::pair{&*live, content::liveAvatarPictureName(source.name)}}) {
      auto png = picture->pngData();
      const fs::path path = folder / (name + ".png");
      if (png.empty() || !writeFileAtomically(path, png)) return "cannot write " + path.string();
    }
  }
  return makeFilmFaces(*detector, folder);
}

const std::vector<std::string>& magazineStyles() {
  static const std::vector<std::string> styles = [] {
    std::vector<std::string> names;
    for (const auto& style : magazineStyleTable()) names.push_back(style.style);
    return names;
  }();
  return styles;
}

std::string makeMagazineCovers(const fs::path& folder) {
  const double w = kMagazineWidth, h = kMagazineHeight;
  for (const auto& style : magazineStyleTable()) {
    auto context = graphics::ImageContext::make({w, h});
    if (!context) return "cannot draw a magazine cover";
    if (style.framed) {
      const double border = 22;
      context->fill({0, 0, w, border}, style.ink);
      context->fill({0, h - border, w, border}, style.ink);
      context->fill({0, 0, border, h}, style.ink);
      context->fill({w - border, 0, border, h}, style.ink);
    }
    // Headlines sit on a soft band at the foot so they read over any photo.
    context->fill({0, h - 190, w, 160}, graphics::Color::black().withAlpha(0.35));
    cv::Mat pixels = context->makeBitmap()->pixels().clone();
    const double mastheadHeight = fittingHeight(style.masthead, w - 80, 130);
    drawText(pixels, style.masthead, int(w / 2), int(40 + mastheadHeight * 1.1), mastheadHeight,
             bgr(style.ink));
    int y = int(h - 130);
    for (const auto& line : style.headlines) {
      drawText(pixels, line, int(w / 2), y, fittingHeight(line, w - 100, 40), {255, 255, 255, 255},
               cv::FONT_HERSHEY_DUPLEX);
      y += 60;
    }
    if (auto failure = savePNG(pixels, true, folder / ("top_cover_" + style.style + ".png"));
        !failure.empty()) {
      return failure;
    }
  }
  return {};
}

std::string makeSongCover(const std::string& title, const std::string& seed, const fs::path& path) {
  constexpr double side = 512;
  const std::size_t hash = std::hash<std::string>{}(seed);
  const double hue = double(hash % 360);
  auto colour = [&](double shift, double value) {
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(std::fmod(hue + shift, 360) / 2, 200, value));
    cv::Mat out;
    cv::cvtColor(hsv, out, cv::COLOR_HSV2RGB);
    const auto p = out.at<cv::Vec3b>(0, 0);
    return rgb(p[0], p[1], p[2]);
  };
  auto context = graphics::ImageContext::make({side, side}, 1, true);
  if (!context) return "cannot draw a song cover";
  // A gradient of bands, then a record in the middle.
  for (int band = 0; band < 32; ++band) {
    context->fill({0, band * side / 32, side, side / 32 + 1}, colour(band * 1.5, 120 + band * 3));
  }
  cv::Mat pixels = context->makeBitmap()->pixels().clone();
  cv::circle(pixels, {256, 220}, 150, {20, 20, 20, 255}, cv::FILLED, cv::LINE_AA);
  for (int radius = 60; radius < 150; radius += 12) {
    cv::circle(pixels, {256, 220}, radius, {55, 55, 55, 255}, 1, cv::LINE_AA);
  }
  cv::circle(pixels, {256, 220}, 45, bgr(colour(180, 230)), cv::FILLED, cv::LINE_AA);
  drawText(pixels, title, 256, 450, fittingHeight(title, side - 60, 56), {255, 255, 255, 255});
  return savePNG(pixels, false, path);
}

}  // namespace bundle
