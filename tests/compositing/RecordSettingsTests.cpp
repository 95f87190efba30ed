/*
 * Checks what the recording presets hold and where their output lands on disk. A preset function
 * builds the settings, withFrameSize may copy them at another size, and makeOutputURL turns them
 * into a path and creates its folder. The path depends on the RecordsFolder scope in force: inside
 * one, the numbered presets write into that generation's folder, otherwise into the common records
 * folder. The tests set up the caches folder first and write small files to see what a clean-up
 * removes and what it spares.
 */
#include <gtest/gtest.h>

#include "compositing/RecordSettings.h"
#include "face/FilmEyes.h"
#include "tests/compositing/CompositingTestSupport.h"

using compositing::RecordSettings;

namespace {

// Rows fill these fields by position, and the two sizes and the three flags share their types, so
// swapping fields here still compiles and silently changes what the table expects.
struct PresetCase {
  const char* name;
  RecordSettings settings;
  std::string fileName;
  double width;
  double height;
  bool hasVideoSettings;
  bool realTime;
  bool audio;
};

TEST(RecordSettings, PresetsTable) {
  compositingtest::cachesFolder();
  // The argument of alpha and gif ends up in the file name, so alpha(3) gives alpha_3.mp4. A size
  // of 0 by 0 is passed through unchanged and still comes with video settings.
  const PresetCase cases[] = {
      {"fullbodyMP4", RecordSettings::fullbodyMP4(0, 0), "fullbody_.mp4", 0, 0, true, true, true},
      {"fullbody", RecordSettings::fullbody(1024, 1024), "fullbody.mov", 1024, 1024, true, true,
       true},
      {"alpha", RecordSettings::alpha(3), "alpha_3.mp4", 256, 256, true, true, true},
      {"gif", RecordSettings::gif(0), "gif_0.mp4", 544, 544, true, false, false},
      {"video", RecordSettings::video(), "video.mp4", 544, 544, true, true, true},
      {"modified", RecordSettings::modified(), "modified.mov", 256, 256, false, true, true},
      {"original", RecordSettings::original(), "original.mov", 256, 256, false, true, true},
      {"wheelOfFortune", RecordSettings::wheelOfFortune(724, 1024), "wheelOfFortune.mov", 724, 1024,
       true, true, true},
      {"merged", RecordSettings::merged(544, 960), "merged.mov", 544, 960, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& s = c.settings;
    EXPECT_EQ(s.movieTimeScale, 600);
    auto url = s.makeOutputURL();
    EXPECT_EQ(url.filename().string(), c.fileName);
    EXPECT_EQ(url.parent_path(), compositingtest::cachesFolder().path() / "vivicanto" / "records");
    EXPECT_EQ(s.frameSize, (graphics::Size{c.width, c.height}));
    // A mismatch ends the test, so later rows go unchecked. The flag is false for modified and
    // original, and the comparison below is skipped for them.
    ASSERT_EQ(s.avOutputParams.has_value(), c.hasVideoSettings);
    if (s.avOutputParams) {
      EXPECT_EQ(*s.avOutputParams, (media::VideoOutputSettings{"avc1", c.width, c.height}));
    }
    EXPECT_EQ(s.expectsMediaDataInRealTime, c.realTime);
    EXPECT_EQ(s.enableAudio, c.audio);
    // The sound settings are the same everywhere, also where no sound is recorded.
    EXPECT_EQ(s.audioParams,
              (media::AudioOutputSettings{graphics::fourCC("aac "), 2, 44100.0, 192000}));
    auto attributes = s.pixelBufferAttributes();
    EXPECT_EQ(attributes.pixelFormat, graphics::kPixelFormat32BGRA);
    EXPECT_EQ(attributes.width, int(c.width));
    EXPECT_EQ(attributes.height, int(c.height));
  }
}

TEST(RecordSettings, ResizedCopiesAndTheRecordsFolder) {
  compositingtest::cachesFolder();
  auto fullbody = RecordSettings::fullbody(1024, 1024).withFrameSize(512, 768);
  // A new size has to reach the encoder settings as well as frameSize, or the two would disagree:
  // avc1 at 1024 by 1024 becomes avc1 at 512 by 768.
  EXPECT_EQ(*fullbody.avOutputParams, (media::VideoOutputSettings{"avc1", 512, 768}));
  EXPECT_EQ(fullbody.videoFilename, "fullbody");
  EXPECT_EQ(fullbody.aVFileType, media::FileType::quickTimeMovie);
  auto modified = RecordSettings::modified().withFrameSize(100, 50);
  EXPECT_FALSE(modified.avOutputParams);
  EXPECT_EQ(modified.frameSize, (graphics::Size{100, 50}));
  EXPECT_EQ(modified.expectsMediaDataInRealTime, true);
  auto gif = RecordSettings::gif(2).withFrameSize(10, 10);
  EXPECT_FALSE(gif.enableAudio);
  EXPECT_FALSE(gif.expectsMediaDataInRealTime);

  auto url = RecordSettings::alpha(0).makeOutputURL();
  // The temporary stream closes at the end of the statement, so the removal meets a folder that
  // holds a finished file.
  std::ofstream(url) << "old";
  RecordSettings::removeRecordsDirectory();
  EXPECT_FALSE(std::filesystem::exists(url.parent_path()));
  EXPECT_EQ(RecordSettings::alpha(0).makeOutputURL(), url);
  EXPECT_TRUE(std::filesystem::is_directory(url.parent_path()));
}

}  // namespace

namespace {

using compositing::RecordsFolder;

TEST(RecordsFolder, PresetsBuiltInAScopeWriteIntoTheGenerationsFolder) {
  compositingtest::cachesFolder();
  const auto records = compositing::recordsDirectory();
  auto folder = RecordsFolder::make();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->url().parent_path(), records);
  std::filesystem::path inside;
  {
    RecordsFolder::Scope scope(folder);
    auto gif = RecordSettings::gif(0);
    inside = gif.withFrameSize(10, 10).makeOutputURL();
    EXPECT_EQ(inside, folder->url() / "gif_0.mp4");
    // The shared presets belong to no generation.
    EXPECT_EQ(RecordSettings::modified().makeOutputURL().parent_path(), records);
    {
      // A null folder suspends the outer scope; when this inner one closes, the outer folder is in
      // force again, as the alpha check below shows.
      RecordsFolder::Scope none(nullptr);
      EXPECT_EQ(RecordSettings::gif(0).makeOutputURL().parent_path(), records);
    }
    EXPECT_EQ(RecordSettings::alpha(1).makeOutputURL().parent_path(), folder->url());
  }
  EXPECT_EQ(RecordSettings::gif(0).makeOutputURL().parent_path(), records);
  EXPECT_NE(RecordsFolder::make()->url(), folder->url());

