// The app as a person uses it, in a window of its own on a fresh profile, driven through its
// screens: what it holds and what it spends.
//   - BM_AfterStart: resident memory once the catalogue shows with its previews playing;
//   - BM_IdleCatalogue, BM_IdleMinimised: the share of one core the app takes over 10 s while
//     nobody touches it, on the catalogue and with the window minimised, beside the pictures its
//     previews showed meanwhile ("frames_per_s" all together, "fps_each" a playing preview's,
//     "cpu_ms_per_frame"): previews that fall behind on a busy machine show fewer frames and
//     cost less, so a reading counts only where each keeps its film's rate (30);
//   - BM_Films/faces:N: ten films in a row (a song of the catalogue, a photo of N faces, the
//     processing, the result playing, back to the catalogue), the resident memory after each
//     ("film_K_MB") and how much it grew from the first to the tenth ("growth_MB");
//   - BM_LiveRecording: live mode recording for its whole minute, the resident memory every
//     second of it ("spread_MB": the largest minus the smallest, the first five seconds left out).
//
//   xvfb-run -a -s '-screen 0 1600x1200x24' build/bench/app/app_bench [--benchmark_filter=...]
//   (QT_QPA_PLATFORM=offscreen runs it without a display; `taskset -c 0-7` gives it 8 cores; the
//   pictures of its steps are kept in $TMPDIR/vivi-app-bench-shots; APP_BENCH_DECODE_EVERY_PASS=1
//   has the previews decode every pass of their loops instead of keeping the first, to compare)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/App.h"
#include "face/ModelParts.h"
#include "flow/PreviewViewController.h"
#include "flow/SelectFaceViewController.h"
#include "live/LiveViewController.h"
#include "platform/base/Allocator.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Player.h"
#include "sharing/ShareViewController.h"
#include "shell/Tabs.h"
#include "songs/SongVideoCell.h"
#include "songs/SongsViewController.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"
#include "tests/support/FaceMovie.h"

