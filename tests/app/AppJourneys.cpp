// The whole app in a real window, driven the way a person uses it. One journey per run:
//   app_journeys JOURNEY SHOTS_FOLDER
// It makes a fresh profile (XDG folders, a photo library holding face photos), starts the app as
// the program does, walks the journey through the window's widgets and keeps a picture of each
// step in SHOTS_FOLDER. Exit status 0 when the journey went as a person expects, 1 otherwise.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "shell/app/App.h"
#include "tests/app/Journeys.h"

namespace apptest {

std::map<std::string, Journey>& journeys() {
  static std::map<std::string, Journey> all;
  return all;
}

}  // namespace apptest

namespace {

const char* kFaces = "/usr/share/doc/libdlib19.1/examples/faces/";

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
    if (!QFile::copy(QString(kFaces) + "Tom_Cruise_avp_2014_4.jpg", library + "/one_face.jpg"))
      return false;
    QImage left(QString(kFaces) + "Tom_Cruise_avp_2014_4.jpg");
    QImage right(QString(kFaces) + "2008_002506.jpg");
    if (left.isNull() || right.isNull()) return false;
    right = right.scaledToHeight(left.height(), Qt::SmoothTransformation);
    QImage both(left.width() + right.width(), left.height(), QImage::Format_RGB32);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width(), 0, right);
    painter.end();
    if (!both.save(library + "/two_faces.jpg", "JPEG", 92)) return false;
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

int main(int argc, char** argv) {
  const auto& all = apptest::journeys();
  if (argc != 3 || !all.count(argv[1])) {
    std::fprintf(stderr, "usage: app_journeys JOURNEY SHOTS_FOLDER; journeys:");
    for (const auto& entry : all) std::fprintf(stderr, " %s", entry.first.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const apptest::Journey& journey = all.at(argv[1]);
  Profile profile;
  if (!profile.make(journey)) {
    std::fprintf(stderr, "cannot make the test profile\n");
    return 1;
  }
  if (journey.prepare && !journey.prepare({profile.root.path(), profile.library})) {
    std::fprintf(stderr, "cannot prepare the journey\n");
    return 1;
  }
  QString shots = QString::fromLocal8Bit(argv[2]);
  QDir(shots).removeRecursively();
  bool failed = false;
  bool ran = false;
  shell::AppHooks hooks;
  hooks.started = [&](uikit::Window& window) {
    QTimer::singleShot(0, &window, [&, shots] {
      apptest::Driver driver(window, shots);
      journey.walk(driver, {profile.root.path(), profile.library});
      failed = driver.failed();
      ran = true;
      QApplication::quit();
    });
  };
  char* appArguments[] = {argv[0], nullptr};
  int appArgc = 1;
  int status = shell::runApp(appArgc, appArguments, hooks);
  if (!ran) {
    std::fprintf(stderr, "the app ended before the journey ran (status %d)\n", status);
    return 1;
  }
  if (status != 0) {
    std::fprintf(stderr, "the app ended with status %d\n", status);
    return 1;
  }
  if (!failed) std::printf("%s: the journey went as expected\n", argv[1]);
  return failed ? 1 : 0;
}
