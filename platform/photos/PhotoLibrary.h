#pragma once
// The photo library as a folder: the user's pictures folder (XDG Pictures, or a setting) holds the
// assets, its subfolders are albums. An asset's local identifier is its path relative to the
// library, "/"-separated; identifiers are checked to stay inside the library.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Timer.h"

namespace photos {

using Date = std::chrono::system_clock::time_point;

enum class MediaType { unknown, image, video };

struct Error {
  std::string message;
  std::string localizedDescription() const { return message; }
};

struct Asset {
  std::string localIdentifier;
  MediaType mediaType = MediaType::unknown;
  // The earlier of the file's birth and modification times: a copied photo keeps its time.
  Date creationDate;
  Date modificationDate;
  std::filesystem::path url;  // the file itself
  bool operator==(const Asset& other) const { return localIdentifier == other.localIdentifier; }
};

// An album: one folder directly below the library. Its identifier is its folder name.
struct AssetCollection {
  std::string localIdentifier;
  std::string localizedTitle;
};

struct FetchOptions {
  std::optional<MediaType> mediaType;  // nothing: images and videos
  bool ascending = false;              // by creation date; newest first by default
  std::optional<size_t> fetchLimit;
};

// The placeholder of an asset created in a change block; its identifier is known once the
// changes have been carried out (in the completion).
struct AssetPlaceholder {
  std::string localIdentifier;
};

class ChangeRequests {
 public:
  // Requires: `file` is a movie (MP4 or QuickTime) / an image (PNG or JPEG). The file is copied
  // into the album (created when missing) or into the library's top folder, under its own name or
  // under `fileName` (a plain name without the extension, as the phone's original file name of a
  // created resource), followed by " 2", " 3"... when taken.
  std::shared_ptr<AssetPlaceholder> creationRequestForAssetFromVideo(
      std::filesystem::path file, std::optional<std::string> albumTitle = std::nullopt,
      std::optional<std::string> fileName = std::nullopt);
  std::shared_ptr<AssetPlaceholder> creationRequestForAssetFromImage(
      std::filesystem::path file, std::optional<std::string> albumTitle = std::nullopt);
  void deleteAssets(std::vector<std::string> localIdentifiers);

 private:
  friend class PhotoLibrary;
  struct Creation {
    std::filesystem::path file;
    MediaType type;
    std::optional<std::string> album;
    std::shared_ptr<AssetPlaceholder> placeholder;
    std::optional<std::string> fileName;
  };
  std::vector<Creation> creations_;
  std::vector<std::string> deletions_;
};

class ChangeObservation;

class PhotoLibrary {
 public:
  explicit PhotoLibrary(std::filesystem::path root);

  // The shared photo library: the one the composition root holds (a
  // base::HeldInstance<PhotoLibrary>); reading it while none is held ends the program.
  static PhotoLibrary& shared();
  // The user's library folder: the one named by VIVICANTO_PHOTO_LIBRARY, else the XDG Pictures
  // folder ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/Pictures).
  static std::filesystem::path defaultRoot();

  const std::filesystem::path& root() const { return root_; }

  // Whether the identifier names a path inside the library: "/"-separated, no empty, ".", ".."
  // or hidden components, no backslash or NUL, and no symbolic link leading outside.
  std::optional<std::filesystem::path> pathForIdentifier(const std::string& localIdentifier) const;

  // Every image and video of the library, albums included, sorted by creation date.
  std::vector<Asset> fetchAssets(const FetchOptions& options = {}) const;
  // The assets with these identifiers that exist, sorted by creation date (newest first).
  std::vector<Asset> fetchAssets(const std::vector<std::string>& localIdentifiers) const;
  std::vector<Asset> fetchAssets(const AssetCollection& album,
                                 const FetchOptions& options = {}) const;
  std::vector<AssetCollection> fetchAlbums() const;
  std::optional<AssetCollection> fetchAlbum(const std::string& title) const;

  // Carries the changes out on the library's own queue, then calls the completion there: all of
  // them, or none (files already copied are removed again on failure).
  void performChanges(std::function<void(ChangeRequests&)> changes,
                      std::function<void(bool success, std::optional<Error> error)> completion);
  // The same, waiting; returns the error, if any.
  std::optional<Error> performChangesAndWait(const std::function<void(ChangeRequests&)>& changes);

  // Calls `onChange` on `queue` whenever the library's content changed (files added, removed or
  // rewritten), checked every `interval`. Observation ends when the returned object is gone.
  std::shared_ptr<ChangeObservation> registerChangeObserver(
      std::function<void()> onChange, dispatch::Seconds interval = dispatch::Seconds(1),
      dispatch::DispatchQueue queue = dispatch::DispatchQueue::main()) const;

  static MediaType mediaTypeOfExtension(const std::filesystem::path& file);

  // Limited access: with a selection, fetches see only the assets whose identifiers it holds;
  // nothing lifts the limit (full access). Albums stay listed; their counts follow the limit.
  void setLimitedSelection(std::optional<std::set<std::string>> localIdentifiers);
  std::optional<std::set<std::string>> limitedSelection() const;

 private:
  std::optional<Error> apply(ChangeRequests& requests);
  std::vector<Asset> scan(const std::filesystem::path& folder, bool recursive,
                          const FetchOptions& options) const;

  bool isVisible(const std::string& localIdentifier) const;

  std::filesystem::path root_;
  dispatch::DispatchQueue queue_;
  mutable std::mutex selectionMutex_;
  std::optional<std::set<std::string>> limitedSelection_;
};

class ChangeObservation {
 public:
  ~ChangeObservation();
  void invalidate();

 private:
  friend class PhotoLibrary;
  std::shared_ptr<dispatch::Timer> timer_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace photos

// Assets are the same asset when their identifiers are.
template <>
struct std::hash<photos::Asset> {
  std::size_t operator()(const photos::Asset& asset) const {
    return std::hash<std::string>()(asset.localIdentifier);
  }
};
