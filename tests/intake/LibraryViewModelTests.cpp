// The library tab's model over a temporary library, permission store and database: the access
// states, the gallery newest first with and without the face filter, the recent row, the choice
// of a picture and its failures, library changes and paging.
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "tests/intake/LibraryFixture.h"

namespace {

using namespace librarytest;
using LibraryViewModelTest = LibraryFixture;

// A missing key reads as an empty text, so a comparison with the expected text fails instead of
// throwing. A value stored as anything but std::string makes any_cast throw, which also fails the
// test.
std::string text(const shell::AnalyticProperties& properties, const std::string& key) {
  auto found = properties.find(key);
  return found == properties.end() ? "" : std::any_cast<std::string>(found->second);
}

TEST_F(LibraryViewModelTest, BeforeAccessOnlyTheDemoRowThenGrantingFillsNewestFirst) {
  // The last number sets the photo's age: the smaller it is, the newer the photo. Ages 30, 1 and
  // 10 are added out of order, so the expected row of new, middle, old can only come from sorting.
  addPhoto("old.jpg", 1, 30);
  addPhoto("new.jpg", 1, 1);
  addPhoto("middle.jpg", 1, 10);
  makeModel();
  // Gives work queued at creation time to run. Without this the lists could be empty merely
  // because nothing had filled them yet.
  MainLoop::runFor(dispatch::Seconds(0.1));
  EXPECT_EQ(model->offineAvatars.get().size(), 3u);
  EXPECT_TRUE(model->userAvatars.get().empty());
  EXPECT_TRUE(model->libraryItems.get().empty());
  EXPECT_TRUE(model->isHiddenBottomButtonsStackView.get());
  EXPECT_TRUE(model->isHiddenAllowAccessToManualButton.get());
  EXPECT_FALSE(model->isLibraryAlreadyActivated.get());
  EXPECT_EQ(text(model->sharingAnalytics, "photo_access_status"), "notDetermined");
  EXPECT_EQ(text(model->sharingAnalytics, "screen_name"), "library_screen");

  // Answers yes at once in place of a user. It has to be set before requestLibraryAccess, which is
  // what brings up the question.
  permissions->setPrompter([](PermissionKind, std::function<void(bool)> answer) { answer(true); });
  model->requestLibraryAccess();
  ASSERT_TRUE(galleryBecomes({"new.jpg", "middle.jpg", "old.jpg"}));
  EXPECT_TRUE(model->isLibraryAlreadyActivated.get());
  EXPECT_FALSE(model->isHiddenBottomButtonsStackView.get());
  EXPECT_TRUE(model->isHiddenAllowAccessToManualButton.get());
  EXPECT_FALSE(model->openSettings.get());
  // Captured once, at creation.
  EXPECT_EQ(text(model->sharingAnalytics, "photo_access_status"), "notDetermined");
}

TEST_F(LibraryViewModelTest, LimitedAccessEndsWithTheAddPhotosItemWhichOnlyAsks) {
  addPhoto("a.jpg", 1, 3);
  addPhoto("b.jpg", 1, 2);
  addPhoto("c.jpg", 1, 1);
  // b.jpg lies between the other two in age and is left out of the selection, so its absence below
  // comes from the limit and not from the order.
  permissions->setLimitedSelection({"a.jpg", "c.jpg"});
  setStatus(AuthorizationStatus::limited);
  makeModel();
  ASSERT_TRUE(galleryBecomes({"c.jpg", "a.jpg", "+"}));
  EXPECT_FALSE(model->isHiddenAllowAccessToManualButton.get());
  EXPECT_FALSE(model->isHiddenBottomButtonsStackView.get());

  // Index 2 is the "+" item behind the two photos. Choosing it must leave no fetch marked as
  // running, because that mark makes the model ignore later taps.
  model->selectItem(galleryItem(2));
  MainLoop::runFor(dispatch::Seconds(0.1));
  EXPECT_TRUE(model->showLimitedLibrary.get());
  EXPECT_FALSE(model->selectedItem.get());
  EXPECT_FALSE(model->isFetchingCurretnSelectedItem);
  // back() on an empty vector is undefined, so the test stops here if no event was sent.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "tap_allow_all_photos_access");
}

TEST_F(LibraryViewModelTest, TheAccessButtonOpensTheSettingsOnlyWhenRefused) {
  const struct {
    AuthorizationStatus status;
    bool opens;
  } rows[] = {{AuthorizationStatus::denied, true},
              {AuthorizationStatus::restricted, true},
              {AuthorizationStatus::authorized, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.status));
    // The status is set before the model is made, so each row's model starts under the status it
    // is tested with.
    setStatus(row.status);
    makeModel();
    MainLoop::runFor(dispatch::Seconds(0.05));
    model->requestLibraryAccess();
    EXPECT_EQ(model->openSettings.get(), row.opens);
    // The row's model goes before the next row changes the status, so it is not there to react to
    // the change.
    model.reset();
  }
}

