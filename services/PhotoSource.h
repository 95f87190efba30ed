#pragma once
// The user's photos as the screens see them: the library, its albums, and the faces of a photo.

#include <filesystem>
#include <vector>

#include "face/PhotoFaces.h"
#include "platform/photos/PhotoLibrary.h"

namespace services {

class PhotoSource {
 public:
  virtual ~PhotoSource() = default;
  // Every image and video of the library (albums included), as the options ask.
  virtual std::vector<photos::Asset> libraryAssets(const photos::FetchOptions& options) const = 0;
  virtual std::vector<photos::AssetCollection> albums() const = 0;
  virtual std::vector<photos::Asset> albumAssets(const photos::AssetCollection& album,
                                                 const photos::FetchOptions& options) const = 0;
  // The faces of a photo file with their crops (see face::photoFaceCrops). Slow: call it off the
  // main thread.
  virtual face::PhotoFacesResult faceCrops(const std::filesystem::path& photo) const = 0;
};

}  // namespace services
