/*
 * Treats a folder tree as a photo library: each asset is a file, each album a folder directly
 * under the root, and an asset's identifier is its path relative to the root. Fetches read the
 * disk anew on the calling thread and pass through the limited selection, which has its own mutex.
 * Changes are first collected in a ChangeRequests and then carried out by apply on the library's
 * queue: it checks everything, copies new files in and deletes last. Observers work by polling,
 * comparing a text fingerprint of the assets at each timer tick.
 */
#include "platform/photos/PhotoLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "platform/base/HeldInstance.h"

namespace photos {

namespace {

namespace fs = std::filesystem;

Date fromTimestamp(const struct statx_timestamp& t) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(t.tv_sec) +
                                                         std::chrono::nanoseconds(t.tv_nsec)));
}

// Returns false and leaves both dates untouched when statx fails. A link is described itself, not
// its target.
bool fileDates(const fs::path& file, Date* creation, Date* modification) {
  struct statx info {};
  if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
    return false;
  *modification = fromTimestamp(info.stx_mtime);
  *creation = *modification;
  // Not every file system records a birth time, so the mask must be checked; without one, the
  // modification time stands in. The earlier of the two wins: a file born in 2024 that kept a 2019
  // modification time counts as created in 2019.
  if (info.stx_mask & STATX_BTIME)
    *creation = std::min(fromTimestamp(info.stx_btime), *modification);
  return true;
}

