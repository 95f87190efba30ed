// The whole app in a real window, driven the way a person uses it. One journey per run:
//   app_journeys JOURNEY SHOTS_FOLDER
// It makes a fresh profile (XDG folders, a photo library holding face photos and a landscape),
// starts the app as the program does, walks the journey through the window's widgets and keeps a
// picture of each step in SHOTS_FOLDER. Exit status 0 when the journey went as a person expects, 1
// otherwise.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "app/App.h"
#include "tests/app/Journeys.h"

namespace apptest {

std::map<std::string, Journey>& journeys() {
  static std::map<std::string, Journey> all;
  return all;
}

}  // namespace apptest

namespace {

const char* kOneFace = "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg";
const char* kOtherFace = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

struct Profile {
  QTemporaryDir root;
  QString library;

  // A returning user's profile has seen onboarding already.
  bool make(const apptest::Journey& journey) {
    if (!root.isValid()) return false;
    QDir folder(root.path());
    for (const char* name : {"data", "cache", "config/vivicanto", "runtime", "Pictures"})
      folder.mkpath(name);
    QFile::setPermissions(folder.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    library = folder.filePath("Pictures");
    // One face, and a picture of two people side by side.
    if (!QFile::copy(kOneFace, library + "/one_face.jpg")) return false;
    QImage left(kOneFace);
    QImage right(kOtherFace);
    if (left.isNull() || right.isNull()) return false;
    right = right.scaledToHeight(left.height(), Qt::SmoothTransformation);
    QImage both(left.width() + right.width(), left.height(), QImage::Format_RGB32);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width(), 0, right);
    painter.end();
    if (!both.save(library + "/two_faces.jpg", "JPEG", 92)) return false;
    // A landscape without anyone in it: a sky over a field.
    QImage landscape(1200, 800, QImage::Format_RGB32);
    QPainter scene(&landscape);
    QLinearGradient sky(0, 0, 0, 500);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(190, 215, 240));
    scene.fillRect(0, 0, 1200, 500, sky);
    QLinearGradient field(0, 500, 0, 800);
    field.setColorAt(0, QColor(90, 140, 60));
    field.setColorAt(1, QColor(40, 80, 30));
    scene.fillRect(0, 500, 1200, 300, field);
    scene.end();
    if (!landscape.save(library + "/no_face.jpg", "JPEG", 92)) return false;
    QJsonObject values = journey.defaults;
    if (journey.returningUser) values.insert("alreradyPastOnboarding", true);
    if (!values.isEmpty()) {
      QFile defaults(folder.filePath("config/vivicanto/defaults.json"));
      if (!defaults.open(QIODevice::WriteOnly)) return false;
      defaults.write(QJsonDocument(values).toJson());
    }
    for (const auto& [name, value] : journey.environment) qputenv(name.c_str(), value.c_str());
    qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", folder.filePath("cache").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", folder.filePath("config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", folder.filePath("runtime").toLocal8Bit());
    qputenv("VIVICANTO_PHOTO_LIBRARY", library.toLocal8Bit());
    qunsetenv("VIVICANTO_DEFAULTS_FILE");
    return true;
  }
};

}  // namespace

namespace {

using Walk = std::function<void(apptest::Driver&, const apptest::JourneyProfile&)>;

// Starts the app as the program does and walks `walk` once the window shows; 0 when the walk
// went as a person expects.
int runWalk(char* program, const std::string& name, const Walk& walk,
            const apptest::JourneyProfile& profile, const QString& shots) {
  QDir(shots).removeRecursively();
  bool failed = false;
  bool ran = false;
  app::AppHooks hooks;
  hooks.started = [&](uikit::Window& window) {
    // VIVI_JOURNEY_WINDOW=WIDTHxHEIGHT walks at another window size (pictures of a large
    // window); the phone's size otherwise.
    if (const char* size = std::getenv("VIVI_JOURNEY_WINDOW")) {
      int width = 0, height = 0;
      if (std::sscanf(size, "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
        window.resize(width, height);
    }
    QTimer::singleShot(0, &window, [&, shots] {
      apptest::Driver driver(window, shots);
      walk(driver, profile);
      failed = driver.failed();
      ran = true;
      QApplication::quit();
    });
  };
  char* appArguments[] = {program, nullptr};
  int appArgc = 1;
  int status = app::runApp(appArgc, appArguments, hooks);
  if (!ran) {
    std::fprintf(stderr, "the app ended before the journey ran (status %d)\n", status);
    return 1;
  }
  if (status != 0) {
    std::fprintf(stderr, "the app ended with status %d\n", status);
    return 1;
  }
  if (!failed) std::printf("%s: the journey went as expected\n", name.c_str());
  return failed ? 1 : 0;
}

// The program once more, as a new process in the same profile (the environment is inherited):
//   app_journeys JOURNEY SHOTS_FOLDER --again PROFILE_ROOT LIBRARY
int startAgain(char* program, const std::string& name, const QString& shots,
               const apptest::JourneyProfile& profile) {
  std::fflush(stdout);
  std::string folder = shots.toStdString(), root = profile.root.toStdString(),
              library = profile.library.toStdString(), again = "--again";
  char* arguments[] = {program,       const_cast<char*>(name.c_str()),
                       folder.data(), again.data(),
                       root.data(),   library.data(),
                       nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environ) != 0) {
    std::fprintf(stderr, "cannot start the program again\n");
    return 1;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 1;
  if (!WIFEXITED(status)) {
    std::fprintf(stderr, "the second start ended abnormally\n");
    return 1;
  }
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  const auto& all = apptest::journeys();
  const bool again = argc == 6 && std::strcmp(argv[3], "--again") == 0;
  if ((argc != 3 && !again) || !all.count(argv[1])) {
    std::fprintf(stderr, "usage: app_journeys JOURNEY SHOTS_FOLDER; journeys:");
    for (const auto& entry : all) std::fprintf(stderr, " %s", entry.first.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const std::string name = argv[1];
  const apptest::Journey& journey = all.at(name);
  QString shots = QString::fromLocal8Bit(argv[2]);
  if (again) {
    if (!journey.afterRestart) return 2;
    apptest::JourneyProfile profile{QString::fromLocal8Bit(argv[4]),
                                    QString::fromLocal8Bit(argv[5])};
    return runWalk(argv[0], name + " after the restart", journey.afterRestart, profile, shots);
  }
  Profile profile;
  if (!profile.make(journey)) {
    std::fprintf(stderr, "cannot make the test profile\n");
    return 1;
  }
  apptest::JourneyProfile folders{profile.root.path(), profile.library};
  if (journey.prepare && !journey.prepare(folders)) {
    std::fprintf(stderr, "cannot prepare the journey\n");
    return 1;
  }
  int status = runWalk(argv[0], name, journey.walk, folders, shots);
  if (status != 0 || !journey.afterRestart) return status;
  return startAgain(argv[0], name, shots + "/after-restart", folders);
}