TEST_F(LibraryViewModelTest, TheFaceFilterAndItsSwitch) {
  // The second argument is the number of faces. The filter is on at first and asks for one face
  // here, so none.jpg with its 0 is left out while one.jpg and two.jpg stay.
  addPhoto("one.jpg", 1, 3);
  addPhoto("none.jpg", 0, 2);
  addPhoto("two.jpg", 2, 1);
  setStatus(AuthorizationStatus::authorized);
  makeModel();
  ASSERT_TRUE(galleryBecomes({"two.jpg", "one.jpg"}));
  EXPECT_FALSE(model->isHiddenFilterButton.get());

  model->toggleFaceFilter();
  ASSERT_TRUE(galleryBecomes({"two.jpg", "none.jpg", "one.jpg"}));
  // The title names what the next press brings, not what is shown now: the faces title while every
  // photo is listed, the whole album title while the filter is on.
  EXPECT_EQ(model->buttonTitle.get(), model->showFacesTitle);
  EXPECT_FALSE(std::any_cast<bool>(model->sharingAnalytics.at("face_filtered")));

  // The counter is read before the filter goes back on and again afterwards. Equal values mean
  // that no photo went through detection a second time.
  int detectionsBefore = detections;
  // Moves the offset away from the top first, so the check for (0, 0) below holds only if
  // switching the filter resets it.
  model->scrollUpdateContentOffset = graphics::Point{0, 480};
  model->toggleFaceFilter();
  ASSERT_TRUE(galleryBecomes({"two.jpg", "one.jpg"}));
  EXPECT_EQ(detections, detectionsBefore) << "the face counts come from the cache";
  EXPECT_EQ(model->scrollUpdateContentOffset.get(), (graphics::Point{0, 0}));
  EXPECT_EQ(model->buttonTitle.get(), model->showAllAlbumTitle);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "filter_faces_button_pressed");
  EXPECT_TRUE(std::any_cast<bool>(events.back().second.at("face_filtered")));

  // A duet's picker filters for two faces and hides the switch.
  model.reset();
  // auto takes a copy, so the change on the next line does not reach the duet preset itself. The
  // copy is made the shared configuration before makeModel, because the new model is expected to
  // follow it from the start.
  auto duet = ImagePickerConfiguration::duet();
  duet.onlyFilteredFaces = true;
  ImagePickerConfiguration::setShared(duet);
  makeModel();
  EXPECT_TRUE(model->isHiddenFilterButton.get());
  EXPECT_TRUE(model->isFiltered);
  // one.jpg passed the filter above with its single face and drops out now that two are needed.
  ASSERT_TRUE(galleryBecomes({"two.jpg"}));
}

