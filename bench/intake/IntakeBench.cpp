// The library tab offscreen over 2,000 JPEG photos of 1280 x 960, each with its own creation
// time (made once, kept in the temporary folder), access granted:
// - the first page: from `reloadLibrary` to the first screen of thumbnails painted, with the face
//   filter off, then on with the face counts of the first batch cached (the cold filtered time is
//   printed too: face detection bounds it); the target is under 300 ms;
// - scrolling the grid from top to bottom at a steady pace while every batch loads: every
//   main-queue task is timed (and every turn of the event loop that paints); the longest and the
//   99th percentile are printed; the target is no main-queue task over 16 ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "content/CoreDataPHAssetController.h"
#include "content/LocalDatabase.h"
#include "content/UserAvatarController.h"
#include "face/FaceDetection.h"
#include "intake/LibraryVC.h"
#include "intake/models/PickerInstances.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/PersistentContainer.h"
#include "platform/ui/Screen.h"
#include "ui/KitInstances.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 2000;

struct NoAnalytics : services::Analytics {
  void logEvent(const std::string&, const nlohmann::json&) override {}
  void setUserProperty(const std::string&, const std::optional<std::string>&) override {}
};

// The main thread's CPU time: on a loaded machine a task's wall time also counts the time the
// thread waited for a core.
double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::pair<double, double> longestAndP99(std::vector<double> sorted) {
  if (sorted.empty()) return {0, 0};
  std::sort(sorted.begin(), sorted.end());
  return {sorted.back(), sorted[std::size_t(double(sorted.size() - 1) * 0.99)]};
}

// The main queue's tasks, timed one by one (wall and CPU time).
struct TaskTimes {
  std::mutex mutex;
  std::vector<double> milliseconds;
  std::vector<double> cpuMilliseconds;
  void add(double ms, double cpuMs) {
    std::lock_guard lock(mutex);
    milliseconds.push_back(ms);
    cpuMilliseconds.push_back(cpuMs);
  }
  void clear() {
    std::lock_guard lock(mutex);
    milliseconds.clear();
    cpuMilliseconds.clear();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return milliseconds.size();
  }
  std::pair<double, double> wall() {
    std::lock_guard lock(mutex);
    return longestAndP99(milliseconds);
  }
  std::pair<double, double> cpu() {
    std::lock_guard lock(mutex);
    return longestAndP99(cpuMilliseconds);
  }
};
TaskTimes& mainTasks() {
  static TaskTimes times;
  return times;
}

void runMainQueueTimedOnQt() {
  dispatch::MainLoop::adoptCurrentThread();
  auto* receiver = new QObject(QCoreApplication::instance());
  QPointer<QObject> weak(receiver);
  dispatch::MainLoop::setExecutor([weak](dispatch::Work work) {
    if (!weak) return;
    QMetaObject::invokeMethod(
        weak.data(),
        [work = std::move(work)] {
          rusage before{};
          getrusage(RUSAGE_THREAD, &before);
          auto start = Clock::now();
          double cpuStart = threadCpuMilliseconds();
          work();
          double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          double cpuMs = threadCpuMilliseconds() - cpuStart;
          mainTasks().add(ms, cpuMs);
          if (ms > 16 && std::getenv("INTAKE_BENCH_LONG_TASKS")) {
            // Waits (voluntary switches: a lock, a blocking call, a page read) against preemption
            // (involuntary switches: no free core).
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            std::fprintf(stderr,
                         "long main-queue task at %.6f s: %.1f ms (CPU %.1f ms): %ld waits, %ld "
                         "preemptions, %ld minor and %ld major page faults\n",
                         std::chrono::duration<double>(start.time_since_epoch()).count(), ms, cpuMs,
                         after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw,
                         after.ru_minflt - before.ru_minflt, after.ru_majflt - before.ru_majflt);
          }
        },
        Qt::QueuedConnection);
  });
}

