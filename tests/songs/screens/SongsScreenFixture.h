/*
 * Gives a test control over time and answers while a songs screen runs. SetUp hands the screens
 * lambdas that count or record into the fixture's own fields, so they must not be called once the
 * fixture is gone. Each item made here carries a preview that is also kept by name, which lets a
 * test answer a cell's request later, in any order, or fail it. settle() then turns both event
 * loops so that queued work can reach the screen.
 */
#pragma once
// The songs screens over fake services: the models' fakes, previews whose answers the test hands
// out, and the screens' own services recording what they are asked for.

#include <QApplication>
#include <QElapsedTimer>

#include "compositing/VideoOperationProtocol.h"
#include "platform/dispatch/DispatchQueue.h"
#include "songs/SongsViewController.h"
#define SONGS_TESTS_LINK_THE_SHELL
#include "tests/songs/SongsModelFakes.h"
#include "tests/songs/SongsTestSupport.h"

namespace songstest {

// A preview source that answers when told (or at once, with `immediate`).
class FakePreview final : public compositing::VideoOperationProtocol {
 public:
  explicit FakePreview(std::filesystem::path file, bool immediate = false)
      : file(std::move(file)), immediate(immediate) {}
  void fetchURL(std::function<void(compositing::URLResult)> completion) override {
    // Counted before the answer, so a repeated request for one item shows up as 2 even when the
    // answers come at once.
    ++fetches;
    if (immediate)
      completion(compositing::URLResult(file));
    else
      pending.push_back(std::move(completion));
  }
  // Does nothing, so a cancelled request stays in the queue and can still be answered late.
  void cancel() override {}
  // Answers the oldest waiting request.
  void deliver(bool success = true) {
    ASSERT_FALSE(pending.empty());
    // Moved out and erased before the call, because a completion that fetches again appends to
    // this same vector.
    auto completion = std::move(pending.front());
    pending.erase(pending.begin());
    completion(success ? compositing::URLResult(file)
                       : compositing::URLResult(foundation::Error("the download failed")));
  }
  std::filesystem::path file;
  bool immediate;
  int fetches = 0;
  std::vector<std::function<void(compositing::URLResult)>> pending;
};

// Runs at least one turn, then spins in real time; it does not move the fixture's clock, which
// needs its own advance.
inline void settle(int milliseconds = 30) {
  QElapsedTimer timer;
  timer.start();
  do {
    dispatch::MainLoop::pump();
    QApplication::processEvents();
  } while (timer.elapsed() < milliseconds);
}

class SongsScreenTest : public SongsModelTest {
 protected:
  void SetUp() override {
    SongsModelTest::SetUp();
    uikit::Screen::setAnimationsEnabled(false);
    // The fields are filled by position: the two timer lambdas have the same shape and would swap
    // without a compile error.
    screenServices = std::make_shared<songs::SongsScreenServices>(songs::SongsScreenServices{
        catalogue, settings, clock, [this] { ++timerStarts; }, [this] { ++timerStops; },
        [this] { ++trackingRequests; },
        [this](shell::AmplitudeEvent event, const compositing::SharingAnalytics&) {
          events.push_back(event);
        },
        [](std::shared_ptr<shell::ZerbaViewModel>) { return new uikit::Screen; },
        [](content::SoftBlock) { return new uikit::Screen; },
        [this](std::shared_ptr<flow::PreviewViewModel> model,
               const std::optional<content::StickerModel>& chosen) {
          shownPreviews.push_back(model);
          chosenItems.push_back(chosen);
          return new uikit::Screen;
        }});
  }
  void TearDown() override {
    // Runs what is still queued while the fields the callbacks write to are alive.
    settle();
    SongsModelTest::TearDown();
  }

  // A server item whose preview is the given fake (made when none).
  content::StickerModel item(const std::string& name, std::shared_ptr<FakePreview> preview = {}) {
    auto model = song(name, "Title of " + name);
    model.sourceType = content::StickerModel::DataSourceType::server;
    model.creationUnits.resize(1);
    if (!preview) preview = std::make_shared<FakePreview>(folder / (name + ".mp4"));
    // A second item of the same name takes over the entry, and preview(name) then means the newer
    // one.
    previews_[name] = preview;
    model.previewOperation = preview;
    return model;
  }
  FakePreview& preview(const std::string& name) { return *previews_.at(name); }

  std::shared_ptr<songs::SongsScreenServices> screenServices;
  int timerStarts = 0, timerStops = 0, trackingRequests = 0;
  std::vector<shell::AmplitudeEvent> events;
  std::vector<std::shared_ptr<flow::PreviewViewModel>> shownPreviews;
  std::vector<std::optional<content::StickerModel>> chosenItems;

 private:
  std::map<std::string, std::shared_ptr<FakePreview>> previews_;
};

}  // namespace songstest
