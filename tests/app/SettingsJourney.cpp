// Settings and back, on a slow phone and a desktop whose opener finds no browser: the tabs
// switch, each with its own navigation bar (the catalogue's light, Live's and the settings' dark,
// whichever tab came before), the settings show their rows with the quality switch (a knob at the
// end its state names), the title stays whole after the shorter Live title, a link that cannot
// open offers its address to copy, the support row says when no mail can be written, and quitting
// ends the app normally.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <cstdlib>

#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "shell/SettingsViewController.h"
#include "shell/Tabs.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"
#include "ui/Labels.h"
#include "ui/Palette.h"
#include "ui/SnackbarController.h"

namespace {

// An xdg-open that finds no application, as on a desktop without a browser; first on the path,
// so a machine that has a browser does not open it either.
bool withoutBrowser(const apptest::JourneyProfile& profile) {
  const QString bin = profile.root + "/bin";
  QFile opener(bin + "/xdg-open");
  if (!QDir().mkpath(bin) || !opener.open(QIODevice::WriteOnly)) return false;
  opener.write("#!/bin/sh\n# No application takes the address.\nexit 3\n");
  opener.close();
  opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("PATH", (bin + ":" + qgetenv("PATH")).toLocal8Bit());
  return true;
}

int rowOf(shell::SettingsViewController& settings, const std::string& title) {
  const auto& rows = settings.currentSnapshot();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto* link = std::get_if<shell::LinkToWebItem>(&rows[i].type);
    const auto* toggle = std::get_if<shell::SwitchItem>(&rows[i].type);
    if ((link && link->title == title) || (toggle && toggle->title == title)) return int(i);
  }
  return -1;
}

// Where the switch's knob is: its white disc, at the left end when off and the right when on.
std::optional<bool> knobAtRight(QWidget* control) {
  const QImage picture = control->grab().toImage();
  const int y = picture.height() / 2;
  auto white = [&](int x) { return QColor(picture.pixel(x, y)).lightness() > 240; };
  const bool left = white(picture.width() / 4), right = white(picture.width() * 3 / 4);
  if (left == right) return std::nullopt;
  return right;
}

bool titleShowsWhole(shell::DefaultTabBarController& tabs, const QString& text) {
  auto* title = tabs.leftBarButtonItem();
  if (!title || !title->isVisible()) return false;
  QLabel* label = title->titleLabel();
  return label->text() == text && label->width() >= label->sizeHint().width();
}

// The colour a person sees across the navigation bar, beside its title: the named colour
// "primary" for the catalogue's light bar, "black" for the dark one.
void expectBar(apptest::Driver& driver, shell::DefaultTabBarController& tabs, const char* colour,
               const std::string& where) {
  if (driver.failed()) return;
  auto* navigation = tabs.navigationController();
  if (!navigation) return driver.fail("the tab bar stands in no navigation controller");
  QWidget* bar = navigation->navigationBar();
  const QImage picture = bar->grab().toImage();
  const QColor seen = picture.pixelColor(picture.width() / 2, 3);
  const QColor wanted = ui::namedColor(colour);
  const int distance = std::abs(seen.red() - wanted.red()) +
                       std::abs(seen.green() - wanted.green()) +
                       std::abs(seen.blue() - wanted.blue());
  if (!bar->isVisible() || distance > 12)
    driver.fail(where + ": the navigation bar is " + seen.name().toStdString() + ", not \"" +
                colour + "\"");
}

