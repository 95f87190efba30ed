// The Song tab's model over the bundled offline catalogue and the engine's own assembly.
#include <gtest/gtest.h>

#include "content/CloudServices.h"
#include "content/FavoritesStorage.h"
#include "content/OfflineCatalogue.h"
#include "content/TabsQuery.h"
#include "services/EngineServices.h"
#include "songs/models/BuiltInCollections.h"
#include "songs/models/SongsViewModel.h"
#include "tests/songs/SongsModelFakes.h"
#include "tests/songs/SongsTestSupport.h"

using namespace songs;

namespace {
using BundledCatalogue = songstest::SongsModelTest;
}  // namespace

TEST_F(BundledCatalogue, OpensThePreviewOfHappyBirthday) {
  content::FavoritesStorage favorites;
  auto cloud = content::CloudClients::make();
  content::AnimationTabsLocationListener tabsListener;
  services::EngineCatalogue bundled(favorites, cloud.firestore, {cloud.storage, cloud.images},
                                    tabsListener);
  SongsServices real{bundled,
                     settings,
                     analytics,
                     history,
                     schedule,
                     [] { return std::shared_ptr<shell::ZerbaViewModel>(); },
                     stickerModelProviderFactory(),
                     recordingPreviewFactory(),
                     notifications,
                     Clock::system()};
  auto model =
      SongsViewModel::make(real, SongCollection::SectionType::songSection(""), std::nullopt);
  ASSERT_FALSE(model->serverCollections.empty()) << "the bundled tabs have released songs";
  // Filtering finishes through the main loop, so the test runs that loop until the shown list is
  // filled and equals the hub's list; a non-empty check alone could stop at an earlier value than
  // the hub's.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] {
    auto shown = model->filteredSongCollections.get();
    return !shown.empty() && shown == model->searchSongsHub->songCollections.get();
  }));
  auto shown = songstest::names(model->filteredSongCollections.get());
  // Stops the test here when the song is not shown, so a missing catalogue entry is reported as
  // such and not as a failed selection below.
  ASSERT_NE(std::find(shown.begin(), shown.end(), "song_happy_birthday"), shown.end());

  // Loading is already on when selectSong returns, before the main loop has run again. The wait
  // that follows allows 60 seconds because the engine's own assembly does the work here, not the
  // fixture's FakeAssembly.
  model->selectSong(model->serverDictionary.at("song_happy_birthday"), 0);
  EXPECT_TRUE(model->loading.get());
  ASSERT_TRUE(
      dispatch::MainLoop::runUntil([&] { return !model->loading.get(); }, dispatch::Seconds(60)));
  // Must be an ASSERT, as the lines below index previews[0]. The recording factory adds one entry
  // per call, so a size of 1 also shows that one selection made one preview.
  ASSERT_EQ(previews.size(), 1u) << "the assembly failed: "
                                 << model->loadFailure.get().value_or("");
  EXPECT_EQ(previews[0]->stickerId, "song_happy_birthday");
  EXPECT_EQ(previews[0]->sharingAnalytics.size(), model->sharingAnalytics.size());
  EXPECT_EQ(previews[0]->sharingAnalytics.count("source"), 0u);
  ASSERT_TRUE(model->segueType.get());
  // Compares shared pointers: the segue has to carry the very preview model the factory returned,
  // not an equal second one.
  EXPECT_EQ(model->segueType.get()->preview, previews[0]);
}

TEST_F(BundledCatalogue, MakesTheMagazineOnce) {
  content::FavoritesStorage favorites;
  auto cloud = content::CloudClients::make();
  content::AnimationTabsLocationListener tabsListener;
  services::EngineCatalogue bundled(favorites, cloud.firestore, {cloud.storage, cloud.images},
                                    tabsListener);
  auto magazine = makeGifMagazineCollection(bundled.magazineItems());
  ASSERT_EQ(magazine.items.size(), 1u);
  // Collections compare by the identity of their items, so this holds only if repeated calls to
  // magazineItems() give the same identifiers. The direct call to builtInMagazineModels below
  // makes fresh ones and therefore differs.
  EXPECT_EQ(makeGifMagazineCollection(bundled.magazineItems()), magazine)
      << "every magazine section holds the same identity";
  EXPECT_NE(content::builtInMagazineModels(cloud.storage), bundled.magazineItems())
      << "each making is a new identity";
}
