#include "content/FavoritesStorage.h"

#include "foundation/Print.h"
#include "platform/base/DamagedFile.h"
#include "platform/base/HeldInstance.h"

namespace content {

std::shared_ptr<FavoritesStorage> FavoritesStorage::shared() {
  return base::HeldInstance<FavoritesStorage>::object();
}

FavoritesStorage::FavoritesStorage() {
  QuickSaveToDocuments<std::set<std::string>> shelf(filename);
  ShelfError error;
  if (auto stored = shelf.load(&error)) {
    favorites = std::move(*stored);
    return;
  }
  // An empty file is the fresh store (the shelf makes one on first use); anything else that does
  // not read as a list of names would be lost with the next write: it is kept aside instead.
  ShelfError unresolved;
  auto file = shelf.file.resolve(&unresolved);
  std::error_code ec;
  if (!file || std::filesystem::file_size(*file, ec) == 0 || ec) return;
  foundation::printLine("FavoritesStorage: " + file->string() + ": " + error.message);
  auto aside = base::moveDamagedFileAside(*file);
  base::tellUser(aside ? "Your favourite songs could not be read, so the list starts empty. The "
                         "file was kept as " +
                             aside->string() + "."
                       : "Your favourite songs could not be read, and the file " + file->string() +
                             " could not be moved aside: favourites you add now replace it.");
}

bool FavoritesStorage::toggleFavorite(const std::string& identity) {
  bool inserted = favorites.insert(identity).second;
  if (!inserted) favorites.erase(identity);
  write();
  return inserted;
}

void FavoritesStorage::addFavorites(const std::set<std::string>& names) {
  favorites.insert(names.begin(), names.end());
  write();
}

void FavoritesStorage::toggleNeedReload() {
  auto current = needReload.get();
  needReload = current ? std::optional<bool>(!*current) : std::optional<bool>(true);
}

void FavoritesStorage::write() {
  QuickSaveToDocuments<std::set<std::string>>(filename).save(favorites);
}

}  // namespace content
