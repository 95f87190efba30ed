#pragma once
// The user-defaults store: typed values under text keys, kept in one JSON file that is replaced
// atomically on every change. Reads follow the phone's store: a missing or ill-typed value gives
// false, 0, 0.0 or nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace defaults {

// A typed key: its name in the store and what a missing or ill-typed value reads as.
template <class T>
struct Key {
  const char* name;
  T absent;
};

// How the store reads a value as each type (see boolForKey and the others); nothing when it has
// no reading of that type.
std::optional<bool> readBool(const nlohmann::json& value);
std::optional<std::int64_t> readInteger(const nlohmann::json& value);
std::optional<double> readDouble(const nlohmann::json& value);

class UserDefaults {
 public:
  // Reads `file` when it exists. A file that cannot be read as a JSON object (or nests deeper
  // than outside JSON may) is moved aside as "<name>.damaged-<date>", the user is told, and the
  // store starts empty (see setAsideFile()). Through a symbolic link, the file it leads to is
  // read, set aside and written; the link stays.
  explicit UserDefaults(std::filesystem::path file);

  // The standard user defaults: the store the program's root holds in a
  // base::HeldInstance<UserDefaults>. Asking while no root holds one ends the program.
  static UserDefaults& standard();
  // Where the process's store is kept unless its root is told otherwise: "defaults.json" in
  // $XDG_CONFIG_HOME/vivicanto (else ~/.config/vivicanto), or the file named by the environment
  // variable VIVICANTO_DEFAULTS_FILE.
  static std::filesystem::path standardFile();

  bool boolForKey(const std::string& key) const;             // bool, or a number != 0
  std::int64_t integerForKey(const std::string& key) const;  // integer, a number cut, or a bool
  double doubleForKey(const std::string& key) const;         // any number, or a bool
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<nlohmann::json> arrayForKey(const std::string& key) const;
  std::optional<nlohmann::json> dictionaryForKey(const std::string& key) const;
  // The stored value as it is, of any type.
  std::optional<nlohmann::json> objectForKey(const std::string& key) const;
  // Typed keys: the stored value as the key's type, else the key's absent value.
  bool value(const Key<bool>& key) const;
  std::int64_t value(const Key<std::int64_t>& key) const;
  double value(const Key<double>& key) const;

  void set(const std::string& key, bool value);
  void set(const std::string& key, std::int64_t value);
  void set(const std::string& key, int value) { set(key, static_cast<std::int64_t>(value)); }
  void set(const std::string& key, double value);
  void set(const std::string& key, const std::string& value);
  void set(const std::string& key, const char* value) { set(key, std::string(value)); }
  // Any JSON value (lists and dictionaries); a null removes the key.
  void setObject(const std::string& key, const nlohmann::json& value);
  void removeObject(const std::string& key);
  void set(const Key<bool>& key, bool value) { set(key.name, value); }
  void set(const Key<std::int64_t>& key, std::int64_t value) { set(key.name, value); }
  void set(const Key<double>& key, double value) { set(key.name, value); }

  // Every write reads the file again under a lock of its folder and writes only the keys changed
  // here over it, so two processes of one profile never undo each other's settings.
  // The last write's failure, if the file could not be replaced (the value stays in memory and
  // goes to disk with the next successful write).
  std::optional<std::string> lastWriteError() const;
  // Where an unreadable file was moved at load, if it was.
  std::optional<std::filesystem::path> setAsideFile() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  void store(const std::string& key, nlohmann::json value);
  void writeLocked();
  // The file's values; nothing when it is missing or was unreadable (and is now set aside).
  std::optional<nlohmann::json> readFileLocked();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  std::set<std::string> unsaved_;  // keys changed here and not yet written
  std::optional<std::string> lastWriteError_;
  std::optional<std::filesystem::path> setAsideFile_;
};

}  // namespace defaults
