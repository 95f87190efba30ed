#pragma once
// The bundled pictures: the offline and rap avatars (faces of photos that the system's packages
// ship, cut out with the program's own face crop), the magazine covers and the song covers.

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/CropInfo.h"
#include "platform/graphics/Geometry.h"

namespace bundle {

struct AvatarSource {
  std::string name;                           // the picture resource name
  std::vector<std::filesystem::path> photos;  // the first one that exists and shows a face
};

// The avatar names of the offline and rap lists with the photos they are cut from.
const std::vector<AvatarSource>& avatarSources();

// Writes "<name>.png" into `folder` for every avatar, and the picture the app shows of it, the
// same crop with its corners outside the photo filled; and the film faces below. Ensures: empty, or
// why one failed.
std::string makeAvatars(const std::filesystem::path& folder);

// The pictures the bundled films are made from (the onboarding pages, the catalogue's song
// previews): "film_face_<k>.png", k from 0, each an upright square around the largest face of a
// different photo, wholly inside that photo, so that a film made from it has no uncovered corner.
constexpr int kFilmFaces = 8;
std::string filmFacePictureName(int index);
// The square of a film face in a photo of `photoSize` whose largest face has `crop`: centred on
// the crop, a quarter larger, then moved (and shrunk) until it lies wholly inside the photo.
graphics::Rect filmFaceSquare(graphics::Size photoSize, const foundation::CropInfo& crop);

// The magazine cover styles, in the magazine item's order.
const std::vector<std::string>& magazineStyles();
// The magazine covers' size: the magazine output frame.
constexpr int kMagazineWidth = 724;
constexpr int kMagazineHeight = 1024;

// Writes "top_cover_<style>.png" for every style: a masthead and headlines over a transparent
// middle where the face shows. Ensures: empty, or why one failed.
std::string makeMagazineCovers(const std::filesystem::path& folder);

// A square song cover with the title; `seed` varies the colours. Ensures: empty, or the reason.
std::string makeSongCover(const std::string& title, const std::string& seed,
                          const std::filesystem::path& path);

// Writes the PNG atomically (beside the target, then renamed).
bool writeFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace bundle
