#include "platform/defaults/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/AtomicFile.h"
#include "platform/base/BoundedJson.h"
#include "platform/base/DamagedFile.h"
#include "platform/base/Fatal.h"
#include "platform/base/HeldInstance.h"

namespace defaults {

namespace {

namespace fs = std::filesystem;

std::optional<nlohmann::json> readObject(const fs::path& file, bool* unreadable) {
  *unreadable = false;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    *unreadable = fs::exists(file, ec);
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto value = base::parseJson(text.str());
  if (!value || !value->is_object()) {
    *unreadable = true;
    return std::nullopt;
  }
  return value;
}

// Holds the folder of the settings file locked against the other processes of the profile
// (another window of the app, a tool) from reading the file to writing it back; released when
// the process dies, so it never outlives its holder. A folder that cannot be locked is written
// unlocked: the settings must not stop being saved for it.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// Replaces the file whole (a reader finds the old or the new content, never a mixture), making
// its folder first when needed.
std::optional<std::string> replaceAtomically(const fs::path& file, const std::string& text) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  if (ec) return "cannot create " + file.parent_path().string() + ": " + ec.message();
  return base::writeFileAtomically(file, text, 0600);
}

}  // namespace

fs::path UserDefaults::standardFile() {
  if (const char* file = std::getenv("VIVICANTO_DEFAULTS_FILE"); file && *file) return file;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome && *configHome && fs::path(configHome).is_absolute())
    return fs::path(configHome) / "vivicanto" / "defaults.json";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".config" / "vivicanto" / "defaults.json";
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  std::lock_guard lock(mutex_);
  if (auto values = readFileLocked()) values_ = std::move(*values);
}

std::optional<nlohmann::json> UserDefaults::readFileLocked() {
  // Through a link, the settings are where the link leads: that is the file set aside.
  const fs::path target = base::replacedFile(file_);
  bool unreadable = false;
  auto values = readObject(target, &unreadable);
  if (values || !unreadable) return values;
  auto aside = base::moveDamagedFileAside(target);
  if (!aside) return std::nullopt;
  setAsideFile_ = aside;
  base::tellUser(
      "Your settings could not be read, so Vivicanto goes on with its default "
      "settings. The file that could not be read was kept as " +
      aside->string() + ".");
  return std::nullopt;
}

UserDefaults& UserDefaults::standard() {
  auto* store = base::HeldInstance<UserDefaults>::object().get();
  if (!store) base::fatal("no program root holds the standard user defaults");
  return *store;
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

std::optional<bool> readBool(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return std::nullopt;
}

std::optional<std::int64_t> readInteger(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Out-of-range doubles have no integer reading.
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::optional<double> readDouble(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? readBool(*value).value_or(false) : false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? readInteger(*value).value_or(0) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? readDouble(*value).value_or(0.0) : 0.0;
}

bool UserDefaults::value(const Key<bool>& key) const {
  auto value = objectForKey(key.name);
  return value ? readBool(*value).value_or(key.absent) : key.absent;
}

std::int64_t UserDefaults::value(const Key<std::int64_t>& key) const {
  auto value = objectForKey(key.name);
  return value ? readInteger(*value).value_or(key.absent) : key.absent;
}

double UserDefaults::value(const Key<double>& key) const {
  auto value = objectForKey(key.name);
  return value ? readDouble(*value).value_or(key.absent) : key.absent;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<nlohmann::json> UserDefaults::arrayForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (!value || !value->is_array()) return std::nullopt;
  return value;
}

std::optional<nlohmann::json> UserDefaults::dictionaryForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

void UserDefaults::set(const std::string& key, bool value) {
  store(key, value);
}
void UserDefaults::set(const std::string& key, std::int64_t value) {
  store(key, value);
}
void UserDefaults::set(const std::string& key, double value) {
  // JSON has no infinities or NaN; such a value would make the whole file unreadable.
  if (!std::isfinite(value)) return removeObject(key);
  store(key, value);
}
void UserDefaults::set(const std::string& key, const std::string& value) {
  store(key, value);
}
void UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
  store(key, value);
}
void UserDefaults::removeObject(const std::string& key) {
  store(key, nullptr);
}

void UserDefaults::store(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  if (value.is_null())
    values_.erase(key);
  else
    values_[key] = std::move(value);
  unsaved_.insert(key);
  writeLocked();
}

void UserDefaults::writeLocked() {
  std::error_code ec;
  if (file_.has_parent_path()) fs::create_directories(file_.parent_path(), ec);
  FolderLock folder(base::replacedFile(file_));
  // Another process of the profile may have changed other keys since this one read the file:
  // its keys stay, and only the keys changed here are written over them.
  nlohmann::json merged = readFileLocked().value_or(values_);
  for (const auto& key : unsaved_) {
    auto value = values_.find(key);
    if (value == values_.end())
      merged.erase(key);
    else
      merged[key] = *value;
  }
  // Text that is not UTF-8 is stored with replacement characters rather than failing every
  // later write.
  std::string text = merged.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  lastWriteError_ = replaceAtomically(file_, text + "\n");
  values_ = std::move(merged);
  if (!lastWriteError_) unsaved_.clear();
}

std::optional<std::string> UserDefaults::lastWriteError() const {
  std::lock_guard lock(mutex_);
  return lastWriteError_;
}

std::optional<std::filesystem::path> UserDefaults::setAsideFile() const {
  std::lock_guard lock(mutex_);
  return setAsideFile_;
}

}  // namespace defaults
