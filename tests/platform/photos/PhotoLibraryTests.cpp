/*
 * Runs the photo library over a real folder of tiny files, and the image manager over pictures
 * that OpenCV writes. The library tests share a fixture that gives each its own folder and makes
 * the test's thread the main loop's; identifiers are paths relative to the library's root, so the
 * expected lists can be read against the files put there. Answers and change notices reach the
 * test only while it runs the main loop, which is why the tests wait with runUntil or runFor
 * instead of sleeping. Saves go through change blocks that succeed or fail as a whole.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"

namespace {

namespace fs = std::filesystem;
using photos::MediaType;
using photos::PhotoLibrary;

// The length 12 is given because the text starts with zero bytes, which would otherwise end it at
// once. The literal is in two parts since the "f" of "ftyp" is a hexadecimal digit and would be
// read as part of \x18.
const std::string kMovieBytes = std::string(
                                    "\0\0\0\x18"
                                    "ftypmp42",
                                    12) +
                                std::string(20, '\0');
// Just the PNG signature and zeros: enough to be listed as a picture, with no pixels to decode.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20, '\0');

class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side out of each other's folder.
    base = fs::temp_directory_path() /
           ("photos-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run that broke off may have left files under the same name.
    fs::remove_all(base);
    root = base / "Pictures";
    fs::create_directories(root);
    dispatch::MainLoop::adoptCurrentThread();
  }
  void TearDown() override {
    // Pumps the main loop once more before the folder goes, so that work still queued there finds
    // its files.
    dispatch::MainLoop::pump();
    fs::remove_all(base);
  }
  // A file in the library whose times lie `minutesAgo` in the past.
  void put(const std::string& id, const std::string& bytes, int minutesAgo) {
    auto path = root / id;
    fs::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement. Kept open, its late flush
    // would replace the time set on the next line.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
  }
  // Keeps the order of the assets, so the tests can check sorting through it.
  static std::vector<std::string> ids(const std::vector<photos::Asset>& assets) {
    std::vector<std::string> result;
    for (auto& asset : assets) result.push_back(asset.localIdentifier);
    return result;
  }
  fs::path base, root;
};

TEST_F(PhotoLibraryTest, IdentifiersStayInsideTheLibrary) {
  put("Holiday/beach.png", kPngBytes, 1);
  fs::create_directories(base / "outside");
  fs::create_symlink(base / "outside", root / "escape");
  PhotoLibrary library(root);
  struct Case {
    std::string id;
    bool accepted;
  };
  // "beach.png" is accepted although no such file lies in the root, so acceptance does not depend
  // on existence. "Holiday/../beach.png" is refused although it would end up inside: an identifier
  // must be in its plain form. The explicit length 3 keeps the zero byte in the last one.
  const Case cases[] = {
      {"Holiday/beach.png", true},     {"beach.png", true},     {"", false},
      {"/etc/passwd", false},          {"../outside/x", false}, {"Holiday/../beach.png", false},
      {"Holiday//beach.png", false},   {"./beach.png", false},  {".hidden.png", false},
      {"Holiday\\beach.png", false},   {"Holiday/", false},     {"escape/x.png", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto path = library.pathForIdentifier(c.id);
    EXPECT_EQ(path.has_value(), c.accepted) << "identifier \"" << c.id << "\"";
    if (path) {
      // An accepted identifier is joined to the root unchanged.
      EXPECT_EQ(*path, root / c.id);
    }
  }
  // A file no identifier may name is not listed either: it could be shown, never opened.
  put("Holiday/back\\slash.png", kPngBytes, 2);
  put("back\\slash/inside.png", kPngBytes, 3);
  // Each listed asset must lead back to its own file through its identifier.
  for (const auto& asset : library.fetchAssets()) {
    auto path = library.pathForIdentifier(asset.localIdentifier);
    EXPECT_TRUE(path && *path == asset.url) << asset.localIdentifier;
  }
  EXPECT_EQ(ids(library.fetchAssets()), std::vector<std::string>{"Holiday/beach.png"});
}

TEST_F(PhotoLibraryTest, FetchesAreSortedByCreationDate) {
  put("old.jpg", "\xFF\xD8\xFF", 30);
  put("Album/middle.mp4", kMovieBytes, 20);
  put("new.png", kPngBytes, 10);
  // This file and the two below are newer than the rest, so any of them listed by mistake would
  // come first.
  put("notes.txt", "not a picture", 5);
  put(".tmp-1-half.mp4", kMovieBytes, 1);  // a save in progress
  put(".thumbnails/t.png", kPngBytes, 1);  // hidden folders are not albums
  PhotoLibrary library(root);

  EXPECT_EQ(ids(library.fetchAssets()),
            (std::vector<std::string>{"new.png", "Album/middle.mp4", "old.jpg"}));
  photos::FetchOptions oldestFirst;
  oldestFirst.ascending = true;
  EXPECT_EQ(ids(library.fetchAssets(oldestFirst)),
            (std::vector<std::string>{"old.jpg", "Album/middle.mp4", "new.png"}));
  photos::FetchOptions images;
  images.mediaType = MediaType::image;
  // Two pictures match, new.png and old.jpg; the limit of one keeps the newer.
  images.fetchLimit = 1;
  EXPECT_EQ(ids(library.fetchAssets(images)), std::vector<std::string>{"new.png"});
  // The answer is sorted by date and not in the order asked, and identifiers that are missing or
  // not acceptable are dropped without an error.
  EXPECT_EQ(ids(library.fetchAssets(
                std::vector<std::string>{"old.jpg", "missing.png", "../x", "new.png"})),
            (std::vector<std::string>{"new.png", "old.jpg"}));

  auto albums = library.fetchAlbums();
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_EQ(albums[0].localizedTitle, "Album");
  EXPECT_EQ(ids(library.fetchAssets(albums[0])), std::vector<std::string>{"Album/middle.mp4"});
}

TEST_F(PhotoLibraryTest, ASavedVideoAppearsInItsAlbumWithItsIdentifier) {
  fs::path movie = base / "fullbody.mp4";
  std::ofstream(movie, std::ios::binary) << kMovieBytes;
  PhotoLibrary library(root);
  put("older.png", kPngBytes, 60);

  std::vector<std::string> saved;
  // The same movie is saved twice under one name; the second gets " 2" before its extension
  // instead of replacing the first.
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<photos::AssetPlaceholder> placeholder;
    // The call returns after the changes are done, so the block may capture locals by reference
    // and the placeholder can be read right after.
    auto error = library.performChangesAndWait([&](photos::ChangeRequests& changes) {
      placeholder = changes.creationRequestForAssetFromVideo(movie, "Vivicanto");
    });
    ASSERT_FALSE(error) << error->message;
    saved.push_back(placeholder->localIdentifier);
  }
  EXPECT_EQ(saved,
            (std::vector<std::string>{"Vivicanto/fullbody.mp4", "Vivicanto/fullbody 2.mp4"}));
  auto found = library.fetchAssets(std::vector<std::string>{saved[0]});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].mediaType, MediaType::video);
  auto all = library.fetchAssets();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.back().localIdentifier, "older.png");  // the saved ones are newer
  EXPECT_EQ(library.fetchAssets(*library.fetchAlbum("Vivicanto")).size(), 2u);

  // The asynchronous form reports on the library's queue.
  std::atomic<bool> done{false};
  std::string asyncId;
  std::shared_ptr<photos::AssetPlaceholder> placeholder;
  library.performChanges(
      [&](photos::ChangeRequests& changes) {
        // Without an album the movie goes to the root, where "fullbody.mp4" is still free and
        // needs no number.
        placeholder = changes.creationRequestForAssetFromVideo(movie);
      },
      [&](bool success, std::optional<photos::Error>) {
        if (success) asyncId = placeholder->localIdentifier;
        done = true;
      });
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(asyncId, "fullbody.mp4");
}

TEST_F(PhotoLibraryTest, BadSavesChangeNothing) {
  fs::path movie = base / "clip.mp4", text = base / "fake.mp4";
  std::ofstream(movie, std::ios::binary) << kMovieBytes;
  std::ofstream(text) << "just some text, no movie at all";
  PhotoLibrary library(root);
  struct Case {
    fs::path file;
    std::optional<std::string> album;
    const char* why;
  };
  // The fake has the right extension, so its contents must be what refuses it. An absent album
  // means the root, but an empty name is an error.
  const Case cases[] = {
      {text, std::nullopt, "not a movie"},
      {base / "missing.mp4", std::nullopt, "missing file"},
      {movie, std::string("../outside"), "album outside"},
      {movie, std::string("a/b"), "nested album"},
      {movie, std::string(""), "empty album"},
  };
  for (const auto& c : cases) {
    auto error = library.performChangesAndWait([&](photos::ChangeRequests& changes) {
      changes.creationRequestForAssetFromVideo(movie);  // a good one first: undone with the rest
      changes.creationRequestForAssetFromVideo(c.file, c.album);
    });
    EXPECT_TRUE(error) << c.why;
    // Still empty, so the good movie of the same block was taken back as well.
    EXPECT_TRUE(library.fetchAssets().empty()) << c.why;
  }
  EXPECT_FALSE(fs::exists(base / "outside"));
}

TEST_F(PhotoLibraryTest, ObserversHearOfChanges) {
  PhotoLibrary library(root);
  int changes = 0;
  auto observation = library.registerChangeObserver([&] { ++changes; }, dispatch::Seconds(0.02));
  put("new.png", kPngBytes, 0);
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return changes > 0; }, dispatch::Seconds(30)));
  observation.reset();
  // One change may be reported more than once, so the count so far is kept instead of expecting 1.
  int seen = changes;
  put("later.png", kPngBytes, 0);
  // Five times the 0.02 seconds given at registration, so a notice still being sent would have
  // time to arrive.
  dispatch::MainLoop::runFor(dispatch::Seconds(0.1));
  EXPECT_EQ(changes, seen);
}

}  // namespace

namespace {

// The caching image manager: sizes, the cache, cancelling, and answers on the main queue.
TEST(CachingImageManager, ScalesDownCachesAndCancels) {
  auto root =
      std::filesystem::temp_directory_path() / ("image-manager-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // Mat takes rows before columns, so this picture is 400 wide and 200 high.
  cv::imwrite((root / "wide.png").string(), cv::Mat(200, 400, CV_8UC3, cv::Scalar(10, 20, 30)));
  // (A JPEG is decoded reduced where the size asked allows it: the answers are the same.)
  cv::imwrite((root / "wide.jpg").string(), cv::Mat(200, 400, CV_8UC3, cv::Scalar(10, 20, 30)));
  // Its name alone gets it listed, so the failure shows up only when it is decoded.
  std::ofstream(root / "broken.png") << "not a picture";
  photos::PhotoLibrary library(root);
  photos::CachingImageManager manager(2);
  auto wide = library.fetchAssets(std::vector<std::string>{"wide.png"}).front();
  auto wideJPEG = library.fetchAssets(std::vector<std::string>{"wide.jpg"}).front();
  auto broken = library.fetchAssets(std::vector<std::string>{"broken.png"}).front();

  // Fitting takes the smaller of the two ratios, filling the larger. For 400 by 200 into 100 by
  // 100 these are 0.25 and 0.5, giving 100 by 50 and 200 by 100. Into 1000 by 1000 the ratio would
  // be 2.5 and is held at 1.
  struct Row {
    graphics::Size target;
    photos::ContentMode mode;
    graphics::Size expected;
  } rows[] = {
      {{100, 100}, photos::ContentMode::aspectFit, {100, 50}},
      {{100, 100}, photos::ContentMode::aspectFill, {200, 100}},
      {{1000, 1000}, photos::ContentMode::aspectFit, {400, 200}},  // never scaled up
      {{30, 30}, photos::ContentMode::aspectFit, {30, 15}},
  };
  for (const auto* asset : {&wideJPEG, &wide}) {
    for (const auto& row : rows) {
      // The outer optional tells whether an answer has come, the inner whether it holds a picture.
      std::optional<std::optional<graphics::Image>> answer;
      manager.requestImage(*asset, row.target, row.mode, [&](std::optional<graphics::Image> image) {
        EXPECT_TRUE(dispatch::MainLoop::isMainThread());
        answer = image;
      });
      ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return answer.has_value(); }));
      ASSERT_TRUE(*answer);
      EXPECT_EQ((*answer)->size(), row.expected)
          << asset->localIdentifier << " " << row.target.width;
    }
  }
  // Eight requests were answered, but the manager was made with room for two.
  EXPECT_EQ(manager.cachedCount(), 2u);  // the least recent went

  std::optional<std::optional<graphics::Image>> unreadable;
  manager.requestImage(broken, {50, 50}, photos::ContentMode::aspectFit,
                       [&](std::optional<graphics::Image> image) { unreadable = image; });
  // A file that can't be decoded is still answered, with no picture, so a caller is not left
  // waiting.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return unreadable.has_value(); }));
  EXPECT_FALSE(*unreadable);

  bool called = false;
  auto request = manager.requestImage(wide, {10, 10}, photos::ContentMode::aspectFit,
                                      [&](std::optional<graphics::Image>) { called = true; });
  // Answers come through the main loop, which has not run since the request, so this cancel is
  // sure to be ahead of the answer.
  manager.cancelImageRequest(request);
  dispatch::MainLoop::runFor(dispatch::Seconds(0.1));
  EXPECT_FALSE(called);

  manager.stopCachingImagesForAllAssets();
  EXPECT_EQ(manager.cachedCount(), 0u);
  // Caching ahead has no callback, so the count going from 0 to 1 is the sign that it is done.
  manager.startCachingImages({wide}, {20, 20}, photos::ContentMode::aspectFit);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return manager.cachedCount() == 1; }));
  std::filesystem::remove_all(root);
}

TEST(CachingImageManager, ManagerGoneWhileWorkIsInFlightIsSafe) {
  auto root =
      std::filesystem::temp_directory_path() / ("image-manager-gone-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  cv::imwrite((root / "a.png").string(), cv::Mat(50, 50, CV_8UC3, cv::Scalar(1, 2, 3)));
  photos::PhotoLibrary library(root);
  auto asset = library.fetchAssets().front();
  // Declared outside the block because the callback writes to it after the manager is gone.
  bool answered = false;
  {
    photos::CachingImageManager manager;
    manager.requestImage(asset, {10, 10}, photos::ContentMode::aspectFit,
                         [&](std::optional<graphics::Image>) { answered = true; });
  }
  // The main loop first runs here, after the manager's destruction, and the request must still be
  // answered.
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return answered; }));
  std::filesystem::remove_all(root);
}

}  // namespace