void settingsAndBack(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* tabs = apptest::waitForTabBar(driver);
  if (!tabs) return;
  driver.shot("first-tab");
  expectBar(driver, *tabs, "primary", "the catalogue");
  if (!apptest::selectTab(driver, tabs, 2, "Settings")) return;
  expectBar(driver, *tabs, "black", "the settings after the catalogue");
  auto* settings = qobject_cast<shell::SettingsViewController*>(tabs->selectedScreen());
  if (!settings) return driver.fail("the Settings tab shows no settings");
  driver.waitFor([&] { return settings->currentSnapshot().size() >= 5; }, "the settings' rows");
  if (!settings->versionLabel()->text().startsWith("Version: "))
    driver.fail("the settings show no version");
  const int quality = rowOf(*settings, "Maximum quality");
  if (quality < 0) return driver.fail("a slow phone's settings offer no \"Maximum quality\"");
  auto switchCell = [&] {
    return qobject_cast<shell::SwitchSettingCell*>(settings->tableView()->cellForRow({0, quality}));
  };
  driver.waitFor([&] { return switchCell() && switchCell()->switchButton->isVisible(); },
                 "the quality switch");
  if (driver.failed()) return;
  const bool wasOn = switchCell()->switchButton->isChecked();
  if (knobAtRight(switchCell()->switchButton) != wasOn)
    return driver.fail("the quality switch shows no knob where its state puts it");
  driver.shot("settings");
  driver.click(switchCell()->switchButton, "the quality switch");
  driver.waitFor(
      [&] {
        return switchCell() && switchCell()->switchButton->isChecked() != wasOn &&
               knobAtRight(switchCell()->switchButton) == !wasOn;
      },
      "the knob at the switch's other end");
  driver.shot("settings-switched");

  // The shorter title of the Live tab first: the Settings title must not stay cut to its room.
  if (!apptest::selectTab(driver, tabs, 1, "Live")) return;
  driver.shot("live-tab");
  expectBar(driver, *tabs, "black", "Live after the settings");
  if (!apptest::selectTab(driver, tabs, 2, "Settings")) return;
  driver.waitFor([&] { return titleShowsWhole(*tabs, "Settings"); }, "the whole Settings title");
  driver.shot("settings-again");
  expectBar(driver, *tabs, "black", "the settings after Live");

  // No browser on this desktop: the link says so and offers its address.
  const int terms = rowOf(*settings, "Terms of use");
  if (terms < 0) return driver.fail("no \"Terms of use\" row");
  auto* row = settings->tableView()->cellForRow({0, terms});
  if (!driver.click(row, "the row \"Terms of use\"")) return;
  auto* alert = apptest::waitForAlert(driver, "the page that cannot open to say so", 10000);
  if (!alert) return;
  if (alert->title() != std::optional<QString>("This page cannot be opened here"))
    return driver.fail("the alert reads " + alert->title().value_or("").toStdString());
  driver.shot("link-cannot-open");
  if (!driver.clickButton("Copy address")) return;
  driver.waitFor([&] { return desktop::Pasteboard::string().startsWith("https://"); },
                 "the address on the clipboard");
  driver.waitFor([&] { return driver.visibleScreen() == settings; }, "the alert to go");
  driver.waitFor(
      [&] {
        auto* snack = ui::SnackbarController::shared().snackbarContainer();
        return snack && snack->isVisible() && snack->slideOffset() == 0 &&
               snack->snackbar()->titleLabel()->text() == "Copied";
      },
      "the word that the address was copied");
  driver.shot("link-copied");

  // The support row writes a mail, clicked on its name or on its address alike; without a mail
  // program it says so.
  int support = -1;
  for (std::size_t i = 0; i < settings->currentSnapshot().size(); ++i)
    if (std::holds_alternative<shell::ContactUsItem>(settings->currentSnapshot()[i].type))
      support = int(i);
  auto* contact =
      qobject_cast<shell::ContactUsCell*>(settings->tableView()->cellForRow({0, support}));
  if (!contact) return driver.fail("no support row");
  QLabel* address = contact->titleLabel;
  const int middle = address->height() / 2;
  const int name = address->fontMetrics().horizontalAdvance("Support: ");
  for (const QPoint point : {QPoint(4, middle), QPoint(name + 24, middle)}) {
    if (!driver.clickAt(address, point, "the support row")) return;
    auto* mail = apptest::waitForAlert(driver, "the mail that cannot be written to say so", 10000);
    if (!mail) return;
    if (mail->title() != std::optional<QString>("There is no mail program to write with"))
      return driver.fail("the alert reads " + mail->title().value_or("").toStdString());
    if (!driver.clickButton("Cancel")) return;
    driver.waitFor([&] { return driver.visibleScreen() == settings; }, "the alert to go");
  }

  if (!apptest::selectTab(driver, tabs, 0, "Catalog")) return;
  driver.shot("back-to-first-tab");
  expectBar(driver, *tabs, "primary", "the catalogue again");
  // Live straight after the catalogue: the catalogue's light bar does not stay.
  if (!apptest::selectTab(driver, tabs, 1, "Live")) return;
  expectBar(driver, *tabs, "black", "Live after the catalogue");
  if (!apptest::selectTab(driver, tabs, 2, "Settings")) return;
  expectBar(driver, *tabs, "black", "the settings after Live");
}

const apptest::JourneyRegistration kSettings{
    "settings_and_back",
    {.returningUser = true,
     .walk = settingsAndBack,
     // An iPhone 8 counts as slow: its settings offer the quality switch.
     .environment = {{"VIVICANTO_DEVICE_IDENTIFIER", "iPhone10,1"}},
     .prepare = withoutBrowser}};

}  // namespace
