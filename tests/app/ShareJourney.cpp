// The sharing journeys. "share": the result saved under the song's name and the time the film was
// made, the saved sheet with its targets, "Other" opening our share dialog (its save into Pictures
// confirmed, and no second copy), a second save of the same film adding none either, and the
// result closed back to the tab bar. "improve_quality": on a slow machine the lower quality chosen,
// then "Improve quality" on the result asks and, confirmed, makes the film again on a second
// processing screen.
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>

#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "sharing/CommandCell.h"
#include "sharing/ShareChildViewController.h"
#include "sharing/ShareSheet.h"
#include "sharing/ShareSheetItemCell.h"
#include "sharing/ShareViewController.h"
#include "shell/Tabs.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"
#include "ui/BottomSheet.h"

namespace {

using sharing::ShareSheetViewModel;

// The saved sheet's tile for `name`, as a person sees it.
sharing::ShareSheetItemCell* tile(sharing::ShareChildViewController& sheet,
                                  ShareSheetViewModel::Name name) {
  for (auto* cell : sheet.view()->findChildren<sharing::ShareSheetItemCell*>())
    if (cell->model == name && cell->isVisible() && !cell->visibleRegion().isEmpty()) return cell;
  return nullptr;
}

QStringList filmsIn(const QString& library) {
  return QDir(library).entryList({"*.mp4", "*.MP4", "*.mov"}, QDir::Files);
}

// A tap above the saved sheet, until the result screen shows again.
void closeSheet(apptest::Driver& driver, ui::BSViewController& sheet,
                sharing::ShareViewController& result) {
  QPointer<ui::BSViewController> shown(&sheet);
  driver.click(sheet.tapView(), "the space above the saved sheet");
  driver.waitFor(
      [&] { return driver.visibleScreen() == &result && (!shown || !shown->view()->isVisible()); },
      "the result screen once the saved sheet has gone");
}

void shareJourney(apptest::Driver& driver, const apptest::JourneyProfile& profile) {
  driver.answerPermissionQuestions(true);
  auto* tabs = apptest::waitForTabBar(driver);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!tabs || !preview || !apptest::pickLibraryPhoto(driver, *preview, "one_face.jpg")) return;
  QString sound = apptest::songSoundFile(*preview);
  auto* result = apptest::waitForResult(driver, *preview);
  if (!result || !apptest::waitForResultPlaying(driver, *result)) return;
  driver.waitFor(
      [&] {
        const auto& bursts = result->particleView()->confettiLayer().bursts();
        return result->particleView()->isVisible() && !bursts.empty() &&
               !bursts.front().cells.empty();
      },
      "the emoji flying over the result", 5000);
  driver.shot("result");

  driver.click(result->mainButton(), "the result's save-and-share button");
  auto* sheet = driver.waitForScreen<ui::BSViewController>("the saved sheet");
  auto* saved = sheet
                    ? qobject_cast<sharing::ShareChildViewController*>(sheet->childViewController())
                    : nullptr;
  if (sheet && !saved) driver.fail("the sheet after the save is not the saved sheet");
  if (!saved) return;
  sharing::ShareSheetItemCell* other = nullptr;
  driver.waitFor(
      [&] {
        other = tile(*saved, ShareSheetViewModel::Name::more);
        return other && tile(*saved, ShareSheetViewModel::Name::grumpy) &&
               tile(*saved, ShareSheetViewModel::Name::exclam);
      },
      "\"Other\" and the two feedback tiles on the saved sheet");
  if (apptest::waitForSavedFilm(driver, profile.library, sound).isEmpty()) return;
  driver.shot("saved-sheet");
  const QStringList named = filmsIn(profile.library);
  static const QRegularExpression songAndDate(
      R"(^Happy birthday \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.(mp4|mov)$)");
  if (named.size() != 1 || !songAndDate.match(named.front()).hasMatch())
    return driver.fail("the saved film is named \"" + named.join(", ").toStdString() + "\"");

