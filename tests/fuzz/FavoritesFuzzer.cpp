// The favourites file as the app finds it at start: a list of names is the set; anything else
// (but an empty file) is moved aside and said, never read as something else nor written over.

#include "content/FavoritesStorage.h"
#include "platform/base/DamagedFile.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto documents = fuzzsupport::scratchFolder() / "Documents";
  std::error_code ignored;
  std::filesystem::remove_all(documents, ignored);
  std::filesystem::create_directories(documents / "QuickSave");
  content::DocumentSubfolder::setDocumentsFolder(documents);
  const auto file = documents / "QuickSave" / "Favorites";
  fuzzsupport::writeFile(file, {data, size});

  const auto told = base::toldMessages().size();
  content::FavoritesStorage storage;
  const bool setAside = !std::filesystem::exists(file);
  FUZZ_REQUIRE(setAside == (base::toldMessages().size() == told + 1));
  FUZZ_REQUIRE(!setAside || storage.favorites.empty());
  if (size == 0) FUZZ_REQUIRE(!setAside && storage.favorites.empty());
  // What was read is what the next start reads after a write.
  auto names = storage.favorites;
  storage.addFavorites({});
  FUZZ_REQUIRE(content::FavoritesStorage().favorites == names);
  return 0;
}
