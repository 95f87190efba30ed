#pragma once
// The versioned cache of catalogue files: one local copy per item and file kind in the caches
// folder, named by its key and the item's version ("msgpack_D_v3.msgpack"; the bare key for
// version 0). Asking for the current file first removes the file of the version seen before.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/Result.h"
#include "foundation/Filer.h"

namespace content {

// How the version recorded on the device compares with the item's current version.
struct OldVersionType {
  enum class Kind { existButNotSameAsNew, sameAsNew, doesntExist };
  Kind kind = Kind::doesntExist;
  std::int64_t oldVersion = 0;  // existButNotSameAsNew only

  static OldVersionType existButNotSameAsNew(std::int64_t version) {
    return {Kind::existButNotSameAsNew, version};
  }
  static OldVersionType sameAsNew() { return {Kind::sameAsNew, 0}; }
  static OldVersionType doesntExist() { return {Kind::doesntExist, 0}; }
  bool operator==(const OldVersionType&) const = default;
};

struct VersionManager {
  std::int64_t version = 0;
  OldVersionType oldVersion;
  foundation::FileFormat fileFormat = foundation::FileFormat::msgpack;
  std::string key;
  foundation::Filer filer{std::optional<std::filesystem::path>()};

  // key + "_v" + version, or the key alone for version 0.
  std::string fileName() const;
  // The previous version's name when the item was seen with another version.
  std::optional<std::string> oldFileName() const;

  // Absent when `key` is a safe file name; otherwise the refusal. Nothing is read, removed or
  // written for a refused key.
  std::optional<std::string> keyError() const;

  // Removes the previous version's file (outcome ignored), then gives the current file when it
  // exists, else the error "Cant find file: <name>.<ext> on device". A refused key gives the
  // refusal instead.
  Result<std::filesystem::path> localURL() const;
};

// What is wrong with a file about to enter the cache (written under a temporary name), or
// nothing when it reads as its kind.
using CacheEntryCheck = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Writes downloaded bytes as the manager's current file in `filer`'s folder, atomically (a
// temporary name, then a rename): cantCreateURL without a folder (or for a refused key),
// failToSave when the write fails, leaving no file. With `check`, the file is looked at under
// its temporary name and a refusal fails with the check's words, nothing cached. Gives the
// file's location.
Result<std::filesystem::path> storeVersionedFile(const foundation::Filer& filer,
                                                 const VersionManager& versionManager,
                                                 const std::vector<std::uint8_t>& bytes,
                                                 const CacheEntryCheck& check = {});

// The error value of a FilerError, printed as its case name.
foundation::Error filerError(foundation::Filer::FilerError error);

}  // namespace content