// Face photos of the machine, varied, as 1280 x 960 JPEGs, made once.
fs::path photoFolder() {
  auto folder = fs::temp_directory_path() / "vivicanto-intake-bench-2000";
  if (fs::exists(folder / "done")) return folder;
  fs::create_directories(folder);
  std::vector<cv::Mat> faces;
  for (const auto& entry : fs::directory_iterator("/usr/share/doc/libdlib19.1/examples/faces"))
    if (entry.path().extension() == ".jpg") faces.push_back(cv::imread(entry.path().string()));
  auto grace = cv::imread("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg");
  if (!grace.empty()) faces.push_back(grace);
  std::erase_if(faces, [](const cv::Mat& m) { return m.empty(); });
  if (faces.empty()) faces.push_back(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150)));
  auto now = fs::file_time_type::clock::now();
  auto make = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      cv::Mat photo;
      cv::resize(faces[std::size_t(i) % faces.size()], photo, cv::Size(1280, 960));
      photo.convertTo(photo, -1, 1.0, (i * 7) % 40 - 20);
      char name[32];
      std::snprintf(name, sizeof name, "photo_%04d.jpg", i);
      cv::imwrite((folder / name).string(), photo, {cv::IMWRITE_JPEG_QUALITY, 85});
      fs::last_write_time(folder / name, now - std::chrono::minutes(kPhotos - i));
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) workers.emplace_back(make, t * kPhotos / 4, (t + 1) * kPhotos / 4);
  for (auto& worker : workers) worker.join();
  std::ofstream(folder / "done") << kPhotos;
  return folder;
}

struct Delegate : intake::ImagePickerDelegate {
  void imagePickerDidSelect(const content::UniversalItemModel&) override {}
};

// The library tab in a 390 x 844 window over the photos.
struct Stage {
  fs::path data = fs::temp_directory_path() / ("vivicanto-intake-bench-data-" +
                                               std::to_string(QCoreApplication::applicationPid()));
  // The shared instances the library screen reaches by name.
  ui::KitInstances kit;
  intake::PickerInstances picker;
  std::unique_ptr<defaults::UserDefaults> settings;
  std::unique_ptr<desktop::PermissionStore> permissions;
  std::unique_ptr<photos::PhotoLibrary> library;
  NoAnalytics analytics;
  Delegate delegate;
  std::unique_ptr<uikit::Window> window;
  intake::LibraryVC* vc = nullptr;

