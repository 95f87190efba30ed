#include "compositing/RecordsFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <system_error>

#include "face/FilmEyes.h"
#include "foundation/Filer.h"

namespace compositing {

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "generation-";
constexpr char kLockSuffix[] = ".lock";
// A lock file without its folder may belong to a generation being made right now (the lock
// comes first): only one older than this is a leftover.
constexpr auto kOrphanAge = std::chrono::minutes(1);

thread_local std::shared_ptr<RecordsFolder> currentFolder;

bool isGenerationName(const std::string& name) {
  return name.rfind(kPrefix, 0) == 0;
}

// Whether the lock at `path` is free, that is no living generation holds it.
bool lockIsFree(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

bool isOld(const fs::path& path) {
  std::error_code ec;
  auto written = fs::last_write_time(path, ec);
  return !ec && fs::file_time_type::clock::now() - written > kOrphanAge;
}

std::string uniqueName() {
  static std::atomic<unsigned> serial{0};
  std::random_device random;
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08x", random());
  return kPrefix + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" + suffix;
}

}  // namespace

fs::path recordsDirectory() {
  foundation::Filer caches(foundation::SearchPathDirectory::cachesDirectory);
  fs::path folder = caches.url ? *caches.url : fs::temp_directory_path() / "vivicanto";
  return folder / "records";
}

void RecordsFolder::removeLeftovers(const fs::path& records) {
  std::error_code ec;
  fs::directory_iterator it(records, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    std::error_code ignored;
    if (!isGenerationName(name)) continue;
    const bool isLock = entry.extension() == kLockSuffix;
    if (isLock) {
      fs::path folder = entry;
      folder.replace_extension();
      if (!fs::exists(folder, ignored) && isOld(entry) && lockIsFree(entry))
        fs::remove(entry, ignored);
      continue;
    }
    fs::path lock = entry;
    lock += kLockSuffix;
    if (lockIsFree(lock)) {
      fs::remove_all(entry, ignored);
      fs::remove(lock, ignored);
    }
  }
}

void RecordsFolder::removeAllButRunning(const fs::path& records) {
  removeLeftovers(records);
  std::error_code ec;
  for (fs::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!isGenerationName(it->path().filename().string())) fs::remove_all(it->path(), ignored);
  }
  fs::remove(records, ec);  // fails while a generation's folder is in it
}

std::shared_ptr<RecordsFolder> RecordsFolder::make(fs::path records) {
  if (records.empty()) records = recordsDirectory();
  std::error_code ec;
  fs::create_directories(records, ec);
  removeLeftovers(records);
  fs::path url = records / uniqueName();
  fs::path lockPath = url;
  lockPath += kLockSuffix;
  // The lock is taken before the folder exists, so no one ever sees the folder unlocked.
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (lock < 0) return nullptr;
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0 || !fs::create_directory(url, ec)) {
    ::close(lock);
    fs::remove(lockPath, ec);
    return nullptr;
  }
  return std::shared_ptr<RecordsFolder>(new RecordsFolder(std::move(url), lock));
}

RecordsFolder::~RecordsFolder() {
  std::error_code ec;
  fs::remove_all(url_, ec);
  face::FilmEyes::forgetWithin(url_);
  fs::path lockPath = url_;
  lockPath += kLockSuffix;
  fs::remove(lockPath, ec);
  ::close(lock_);
}

RecordsFolder::Scope::Scope(std::shared_ptr<RecordsFolder> folder)
    : previous_(std::move(currentFolder)) {
  currentFolder = std::move(folder);
}

RecordsFolder::Scope::~Scope() {
  currentFolder = std::move(previous_);
}

std::shared_ptr<RecordsFolder> RecordsFolder::current() {
  return currentFolder;
}

}  // namespace compositing
