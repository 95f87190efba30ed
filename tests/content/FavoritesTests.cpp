#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "DataFolderFixture.h"
#include "content/FavoritesStorage.h"
#include "content/GalleryManager.h"
#include "platform/base/DamagedFile.h"
#include "tests/support/PipedChild.h"

namespace {

using content::QuickSaveToDocuments;
using Names = std::set<std::string>;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using FastShelfTest = DataFolderTest;

TEST_F(FastShelfTest, LoadOnAFreshInstallCreatesAnEmptyFileAndFails) {
  QuickSaveToDocuments<Names> store("Favorites");
  content::ShelfError error;
  EXPECT_FALSE(store.load(&error));
  EXPECT_FALSE(error.message.empty());
  auto file = documents / "QuickSave" / "Favorites";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(FastShelfTest, SavesIndentedJsonAndLoadsItBack) {
  QuickSaveToDocuments<Names> store("Favorites");
  ASSERT_FALSE(store.save({"hello", "birthday"}));
  EXPECT_EQ(readText(documents / "QuickSave" / "Favorites"), "[\n  \"birthday\",\n  \"hello\"\n]");
  EXPECT_EQ(store.load(), (Names{"hello", "birthday"}));
  EXPECT_EQ(store.readString(), "[\n  \"birthday\",\n  \"hello\"\n]");
  ASSERT_FALSE(store.deleteFile());
  EXPECT_TRUE(std::filesystem::exists(documents / "QuickSave"));
}

TEST_F(FastShelfTest, TheNewestStoreNamesTheFileOfAll) {
  QuickSaveToDocuments<Names> first("First");
  QuickSaveToDocuments<Names> second("Second");
  ASSERT_FALSE(first.save({"a"}));
  EXPECT_FALSE(std::filesystem::exists(documents / "QuickSave" / "First"));
  EXPECT_EQ(second.load(), Names{"a"});
}

TEST_F(FastShelfTest, FailuresAreReturnedNotFatal) {
  QuickSaveToDocuments<Names> store("Favorites");
  ASSERT_FALSE(store.save({"kept"}));
  // A value JSON cannot hold leaves the file as it was.
  QuickSaveToDocuments<std::string> text("Favorites");
  EXPECT_TRUE(text.save(std::string("\xff\xfe")));
  EXPECT_EQ(store.load(), Names{"kept"});

  content::DocumentSubfolder::setDocumentsFolder(std::nullopt);
  EXPECT_TRUE(store.save({"x"}));
  EXPECT_FALSE(store.load());
  content::DocumentSubfolder::setDocumentsFolder(documents / "not-a-folder");
  std::ofstream(documents / "not-a-folder") << "a file";
  EXPECT_TRUE(store.save({"x"}));
}

using FavoritesTest = DataFolderTest;

TEST_F(FavoritesTest, TogglesPersistAcrossReopening) {
  {
    content::FavoritesStorage storage;
    EXPECT_TRUE(storage.favorites.empty());
    EXPECT_TRUE(storage.toggleFavorite("whaaat"));
    EXPECT_TRUE(storage.toggleFavorite("birthday"));
    EXPECT_FALSE(storage.toggleFavorite("birthday"));
    EXPECT_TRUE(std::filesystem::exists(documents / "QuickSave" / "Favorites"));
  }
  content::FavoritesStorage reopened;
  EXPECT_EQ(reopened.favorites, Names{"whaaat"});
  // The catalogue item's name and the assembled item's id are one identity.
  EXPECT_FALSE(reopened.toggleFavorite("whaaat"));
  reopened.addFavorites({"merged", "old"});
  reopened.addFavorites({});
  EXPECT_EQ(content::FavoritesStorage().favorites, (Names{"merged", "old"}));
}

TEST_F(FavoritesTest, ADamagedFileIsKeptAsideAndTheUserTold) {
  std::string deep(100000, '[');
  deep.append(100000, ']');
  const std::string damaged[] = {"[\"birthday\", \"wha", "{\"a\": 1}", "[1, 2]", "\xff\xfe", deep};
  const auto file = documents / "QuickSave" / "Favorites";
  for (const auto& text : damaged) {
    SCOPED_TRACE(text.substr(0, 20));
    std::filesystem::remove_all(documents / "QuickSave");
    std::filesystem::create_directories(documents / "QuickSave");
    std::ofstream(file, std::ios::binary) << text;
    const auto toldBefore = base::toldMessages().size();
    content::FavoritesStorage storage;
    EXPECT_TRUE(storage.favorites.empty());
    auto told = base::toldMessages();
    ASSERT_EQ(told.size(), toldBefore + 1);
    EXPECT_NE(told.back().find("favourite songs could not be read"), std::string::npos);
    // The damaged file is kept whole under a dated name; the next write starts a fresh one.
    std::optional<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(documents / "QuickSave"))
      if (entry.path().filename().string().rfind("Favorites.damaged-", 0) == 0) aside = entry;
    ASSERT_TRUE(aside);
    EXPECT_NE(told.back().find(aside->string()), std::string::npos) << told.back();
    EXPECT_EQ(readText(*aside), text);
    storage.toggleFavorite("new");
    EXPECT_EQ(content::FavoritesStorage().favorites, Names{"new"});
    EXPECT_EQ(base::toldMessages().size(), toldBefore + 1);
  }
}

TEST_F(FavoritesTest, AFailedWriteKeepsTheNewSet) {
  content::FavoritesStorage storage;
  content::DocumentSubfolder::setDocumentsFolder(std::nullopt);
  EXPECT_TRUE(storage.toggleFavorite("a"));
  EXPECT_EQ(storage.favorites, Names{"a"});
  content::DocumentSubfolder::setDocumentsFolder(documents);
  storage.toggleFavorite("b");  // the next successful write stores both
  EXPECT_EQ(content::FavoritesStorage().favorites, (Names{"a", "b"}));
}

TEST_F(FavoritesTest, NeedReloadGoesTrueFalseTrue) {
  content::FavoritesStorage storage;
  std::vector<std::optional<bool>> seen;
  auto subscription =
      storage.needReload.sink([&](const std::optional<bool>& v) { seen.push_back(v); });
  for (int i = 0; i < 3; ++i) storage.toggleNeedReload();
  EXPECT_EQ(seen, (std::vector<std::optional<bool>>{std::nullopt, true, false, true}));
}

// The stores' writer killed in the middle of its rounds leaves settings and favourites that read
// whole, holding at least every round that had returned; each kill falls at another moment.
TEST_F(FavoritesTest, SettingsAndFavouritesSurviveTheWriterBeingKilled) {
  std::mt19937 random(49);
  std::int64_t returned = 0;  // the last round whose writes returned
  std::set<std::int64_t> rounds;
  for (int kill = 0; kill < 5; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    auto child = testsupport::startWithPipedOutput(SHELF_KILL_WRITER, folder.string());
    ASSERT_TRUE(child.output);
    FILE* output = child.output;
    // Killed after a few rounds, at a moment that falls anywhere in the next one.
    char line[64];
    for (int read = 0; read < 3 && std::fgets(line, sizeof line, output); ++read)
      rounds.insert(returned = std::atoll(line));
    ::usleep(useconds_t(std::uniform_int_distribution<int>(0, 20000)(random)));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    while (std::fgets(line, sizeof line, output)) rounds.insert(returned = std::atoll(line));
    std::fclose(output);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    defaults::UserDefaults settings(folder / "defaults.json");
    EXPECT_FALSE(settings.setAsideFile());
    EXPECT_GE(settings.integerForKey("launchCount"), returned);
    auto favorites = QuickSaveToDocuments<Names>("Favorites").load();
    ASSERT_TRUE(favorites);
    for (std::int64_t round : rounds)
      EXPECT_TRUE(favorites->contains("song " + std::to_string(round))) << round;
  }
  EXPECT_GE(rounds.size(), 15u);
}

using GalleryTest = DataFolderTest;

TEST_F(GalleryTest, ASavedVideoAppearsInTheLibraryWithItsIdentifier) {
  photos::PhotoLibrary library(folder / "Pictures");
  auto movie = folder / "fullbody.mp4";
  std::ofstream(movie, std::ios::binary) << std::string(
                                                "\0\0\0\x18"
                                                "ftypmp42",
                                                12)
                                         << std::string(64, '\0');
  auto save = [&](const std::filesystem::path& file) {
    std::promise<content::GalleryManager::Result> done;
    content::GalleryManager::saveVideo(
        file, [&](auto result) { done.set_value(result); }, library);
    return done.get_future().get();
  };
  auto saved = save(movie);
  ASSERT_EQ(saved.outcome, content::GalleryManager::Outcome::saved);
  ASSERT_TRUE(saved.placeholder);
  auto assets = library.fetchAssets(std::vector<std::string>{saved.placeholder->localIdentifier});
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].mediaType, photos::MediaType::video);

  auto failed = save(folder / "missing.mp4");
  EXPECT_EQ(failed.outcome, content::GalleryManager::Outcome::failed);
  EXPECT_FALSE(failed.placeholder);
  EXPECT_EQ(library.fetchAssets().size(), 1u);
}

}  // namespace
