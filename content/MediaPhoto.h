#pragma once
// The photo the user chose, as the picker hands it over, and the faces of a photo as the face
// steps take them. The content layer stores and rebuilds both, so they live here, below the
// screens that fill them.

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/CropInfo.h"
#include "platform/graphics/Image.h"
#include "platform/photos/PhotoLibrary.h"

namespace content {

// The text form of a crop rectangle inside face keys: "(x, y, width, height)" with each number
// in its shortest round-trip form, the same in every locale.
std::string rectTextForm(const graphics::Rect& rect);

// Whether a key may become a file name in the documents folder: not empty, no "/", "\" or NUL,
// and no "..".
bool isConfinedFileStem(const std::string& key);

struct ImageCropInfo;

struct MediaPhoto {
  struct CameraLocalIdentifier {
    enum class Kind { localId, generatedLocalId };
    Kind kind = Kind::localId;
    std::string text;
  };

  explicit MediaPhoto(graphics::Image original) : originalImage(std::move(original)) {}

  graphics::Image originalImage;
  std::optional<graphics::Image> modifiedImage;
  bool fromCamera = false;
  nlohmann::json exifMeta = nlohmann::json::object();
  std::optional<photos::Asset> asset;
  std::optional<CameraLocalIdentifier> fromCameraLocalIdentifier;
  int cropInfoIndex = 0;  // the chosen face
  bool custom = false;    // the chosen crop was drawn by the user
  std::vector<int> arrayOfShouldUsedIndexes;
  std::vector<foundation::CropInfo> arrayOfNormalizedCropInfo;

  // The asset's local identifier, else the camera identifier.
  std::optional<std::string> localIdentifier() const;
  // The identifier without "/", then for a custom photo the text form of the chosen crop's
  // rectangle (nothing when cropInfoIndex is outside the list), otherwise "index_" and `index`.
  std::optional<std::string> avatarFileName(int index) const;
  // The identifier without "/" and the text form of the chosen crop's rectangle.
  std::optional<std::string> cropKey() const;
  // The face choice as it travels into a generation: no used faces, the identifier ("" without
  // one), the chosen face, the selection and every crop.
  ImageCropInfo imageCropInfo() const;
};

struct ImageCropInfo {
  std::set<int> alreadyUsedIndexesSet;
  std::string localIdentifier;
  int currentSelectedIndex = 0;
  std::vector<int> arrayOfShouldUsedIndexes;
  std::vector<foundation::CropInfo> arrayOfCropInfo;
  bool operator==(const ImageCropInfo&) const = default;
};

}  // namespace content
