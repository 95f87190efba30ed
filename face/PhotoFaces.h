#pragma once
// Photo to face crops: the one way a photo becomes the faces the generation animates. The photo
// is decoded through the guarded decoder (JPEG or PNG within its size limits), turned upright,
// searched for faces with their landmarks, and each face is cropped as the system crops a face
// (`CropInfo::makeForFace` over the face's landmark regions, turned by the face's roll).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "face/FaceInfo.h"
#include "foundation/CropInfo.h"
#include "platform/base/Result.h"
#include "platform/graphics/Image.h"
#include "platform/vision/FaceLandmarks.h"

namespace face {

struct PhotoFacesError {
  enum class Kind {
    unreadablePhoto,  // missing file, not JPEG or PNG, damaged, or over the decode limits
    noFace,           // decoded, but no face was found
  };
  Kind kind;
  std::string message;
};

struct PhotoFaces {
  graphics::Image photo;  // upright: the crops are in its coordinates
  std::vector<FaceInfo> faces;
  std::vector<foundation::CropInfo> crops;  // one per face, in the same order (largest first)
};

using PhotoFacesResult = base::Result<PhotoFaces, PhotoFacesError>;

// The text every caller shows for a photo the decoder refuses.
std::string unreadablePhotoMessage(const std::string& photoName);

// Ensures: the decoded photo, or unreadablePhoto when the decoder refuses the data.
base::Result<graphics::Image, PhotoFacesError> decodePhoto(const std::vector<std::uint8_t>& data,
                                                           const std::string& photoName);
// Ensures: the faces of a decoded photo, largest first; noFace when there is none.
PhotoFacesResult photoFaceCrops(const graphics::Image& photo,
                                const vision::FaceLandmarkDetector& detector,
                                const std::string& photoName = "the photo");
// Ensures: the faces of the photo, largest first; unreadablePhoto when the data cannot be
// decoded within the limits, noFace when no face is found.
PhotoFacesResult photoFaceCrops(const std::vector<std::uint8_t>& data,
                                const vision::FaceLandmarkDetector& detector,
                                const std::string& photoName = "the photo");
// The same for a file (named in the messages by its path).
PhotoFacesResult photoFaceCrops(const std::filesystem::path& file,
                                const vision::FaceLandmarkDetector& detector);
std::vector<std::uint8_t> readPhotoFile(const std::filesystem::path& file);  // empty if unreadable

// The gray pixels the face search reads in an upright photo: those of the photo drawn at its
// size (empty when it cannot be drawn).
cv::Mat searchedGray(const graphics::Image& photo);

// The face of one observation in an upright photo of `size`, with its crop.
FaceInfo faceOfObservation(const vision::FaceObservation& observation, graphics::Size size);
foundation::CropInfo cropOfFace(const FaceInfo& face, graphics::Size size);

}  // namespace face