// The counts the face filter finds are saved where their wait for the disk holds up no task of
// the main queue, and the app's save on its way out loses none of them.
TEST_F(LibraryViewModelTest, FaceCountsAreSavedOffTheMainQueueAndKeptAtQuit) {
  addPhoto("one.jpg", 1, 3);
  addPhoto("none.jpg", 0, 2);
  addPhoto("two.jpg", 2, 1);
  setStatus(AuthorizationStatus::authorized);
  auto container = content::persistentContainer();
  // A save is reported on the thread that makes it, so the two counters can be reached from
  // several threads and are touched only under this lock.
  std::mutex mutex;
  int countSavesOnMain = 0, countSavesElsewhere = 0;
  std::vector<reactive::Subscription> saves;
  // Both contexts are watched, so a count saved through either of them is seen. The callbacks hold
  // references to the mutex and the counters, which are declared before the subscriptions and so
  // outlive them.
  for (const auto& context : {container->viewContext(), container->writerContext()})
    saves.push_back(context->didSave().sink([&](const std::set<std::string>& entities) {
      // Saves that touch other entities are not counted, as they would upset the exact number
      // checked below.
      if (!entities.count(content::CoreDataPHAssetsFaceCount::entityName)) return;
      std::lock_guard lock(mutex);
      ++(MainLoop::isMainThread() ? countSavesOnMain : countSavesElsewhere);
    }));
  makeModel();
  ASSERT_TRUE(galleryBecomes({"two.jpg", "one.jpg"}));
  // An empty result means that the save succeeded; the stores of the second container below answer
  // in the same way.
  ASSERT_FALSE(container->saveContext());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(countSavesOnMain, 0);
    // Three photos give three saves. none.jpg is among them, since a count of 0 is a result worth
    // keeping too: without it the photo would have to be examined again.
    EXPECT_EQ(countSavesElsewhere, 3);
  }
  // Ends the counting before the model goes, so nothing done while it is taken down calls back
  // into this test.
  saves.clear();
  model.reset();

  // What the next start reads.
  store::PersistentContainer next(content::localDatabaseModel(), folder / "data");
  // The second container is opened on the same folder, so it finds the counts only if they reached
  // the disk.
  ASSERT_FALSE(next.loadPersistentStores());
  auto context = next.viewContext();
  const struct {
    const char* name;
    int faces;
  } photos[] = {{"one.jpg", 1}, {"none.jpg", 0}, {"two.jpg", 2}};
  for (const auto& photo : photos) {
    std::optional<content::CoreDataPHAssetsFaceCount> record;
    // performAndWait returns after the block has run, so record is filled before it is checked and
    // the captured references are still valid.
    context->performAndWait([&] { record = content::fetchFaceCountRecord(photo.name, *context); });
    ASSERT_TRUE(record) << photo.name;
    EXPECT_EQ(record->count, photo.faces) << photo.name;
  }
}

TEST_F(LibraryViewModelTest, ChoosingAPhotoMakesItsPictureAndIgnoresTapsMeanwhile) {
  // The sides are odd on purpose: the picture comes out at 40 x 30, while the metadata still tells
  // the stored width of 41.
  addPhoto("first.jpg", 1, 2, 41, 31);
  addPhoto("second.jpg", 1, 1);
  setStatus(AuthorizationStatus::authorized);
  makeModel();
  ASSERT_TRUE(galleryBecomes({"second.jpg", "first.jpg"}));
  int published = 0;
  // dropFirst leaves out the value handed over on subscribing, so published counts later changes
  // alone: 1 for the first tap, and 2 if the second tap had got through.
  auto subscription = model->selectedItem.publisher().dropFirst().sink(
      [&](const std::optional<UniversalItemModel>&) { ++published; });

  model->selectItem(galleryItem(1));
  EXPECT_TRUE(model->isFetchingCurretnSelectedItem);
  model->selectItem(galleryItem(0));  // ignored while the first is prepared
  ASSERT_TRUE(MainLoop::runUntil([&] { return model->selectedItem.get().has_value(); }));
  // Keeps the loop going after the first result, so that a late second one would still be counted.
  MainLoop::runFor(dispatch::Seconds(0.1));
  EXPECT_EQ(published, 1);
  EXPECT_FALSE(model->isFetchingCurretnSelectedItem);
  auto item = *model->selectedItem.get();
  EXPECT_EQ(item.type, ItemModelType::libraryAvatar);
  // get_if gives null when the item holds another kind of information. Otherwise it points into
  // item, which is why item is a local copy that lives to the end of the test.
  auto* picked = std::get_if<UniversalItemModel::YPMediaPhoto>(&item.additionalInformation);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->photo->asset->localIdentifier, "first.jpg");
  EXPECT_FALSE(picked->photo->fromCamera);
  EXPECT_EQ(picked->photo->arrayOfShouldUsedIndexes, std::vector<int>{0});
  // Odd sides lose one pixel.
  EXPECT_EQ(picked->photo->originalImage.size(), (graphics::Size{40, 30}));
  EXPECT_EQ(picked->photo->exifMeta["PixelWidth"], 41);
}