std::string lowercase(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 0x7F can be.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Looks at the last component only. This also keeps the ".tmp-" files of copyInto out of fetches.
bool isHidden(const fs::path& name) {
  auto text = name.filename().string();
  return !text.empty() && text[0] == '.';
}

// One path component made of the user's or the program's text: an album or a file name.
bool isPlainComponent(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name[0] == '.') return false;
  // The explicit length 3 brings the NUL character into the set; a plain literal would end before
  // it.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Compares whole components, not characters, so "/a/Photos2" does not count as lying below
// "/a/Photos".
bool startsWith(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// Whether the file's first bytes fit what its kind claims, so that the library never takes in
// a file no viewer could open.
bool hasSignature(const fs::path& file, MediaType type) {
  std::ifstream in(file, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  // A short file makes the 12-byte read fail, but gcount still tells how much arrived. Eight bytes
  // are the least that both the PNG and the movie test need.
  if (in.gcount() < 8) return false;
  if (type == MediaType::image) {
    static const char png[] = "\x89PNG\r\n\x1a\n";
    if (std::memcmp(head, png, 8) == 0) return true;
    return static_cast<unsigned char>(head[0]) == 0xFF &&
           static_cast<unsigned char>(head[1]) == 0xD8 &&
           static_cast<unsigned char>(head[2]) == 0xFF;
  }
  // A movie file starts with a box: four bytes of size, then the four-letter type compared here.
  std::string box(head + 4, head + 8);
  return box == "ftyp" || box == "moov" || box == "mdat" || box == "wide" || box == "free";
}

// Copies to a hidden temporary file first and then links it to its final name, so a fetch never
// lists a half-written asset. Returns no error on success, and sets `created` only then.
std::optional<Error> copyInto(const fs::path& source, const fs::path& folder,
                              const std::optional<std::string>& stemName, fs::path* created) {
  static std::atomic<unsigned> counter{0};
  // The temporary lies in the target folder because link() cannot cross file systems. The process
  // number and the atomic counter keep simultaneous copies apart.
  fs::path temporary = folder / (".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + source.extension().string());
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    // A full disk leaves part of a copy: nothing of it may stay in the library's folder.
    std::error_code removing;
    fs::remove(temporary, removing);
    return Error{"cannot copy " + source.string() + ": " + ec.message()};
  }
  // The data is flushed before the final name exists, so that a crash is less likely to leave a
  // named file without its contents.
  int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  // link() never replaces an existing file: a name taken meanwhile moves on to the next one.
  auto stem = stemName.value_or(source.stem().string());
  // The extension comes from the source even when a name is given, so "Song" for a source "a.MOV"
  // is stored as "Song.MOV" and keeps its checked media type.
  auto extension = source.extension().string();
  // If "clip.mp4" is taken, "clip 2.mp4" is tried next, then "clip 3.mp4", up to 9999.
  for (int n = 1; n < 10000; ++n) {
    fs::path target =
        folder / (n == 1 ? stem + extension : stem + " " + std::to_string(n) + extension);
    if (::link(temporary.c_str(), target.c_str()) == 0) {
      ::unlink(temporary.c_str());
      *created = target;
      return std::nullopt;
    }
    if (errno != EEXIST) {
      // Taken before unlink, which may overwrite errno.
      std::string message = std::strerror(errno);
      ::unlink(temporary.c_str());
      return Error{"cannot store " + target.string() + ": " + message};
    }
  }
  ::unlink(temporary.c_str());
  return Error{"no free name for " + source.filename().string() + " in " + folder.string()};
}

}  // namespace

// --- change requests ---

std::shared_ptr<AssetPlaceholder> ChangeRequests::creationRequestForAssetFromVideo(
    std::filesystem::path file, std::optional<std::string> albumTitle,
    std::optional<std::string> fileName) {
  // Only records the wish; no file is touched until apply runs. The placeholder is shared with the
  // caller, who reads the new identifier from it once the change has succeeded.
  auto placeholder = std::make_shared<AssetPlaceholder>();
  creations_.push_back(
      {std::move(file), MediaType::video, std::move(albumTitle), placeholder, std::move(fileName)});
  return placeholder;
}

std::shared_ptr<AssetPlaceholder> ChangeRequests::creationRequestForAssetFromImage(
    std::filesystem::path file, std::optional<std::string> albumTitle) {
  auto placeholder = std::make_shared<AssetPlaceholder>();
  creations_.push_back(
      {std::move(file), MediaType::image, std::move(albumTitle), placeholder, std::nullopt});
  return placeholder;
}

// The identifiers are not checked here; apply refuses the whole change if one of them names no
// file.
void ChangeRequests::deleteAssets(std::vector<std::string> localIdentifiers) {
  for (auto& id : localIdentifiers) deletions_.push_back(std::move(id));
}

// --- library ---

PhotoLibrary::PhotoLibrary(std::filesystem::path root)
    : root_(std::move(root)), queue_("PhotoLibrary") {}

// Takes the first that is set: the environment setting, the desktop's configured pictures folder,
// then "Pictures" in the home folder. A missing user-dirs.dirs simply yields no lines.
fs::path PhotoLibrary::defaultRoot() {
  if (const char* setting = std::getenv("VIVICANTO_PHOTO_LIBRARY"); setting && *setting)
    return setting;
  const char* homeText = std::getenv("HOME");
  fs::path home = homeText && *homeText ? homeText : ".";
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  fs::path config = configHome && *configHome ? fs::path(configHome) : home / ".config";
  std::ifstream dirs(config / "user-dirs.dirs");
  static const std::regex line(R"re(^\s*XDG_PICTURES_DIR\s*=\s*"([^"]*)"\s*$)re");
  for (std::string text; std::getline(dirs, text);) {
    std::smatch match;
    if (!std::regex_match(text, match, line)) continue;
    std::string value = match[1];
    // For "$HOME/Pictures" the text from position 6, "Pictures", is joined to the home folder. The
    // slash has to go, since joining an absolute path would replace the home folder. A bare
    // "$HOME" has nothing after position 5 and gives the home folder itself.
    if (value.rfind("$HOME", 0) == 0) return home / value.substr(value.size() > 5 ? 6 : 5);
    if (fs::path(value).is_absolute()) return value;
  }
  return home / "Pictures";
}

PhotoLibrary& PhotoLibrary::shared() {
  return base::HeldInstance<PhotoLibrary>::held();
}

// Judges by the name alone, ignoring case; apply also checks the contents through hasSignature.
MediaType PhotoLibrary::mediaTypeOfExtension(const std::filesystem::path& file) {
  auto extension = lowercase(file.extension().string());
  if (extension == ".mp4" || extension == ".mov" || extension == ".m4v") return MediaType::video;
  if (extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".heic" ||
      extension == ".gif" || extension == ".webp")
    return MediaType::image;
  return MediaType::unknown;
}

// Turns an identifier into a path below the root, or nothing if it could lead elsewhere. The file
// need not exist, so callers check that themselves.
std::optional<fs::path> PhotoLibrary::pathForIdentifier(const std::string& localIdentifier) const {
  // The closing slash needs its own test, because getline yields no empty last part for "Trip/". A
  // double slash inside does yield an empty part, which isPlainComponent refuses.
  if (localIdentifier.empty() || localIdentifier.front() == '/' || localIdentifier.back() == '/')
    return std::nullopt;
  std::stringstream parts(localIdentifier);
  fs::path path = root_;
  for (std::string part; std::getline(parts, part, '/');) {
    if (!isPlainComponent(part)) return std::nullopt;
    path /= part;
  }
  // A symbolic link inside the library must not lead out of it.
  std::error_code ec;
  auto real = fs::weakly_canonical(path, ec);
  // The root is resolved as well, since it may itself be reached through a link and would then not
  // match the resolved path.
  auto realRoot = fs::weakly_canonical(root_, ec);
  if (ec || !startsWith(real, realRoot)) return std::nullopt;
  return path;
}

std::vector<Asset> PhotoLibrary::scan(const fs::path& folder, bool recursive,
                                      const FetchOptions& options) const {
  std::vector<Asset> assets;
  std::error_code ec;
  auto consider = [&](const fs::directory_entry& entry) {
    // Separate from the loop's `ec`, so that an entry that cannot be examined is skipped without
    // ending the scan.
    std::error_code e;
    if (isHidden(entry.path()) || entry.is_symlink(e) || !entry.is_regular_file(e)) return;
    auto type = mediaTypeOfExtension(entry.path());
    if (type == MediaType::unknown || (options.mediaType && *options.mediaType != type)) return;
    Asset asset;
    // With root "/p", the file "/p/Trip/a.jpg" becomes "Trip/a.jpg". The folder scanned must
    // therefore be the root or lie below it.
    asset.localIdentifier = entry.path().lexically_relative(root_).generic_string();
    // Only what an identifier can name again is listed: a file whose name the identifiers refuse
    // (a backslash, a leading dot in a folder) could be shown but never opened or kept.
    for (const auto& part : fs::path(asset.localIdentifier))
      if (!isPlainComponent(part.string())) return;
    if (!isVisible(asset.localIdentifier)) return;
    asset.mediaType = type;
    asset.url = entry.path();
    if (!fileDates(entry.path(), &asset.creationDate, &asset.modificationDate)) return;
    assets.push_back(std::move(asset));
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && isHidden(it->path())) {
        // Keeps the scan out of hidden folders altogether, whatever their files are called.
        it.disable_recursion_pending();
        continue;
      }
      consider(*it);
    }
  } else {
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) consider(*it);
  }
  std::sort(assets.begin(), assets.end(), [&](const Asset& a, const Asset& b) {
    if (a.creationDate != b.creationDate)
      return options.ascending ? a.creationDate < b.creationDate : a.creationDate > b.creationDate;
    // Equal dates fall back to the identifier, which keeps the order stable between fetches.
    return a.localIdentifier < b.localIdentifier;
  });
  // Cut only after sorting, so that the limit keeps the first assets of the requested order and
  // not whichever the disk listed first.
  if (options.fetchLimit && assets.size() > *options.fetchLimit) assets.resize(*options.fetchLimit);
  return assets;
}

std::vector<Asset> PhotoLibrary::fetchAssets(const FetchOptions& options) const {
  return scan(root_, true, options);
}

// Identifiers that are hidden by the selection, missing or of unknown type are left out, and
// repeated ones appear once. The result is sorted newest first, not in the order asked for.
std::vector<Asset> PhotoLibrary::fetchAssets(
    const std::vector<std::string>& localIdentifiers) const {
  std::vector<Asset> assets;
  for (const auto& id : localIdentifiers) {
    if (!isVisible(id)) continue;
    auto path = pathForIdentifier(id);
    std::error_code ec;
    if (!path || fs::is_symlink(*path, ec) || !fs::is_regular_file(*path, ec)) continue;
    auto type = mediaTypeOfExtension(*path);
    if (type == MediaType::unknown) continue;
    Asset asset{id, type, {}, {}, *path};
    if (!fileDates(*path, &asset.creationDate, &asset.modificationDate)) continue;
    if (std::find(assets.begin(), assets.end(), asset) == assets.end()) assets.push_back(asset);
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) {
    if (a.creationDate != b.creationDate) return a.creationDate > b.creationDate;
    return a.localIdentifier < b.localIdentifier;
  });
  return assets;
}