  Stage() {
    fs::remove_all(data);
    fs::create_directories(data / "Documents");
    settings = std::make_unique<defaults::UserDefaults>(data / "defaults.json");
    permissions = std::make_unique<desktop::PermissionStore>(*settings);
    permissions->setStatus(desktop::PermissionKind::photoLibrary,
                           desktop::AuthorizationStatus::authorized);
    library = std::make_unique<photos::PhotoLibrary>(photoFolder());
    auto container =
        std::make_shared<store::PersistentContainer>(content::localDatabaseModel(), data / "store");
    container->loadPersistentStores();
    content::setPersistentContainer(container);
  }
  ~Stage() {
    window.reset();
    content::setPersistentContainer(nullptr);
    std::error_code ignored;
    fs::remove_all(data, ignored);
  }
  void show(bool filtered) {
    intake::LibraryViewModel::Environment env;
    env.accessChecker = intake::AccessChecker::make(*permissions, analytics, *library);
    env.libraryManager = std::make_shared<intake::LibraryManager>(*library);
    env.albumsManager = std::make_shared<intake::PickAlbumsManager>(*library);
    env.albumsManager->fetchAlbums(intake::PicklibraryMediaType::photo, "All photos");
    env.coreDataPHAssetController = content::CoreDataPHAssetController::make(
        content::UserAvatarController::make(foundation::Filer(data / "Documents")));
    env.faceDetector = [](const graphics::Image& image,
                          std::function<void(std::vector<vision::FaceObservation>)> done) {
      face::detectFaceRectangles(image, std::move(done));
    };
    env.faceCountContext = [] { return content::writerContext(); };
    env.localize = intake::pickerLocalized;
    env.permissions = permissions.get();
    window = std::make_unique<uikit::Window>();
    window->resize(390, 844);
    window->show();
    vc = new intake::LibraryVC(&delegate, env);
    vc->viewModel->isFiltered = filtered;
    window->setRootScreen(vc);
    settle([&] { return vc->viewModel->isLibraryAlreadyActivated.get(); });
  }
  void settle(const std::function<bool()>& done, double seconds = 120) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && Clock::now() < until) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  // Every gallery cell on screen shows its picture.
  bool firstScreenPainted() {
    auto* collection = vc->collectionView();
    int shown = 0;
    for (const auto& path : collection->indexPathsForVisibleItems()) {
      if (path.section != int(intake::LibrarySectionLayoutKind::gallery)) continue;
      auto frame = collection->frameForItem(path);
      if (!frame || frame->top() > collection->verticalScrollBar()->value() + 844) continue;
      auto* cell = qobject_cast<intake::PickLibraryViewCell*>(collection->cellForItem(path));
      if (!cell || cell->imageView()->image().isNull()) return false;
      ++shown;
    }
    return shown >= 9;
  }
  double firstPageMilliseconds() {
    auto start = Clock::now();
    vc->viewModel->reloadLibrary();
    settle([&] {
      QApplication::processEvents();
      return firstScreenPainted();
    });
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

Stage& stage() {
  static Stage* shared = new Stage;
  return *shared;
}

void BM_FirstPage(benchmark::State& state) {
  bool filtered = state.range(0) != 0;
  auto& s = stage();
  s.show(filtered);
  if (filtered) {
    double cold = s.firstPageMilliseconds();  // the face counts are made now
    std::printf("first page, face filter on, cold cache: %.0f ms (face detection)\n", cold);
    // The first screen shows before the batch is through: the batch's other photos get their
    // counts now, so that every run below finds the whole first batch counted.
    s.settle([&] {
      return s.vc->viewModel->batchLoader->currentState.get() !=
             intake::LibraryViewModel::Loader::State::pending;
    });
  }
  std::vector<double> times;
  for (auto _ : state) {
    double ms = s.firstPageMilliseconds();
    times.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  std::sort(times.begin(), times.end());
  std::printf("first page, face filter %s%s: median %.0f ms, worst %.0f ms (target < 300)\n",
              filtered ? "on" : "off", filtered ? ", warm cache" : "", times[times.size() / 2],
              times.back());
}
BENCHMARK(BM_FirstPage)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ScrollTopToBottom(benchmark::State& state) {
  auto& s = stage();
  s.show(false);
  s.firstPageMilliseconds();
  for (auto _ : state) {
    mainTasks().clear();
    if (std::getenv("INTAKE_BENCH_LONG_TASKS"))
      std::fprintf(stderr, "scrolling from %.6f s\n",
                   std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
    std::vector<double> turns;
    std::vector<double> turnsCpu;
    auto* bar = s.vc->collectionView()->verticalScrollBar();
    auto start = Clock::now();
    // 1800 points a second, one step a frame (60 a second), until the gallery's end shows.
    for (int step = 0; step < 100000; ++step) {
      bar->setValue(bar->value() + 30);
      auto turn = Clock::now();
      double turnCpu = threadCpuMilliseconds();
      QApplication::processEvents();
      turns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - turn).count());
      turnsCpu.push_back(threadCpuMilliseconds() - turnCpu);
      std::this_thread::sleep_until(start + std::chrono::microseconds(16667) * (step + 1));
      bool atEnd = bar->value() >= bar->maximum() &&
                   s.vc->viewModel->batchLoader->currentState.get() ==
                       intake::LibraryViewModel::Loader::State::endOfGallery;
      if (atEnd) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    auto [longest, p99] = mainTasks().wall();
    auto [longestCpu, p99Cpu] = mainTasks().cpu();
    auto [longestTurn, p99Turn] = longestAndP99(turns);
    auto [longestTurnCpu, p99TurnCpu] = longestAndP99(turnsCpu);
    std::printf(
        "scrolling %zu photos: %zu main-queue tasks, longest %.2f ms, 99th percentile %.2f ms "
        "(target <= 16); their CPU time: longest %.2f ms, 99th percentile %.2f ms; event-loop "
        "turns with painting: longest %.2f ms, 99th percentile %.2f ms, their CPU time: longest "
        "%.2f ms, 99th percentile %.2f ms\n",
        s.vc->viewModel->libraryItems.get().size(), mainTasks().count(), longest, p99, longestCpu,
        p99Cpu, longestTurn, p99Turn, longestTurnCpu, p99TurnCpu);
  }
}
BENCHMARK(BM_ScrollTopToBottom)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  runMainQueueTimedOnQt();
  uikit::Screen::setAnimationsEnabled(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  std::_Exit(0);  // the locator's and the screens' services outlive main
}