TEST_F(LibraryViewModelTest, AFailedChoiceFreesTheNextTap) {
  addPhoto("good.jpg", 1, 3);
  addPhoto("broken.jpg", 1, 2);
  addPhoto("gone.jpg", 1, 1);
  setStatus(AuthorizationStatus::authorized);
  makeModel();
  model->toggleFaceFilter();  // every photo shows, whatever its faces
  ASSERT_TRUE(galleryBecomes({"gone.jpg", "broken.jpg", "good.jpg"}));
  model->unregisterForLibraryChanges();  // the gallery keeps the items spoiled below
  // This file stays but no longer decodes, while the next one disappears, so two different steps
  // of reading a photo fail.
  std::ofstream(folder / "Pictures" / "broken.jpg", std::ios::trunc) << "not a picture";
  fs::remove(folder / "Pictures" / "gone.jpg");

  // The indexes follow the gallery checked above: gone.jpg is 0, broken.jpg 1 and good.jpg 2. The
  // last row takes the readable photo and removes the image manager instead.
  const struct {
    const char* name;
    std::size_t index;
    bool withoutImageManager;
  } rows[] = {{"unreadable data", 1, false}, {"no file", 0, false}, {"no image manager", 2, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Kept so that it can be put back at the end of the row; the later choice of good.jpg needs
    // it.
    auto manager = model->libraryManager->imageManager;
    if (row.withoutImageManager) model->libraryManager->imageManager = nullptr;
    // All rows expect the same text, so a message left by the row before would satisfy the check
    // without this.
    model->unreadablePhotoMessage = std::nullopt;
    model->selectItem(galleryItem(row.index));
    // Waits for the end of the fetch, since a failed choice brings no selected item to wait for.
    ASSERT_TRUE(MainLoop::runUntil([&] { return !model->isFetchingCurretnSelectedItem; }));
    MainLoop::runFor(dispatch::Seconds(0.05));
    EXPECT_FALSE(model->selectedItem.get());
    // The tap is answered with the reason, not with silence.
    EXPECT_EQ(model->unreadablePhotoMessage.get(),
              std::optional<std::string>("This photo cannot be read"));
    model->libraryManager->imageManager = manager;
  }
  // The photo that failed in the last row is chosen again, now with its manager, which shows that
  // the failures left the model able to take a tap.
  model->selectItem(galleryItem(2));
  ASSERT_TRUE(MainLoop::runUntil([&] { return model->selectedItem.get().has_value(); }));
  EXPECT_EQ(model->selectedItem.get()->localIdentifier(), "good.jpg");
}

// A photo folder nearly always has subfolders: the tab opens on the whole library, and on an
// album only once the user has chosen it (for the rest of the run, while the album is there).
TEST_F(LibraryViewModelTest, TheWholeLibraryFirstAndAnAlbumOnlyWhenChosen) {
  fs::create_directories(folder / "Pictures" / "Trip");
  addPhoto("home.jpg", 1, 2);
  addPhoto("Trip/beach.jpg", 1, 1);
  setStatus(AuthorizationStatus::authorized);
  // One environment serves all three models. They share its libraryManager, so the album set there
  // below is still known when the second model is made.
  auto env = environment();
  model = LibraryViewModel::make(env);
  ASSERT_TRUE(galleryBecomes({"Trip/beach.jpg", "home.jpg"}));
  EXPECT_EQ(model->title.get(), std::optional<std::string>("All photos"));
  EXPECT_FALSE(env.libraryManager->collection);

  // The picker's album choice: the title and the collection, then a reload.
  model->title = std::optional<std::string>("Trip");
  // The collection has to be in place before reloadLibrary, which fills the gallery from it.
  env.libraryManager->collection = library->fetchAlbum("Trip");
  model->reloadLibrary();
  ASSERT_TRUE(galleryBecomes({"Trip/beach.jpg"}));
  model.reset();
  model = LibraryViewModel::make(env);  // the next picker of the run
  ASSERT_TRUE(galleryBecomes({"Trip/beach.jpg"}));
  EXPECT_EQ(model->title.get(), std::optional<std::string>("Trip"));

  model.reset();
  // The chosen album vanishes between two models. The next one falls back to the whole library and
  // its title rather than opening on an album that is gone.
  fs::remove_all(folder / "Pictures" / "Trip");
  model = LibraryViewModel::make(env);
  ASSERT_TRUE(galleryBecomes({"home.jpg"}));
  EXPECT_EQ(model->title.get(), std::optional<std::string>("All photos"));
}

TEST_F(LibraryViewModelTest, ADemoPictureIsChosenWithoutTheLibrary) {
  // No status is set, so access is still undecided. The demo row is there right after creation all
  // the same.
  makeModel();
  auto demo = model->offineAvatars.get().at(1);
  model->selectItem(demo);
  ASSERT_TRUE(MainLoop::runUntil([&] { return model->selectedItem.get().has_value(); }));
  EXPECT_EQ(model->selectedItem.get()->identifier, demo.identifier);
  EXPECT_FALSE(model->libraryManager->imageManager) << "no library request was made";
  EXPECT_FALSE(model->isFetchingCurretnSelectedItem);
}

TEST_F(LibraryViewModelTest, RecentPhotosComeInTheRecordsOrder) {
  addPhoto("oldest.jpg", 1, 30);
  addPhoto("newest.jpg", 1, 1);
  addPhoto("unused.jpg", 1, 5);
  setStatus(AuthorizationStatus::authorized);
  auto env = environment();
  auto recent = env.coreDataPHAssetController;
  // Records one use of a photo. The asset tells which photo it was; the image is just a black 2 x
  // 2 picture. The short run of the main loop lets queued work proceed and keeps two uses apart in
  // time.
  auto use = [&](const std::string& name) {
    content::MediaPhoto photo(graphics::Image(
        graphics::Bitmap::makeBGRA(cv::Mat(2, 2, CV_8UC4, cv::Scalar(0, 0, 0, 255)), false)));
    photo.asset = library->fetchAssets(std::vector<std::string>{name}).at(0);
    recent->saveRecentAsset(photo);
    MainLoop::runFor(dispatch::Seconds(0.02));
  };
  // The order of use is the reverse of the photos' ages, so a row sorted by date would fail.
  // unused.jpg has no record and must not appear, hence the size of 2 below.
  use("newest.jpg");
  use("oldest.jpg");  // used last: first in the row
  model = LibraryViewModel::make(env);
  ASSERT_TRUE(MainLoop::runUntil([&] { return model->userAvatars.get().size() == 2; }));
  auto row = model->userAvatars.get();
  EXPECT_EQ(row[0].localIdentifier(), "oldest.jpg");
  EXPECT_EQ(row[1].localIdentifier(), "newest.jpg");
  for (const auto& item : row) {
    EXPECT_EQ(item.type, ItemModelType::recentAvatar);
    EXPECT_EQ(item.analyticProperties.at("avatar_type"), "recentAvatar");
  }
}

TEST_F(LibraryViewModelTest, LibraryChangesReloadOnceOnTheMainQueue) {
  addPhoto("a.jpg", 1, 2);
  setStatus(AuthorizationStatus::authorized);
  makeModel();
  ASSERT_TRUE(galleryBecomes({"a.jpg"}));
  // Holds one entry for each reload, true if it ran on the main thread. A reload is noticed by the
  // scroll offset it publishes, so {true} at the end means exactly one, on main.
  std::vector<bool> reloads;
  auto subscription = model->scrollUpdateContentOffset.publisher().dropFirst().sink(
      [&](const graphics::Point&) { reloads.push_back(MainLoop::isMainThread()); });
  addPhoto("b.jpg", 1, 1);
  // join makes sure that both notices have been given before the main loop runs again, so the two
  // are waiting together and can be answered by a single reload.
  std::thread([model = model] {
    model->photoLibraryDidChange();
    model->photoLibraryDidChange();
  }).join();
  ASSERT_TRUE(galleryBecomes({"b.jpg", "a.jpg"}));
  // Leaves time for a second reload, which would add another entry.
  MainLoop::runFor(dispatch::Seconds(0.1));
  EXPECT_EQ(reloads, std::vector<bool>{true});
}

TEST_F(LibraryViewModelTest, ScrollingNearTheEndLoadsTheNextBatch) {
  for (int i = 0; i < 50; ++i) {
    // Names and ages run in opposite directions: i = 0 gives 100.jpg with age 100 and i = 49 gives
    // 149.jpg with age 51, so the gallery goes from 149 down to 100.
    std::string name = std::to_string(100 + i);
    addPhoto(name.append(".jpg"), 1, 100 - i, 8, 8);
  }
  setStatus(AuthorizationStatus::authorized);
  makeModel();
  model->toggleFaceFilter();
  // Waits for the loaded state as well as the 40 items, so the calls below do not meet a load that
  // is still running.
  ASSERT_TRUE(MainLoop::runUntil([&] {
    return model->batchLoader->currentState.get() == LibraryViewModel::Loader::State::loaded &&
           model->libraryItems.get().size() == 40;
  }));
  model->loadMoreIfNeeded({1000, 500, 299});  // 201 points left: nothing
  MainLoop::runFor(dispatch::Seconds(0.05));
  EXPECT_EQ(model->libraryItems.get().size(), 40u);
  auto firstBatch = model->libraryItems.get();
  // 1000 - 501 - 299 leaves 200 points, one fewer than before, and that is near enough to fetch
  // the 10 photos remaining of the 50.
  model->loadMoreIfNeeded({1000, 501, 299});
  ASSERT_TRUE(MainLoop::runUntil([&] { return model->libraryItems.get().size() == 50; }));
  // The items of the first batch stay the same items, so the grid only inserts the new ones.
  auto grown = model->libraryItems.get();
  for (std::size_t i = 0; i < firstBatch.size(); ++i)
    ASSERT_EQ(grown[i].identifier, firstBatch[i].identifier);
  EXPECT_EQ(gallery().front(), "149.jpg");
  EXPECT_EQ(gallery().back(), "100.jpg");
}

TEST_F(LibraryViewModelTest, TheFilterPictureWithoutAnImageManagerIsNothing) {
  addPhoto("a.jpg", 1, 2);
  makeModel();
  bool answered = false;
  model->loadFilterImage(library->fetchAssets().at(0), [&](std::optional<graphics::Image> image) {
    answered = true;
    EXPECT_FALSE(image);
  });
  // Checked without running the main loop: the completion must have been called before
  // loadFilterImage returned. It writes to a local by reference, so it may not come after the test
  // has ended.
  EXPECT_TRUE(answered);
}

}  // namespace