  // A running generation's folder survives the clean-up at launch; it goes with its last user.
  std::ofstream(inside) << "film";
  RecordSettings::removeRecordsDirectory();
  EXPECT_TRUE(std::filesystem::exists(inside));
  // What a face step noted of its film's eyes goes with the film; a film elsewhere keeps it.
  face::FilmEyes::begin(inside)->note(0, {1, 1});
  // The same file name in another folder, so that dropping notes by file name alone would be
  // caught.
  const auto elsewhere = records / "gif_0.mp4";
  face::FilmEyes::begin(elsewhere);
  // Copied out first, since the pointer is empty after the reset. The scope has ended by now, so
  // the reset drops the last use of the folder.
  auto url = folder->url();
  folder.reset();
  EXPECT_FALSE(std::filesystem::exists(url));
  EXPECT_EQ(face::FilmEyes::of(inside), nullptr);
  EXPECT_NE(face::FilmEyes::of(elsewhere), nullptr);
  face::FilmEyes::forget(elsewhere);
}

TEST(RecordsFolder, FoldersOfEndedGenerationsAreRemovedAtTheNextStart) {
  compositingtest::cachesFolder();
  const auto records = compositing::recordsDirectory();
  std::filesystem::create_directories(records);
  // What a killed process leaves: its folder, its lock file unlocked, or the folder alone.
  const auto dead = records / "generation-1-0-00000000";
  const auto alone = records / "generation-1-1-00000000";
  for (const auto& folder : {dead, alone}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "gif_0.mp4") << "half a film";
  }
  // Creates an empty file and closes it at once, so nobody holds a lock on it. It lies beside the
  // folder, not inside.
  std::ofstream(dead.string() + ".lock");
  auto live = RecordsFolder::make();
  ASSERT_TRUE(live);
  std::ofstream(live->url() / "gif_0.mp4") << "film";
  // By now live is in use, so a clean-up in this call has to tell its folder from the two dead
  // ones.
  auto next = RecordsFolder::make();
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_FALSE(std::filesystem::exists(dead.string() + ".lock"));
  EXPECT_FALSE(std::filesystem::exists(alone));
  EXPECT_TRUE(std::filesystem::exists(live->url() / "gif_0.mp4"));
}

}  // namespace
