#pragma once
// Fakes of what the songs model takes beside the services root's interfaces, and stand-ins of
// the next screens' models (this test program defines them; the songs models only name them).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/FastShelf.h"
#include "content/LocalDatabase.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/PersistentContainer.h"
#include "songs/models/SongsServices.h"
#include "tests/songs/ManualClock.h"
#include "tests/support/FakeServices.h"
#include "tests/support/StandardDefaults.h"

namespace flow {
class PreviewViewModel {
 public:
  std::string stickerId;
  compositing::SharingAnalytics sharingAnalytics;
};
}  // namespace flow
// The screens' tests link the shell's own cross-promotion model; the models' tests stand in for it.
#ifndef SONGS_TESTS_LINK_THE_SHELL
namespace shell {
class ZerbaViewModel {};
}  // namespace shell
namespace songstest {
inline std::shared_ptr<shell::ZerbaViewModel> zerbaViewModel() {
  return std::make_shared<shell::ZerbaViewModel>();
}
}  // namespace songstest
#else
namespace songstest {
inline std::shared_ptr<shell::ZerbaViewModel> zerbaViewModel() {
  return nullptr;
}
}  // namespace songstest
#endif

namespace songstest {

class FakeAssembly final : public songs::ItemAssembly {
 public:
  explicit FakeAssembly(content::StickerModel model) : model(std::move(model)) {}
  void setCompletion(
      std::function<void(std::optional<content::ParsedStickerModel>)> completion) override {
    this->completion = std::move(completion);
  }
  void start() override { ++starts; }
  void cancel() override { ++cancels; }
  // Delivers as the engine does: on the main queue.
  void finish(std::optional<content::ParsedStickerModel> parsed) {
    dispatch::DispatchQueue::main().async([this, parsed] { completion(parsed); });
    dispatch::MainLoop::pump();
  }

  content::StickerModel model;
  std::function<void(std::optional<content::ParsedStickerModel>)> completion;
  int starts = 0, cancels = 0;
};

class FakeHistory final : public songs::FavoriteSongsHistory {
 public:
  void startFetching() override { ++fetches; }
  reactive::Publisher<std::vector<content::CoreDataFavoriteSong>> items() override {
    return published.publisher();
  }
  reactive::Published<std::vector<content::CoreDataFavoriteSong>> published{{}};
  int fetches = 0;
};

class FakeSchedule final : public songs::CrossPromotionSchedule {
 public:
  reactive::Publisher<bool> shouldShow() override { return signal.publisher(); }
  void recordAppearance() override {
    ++appearances;
    signal = false;
  }
  reactive::Published<bool> signal{false};
  int appearances = 0;
};

// Everything a songs model takes, as fakes, with a database and documents folder of the test's
// own (the catalogue items record their versions in it).
class SongsModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("songs-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "Documents");
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data-home").c_str(), 1);
    standardDefaults.emplace(folder / "defaults.json");
    content::DocumentSubfolder::setDocumentsFolder(folder / "Documents");
    auto container = std::make_shared<store::PersistentContainer>(content::localDatabaseModel(),
                                                                  folder / "data");
    ASSERT_FALSE(container->loadPersistentStores());
    content::setPersistentContainer(container);
    dispatch::MainLoop::adoptCurrentThread();
  }
  void TearDown() override {
    dispatch::MainLoop::pump();
    content::setPersistentContainer(nullptr);
    content::DocumentSubfolder::setDocumentsFolder(std::nullopt);
    standardDefaults.reset();
    std::filesystem::remove_all(folder);
  }

  songs::SongsServices services() {
    return {catalogue,
            settings,
            analytics,
            history,
            schedule,
            [this] {
              ++zerbaModels;
              return zerbaViewModel();
            },
            [this](const content::StickerModel& model) {
              auto assembly = std::make_shared<FakeAssembly>(model);
              assemblies.push_back(assembly);
              return assembly;
            },
            recordingPreviewFactory(),
            notifications,
            clock};
  }
  // Makes a stand-in preview model per call and keeps it in `previews`.
  songs::PreviewFactory recordingPreviewFactory() {
    return [this](const content::ParsedStickerModel& parsed,
                  const compositing::SharingAnalytics& properties) {
      previews.push_back(
          std::make_shared<flow::PreviewViewModel>(flow::PreviewViewModel{parsed.id, properties}));
      return previews.back();
    };
  }

  std::filesystem::path folder;
  std::optional<testsupport::StandardDefaults> standardDefaults;
  fakes::Catalogue catalogue;
  fakes::Settings settings;
  fakes::Analytics analytics;
  FakeHistory history;
  FakeSchedule schedule;
  dispatch::NotificationCenter notifications;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::vector<std::shared_ptr<FakeAssembly>> assemblies;
  std::vector<std::shared_ptr<flow::PreviewViewModel>> previews;
  int zerbaModels = 0;
};

}  // namespace songstest