  // "Other" opens our own share dialog; its copy into Pictures starts no outside program.
  driver.click(other, "the \"Other\" tile");
  auto* dialog = driver.waitForScreen<sharing::ShareSheetController>("our share dialog");
  if (!dialog) return;
  driver.shot("share-dialog");
  auto* header = dialog->view()->findChild<QLabel*>("shareTitle");
  if (!header || header->text() != "Share your video")
    return driver.fail("the share dialog's header reads \"" +
                       (header ? header->text().toStdString() : std::string()) + "\"");
  driver.click(dialog->button(sharing::ActivityType::saveToCameraRoll),
               "the share dialog's save-to-Pictures row");
  auto* confirmation = driver.waitForScreen<uikit::AlertController>("the saved-to-Pictures alert");
  if (!confirmation) return;
  if (confirmation->title() != QString("Saved to Pictures"))
    driver.fail("the alert after the copy says \"" +
                confirmation->title().value_or("").toStdString() + "\"");
  if (filmsIn(profile.library) != named)
    driver.fail("the share dialog's save made another copy: " +
                filmsIn(profile.library).join(", ").toStdString());
  driver.shot("saved-to-pictures");
  driver.click(confirmation->button(0), "the alert's Ok");
  driver.waitFor([&] { return driver.visibleScreen() == sheet; },
                 "the saved sheet again after the share dialog");

  // A tap above the sheet closes it; the result's close goes back to the tab bar.
  closeSheet(driver, *sheet, *result);
  // The same film saved again is not a second copy.
  driver.click(result->mainButton(), "the result's save-and-share button again");
  auto* again = driver.waitForScreen<ui::BSViewController>("the saved sheet again");
  if (!again) return;
  if (filmsIn(profile.library) != named)
    return driver.fail("a second save made another copy: " +
                       filmsIn(profile.library).join(", ").toStdString());
  closeSheet(driver, *again, *result);
  driver.click(result->closeButton(), "the result's close button");
  driver.waitFor(
      [&] {
        auto* navigation = tabs->navigationController();
        return navigation && navigation->topScreen() == tabs && tabs->view()->isVisible() &&
               tabs->appearance() == uikit::Screen::Appearance::appeared;
      },
      "the tab bar after the result's close", 10000);
  driver.shot("back-to-tabs");
}

void improveQualityJourney(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview || !apptest::pickLibraryPhoto(driver, *preview, "one_face.jpg")) return;
  auto* result = apptest::waitForResult(driver, *preview, apptest::QualityChoice::low);
  if (!result || !apptest::waitForResultPlaying(driver, *result)) return;
  sharing::CommandCell* improve = nullptr;
  driver.waitFor(
      [&] {
        improve = nullptr;
        for (auto* cell : result->commandVC->view()->findChildren<sharing::CommandCell*>())
          if (cell->command() == sharing::Command::improveQuality && cell->isVisible())
            improve = cell;
        return improve != nullptr;
      },
      "the \"Improve quality\" command on a slow machine's lower-quality result");
  if (!improve) return;
  driver.shot("result-lower-quality");
  driver.click(improve->backViewButton(), "the \"Improve quality\" command");
  auto* question = driver.waitForScreen<uikit::AlertController>("the improve-quality question");
  if (!question) return;
  driver.shot("improve-question");
  driver.click(question->button(0), "the question's improve action");
  // The new run is pushed over the result (a quick one may be over, under its own result, by
  // the time a look finds it).
  flow::ProcessingViewController* again = nullptr;
  driver.waitFor(
      [&] {
        auto* navigation = result->navigationController();
        if (!navigation) return false;
        bool aboveResult = false;
        for (auto* screen : navigation->screens()) {
          if (screen == result) aboveResult = true;
          if (auto* shown = qobject_cast<flow::ProcessingViewController*>(screen);
              shown && aboveResult)
            again = shown;
        }
        return again != nullptr;
      },
      "a second processing screen over the result", 60000);
  if (!again) return;
  const auto& record = again->viewModel()->processingInfo;
  if (record.screenIndex != 1)
    driver.fail("the second processing screen's index is " + std::to_string(record.screenIndex));
  auto quality = record.qualityAction ? record.qualityAction->selectedQuality : std::nullopt;
  if (quality != planning::SelectQualityAction::VideoQuality::hd)
    driver.fail("the second processing does not ask for the higher quality");
  driver.shot("second-processing");
}

const apptest::JourneyRegistration kShare{"share", {true, shareJourney}};
// An iPhone 8 counts as slow; a user who has made a film before is asked the quality.
const apptest::JourneyRegistration kImproveQuality{
    "improve_quality",
    {.returningUser = true,
     .walk = improveQualityJourney,
     .defaults = {{"alreadyCreateVideo", true}},
     .environment = {{"VIVICANTO_DEVICE_IDENTIFIER", "iPhone10,1"}}}};

}  // namespace