namespace {

const char* kOneFace = "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg";
const char* kOtherFace = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

apptest::Driver* driver = nullptr;
apptest::JourneyProfile profile;

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

double cpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Turns the event loop for `milliseconds`, as the running app would. The benchmarks run inside
// one turn of the app's loop: what screens left to be deleted later goes here, as it would once
// that turn ended.
void settle(int milliseconds) {
  // An event loop of its own sleeps until the app has something to do, as the app's does (a
  // loop of processEvents calls would spin and count as the app's own work).
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

shell::DefaultTabBarController* catalogueShown() {
  auto* tabs = apptest::waitForTabBar(*driver);
  if (!tabs) return nullptr;
  auto* songs = qobject_cast<songs::SongsViewController*>(tabs->selectedScreen());
  if (!songs) {
    driver->fail("the catalogue is not the tab shown");
    return nullptr;
  }
  apptest::checkSongsPlay(*driver, *songs);
  return driver->failed() ? nullptr : tabs;
}

// The song whose title holds `title`, tapped on the catalogue; its preview once it plays.
flow::PreviewViewController* openSong(const QString& title) {
  flow::PreviewViewController* preview = nullptr;
  QElapsedTimer sinceTap;
  driver->waitFor(
      [&] {
        preview = qobject_cast<flow::PreviewViewController*>(driver->visibleScreen());
        if (preview) return true;
        if (sinceTap.isValid() && sinceTap.elapsed() < 3000) return false;
        for (auto* cell : driver->window().findChildren<songs::SongVideoCell*>())
          if (cell->isVisible() && cell->item() && !cell->visibleRegion().isEmpty() &&
              QString::fromStdString(cell->item()->titleLabel).contains(title)) {
            QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
            sinceTap.start();
            break;
          }
        return false;
      },
      "the song " + title.toStdString(), 30000);
  return preview ? driver->waitForScreen<flow::PreviewViewController>("the preview to come in")
                 : nullptr;
}

// One film of the photo `photo` with `faces` faces, from the catalogue back to the catalogue.
bool makeFilm(shell::DefaultTabBarController* tabs, const std::string& photo, int faces) {
  auto* preview = openSong("Happy birthday");
  if (!preview || !apptest::pickLibraryPhoto(*driver, *preview, photo)) return false;
  if (faces > 1) {
    flow::SelectFaceViewController* selection = nullptr;
    driver->waitFor(
        [&] {
          selection = qobject_cast<flow::SelectFaceViewController*>(driver->visibleScreen());
          return selection && selection->isViewLoaded() && selection->view()->isVisible();
        },
        "the face selection", 60000);
    if (!selection || !apptest::chooseFaces(*driver, *selection, faces)) return false;
  }
  auto* result = apptest::waitForResult(*driver, *preview);
  if (!result || !apptest::waitForResultPlaying(*driver, *result)) return false;
  driver->click(result->closeButton(), "the result's close button");
  // A result of several faces asks first whether to leave it unsaved.
  if (faces > 1) driver->clickButton("Back to the catalogue");
  return driver->waitFor(
      [&] {
        auto* navigation = tabs->navigationController();
        return navigation && navigation->topScreen() == tabs && tabs->view()->isVisible() &&
               tabs->appearance() == uikit::Screen::Appearance::appeared;
      },
      "the catalogue after the result's close", 20000);
}

// The thank-you a person gets after a few films (there is no store to rate the app in) is
// answered as they answer it.
void answerThankYous(uikit::Window& window) {
  auto* timer = new QTimer(&window);
  QObject::connect(timer, &QTimer::timeout, &window, [&window] {
    auto* alert = qobject_cast<uikit::AlertController*>(window.topScreen());
    if (!alert || !alert->isViewLoaded() || !alert->view()->isVisible()) return;
    if (alert->title() != QString("Enjoying Vivicanto?")) return;
    if (auto* button = alert->button(0); button && button->isVisible())
      QTest::mouseClick(button, Qt::LeftButton);
  });
  timer->start(100);
}

// How many of the window's players are playing (their media, or a loop they kept).
int playingPlayers() {
  int playing = 0;
  for (auto* player : driver->window().findChildren<uikit::Player*>())
    if (player->isPlaying()) ++playing;
  return playing;
}

void BM_AfterStart(benchmark::State& state) {
  for (auto _ : state) {
    if (!catalogueShown()) return state.SkipWithError("the catalogue did not show");
    settle(3000);
    driver->shot("catalogue");
  }
  state.counters["resident_MB"] = residentMegabytes();
  state.counters["playing"] = playingPlayers();
}
BENCHMARK(BM_AfterStart)->Iterations(1)->Unit(benchmark::kSecond);

void idleFor(benchmark::State& state) {
  // A profiler attached to the process can start here.
  std::fprintf(stderr, "idle for 10 s from now\n");
  // Every new picture a player has to show (the views put them down at the next display tick).
  long frames = 0;
  std::vector<QMetaObject::Connection> counted;
  for (auto* player : driver->window().findChildren<uikit::Player*>())
    counted.push_back(QObject::connect(player, &uikit::Player::frameChanged, [&] { ++frames; }));
  const double before = cpuSeconds();
  QElapsedTimer timer;
  timer.start();
  settle(10000);
  const double seconds = double(timer.elapsed()) / 1000.0;
  const double cpu = cpuSeconds() - before;
  for (auto& connection : counted) QObject::disconnect(connection);
  state.counters["cores"] = cpu / seconds;
  state.counters["resident_MB"] = residentMegabytes();
  const int playing = playingPlayers();
  state.counters["playing"] = playing;
  state.counters["frames_per_s"] = double(frames) / seconds;
  state.counters["fps_each"] = playing > 0 ? double(frames) / seconds / playing : 0;
  state.counters["cpu_ms_per_frame"] = frames > 0 ? 1000.0 * cpu / double(frames) : 0;
}

void BM_IdleCatalogue(benchmark::State& state) {
  for (auto _ : state) {
    if (!catalogueShown()) return state.SkipWithError("the catalogue did not show");
    idleFor(state);
  }
}
BENCHMARK(BM_IdleCatalogue)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleMinimised(benchmark::State& state) {
  for (auto _ : state) {
    if (!catalogueShown()) return state.SkipWithError("the catalogue did not show");
    driver->window().showMinimized();
    settle(1000);
    idleFor(state);
    driver->window().showNormal();
    driver->window().activateWindow();
  }
}
BENCHMARK(BM_IdleMinimised)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Films(benchmark::State& state) {
  const int faces = int(state.range(0));
  const std::string photo = faces == 1 ? "one_face.jpg" : "three_faces.jpg";
  std::vector<double> after;
  for (auto _ : state) {
    auto* tabs = catalogueShown();
    if (!tabs) return state.SkipWithError("the catalogue did not show");
    for (int film = 1; film <= 10; ++film) {
      if (!makeFilm(tabs, photo, faces)) return state.SkipWithError("a film was not made");
      if (!catalogueShown()) return state.SkipWithError("the catalogue did not show again");
      settle(3000);
      after.push_back(residentMegabytes());
      state.counters["film_" + std::to_string(film) + "_MB"] = after.back();
    }
  }
  state.counters["growth_MB"] = after.back() - after.front();
}
BENCHMARK(BM_Films)->ArgName("faces")->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LiveRecording(benchmark::State& state) {
  using Kind = live::LiveViewModel::ViewState::Kind;
  for (auto _ : state) {
    auto* screen = apptest::openLiveWithAccess(*driver);
    if (!screen) return state.SkipWithError("live mode did not open");
    auto& model = *screen->viewModel();
    if (!driver->waitFor([&] { return model.state().kind == Kind::startCapturing; },
                         "the face to calibrate", 90000))
      return state.SkipWithError("live mode did not animate");
    QWidget* button = screen->playButton();
    QPoint point = button->mapTo(&driver->window(), button->rect().center());
    QWidget* target = driver->window().childAt(point);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&driver->window(), point));
    double smallest = 1e9, largest = 0, first = 0, last = 0;
    QElapsedTimer timer;
    timer.start();
    while (model.showSquarePlay.get() || timer.elapsed() < 2000) {
      settle(1000);
      if (timer.elapsed() < 5000) continue;
      last = residentMegabytes();
      if (first == 0) first = last;
      smallest = std::min(smallest, last);
      largest = std::max(largest, last);
      if (timer.elapsed() > 70000) break;
    }
    state.counters["recorded_s"] = model.videoRate.get() * 60;
    state.counters["first_MB"] = first;
    state.counters["last_MB"] = last;
    state.counters["spread_MB"] = largest - smallest;
  }
}
BENCHMARK(BM_LiveRecording)->Iterations(1)->Unit(benchmark::kSecond);

