#pragma once
// The photo library's albums as the picker lists them (each with a square thumbnail and the
// number of its pictures of the configured kind, built once per run), and the saving of camera
// shots into the app's own album.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "intake/models/ImagePickerConfiguration.h"
#include "platform/graphics/Image.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/system/PermissionStore.h"

namespace intake {

struct PickAlbum {
  std::optional<graphics::Image> thumbnail;  // square, 78 points at the screen's scale
  std::string title;
  std::size_t numberOfItems = 0;
  // None: the whole library.
  std::optional<photos::AssetCollection> collection;
};

class PickAlbumsManager {
 public:
  static constexpr double thumbnailPoints = 78;

  // `screenScale`: pixels per point of the thumbnails.
  explicit PickAlbumsManager(photos::PhotoLibrary& library, double screenScale = 1);

  std::optional<std::vector<PickAlbum>> cachedAlbums() const;
  // The cached list, else the whole library (titled `allPhotosTitle`, listed even when empty so
  // that the user can always go back to it), then the albums that hold pictures of
  // `mediaType`, in the library's order; kept for the rest of the run. One fetch at a time;
  // slow (it reads the thumbnails): call it off the main thread.
  std::vector<PickAlbum> fetchAlbums(PicklibraryMediaType mediaType,
                                     const std::string& allPhotosTitle);

 private:
  photos::PhotoLibrary& library_;
  double screenScale_;
  mutable std::mutex mutex_;
  std::optional<std::vector<PickAlbum>> cachedAlbums_;
};

class PickPhotoSaver {
 public:
  using Completion = std::function<void(std::optional<std::string> localIdentifier)>;

  // Saves `image` as a JPEG under a new UUID name into the album titled `albumTitle` (made when
  // missing). Ensures: `completion` runs exactly once, on the library's queue (or at once when
  // nothing is tried), with the new asset's identifier only after the file is written and the
  // change committed; with nothing (and a printed line) when access is not granted, the title is
  // no plain album name, or the save fails.
  static void trySaveImage(const graphics::Image& image, const std::string& albumTitle,
                           Completion completion, photos::PhotoLibrary& library,
                           desktop::PermissionStore& permissions);
};

}  // namespace intake
