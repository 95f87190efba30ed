#pragma once
// FastShelf: one encodable value kept as a pretty-printed JSON file in the documents subfolder
// "QuickSave". The file name is shared by every store of the process: each new store replaces
// it with its own (the app makes stores of one name only). A save replaces the file whole, by
// rename, so that a crash while saving never leaves half a file.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/BoundedJson.h"

namespace content {

struct ShelfError {
  std::string message;
  std::string localizedDescription() const { return message; }
};

struct DocumentSubfolder {
  std::string foldername = "QuickSave";
  // The documents folder; nothing when it cannot be resolved. Tests may point it elsewhere.
  static std::optional<std::filesystem::path> documentsFolder();
  static void setDocumentsFolder(std::optional<std::filesystem::path> folder);
};

struct StoreFile {
  DocumentSubfolder folder;
  // The process-wide file name, "TempFile" until the first store is made.
  static std::string sharedFileName();
  static void setSharedFileName(std::string name);
  // Resolves documents/foldername/<shared name>, creating the folder and an empty file when
  // missing. Fails when the documents folder is unavailable or either cannot be made.
  std::optional<std::filesystem::path> resolve(ShelfError* error) const;
};

namespace shelf {
std::optional<ShelfError> writeBytes(const std::filesystem::path& file, const std::string& bytes);
std::optional<std::string> readBytes(const std::filesystem::path& file, ShelfError* error);
}  // namespace shelf

// Requires: T converts to and from nlohmann::json.
template <class T>
class QuickSaveToDocuments {
 public:
  // Ensures: the shared file name is `fileName`.
  explicit QuickSaveToDocuments(std::string fileName) {
    StoreFile::setSharedFileName(std::move(fileName));
  }

  StoreFile file;

  // Encodes first, so that a value that cannot be encoded leaves the file as it was.
  std::optional<ShelfError> save(const T& value) const {
    std::string bytes;
    try {
      bytes = nlohmann::json(value).dump(2);
    } catch (const std::exception& error) {
      return ShelfError{error.what()};
    }
    ShelfError error;
    auto path = file.resolve(&error);
    if (!path) return error;
    return shelf::writeBytes(*path, bytes);
  }

  // A missing file is created empty, so that its loading fails with a decoding error.
  std::optional<T> load(ShelfError* error = nullptr) const {
    ShelfError failure;
    auto bytes = readData(&failure);
    if (bytes) {
      std::string why;
      if (auto value = base::parseJson(*bytes, &why)) {
        try {
          return value->template get<T>();
        } catch (const std::exception& decodeError) {
          failure = {decodeError.what()};
        }
      } else {
        failure = {why};
      }
    }
    if (error) *error = failure;
    return std::nullopt;
  }

  std::optional<std::string> readData(ShelfError* error = nullptr) const {
    ShelfError failure;
    auto path = file.resolve(&failure);
    std::optional<std::string> bytes;
    if (path) bytes = shelf::readBytes(*path, &failure);
    if (!bytes && error) *error = failure;
    return bytes;
  }

  // The file as UTF-8 text: fails when it is not valid UTF-8.
  std::optional<std::string> readString(ShelfError* error = nullptr) const;

  std::optional<ShelfError> deleteFile() const {
    ShelfError failure;
    auto path = file.resolve(&failure);
    if (!path) return failure;
    std::error_code ec;
    if (!std::filesystem::remove(*path, ec) || ec)
      return ShelfError{"cannot delete " + path->string() + (ec ? ": " + ec.message() : "")};
    return std::nullopt;
  }
};

bool isValidUTF8(const std::string& text);

template <class T>
std::optional<std::string> QuickSaveToDocuments<T>::readString(ShelfError* error) const {
  auto bytes = readData(error);
  if (bytes && !isValidUTF8(*bytes)) {
    if (error) *error = {"the file is not UTF-8 text"};
    return std::nullopt;
  }
  return bytes;
}

}  // namespace content
