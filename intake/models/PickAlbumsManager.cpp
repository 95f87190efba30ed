/*
 * Lists the photo library's albums for the picker and, separately, saves a picture into a named
 * album. The list is built once under a mutex and kept, so later readers get copies of the same
 * result. Saving checks the permission and the title, writes the picture to a temporary file and
 * hands that to the library as a change. The outcome is reported through a completion that
 * receives the new photo's identifier, or nothing on failure.
 */
#include "intake/models/PickAlbumsManager.h"

#include <cmath>
#include <fstream>

#include "foundation/Print.h"
#include "foundation/UUID.h"
#include "platform/photos/ImageManager.h"

namespace intake {

namespace {

namespace fs = std::filesystem;

// Both kinds together have no single media type, so they map to nothing, which leaves the fetch
// options without one.
std::optional<photos::MediaType> mediaTypeOf(PicklibraryMediaType type) {
  switch (type) {
    case PicklibraryMediaType::photo:
      return photos::MediaType::image;
    case PicklibraryMediaType::video:
      return photos::MediaType::video;
    case PicklibraryMediaType::photoAndVideo:
      return std::nullopt;
  }
  return std::nullopt;
}

// An album title becomes a folder of the library: it must stay one plain name.
bool isPlainAlbumTitle(const std::string& title) {
  // Two dots are refused anywhere, so "a..b" fails as well as "..", and a leading dot rules out
  // names such as ".hidden".
  if (title.empty() || title[0] == '.' || title.find("..") != std::string::npos) return false;
  // The length 3 is needed: built from the literal alone, the string would stop at the null
  // character and no longer search for it.
  return title.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

// A scale of zero or below falls back to 1, because it would otherwise give thumbnails without a
// usable side.
PickAlbumsManager::PickAlbumsManager(photos::PhotoLibrary& library, double screenScale)
    : library_(library), screenScale_(screenScale > 0 ? screenScale : 1) {}

// Nothing means that no fetch has finished yet, which differs from an empty list. The caller gets
// a copy and needs no lock to read it.
std::optional<std::vector<PickAlbum>> PickAlbumsManager::cachedAlbums() const {
  std::lock_guard lock(mutex_);
  return cachedAlbums_;
}

// The lock is held for the whole fetch, thumbnails included. A second caller arriving meanwhile
// waits and then takes the kept list instead of reading the library again; cachedAlbums() waits
// too.
std::vector<PickAlbum> PickAlbumsManager::fetchAlbums(PicklibraryMediaType mediaType,
                                                      const std::string& allPhotosTitle) {
  std::lock_guard lock(mutex_);
  if (cachedAlbums_) return *cachedAlbums_;
  photos::FetchOptions options;
  options.mediaType = mediaTypeOf(mediaType);
  double side = std::round(thumbnailPoints * screenScale_);
  auto thumbnailOf = [side](const std::vector<photos::Asset>& assets) {
    // The key asset: the newest picture of the kind. A video gives no picture here.
    for (const auto& asset : assets) {
      if (asset.mediaType != photos::MediaType::image) continue;
      // A picture that cannot be loaded does not end the search: the next one is tried, and the
      // album goes without a thumbnail only when none loads.
      if (auto picture = photos::CachingImageManager::loadImage(asset.url, {side, side},
                                                                photos::ContentMode::aspectFill))
        return picture;
    }
    return std::optional<graphics::Image>();
  };
  std::vector<PickAlbum> albums;
  // The phone lists its smart album of every photo first; here the library folder itself stands
  // for it, subfolders included.
  auto everything = library_.fetchAssets(options);
  // The entry for the whole library has no collection, and unlike the albums below it is listed
  // even when empty.
  albums.push_back({thumbnailOf(everything), allPhotosTitle, everything.size(), std::nullopt});
  // A folder library has no other smart albums (no "Videos" or "Slo-mo" to leave out): its
  // albums are the user's, in the library's order.
  for (const auto& collection : library_.fetchAlbums()) {
    PickAlbum album;
    album.title = collection.localizedTitle;
    auto assets = library_.fetchAssets(collection, options);
    album.numberOfItems = assets.size();
    // Empty refers to the requested kind: an album holding only videos is left out when photos are
    // asked for.
    if (assets.empty()) continue;
    album.thumbnail = thumbnailOf(assets);
    album.collection = collection;
    albums.push_back(std::move(album));
  }
  cachedAlbums_ = albums;
  return albums;
}

// Early failures call the completion before this returns; otherwise it is called from the
// library's completion. Encoding and writing the file happen on the calling thread.
void PickPhotoSaver::trySaveImage(const graphics::Image& image, const std::string& albumTitle,
                                  Completion completion, photos::PhotoLibrary& library,
                                  desktop::PermissionStore& permissions) {
  auto finish = [completion](std::optional<std::string> identifier) {
    if (completion) completion(std::move(identifier));
  };
  auto status = permissions.status(desktop::PermissionKind::photoLibrary);
  // Asked without an access level, limited access counts as granted.
  if (status != desktop::AuthorizationStatus::authorized &&
      status != desktop::AuthorizationStatus::limited)
    return finish(std::nullopt);
  if (!isPlainAlbumTitle(albumTitle)) {
    foundation::printLine("PickPhotoSaver: \"" + albumTitle +
                          "\" is no album name: the photo is not saved");
    return finish(std::nullopt);
  }
  auto data = image.jpegData(0.9);
  std::error_code error;
  // A folder of its own for each save keeps simultaneous saves apart and lets the clean-up remove
  // everything in one step.
  auto folder = fs::temp_directory_path(error) / ("vivicanto-shot-" + foundation::makeUUIDString());
  fs::create_directories(folder, error);
  auto file = folder / (foundation::makeUUIDString() + ".jpg");
  bool written = false;
  if (!error && !data.empty()) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // Flushing before the test brings out write errors, such as a full disk, that buffering would
    // still hide.
    written = static_cast<bool>(out.flush());
  }
  if (!written) {
    fs::remove_all(folder, error);
    foundation::printLine("PickPhotoSaver: the photo could not be written");
    return finish(std::nullopt);
  }
  // The change block fills this slot and the completion block reads it. Each holds its own copy of
  // the outer pointer, so they share one slot.
  auto placeholder = std::make_shared<std::shared_ptr<photos::AssetPlaceholder>>();
  library.performChanges(
      [file, albumTitle, placeholder](photos::ChangeRequests& requests) {
        *placeholder = requests.creationRequestForAssetFromImage(file, albumTitle);
      },
      [folder, placeholder, finish](bool success, std::optional<photos::Error> failure) {
        std::error_code ignored;
        // The file has to exist until the library is done with it, so the folder is removed here
        // and not right after performChanges().
        fs::remove_all(folder, ignored);
        if (!success || !*placeholder || (*placeholder)->localIdentifier.empty()) {
          foundation::printLine("PickPhotoSaver: the photo could not be saved: " +
                                (failure ? failure->localizedDescription() : "unknown error"));
          return finish(std::nullopt);
        }
        finish((*placeholder)->localIdentifier);
      });
}

}  // namespace intake
