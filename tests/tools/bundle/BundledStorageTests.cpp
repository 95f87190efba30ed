// The program's own storage sources read the bundled storage folder: a catalogue song's motion
// arrives decrypted and its sound as the movie the build wrote, on a machine without a host.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "content/CloudServices.h"
#include "content/Configuration.h"
#include "content/DataOperations.h"
#include "content/StoragePaths.h"
#include "content/VersionManager.h"
#include "face/StickerModelInfo.h"
#include "planning/VEPlot.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"
#include "tests/support/StandardDefaults.h"

namespace {

namespace fs = std::filesystem;

// The build mode picks the storage root ("animations" or "animations_debug").
class BundledStorage : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("bundled-storage-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    standardDefaults_.emplace(root_ / "defaults.json");
    standardDefaults_->store().set(content::firebaseBuildModeKey, std::string(GetParam()));
    dispatch::MainLoop::adoptCurrentThread();
    planning::installVEPlotReader();
    // The program's storage: the configured default, the bundled folder.
    storage_ = content::CloudClients::make().storage;
  }
  void TearDown() override {
    dispatch::MainLoop::pump();
    std::error_code error;
    fs::remove_all(root_, error);
  }

  content::Result<content::Bytes> fetch(const content::DataOperationProtocol& source) {
    std::optional<content::Result<content::Bytes>> result;
    source.fetchData([&](content::Result<content::Bytes> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(
        dispatch::MainLoop::runUntil([&] { return result.has_value(); }, dispatch::Seconds(30)));
    return result.value_or(content::Result<content::Bytes>(foundation::Error("no answer")));
  }

  fs::path root_;
  std::optional<testsupport::StandardDefaults> standardDefaults_;
  std::shared_ptr<cloud::Storage> storage_;
};

TEST_P(BundledStorage, ACatalogueSongsMotionAndSoundComeFromTheBundledFolder) {
  const std::string id = "song_wassup";
  foundation::Filer caches(foundation::SearchPathDirectory::cachesDirectory);
  auto manager = [&](foundation::FileFormat format, const std::string& key) {
    return content::VersionManager{1, content::OldVersionType::doesntExist(), format, key, caches};
  };
  content::MsgPackEncStorageOperationURL motion(
      caches, content::GetStorageDataOperation(
                  caches, id, manager(foundation::FileFormat::msgpack, "msgpack_" + id),
                  content::FileType::kp_msgpack_enc, storage_));
  auto plain = fetch(motion);
  ASSERT_TRUE(plain.ok()) << plain.error().description();
  auto handle = face::unpackMotionDocument(plain.value());
  ASSERT_TRUE(handle);
  auto info =
      face::StickerModelInfo::decodeMessagePack(handle.value().get(), face::installedPlotReader());
  ASSERT_TRUE(info);

  content::GetStorageDataOperation sound(caches, id,
                                         manager(foundation::FileFormat::mp4, "sound_" + id),
                                         content::FileType::sound, storage_);
  auto movie = fetch(sound);
  ASSERT_TRUE(movie.ok()) << movie.error().description();
  const fs::path cached = root_ / "cache" / "vivicanto" / ("sound_" + id + "_v1.mp4");
  ASSERT_TRUE(fs::is_regular_file(cached));
  const double seconds = media::Asset::make(cached)->duration().seconds();
  EXPECT_EQ(info.value().drivingFramesInfo.size(), std::size_t(std::lround(seconds * 30)));
}

INSTANTIATE_TEST_SUITE_P(BuildModes, BundledStorage, testing::Values("prod", "debug"));

}  // namespace