// The fresh profile: the XDG folders, a returning user's defaults, a photo library holding a
// one-face photo and a photo of three people side by side, and a face film as the camera.
bool makeProfile(QTemporaryDir& root) {
  if (!root.isValid()) return false;
  QDir folder(root.path());
  for (const char* name : {"data", "cache", "config/vivicanto", "runtime", "Pictures"})
    folder.mkpath(name);
  QFile::setPermissions(folder.filePath("runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  profile = {root.path(), folder.filePath("Pictures")};
  if (!QFile::copy(kOneFace, profile.library + "/one_face.jpg")) return false;
  QImage one(kOneFace), other(kOtherFace);
  if (one.isNull() || other.isNull()) return false;
  other = other.scaledToHeight(one.height(), Qt::SmoothTransformation);
  QImage three(2 * one.width() + other.width(), one.height(), QImage::Format_RGB32);
  QPainter painter(&three);
  painter.drawImage(0, 0, one);
  painter.drawImage(one.width(), 0, other);
  painter.drawImage(one.width() + other.width(), 0, one.mirrored(true, false));
  painter.end();
  if (!three.save(profile.library + "/three_faces.jpg", "JPEG", 92)) return false;
  QFile defaults(folder.filePath("config/vivicanto/defaults.json"));
  if (!defaults.open(QIODevice::WriteOnly)) return false;
  defaults.write(QJsonDocument(QJsonObject{{"alreradyPastOnboarding", true}}).toJson());
  defaults.close();
  qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
  qputenv("XDG_CACHE_HOME", folder.filePath("cache").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", folder.filePath("config").toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", folder.filePath("runtime").toLocal8Bit());
  qputenv("VIVICANTO_PHOTO_LIBRARY", profile.library.toLocal8Bit());
  qunsetenv("VIVICANTO_DEFAULTS_FILE");
  // The camera's film, its face found with the app's own predictor in a process of its own (no
  // thread has started yet): what the predictor maps while it looks would count as the app's.
  const std::string film = (profile.root + "/camera.mov").toStdString();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    auto detector = vision::FaceLandmarkDetector::create(face::landmarkModelPath());
    const bool made = detector && testsupport::makeFaceMovie(
                                      film, 120, 4, testsupport::kFaceVideoPhoto, detector.get());
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  qputenv("VIVICANTO_CAMERA_FILE", film.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // As the app's own start does, before the camera film's face is found on threads of its own.
  base::limitAllocatorArenas();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  QTemporaryDir root;
  if (!makeProfile(root)) {
    std::fprintf(stderr, "cannot make the profile\n");
    return 1;
  }
  // The pictures of the last run's steps (a failure's among them) stay for whoever looks.
  const QString shots = QDir::temp().filePath("vivi-app-bench-shots");
  QDir(shots).removeRecursively();
  int status = 0;
  app::AppHooks hooks;
  hooks.started = [&](uikit::Window& window) {
    if (qEnvironmentVariableIntValue("APP_BENCH_DECODE_EVERY_PASS") == 1) {
      auto* timer = new QTimer(&window);
      QObject::connect(timer, &QTimer::timeout, &window, [&window] {
        for (auto* player : window.findChildren<uikit::Player*>()) player->setKeepsLoop(false);
      });
      timer->start(50);
    }
    QTimer::singleShot(0, &window, [&] {
      apptest::Driver made(window, shots);
      driver = &made;
      made.answerPermissionQuestions(true);
      answerThankYous(window);
      benchmark::RunSpecifiedBenchmarks();
      status = made.failed() ? 1 : 0;
      driver = nullptr;
      QApplication::quit();
    });
  };
  char* appArguments[] = {argv[0], nullptr};
  int appArgc = 1;
  int ended = app::runApp(appArgc, appArguments, hooks);
  benchmark::Shutdown();
  return ended != 0 ? ended : status;
}