std::vector<Asset> PhotoLibrary::fetchAssets(const AssetCollection& album,
                                             const FetchOptions& options) const {
  // An album is a single folder name, so an identifier with a slash or a leading dot gives an
  // empty result.
  if (!isPlainComponent(album.localIdentifier)) return {};
  auto folder = root_ / album.localIdentifier;
  std::error_code ec;
  if (fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec)) return {};
  return scan(folder, false, options);
}

// No set means every asset is visible, while an empty set hides them all.
void PhotoLibrary::setLimitedSelection(std::optional<std::set<std::string>> localIdentifiers) {
  std::lock_guard lock(selectionMutex_);
  limitedSelection_ = std::move(localIdentifiers);
}

std::optional<std::set<std::string>> PhotoLibrary::limitedSelection() const {
  std::lock_guard lock(selectionMutex_);
  return limitedSelection_;
}

bool PhotoLibrary::isVisible(const std::string& localIdentifier) const {
  std::lock_guard lock(selectionMutex_);
  return !limitedSelection_ || limitedSelection_->count(localIdentifier) > 0;
}

// Identifier and title are both the folder name. Sorting compares characters by code, so "Zoo"
// comes before "alps".
std::vector<AssetCollection> PhotoLibrary::fetchAlbums() const {
  std::vector<AssetCollection> albums;
  std::error_code ec;
  fs::directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (isHidden(it->path()) || it->is_symlink(e) || !it->is_directory(e)) continue;
    auto name = it->path().filename().string();
    albums.push_back({name, name});
  }
  std::sort(albums.begin(), albums.end(),
            [](const auto& a, const auto& b) { return a.localizedTitle < b.localizedTitle; });
  return albums;
}

