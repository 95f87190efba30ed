// A profile whose settings, favourites and local database were damaged (a full disk, a bad
// copy): the app starts all three afresh, keeps the damaged files beside them, and says so in the
// window, one alert each, until the person has read them.
#include <QDir>
#include <QFile>
#include <QPointer>

#include "platform/ui/AlertController.h"
#include "tests/app/Journeys.h"

namespace {

const QString kTitle = QStringLiteral("Some of your data could not be read");

bool damageTheStores(const apptest::JourneyProfile& profile) {
  QDir root(profile.root);
  auto write = [](const QString& file, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
  };
  return write(root.filePath("config/vivicanto/defaults.json"),
               "{\"alreradyPastOnboarding\": tr") &&
         write(root.filePath("data/vivicanto/Documents/QuickSave/Favorites"), "[\"birthday\", 4") &&
         write(root.filePath("data/vivicanto/Vivicanto.sqlite"), QByteArray(8192, 'x'));
}

// The notice on top of the window now, if one is.
uikit::AlertController* notice(apptest::Driver& driver) {
  auto* alert = qobject_cast<uikit::AlertController*>(driver.visibleScreen());
  if (!alert || alert->title() != kTitle ||
      alert->appearance() != uikit::Screen::Appearance::appeared)
    return nullptr;
  return alert;
}

// Whether a file "<name>.damaged-<date>" lies in `folder`.
bool keptAside(const QString& folder, const QString& name) {
  return !QDir(folder).entryList({name + ".damaged-*"}, QDir::Files).isEmpty();
}

void damagedStores(apptest::Driver& driver, const apptest::JourneyProfile& profile) {
  driver.answerPermissionQuestions(true);
  const std::pair<const char*, const char*> expected[] = {
      {"settings could not be read", "settings"},
      {"recent photos, avatars and face crops could not be read", "database"},
      {"favourite songs could not be read", "favourites"},
  };
  QStringList seen;
  for (int shown = 0; shown < 3; ++shown) {
    uikit::AlertController* alert = nullptr;
    if (!driver.waitFor([&] { return (alert = notice(driver)) != nullptr; },
                        "a notice of damaged data", 60000))
      return;
    seen << alert->message().value_or("");
    driver.shot(QString("notice-%1").arg(shown + 1));
    QPointer<uikit::AlertController> read(alert);
    if (!driver.clickButton("OK")) return;
    driver.waitFor([&] { return !read || driver.visibleScreen() != read; }, "the notice to go");
  }
  for (const auto& [words, what] : expected) {
    if (!seen.join('\n').contains(words))
      driver.fail(std::string("no notice about the ") + what + " (\"" + words + "\")");
  }
  QDir root(profile.root);
  if (!keptAside(root.filePath("config/vivicanto"), "defaults.json") ||
      !keptAside(root.filePath("data/vivicanto/Documents/QuickSave"), "Favorites") ||
      !keptAside(root.filePath("data/vivicanto"), "Vivicanto.sqlite"))
    driver.fail("a damaged file was not kept beside its fresh store");
  driver.waitFor([&] { return driver.visibleScreen() && !notice(driver); },
                 "the app under the notices");
  driver.shot("after-the-notices");
}

const apptest::JourneyRegistration kDamagedStores{
    "damaged_stores", {.returningUser = false, .walk = damagedStores, .prepare = damageTheStores}};

}  // namespace
