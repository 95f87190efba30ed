/*
 * Turns a photo into the faces found in it, each with the crop taken round its landmarks. The
 * photoFaceCrops overloads feed one another: a path is read into bytes, the bytes are decoded and
 * turned upright, and the upright photo is searched in gray. A failed step comes back as a
 * PhotoFacesError instead of a partial result, and nothing is kept between calls.
 */
#include "face/PhotoFaces.h"

#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>

#include "foundation/ImageUtils.h"

namespace face {

std::string unreadablePhotoMessage(const std::string& photoName) {
  return "cannot read " + photoName +
         ": not a whole JPEG or PNG picture (damaged, cut short or of another kind), or over "
         "16384 pixels a side or 100 million pixels";
}

FaceInfo faceOfObservation(const vision::FaceObservation& observation, graphics::Size size) {
  return FaceInfo::initWithObservation(graphics::Rect{{0, 0}, size}, observation, true);
}

cv::Mat searchedGray(const graphics::Image& photo) {
  // An opaque upright photo of one pixel a point is drawn as its own pixels: their gray is taken
  // from its bitmap straight (drawing the photo into a buffer first took a fifth of the search).
  const auto& bitmap = photo.cgImage();
  // The bitmap can stand in for the drawn photo only when drawing would change nothing: no
  // scaling, turning, colour conversion or alpha to blend. The type check is there because
  // cvtColor needs the four channels.
  if (bitmap && photo.scale() == 1 && photo.imageOrientation() == graphics::ImageOrientation::up &&
      bitmap->colorSpace() == graphics::ColorSpace::deviceRGB && !bitmap->hasAlpha() &&
      bitmap->pixels().type() == CV_8UC4) {
    cv::Mat gray;
    cv::cvtColor(bitmap->pixels(), gray, cv::COLOR_BGRA2GRAY);
    return gray;
  }
  auto pixels = foundation::pixelBuffer(photo);
  return pixels ? vision::grayImage(*pixels) : cv::Mat();
}

foundation::CropInfo cropOfFace(const FaceInfo& face, graphics::Size size) {
  std::vector<graphics::Point> points;
  for (const auto* regions : {&face.openRegions, &face.closedRegions})
    for (const auto& region : *regions) points.insert(points.end(), region.begin(), region.end());
  return foundation::CropInfo::makeForFace(points, face.calculatedRollInDegree, size);
}

base::Result<graphics::Image, PhotoFacesError> decodePhoto(const std::vector<std::uint8_t>& data,
                                                           const std::string& photoName) {
  auto decoded = graphics::Image::fromData(data);
  if (!decoded)
    return PhotoFacesError{PhotoFacesError::Kind::unreadablePhoto,
                           unreadablePhotoMessage(photoName)};
  return decoded->upright();
}

PhotoFacesResult photoFaceCrops(const graphics::Image& photo,
                                const vision::FaceLandmarkDetector& detector,
                                const std::string& photoName) {
  // Turned upright here too, since a caller may pass a photo that did not come from decodePhoto.
  // Size, gray pixels and crops are all taken from result.photo, so they share its coordinates.
  PhotoFaces result{photo.upright(), {}, {}};
  const cv::Mat gray = searchedGray(result.photo);
  if (gray.empty())
    return PhotoFacesError{PhotoFacesError::Kind::unreadablePhoto,
                           unreadablePhotoMessage(photoName)};
  const graphics::Size size = result.photo.size();
  for (const auto& observation : detector.detectFaceLandmarks(gray)) {
    auto info = faceOfObservation(observation, size);
    // Without landmark points there is nothing to crop round. If that holds for each face found,
    // the result is noFace.
    if (info.openRegions.empty() && info.closedRegions.empty()) continue;
    // The crop is made while info still holds its regions: the next line moves them away. Filling
    // both lists in one pass keeps faces[i] and crops[i] the same face.
    result.crops.push_back(cropOfFace(info, size));
    result.faces.push_back(std::move(info));
  }
  if (result.faces.empty())
    return PhotoFacesError{PhotoFacesError::Kind::noFace, "no face in " + photoName};
  return result;
}

PhotoFacesResult photoFaceCrops(const std::vector<std::uint8_t>& data,
                                const vision::FaceLandmarkDetector& detector,
                                const std::string& photoName) {
  auto photo = decodePhoto(data, photoName);
  if (!photo) return photo.error();
  return photoFaceCrops(photo.value(), detector, photoName);
}

std::vector<std::uint8_t> readPhotoFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> data;
  if (!in) return data;
  // In one piece where the length is known: character by character, reading a photo took a
  // good part of the time its decoding takes.
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length > 0 && in) {
    data.resize(std::size_t(length));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(length));
    // A short read trims the buffer: with 1000 bytes expected and 600 read, 600 stay, and the
    // failed stream then skips the append.
    data.resize(std::size_t(in.gcount()));
    // A file that grew while it was read is read to its end.
    if (in) data.insert(data.end(), std::istreambuf_iterator<char>(in), {});
    return data;
  }
  // Reached when the length is zero or unknown (tellg gives -1). seekg does nothing on a failed
  // stream, so the flags are cleared first.
  in.clear();
  in.seekg(0, std::ios::beg);
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return data;
}

PhotoFacesResult photoFaceCrops(const std::filesystem::path& file,
                                const vision::FaceLandmarkDetector& detector) {
  return photoFaceCrops(readPhotoFile(file), detector, file.string());
}

}  // namespace face
