// The question "Stop making the video?" over a film of four faces. Asked once the second face is
// being animated, it stays while the film is made under it, and nothing comes in beneath it;
// "Continue" then shows the result. Asked again over a new film, "Stop" ends the film at once:
// the tab bar shows, no work of the film goes on and no film is written after the tap.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/SelectFaceViewController.h"
#include "platform/dispatch/MainQueueDrain.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "sharing/ShareViewController.h"
#include "shell/Tabs.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

const char kFourFaces[] = "four_faces.jpg";

// The photo of two people twice, one above the other.
bool makeFourFaces(const apptest::JourneyProfile& profile) {
  QImage two(profile.library + "/two_faces.jpg");
  if (two.isNull()) return false;
  QImage four(two.width(), 2 * two.height(), QImage::Format_RGB32);
  QPainter painter(&four);
  painter.drawImage(0, 0, two);
  painter.drawImage(0, two.height(), two);
  painter.end();
  return four.save(profile.library + "/" + kFourFaces, "JPEG", 92);
}

// From the preview: the photo of four, its faces all chosen, up to the processing screen.
flow::ProcessingViewController* startFourFaces(apptest::Driver& driver,
                                               flow::PreviewViewController& preview) {
  if (!apptest::pickLibraryPhoto(driver, preview, kFourFaces)) return nullptr;
  auto* faces = apptest::waitForFaceSelection(driver, "the face selection for the photo of four");
  if (!faces || !apptest::chooseFaces(driver, *faces, 4)) return nullptr;
  return driver.waitForScreen<flow::ProcessingViewController>("the processing screen", 60000);
}

// The stop question, once it stands on the screen.
uikit::AlertController* stopQuestion(apptest::Driver& driver) {
  auto* alert = qobject_cast<uikit::AlertController*>(driver.window().topScreen());
  if (!alert || !alert->isViewLoaded() || !alert->view()->isVisible() ||
      alert->appearance() != uikit::Screen::Appearance::appeared)
    return nullptr;
  return alert->message() == QString("Stop making the video?") ? alert : nullptr;
}

// The close button once the second face is being animated, and the question it brings up.
uikit::AlertController* askToStop(apptest::Driver& driver,
                                  flow::ProcessingViewController& processing) {
  auto model = processing.viewModel();
  bool tapped = false;
  driver.waitFor(
      [&] {
        if (model->segue.get() == flow::ProcessingViewModel::SegueType::successGeneratedFullVideo) {
          driver.fail("the film of four was made before its second face showed");
          return true;
        }
        if (model->currentGeneratingFaceCount.get() < 2) return false;
        QTest::mouseClick(processing.closeButton(), Qt::LeftButton);
        tapped = true;
        return true;
      },
      "the second face to be animated", 180000);
  if (!tapped) return nullptr;
  uikit::AlertController* question = nullptr;
  driver.waitFor([&] { return (question = stopQuestion(driver)) != nullptr; },
                 "the question whether to stop");
  return question;
}

// The films of a folder and their sizes.
std::map<QString, qint64> films(const QString& folder) {
  std::map<QString, qint64> found;
  for (const auto& file : QDir(folder).entryInfoList({"*.mp4", "*.mov"}, QDir::Files))
    found[file.fileName()] = file.size();
  return found;
}

void stopSheet(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* tabs = apptest::waitForTabBar(driver);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  auto* processing = tabs && preview ? startFourFaces(driver, *preview) : nullptr;
  if (!processing) return;

  // Continue: the film is made under the question, which stays; nothing comes in beneath it.
  auto* question = askToStop(driver, *processing);
  if (!question) return;
  driver.shot("stop-question");
  auto model = processing->viewModel();
  driver.waitFor([&] { return model->endAwaitsAnswer() || !stopQuestion(driver); },
                 "the film made under the question", 180000);
  if (driver.failed()) return;
  if (!stopQuestion(driver)) return driver.fail("the question went before it was answered");
  auto* navigation = processing->navigationController();
  if (!navigation || navigation->topScreen() != processing ||
      !driver.window().findChildren<sharing::ShareViewController*>().isEmpty())
    return driver.fail("a screen came in under the question");
  driver.shot("film-made-under-the-question");
  driver.click(question->button(1), "the question's \"Continue\"");
  auto* result = driver.waitForScreen<sharing::ShareViewController>("the result after Continue");
  if (!result || !apptest::waitForResultPlaying(driver, *result)) return;
  driver.shot("result-after-continue");
  if (driver.window().findChildren<sharing::ShareViewController*>().size() != 1)
    return driver.fail("more than one result screen came");

  // Back in the catalogue (a result of several faces asks first), and a new film of four.
  driver.click(result->closeButton(), "the result's close button");
  driver.clickButton("Back to the catalogue");
  driver.waitFor([&] { return driver.visibleScreen() == tabs->selectedScreen(); },
                 "the tab bar after the result");
  // The search the song was found with is still open.
  if (auto* cancel = driver.visibleButton("Cancel")) driver.click(cancel, "the search's Cancel");
  preview = apptest::openSongBySearch(driver, "birth", "birthday");
  processing = preview ? startFourFaces(driver, *preview) : nullptr;
  if (!processing) return;

  // Stop: the tab bar at once, every operation of the film ended, none of its work going on and
  // no film written after the tap.
  question = askToStop(driver, *processing);
  if (!question) return;
  model = processing->viewModel();
  auto generation = model->videoGeneration;
  auto folder = generation->recordsFolder();
  const QString records = folder ? QString::fromStdString(folder->url().string()) : QString();
  const auto atStop = films(records);
  // Watched off the main thread, which the tab bar's players keep busy as it comes back.
  std::atomic<qint64> idleAfter{-1};
  std::atomic<bool> watching{true};
  QElapsedTimer sinceStop;
  sinceStop.start();
  std::thread watcher([&] {
    while (watching && idleAfter < 0) {
      if (generation->unfinishedOperationCount() == 0 && dispatch::workersIdle())
        idleAfter = sinceStop.elapsed();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  driver.click(question->button(0), "the question's \"Stop\"");
  model.reset();
  driver.waitFor(
      [&] {
        return idleAfter >= 0 && driver.visibleScreen() == tabs->selectedScreen() &&
               tabs->appearance() == uikit::Screen::Appearance::appeared;
      },
      "the tab bar, and the film's work ended, after Stop");
  watching = false;
  watcher.join();
  if (driver.failed()) return;
  std::printf("the film's work ended %lld ms after Stop\n",
              static_cast<long long>(idleAfter.load()));
  driver.shot("tabs-after-stop");
  if (generation->outcome.get() != planning::VideoGenerationModel::Outcome::cancelled)
    return driver.fail("the film was not stopped");
  for (const auto& [name, size] : films(records)) {
    auto before = atStop.find(name);
    if (before == atStop.end() || size > before->second)
      return driver.fail("the film " + name.toStdString() + " was written after Stop");
  }
}

const apptest::JourneyRegistration kStopSheet{
    "stop_sheet", {.returningUser = true, .walk = stopSheet, .prepare = makeFourFaces}};

}  // namespace