std::optional<AssetCollection> PhotoLibrary::fetchAlbum(const std::string& title) const {
  for (auto& album : fetchAlbums())
    if (album.localizedTitle == title) return album;
  return std::nullopt;
}

// Runs in three stages: check, copy, delete. A failed check leaves the disk as it was, and a
// failed copy removes the files copied before it.
std::optional<Error> PhotoLibrary::apply(ChangeRequests& requests) {
  // Check everything first, so that a bad request changes nothing.
  for (const auto& creation : requests.creations_) {
    std::error_code ec;
    if (!fs::is_regular_file(creation.file, ec))
      return Error{"no such file: " + creation.file.string()};
    if (mediaTypeOfExtension(creation.file) != creation.type ||
        !hasSignature(creation.file, creation.type))
      return Error{"not a " + std::string(creation.type == MediaType::video ? "movie" : "picture") +
                   " file: " + creation.file.string()};
    if (creation.album && !isPlainComponent(*creation.album))
      return Error{"not an album name: \"" + *creation.album + "\""};
    if (creation.fileName && !isPlainComponent(*creation.fileName))
      return Error{"not a file name: \"" + *creation.fileName + "\""};
  }
  std::vector<fs::path> deletions;
  for (const auto& id : requests.deletions_) {
    auto path = pathForIdentifier(id);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return Error{"no such asset: \"" + id + "\""};
    // Resolved during the checks, so that a bad identifier is found before the first copy is made.
    deletions.push_back(*path);
  }

  std::vector<fs::path> created;
  auto undo = [&created] {
    for (auto& file : created) ::unlink(file.c_str());
  };
  for (auto& creation : requests.creations_) {
    fs::path folder = creation.album ? root_ / *creation.album : root_;
    std::error_code ec;
    // An existing folder is no error here, and the library's root is created too if it is missing.
    fs::create_directories(folder, ec);
    // Copying into a linked album folder would place the file outside the library.
    if (ec || fs::is_symlink(folder)) {
      undo();
      return Error{"cannot create the album folder " + folder.string()};
    }
    fs::path target;
    if (auto error = copyInto(creation.file, folder, creation.fileName, &target)) {
      undo();
      return error;
    }
    created.push_back(target);
    creation.placeholder->localIdentifier = target.lexically_relative(root_).generic_string();
  }
  // Deletions wait until every copy has succeeded, because they cannot be undone. fs::remove
  // reports no error for a file already gone, so an identifier given twice does no harm.
  for (auto& path : deletions) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return Error{"cannot delete " + path.string() + ": " + ec.message()};
  }
  return std::nullopt;
}

