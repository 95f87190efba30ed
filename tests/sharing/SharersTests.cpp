/*
 * Checks the objects that hand a finished film to other apps, and the manager that saves a film to
 * the photo library before posting it. Each test works in its own temporary folder with a real
 * library on disk, while fakes stand in for URL opening, the clipboard and the app clients and
 * record what they were asked. A share reports its end through a completion on the main thread,
 * where an empty failure means success. The run() and post() helpers pump the main loop until that
 * completion arrives and check that it does not arrive twice.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "foundation/Print.h"
#include "sharing/models/InstagramManager.h"
#include "sharing/models/Sharers.h"
#include "tests/sharing/SharingFakes.h"

namespace fs = std::filesystem;
using namespace sharing;

namespace {

// Enough of a movie for the library to take it.
const std::string kFilmBytes = std::string("\0\0\0\x10", 4) + "ftypisom, then bytes to share";

// A photo library in a fresh folder, and a film outside it.
class SharersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("vivi-sharers-" + std::to_string(std::random_device()()));
    // The library folder has to exist before the library object is created on it. The film lies
    // beside it, so the library does not hold it until something saves it.
    fs::create_directories(folder / "library");
    library = std::make_unique<photos::PhotoLibrary>(folder / "library");
    film = folder / "film.mp4";
    write(film, kFilmBytes);
  }
  void TearDown() override { fs::remove_all(folder); }

  static void write(const fs::path& file, const std::string& text) {
    // Creating the parent folders lets an identifier with a slash, such as "Vivicanto/film.mp4",
    // be written like a plain name.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // Puts a file into the library and returns its placeholder.
  photos::AssetPlaceholder inLibrary(const std::string& identifier) {
    // An asset's identifier is its path relative to the library folder, so writing the file there
    // is enough for the library to find it.
    write(folder / "library" / identifier, kFilmBytes);
    return {identifier};
  }
  // Runs the share and pumps the main queue until it ends.
  static std::optional<ShareFailure> run(Shareable& sharer, bool* ended = nullptr) {
    bool done = false;
    std::optional<ShareFailure> result;
    // The completion writes into locals of this function, so the sharer must not call it after
    // run() has returned.
    sharer.share([&](std::optional<ShareFailure> failure) {
      EXPECT_FALSE(done) << "the completion ran twice";
      EXPECT_TRUE(dispatch::MainLoop::isMainThread());
      done = true;
      result = failure;
    });
    // The wait ends as soon as the share does. Five seconds is the limit for one that hangs.
    dispatch::MainLoop::runUntil([&] { return done; }, std::chrono::seconds(5));
    // A caller that passes a flag accepts a share that does not end and reads the flag itself.
    // Without one, a missing end fails the test, so an empty result cannot be mistaken for
    // success.
    if (ended) *ended = done;
    EXPECT_TRUE(done || ended) << "the share never ended";
    return result;
  }

  fs::path folder, film;
  std::unique_ptr<photos::PhotoLibrary> library;
  sharingfakes::URLOpener opener;
};

TEST(InstagramLibraryURL, EncodesTheIdentifierAsOneQueryValue) {
  struct Case {
    std::string identifier, url;
  } cases[] = {
      {"film.mp4", "instagram://library?LocalIdentifier=film.mp4"},
      {"Vivicanto/film 2.mp4", "instagram://library?LocalIdentifier=Vivicanto%2Ffilm%202.mp4"},
      {"a&b#c?d=e.mp4", "instagram://library?LocalIdentifier=a%26b%23c%3Fd%3De.mp4"},
      {"caf\xc3\xa9~_-.mov", "instagram://library?LocalIdentifier=caf%C3%A9~_-.mov"},
  };
  // Letters, digits and ~ _ - . stay as they are, and other bytes become a percent sign and two
  // hex digits. A slash turns into %2F, and the two UTF-8 bytes of the accented letter turn into
  // %C3%A9. A bare & or # would end the value early and cut the identifier short.
  for (const auto& c : cases) EXPECT_EQ(instagramLibraryURL(c.identifier), c.url) << c.identifier;
}

TEST_F(SharersTest, PostOpensTheLibraryURLOnlyWhenItCanAndTheOpenSucceeds) {
  struct Case {
    bool canOpen, openSucceeds;
    bool expectOpened;
    std::optional<ShareFailure> expected;
  } cases[] = {
      {true, true, true, std::nullopt},
      {false, true, false, ShareError::error},
      {true, false, true, ShareError::error},
  };
  std::string url = "instagram://library?LocalIdentifier=Vivicanto%2Fmy%20film%26%23.mp4";
  for (const auto& c : cases) {
    // This opener hides the fixture's one, so each case starts with empty records and no handled
    // schemes.
    sharingfakes::URLOpener opener;
    if (c.canOpen) opener.handled.insert("instagram");
    opener.opensSucceed = c.openSucceeds;
    InstagramPostSharer sharer({"Vivicanto/my film&#.mp4"}, opener);
    EXPECT_EQ(run(sharer), c.expected) << c.canOpen << c.openSucceeds;
    // The question is put once, with the bare scheme and not the whole URL, whatever the outcome.
    EXPECT_EQ(opener.asked, std::vector<std::string>{"instagram"});
    // A scheme nobody handles must not lead to an open at all. A refused open is still recorded as
    // tried, which is why the third case expects the URL along with an error.
    EXPECT_EQ(opener.opened,
              c.expectOpened ? std::vector<std::string>{url} : std::vector<std::string>{});
  }
}

TEST_F(SharersTest, StoryPutsOneExpiringItemOfThreeEntriesOnTheClipboardThenOpens) {
  sharingfakes::Pasteboard pasteboard;
  // With a clock that stands still, the expiry can be compared exactly: the clock's time plus 300
  // seconds.
  sharingfakes::ManualClock clock;
  opener.handled.insert("instagram-stories");
  InstagramStorySharer sharer(film, opener, pasteboard, clock.clock());
  EXPECT_EQ(run(sharer), std::nullopt);

  ASSERT_EQ(pasteboard.items.size(), 1u);
  const auto& item = pasteboard.items.front();
  // All three entries sit in one clipboard item: the film's raw bytes and two background colours
  // as text. Splitting them over several items would fail the size checks.
  ASSERT_EQ(item.size(), 3u);
  auto bytes =
      std::get<std::vector<std::uint8_t>>(item.at("com.instagram.sharedSticker.backgroundVideo"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kFilmBytes);
  EXPECT_EQ(std::get<std::string>(item.at("com.instagram.sharedSticker.backgroundTopColor")),
            "#636e72");
  EXPECT_EQ(std::get<std::string>(item.at("com.instagram.sharedSticker.backgroundBottomColor")),
            "#b2bec3");
  EXPECT_EQ(pasteboard.expiration, clock.now + std::chrono::seconds(300));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"instagram-stories://share"});
}

TEST_F(SharersTest, StoryFailsWhenNothingTakesItOrTheOpenIsRefused) {
  sharingfakes::Pasteboard pasteboard;
  {
    InstagramStorySharer sharer(film, opener, pasteboard);
    EXPECT_EQ(run(sharer), ShareFailure(ShareError::error));
    // The check for a taker comes before the clipboard is written, so whatever the user had copied
    // survives a share that cannot start.
    EXPECT_EQ(pasteboard.writes, 0) << "nothing to hand the clipboard to";
    EXPECT_TRUE(opener.opened.empty());
  }
  // Now the app is there but the open itself is refused, which has to end in the same error. The
  // opener is the fixture's and keeps these settings for the second sharer.
  opener.handled.insert("instagram-stories");
  opener.opensSucceed = false;
  InstagramStorySharer sharer(film, opener, pasteboard);
  EXPECT_EQ(run(sharer), ShareFailure(ShareError::error));
}

TEST_F(SharersTest, StoryPassesAReadErrorOnAsItCame) {
  sharingfakes::Pasteboard pasteboard;
  opener.handled.insert("instagram-stories");
  InstagramStorySharer sharer(folder / "gone.mp4", opener, pasteboard);
  auto result = run(sharer);
  // A read error arrives as the other alternative of the failure variant, with its system error
  // code intact, and is not folded into the general error.
  ASSERT_TRUE(result && std::holds_alternative<PassedOnError>(*result));
  EXPECT_EQ(std::get<PassedOnError>(*result).code,
            std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(pasteboard.writes, 0);
  // The film is read before anyone is asked about the scheme, so a missing file leaves both the
  // opener and the clipboard untouched.
  EXPECT_TRUE(opener.asked.empty());
}

TEST_F(SharersTest, ShortVideoWaitsForTheAppsAnswer) {
  using Status = desktop::ShortVideoShareResponse::Status;
  struct Case {
    Status answer;
    std::optional<ShareFailure> expected;
  } cases[] = {
      {Status::done, std::nullopt},
      {Status::cancelled, ShareError::canceled},
      {Status::failed, ShareError::error},
  };
  // One asset serves all three cases. The spaces, & and # in its name must reach the client
  // unchanged, because here the identifier is not part of a URL.
  auto holder = inLibrary("Vivicanto/film & friends #1.mp4");
  for (const auto& c : cases) {
    sharingfakes::ShortVideoSharing client;
    TikTokSharer sharer(holder, client, *library);
    bool ended = false;
    std::optional<ShareFailure> result;
    // run() would wait for an end that comes only with the app's answer, so the share is started
    // by hand and the main loop pumped once.
    sharer.share([&](std::optional<ShareFailure> failure) {
      ended = true;
      result = failure;
    });
    dispatch::MainLoop::pump();
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_FALSE(ended) << "returned before the app answered";
    const auto& request = client.requests.front();
    EXPECT_EQ(request.localIdentifiers, std::vector<std::string>{holder.localIdentifier});
    EXPECT_EQ(request.hashtag, "Vivicanto");
    EXPECT_EQ(request.state, "VivicantoSharing");
    EXPECT_EQ(request.mediaType, desktop::ShortVideoShareRequest::MediaType::video);
    // The answer is checked without another pump, so the completion has to run within this call.
    // Done gives no failure, and cancelled stays distinct from failed.
    client.answer(c.answer);
    EXPECT_TRUE(ended);
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(SharersTest, AMissingAssetEndsBeforeAnyClientIsAsked) {
  sharingfakes::ShortVideoSharing shortVideo;
  sharingfakes::SocialSharing social;
  // The placeholder names a file that was never written, as if the asset had been deleted between
  // saving and sharing.
  photos::AssetPlaceholder gone{"Vivicanto/deleted.mp4"};
  TikTokSharer tiktok(gone, shortVideo, *library);
  EXPECT_EQ(run(tiktok), ShareFailure(ShareError::assetDidntExist));
  auto facebook = FacebookSharer::make({}, gone, social, *library);
  EXPECT_EQ(run(*facebook), ShareFailure(ShareError::assetDidntExist));
  // The library lookup comes first. A missing asset must end with its own error and leave no
  // request behind in either client.
  EXPECT_TRUE(shortVideo.requests.empty());
  EXPECT_TRUE(social.contents.empty());
}

TEST_F(SharersTest, SocialDialogEndsOnItsFirstCallbackOnly) {
  auto fail = [](desktop::SocialShareDialogDelegate& d) { d.sharerDidFail("boom"); };
  struct Case {
    std::function<void(desktop::SocialShareDialogDelegate&)> first;
    std::optional<ShareFailure> expected;
  } cases[] = {
      {[](auto& d) { d.sharerDidComplete(); }, std::nullopt},
      {fail, ShareError::error},
      {[](auto& d) { d.sharerDidCancel(); }, ShareError::canceled},
  };
  auto holder = inLibrary("film.mp4");
  for (const auto& c : cases) {
    sharingfakes::SocialSharing social;
    auto sharer = FacebookSharer::make(std::string("sheet"), holder, social, *library);
    int ends = 0;
    std::optional<ShareFailure> result;
    sharer->share([&](std::optional<ShareFailure> failure) {
      ++ends;
      result = failure;
    });
    dispatch::MainLoop::pump();
    // The dialog is up after one pump, and the share stays open until the delegate is called.
    ASSERT_EQ(social.shown, 1);
    ASSERT_EQ(social.contents.size(), 1u);
    EXPECT_EQ(social.contents.front().hashtag, "Vivicanto");
    EXPECT_EQ(social.contents.front().assetIdentifier, "film.mp4");
    // The completion has to be stored by this point, since a dialog may call back as soon as it is
    // shown and would find nothing to end.
    EXPECT_TRUE(sharer->continuation) << "stored before the dialog shows";
    // The fake holds the delegate weakly, so something on the sharing side must keep it alive
    // while the dialog is open. The lock keeps it alive here through both callbacks.
    auto delegate = social.delegate.lock();
    ASSERT_TRUE(delegate);
    c.first(*delegate);
    // In the failing case a second callback that got through would raise ends to 2 and replace the
    // error with success. Clearing the continuation after the first callback prevents both.
    delegate->sharerDidComplete();  // a second callback changes nothing
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(result, c.expected);
    EXPECT_FALSE(sharer->continuation);
  }
}

TEST_F(SharersTest, SocialDialogThatFailsValidationIsNotShown) {
  std::vector<std::string> printed;
  // The validation text reaches no caller, who gets just the general error, so the printed line is
  // the one place to look for it.
  foundation::setPrintSink([&](const std::string& line) { printed.push_back(line); });
  sharingfakes::SocialSharing social;
  social.validationError = "no video";
  auto sharer = FacebookSharer::make({}, inLibrary("film.mp4"), social, *library);
  EXPECT_EQ(run(*sharer), ShareFailure(ShareError::error));
  // The sink refers to a local vector, so it is removed before the test ends.
  foundation::setPrintSink({});
  EXPECT_EQ(social.shown, 0);
  EXPECT_NE(std::find(printed.begin(), printed.end(), "Tolopa error no video"), printed.end());
}

TEST_F(SharersTest, SnapSendErrorBecomesError) {
  auto client = std::make_shared<sharingfakes::SnapSharing>();
  SnapchatSharer sharer(film, client);
  EXPECT_EQ(run(sharer), std::nullopt);
  client->error = "no network";
  // The same sharer is used again with the client now failing, so a share must not use the sharer
  // up. The film is recorded as sent both times, because the error comes from the sending itself.
  EXPECT_EQ(run(sharer), ShareFailure(ShareError::error));
  EXPECT_EQ(client->sent, (std::vector<fs::path>{film, film}));
}

// The desktop clients have no app to talk to. Each share through them must still end, and end with
// an error, so that the screen does not wait forever or report success.
TEST_F(SharersTest, DesktopStandInsAnswerNotAvailableAndNeverSucceed) {
  auto holder = inLibrary("film.mp4");
  desktop::DesktopShortVideoSharing shortVideo;
  EXPECT_FALSE(shortVideo.isAppInstalled());
  TikTokSharer tiktok(holder, shortVideo, *library);
  EXPECT_EQ(run(tiktok), ShareFailure(ShareError::error));

  SnapchatSharer snap(film, std::make_shared<desktop::DesktopSnapSharing>());
  EXPECT_EQ(run(snap), ShareFailure(ShareError::error));

  desktop::DesktopSocialSharing social;
  auto dialog = social.makeDialog({}, {}, {});
  // The refusal comes from validation, so the sharer ends the same way as for any dialog that
  // fails validation.
  EXPECT_EQ(dialog->validate(), std::string("not available on this desktop"));
  auto facebook = FacebookSharer::make({}, holder, social, *library);
  EXPECT_EQ(run(*facebook), ShareFailure(ShareError::error));

  std::optional<std::string> snapError;
  desktop::DesktopSnapSharing().startSending(film, [&](auto error) { snapError = error; });
  dispatch::MainLoop::pump();
  EXPECT_EQ(snapError, std::string("not available on this desktop"));
}

// --- InstagramManager ---

class PostVideoTest : public SharersTest {
 protected:
  // Returns two nested optionals. The outer one is empty when the callback did not run, and the
  // inner one is empty when the post succeeded.
  std::optional<InstagramManager::Result> post(const fs::path& file) {
    InstagramManager manager(opener, *library);
    std::optional<InstagramManager::Result> result;
    int calls = 0;
    manager.postVideo(file, [&](InstagramManager::Result r) {
      EXPECT_TRUE(dispatch::MainLoop::isMainThread());
      ++calls;
      result = r;
    });
    dispatch::MainLoop::runUntil([&] { return calls > 0; }, std::chrono::seconds(5));
    // The wait stops at the first call. This extra pump gives a second one the chance to arrive,
    // so that the count below would catch it.
    dispatch::MainLoop::pump();
    EXPECT_EQ(calls, 1);
    return result;
  }
};

TEST_F(PostVideoTest, PostsTheFilmJustSavedEvenWhenANewerVideoIsInTheLibrary) {
  auto newer = folder / "library" / "newer.mp4";
  write(newer, kFilmBytes);
  // A time one day ahead makes the other video the newest in the library. Picking the latest video
  // would post newer.mp4, so the manager has to go by the identifier of its own save.
  fs::last_write_time(newer, fs::file_time_type::clock::now() + std::chrono::hours(24));
  opener.handled.insert("instagram");
  auto result = post(film);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(opener.opened,
            std::vector<std::string>{"instagram://library?LocalIdentifier=film.mp4"});
  // Posting also leaves the film in the library, under its own file name, which is the identifier
  // in the URL above.
  EXPECT_TRUE(fs::exists(folder / "library" / "film.mp4"));
}

TEST_F(PostVideoTest, ReportsWhatWentWrong) {
  using Case = InstagramManager::InstagramError::Case;
  // Nothing takes the URL.
  auto result = post(film);
  // Both levels must hold a value: the callback ran, and it brought an error.
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->kind, Case::instagramNotFound);
  // The open is refused.
  opener.handled.insert("instagram");
  // The scheme is now handled, so the post gets as far as opening, and the error must differ from
  // that of a missing app.
  opener.opensSucceed = false;
  result = post(film);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->kind, Case::couldNotOpenUrl);
  // The save fails: no film to save.
  result = post(folder / "missing.mp4");
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->kind, Case::couldNotSaveVideo);
  // A failed save also carries a reason as text, which must not be empty. The two errors above are
  // checked by kind alone.
  ASSERT_TRUE((*result)->reason);
  EXPECT_FALSE((*result)->reason->empty());
}

}  // namespace
