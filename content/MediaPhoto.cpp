/*
 * Derives the names and keys that identify a photo's face pictures and crops. The photo's
 * identifier is resolved first, then escaped by photoRecordId and extended with either a face
 * index or the text of the chosen crop's frame; without an identifier there is no key.
 */
#include "content/MediaPhoto.h"

#include <charconv>

#include "content/LocalDatabase.h"

namespace content {

namespace {

// Gives the fewest digits that read back as the same double, whatever the locale: 0.25 stays
// "0.25" and 1.0 becomes "1".
std::string shortest(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// Crop keys contain this text, for example "(0.25, 0, 0.5, 1)", so changing its format changes the
// keys.
std::string rectTextForm(const graphics::Rect& rect) {
  std::string text = "(";
  text += shortest(rect.origin.x);
  text += ", ";
  text += shortest(rect.origin.y);
  text += ", ";
  text += shortest(rect.size.width);
  text += ", ";
  text += shortest(rect.size.height);
  text += ")";
  return text;
}

bool isConfinedFileStem(const std::string& key) {
  // The explicit length 3 keeps the NUL character in the set of refused characters. A ".." is
  // refused anywhere, even in "a..b".
  return !key.empty() && key.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
         key.find("..") == std::string::npos;
}

std::optional<std::string> MediaPhoto::localIdentifier() const {
  if (asset) return asset->localIdentifier;
  if (fromCameraLocalIdentifier) return fromCameraLocalIdentifier->text;
  return std::nullopt;
}

std::optional<std::string> MediaPhoto::avatarFileName(int index) const {
  // A custom picture is named by its crop, and `index` is ignored.
  if (custom) return cropKey();
  auto identifier = localIdentifier();
  if (!identifier) return std::nullopt;
  return photoRecordId(*identifier) + "index_" + std::to_string(index);
}

std::optional<std::string> MediaPhoto::cropKey() const {
  auto identifier = localIdentifier();
  // The index is checked for being negative before the cast to size_t below.
  if (!identifier || cropInfoIndex < 0 ||
      cropInfoIndex >= static_cast<int>(arrayOfNormalizedCropInfo.size()))
    return std::nullopt;
  return photoRecordId(*identifier) +
         rectTextForm(arrayOfNormalizedCropInfo[static_cast<size_t>(cropInfoIndex)].frame);
}

ImageCropInfo MediaPhoto::imageCropInfo() const {
  return ImageCropInfo{{},
                       localIdentifier().value_or(""),
                       cropInfoIndex,
                       arrayOfShouldUsedIndexes,
                       arrayOfNormalizedCropInfo};
}

}  // namespace content