void PhotoLibrary::performChanges(
    std::function<void(ChangeRequests&)> changes,
    std::function<void(bool success, std::optional<Error> error)> completion) {
  // Both callbacks run on the library's queue, not on the caller's thread. The block keeps a plain
  // `this`, so the library must stay alive until it has run.
  queue_.async([this, changes = std::move(changes), completion = std::move(completion)] {
    ChangeRequests requests;
    changes(requests);
    auto error = apply(requests);
    if (completion) completion(!error, error);
  });
}

std::optional<Error> PhotoLibrary::performChangesAndWait(
    const std::function<void(ChangeRequests&)>& changes) {
  std::optional<Error> error;
  // Capturing by reference works because sync returns only after the block has finished.
  queue_.sync([&] {
    ChangeRequests requests;
    changes(requests);
    error = apply(requests);
  });
  return error;
}

// The caller must keep the returned observation, since destroying it ends the observing. Several
// changes within one interval lead to a single call of `onChange`.
std::shared_ptr<ChangeObservation> PhotoLibrary::registerChangeObserver(
    std::function<void()> onChange, dispatch::Seconds interval,
    dispatch::DispatchQueue queue) const {
  // A fingerprint of every asset: identifier, size and modification time.
  auto fingerprint = [root = root_] {
    // A library of its own over the same root, so that the timer does not depend on this object's
    // lifetime.
    PhotoLibrary library(root);
    std::string text;
    for (auto& asset : library.fetchAssets()) {
      std::error_code ec;
      text += asset.localIdentifier + '\n' + std::to_string(fs::file_size(asset.url, ec)) + '\n' +
              std::to_string(asset.modificationDate.time_since_epoch().count()) + '\n';
    }
    return text;
  };
  // The starting state is taken on the calling thread, before the timer exists, so changes made
  // after this call returns are noticed.
  auto last = std::make_shared<std::string>(fingerprint());
  auto observation = std::shared_ptr<ChangeObservation>(new ChangeObservation());
  dispatch::DispatchQueue scanQueue("PhotoLibraryObserver");
  // The block holds the alive flag and not the observation, which would otherwise keep itself
  // alive through its own timer.
  observation->timer_ = dispatch::Timer::scheduled(
      interval, true, scanQueue, [fingerprint, last, onChange, queue, alive = observation->alive_] {
        if (!alive->load()) return;
        auto now = fingerprint();
        if (now == *last) return;
        *last = std::move(now);
        queue.async([onChange, alive] {
          // Checked again because the observation may have been ended while this call waited in
          // the queue.
          if (alive->load()) onChange();
        });
      });
  return observation;
}

ChangeObservation::~ChangeObservation() {
  invalidate();
}

void ChangeObservation::invalidate() {
  // The flag is cleared before the timer stops, so that notices already queued are dropped as
  // well.
  alive_->store(false);
  if (timer_) timer_->invalidate();
}

}  // namespace photos
