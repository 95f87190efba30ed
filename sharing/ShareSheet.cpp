/*
 * Puts up the share sheet for one file and carries out the activity the user picks. shareURL
 * presents a see-through host and then the sheet over it, and loadView turns the offered
 * activities into buttons. A click reaches choose, which either performs the work at once or hands
 * the file to the desktop and waits for its answer. Both ways, and cancelling too, end in finish,
 * which lets the completion handler run a single time. That handler logs the outcome, takes the
 * host down and then shows an alert on the presenter where one is due.
 */
#include "sharing/ShareSheet.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QUrl>

#include "foundation/Print.h"
#include "platform/base/AtomicFile.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "sharing/models/PhotoLibrarySaving.h"
#include "ui/Alert.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace sharing {

using ui::localized;
using ui::Palette;
using uikit::AlertController;

const QString ActivityType::open =
    QStringLiteral("com.vivicanto.activity.OpenWithDefaultApplication");
const QString ActivityType::saveToCameraRoll =
    QStringLiteral("com.vivicanto.activity.SaveToCameraRoll");
const QString ActivityType::saveACopy = QStringLiteral("com.vivicanto.activity.SaveACopy");
const QString ActivityType::showInFileManager =
    QStringLiteral("com.vivicanto.activity.ShowInFileManager");
const QString ActivityType::copyToPasteboard =
    QStringLiteral("com.vivicanto.activity.CopyToPasteboard");
// This type and the three after it have no row in allActivities, so no button is made for them and
// excluding them changes nothing.
const QString ActivityType::addToReadingList =
    QStringLiteral("com.vivicanto.activity.AddToReadingList");
const QString ActivityType::assignToContact =
    QStringLiteral("com.vivicanto.activity.AssignToContact");
const QString ActivityType::openInIBooks = QStringLiteral("com.vivicanto.activity.OpenInIBooks");
const QString ActivityType::postToFlickr = QStringLiteral("com.vivicanto.activity.PostToFlickr");

namespace {

// Holds the address of the type text, not a copy, so a row stays valid however the static strings
// are ordered at start-up.
struct Activity {
  const QString* type;
  const char* titleKey;
};

// The order of the rows is the order of the buttons from top to bottom. A new activity needs a row
// here and a branch in perform or choose.
const std::vector<Activity>& allActivities() {
  static const std::vector<Activity> list = {
      {&ActivityType::open, "shareOpen"},
      {&ActivityType::saveToCameraRoll, "shareSaveToPictures"},
      {&ActivityType::saveACopy, "shareSaveCopy"},
      {&ActivityType::showInFileManager, "shareShowInFolder"},
      {&ActivityType::copyToPasteboard, "shareCopy"},
  };
  return list;
}

}  // namespace

// --- ShareSheetController ---

ShareSheetController::ShareSheetController(QString filePath, QString savedName, QObject* parent)
    : uikit::Screen(parent), filePath_(std::move(filePath)), savedName_(std::move(savedName)) {
  setModalPresentationStyle(PresentationStyle::overFullScreen);
}

// Keeps the table's order whatever the order of the exclusions. With the five that shareURL sets,
// the result is open, saveToCameraRoll, saveACopy, showInFileManager.
std::vector<QString> ShareSheetController::activityTypes() const {
  std::vector<QString> out;
  for (auto& a : allActivities())
    if (std::find(excludedActivityTypes.begin(), excludedActivityTypes.end(), *a.type) ==
        excludedActivityTypes.end())
      out.push_back(*a.type);
  return out;
}

uikit::Button* ShareSheetController::button(const QString& activityType) const {
  for (auto& [type, b] : buttons_)
    if (type == activityType) return b;
  return nullptr;
}

// Saving and copying finish before this returns, even while a file dialog is open. The two desktop
// activities finish later, from the callback.
void ShareSheetController::choose(const QString& type) {
  if (finished_ || waiting_) return;
  if (type != ActivityType::open && type != ActivityType::showInFileManager)
    return finish(type, perform(type));
  // Set before the hand-over so that a second tap is ignored. The cancel button stays enabled:
  // cancelling meanwhile finishes the sheet, and the late answer is then dropped by finished_.
  waiting_ = true;
  for (auto& [_, button] : buttons_) button->setEnabled(false);
  // The desktop may answer after the sheet has been destroyed, so the callback holds a guarded
  // pointer.
  QPointer<ShareSheetController> self(this);
  auto answered = [self, type](bool opened) {
    if (self) self->finish(type, opened);
  };
  if (type == ActivityType::open)
    desktop::openWithDefaultApplication(filePath_, answered);
  else
    desktop::showInFileManager(filePath_, answered);
}

// Returns false for a type it has no branch for, which includes the two that choose sends to the
// desktop.
bool ShareSheetController::perform(const QString& type) {
  QFileInfo source(filePath_);
  if (type == ActivityType::copyToPasteboard) {
    desktop::Pasteboard::setString(QUrl::fromLocalFile(source.absoluteFilePath()).toString());
    return true;
  }
  if (type == ActivityType::saveToCameraRoll) {
    // Into the photo library (the Pictures folder, or the one the settings name), where the
    // result screen saves too, with the library's checks and its free file names.
    auto error = saveToPhotoLibrary(
        filePath_.toStdString(),
        savedName_.isEmpty() ? std::nullopt : std::optional<std::string>(savedName_.toStdString()));
    if (error) foundation::printLine("Cannot save to the photo library: " + *error);
    return !error;
  }
  if (type == ActivityType::saveACopy) {
    // A dismissed dialog gives an empty name and counts as not completed. Canonical paths resolve
    // links and are empty for a file that does not exist, so a new name differs from an existing
    // source, while choosing the source itself counts as done without copying.
    QString target = QFileDialog::getSaveFileName(view(), localized("shareSaveCopy"),
                                                  QDir::home().filePath(source.fileName()));
    if (target.isEmpty()) return false;
    // Qt's dialog asked before overwriting. The copy is made beside the target and renamed over
    // it once whole: a file it replaces stays until then, and whole if the copy fails.
    if (QFileInfo(target).canonicalFilePath() == source.canonicalFilePath()) return true;
    auto error = base::copyFileAtomically(filePath_.toStdString(), target.toStdString());
    if (error) foundation::printLine("Cannot save a copy: " + *error);
    return !error;
  }
  return false;
}

void ShareSheetController::cancel() {
  finish(std::nullopt, false);
}

// finished_ is set before the handler runs because the handler dismisses the sheet and could lead
// back here. No member is touched after the handler.
void ShareSheetController::finish(std::optional<QString> activityType, bool completed) {
  if (finished_) return;
  finished_ = true;
  if (completionWithItemsHandler) completionWithItemsHandler(std::move(activityType), completed);
}

void ShareSheetController::loadView() {
  auto* backdrop = new uikit::View;
  // An alpha of 102 out of 255 is 40% black, so the presenting screen shows through dimmed.
  backdrop->setBackgroundColor(QColor(0, 0, 0, 102));
  panel_ = new uikit::View(backdrop);
  panel_->setBackgroundColor(Palette::hole());
  panel_->setCornerRadius(14);
  // The file's own name is the cache's, which tells a person nothing.
  auto* title = new QLabel(localized("shareSheetTitle"), panel_);
  // viewDidLayoutSubviews finds the label by this name, so both places must change together.
  title->setObjectName("shareTitle");
  title->setFont(uikit::systemFont(15, uikit::FontWeight::semibold));
  title->setStyleSheet("color: white");
  title->setAlignment(Qt::AlignCenter);
  // The exclusions are read here, once: they have to be set before the view loads, and later
  // changes add or remove no button.
  for (auto& type : activityTypes()) {
    const char* key = "";
    for (auto& a : allActivities())
      if (*a.type == type) key = a.titleKey;
    auto* b = new uikit::Button(panel_);
    b->setTitle(localized(key));
    b->setTitleFont(uikit::systemFont(17));
    b->setTitleColor(Qt::white, uikit::ControlState::normal);
    b->setBackgroundImage(uikit::colorImage(QColor(255, 255, 255, 20)),
                          uikit::ControlState::highlighted);
    // The type is captured by value, since the list being looped over is gone by the time of a
    // click.
    connect(b, &QAbstractButton::clicked, this, [this, type] { choose(type); });
    buttons_.push_back({type, b});
  }
  cancelButton_ = new uikit::Button(backdrop);
  cancelButton_->setTitle(localized("cancelTitle"));
  cancelButton_->setTitleFont(uikit::systemFont(17, uikit::FontWeight::semibold));
  cancelButton_->setTitleColor(Qt::white, uikit::ControlState::normal);
  cancelButton_->setBackgroundImage(uikit::colorImage(Palette::hole()),
                                    uikit::ControlState::normal);
  cancelButton_->setCornerRadius(14);
  cancelButton_->setClipsToBounds(true);
  connect(cancelButton_, &QAbstractButton::clicked, this, &ShareSheetController::cancel);
  setView(backdrop);
}

// Lays out from the bottom up. In a 390 x 844 view with four buttons the width is 374 at x 8,
// cancel spans y 784 to 836, and the panel of 44 + 4 * 52 = 252 spans 524 to 776. A view 1200 wide
// gets the 500 limit at x 350.
void ShareSheetController::viewDidLayoutSubviews() {
  QWidget* v = view();
  int width = std::min(v->width() - 16, 500), rowHeight = 52;
  int x = (v->width() - width) / 2;
  int panelHeight = 44 + rowHeight * int(buttons_.size());
  int bottom = v->height() - 8;
  cancelButton_->setGeometry(x, bottom - rowHeight, width, rowHeight);
  bottom -= rowHeight + 8;
  panel_->setGeometry(x, bottom - panelHeight, width, panelHeight);
  if (auto* title = panel_->findChild<QLabel*>("shareTitle"))
    title->setGeometry(16, 0, width - 32, 44);
  for (size_t i = 0; i < buttons_.size(); ++i)
    buttons_[i].second->setGeometry(0, 44 + int(i) * rowHeight, width, rowHeight);
}

// --- shareURL ---

namespace {
// Built on first use, so it can be set during start-up. It is empty until setAnalyticsLog, hence
// the check before each call.
AnalyticsLog& analyticsLog() {
  static AnalyticsLog log;
  return log;
}
}  // namespace

void setAnalyticsLog(AnalyticsLog log) {
  analyticsLog() = std::move(log);
}

void shareURL(uikit::Screen& presenter, const QString& filePath, nlohmann::json properties,
              const QString& savedName) {
  auto* sheet = new ShareSheetController(filePath, savedName);
  sheet->excludedActivityTypes = {ActivityType::addToReadingList, ActivityType::assignToContact,
                                  ActivityType::copyToPasteboard, ActivityType::openInIBooks,
                                  ActivityType::postToFlickr};
  auto* host = new uikit::Screen;
  host->setModalPresentationStyle(uikit::Screen::PresentationStyle::overFullScreen);
  QPointer<uikit::Screen> weakHost(host), weakPresenter(&presenter);
  // The handler can outlive both screens, so it holds them weakly and copies the rest.
  sheet->completionWithItemsHandler = [properties, weakHost, weakPresenter, filePath](
                                          std::optional<QString> type, bool completed) {
    // Anything but an object is replaced by an empty one, because setting a named key on a JSON
    // array or number throws.
    nlohmann::json event = properties.is_object() ? properties : nlohmann::json::object();
    event["status"] = completed;
    if (completed && type) event["shareType"] = type->toStdString();
    if (analyticsLog()) analyticsLog()("end_sharing", event);
    // The host goes before any alert appears, since the alert is presented by the same screen that
    // carries the host.
    if (weakHost) {
      if (auto* below = weakHost->presentingScreen())
        below->dismiss(false);
      else
        weakHost->dismiss(false);
    }
    // Cancelling has no type and ends here, already logged with status false.
    if (!weakPresenter || !type) return;
    if (!completed && (*type == ActivityType::open || *type == ActivityType::showInFileManager)) {
      bool folder = *type == ActivityType::showInFileManager;
      ui::showOpenFailure(*weakPresenter,
                          localized(folder ? "openFailedFolderTitle" : "openFailedFileTitle"),
                          QFileInfo(filePath).absoluteFilePath(), localized("openFailedCopyPath"));
      return;
    }
    // The other activities end without an alert, saveACopy included.
    if (*type == ActivityType::saveToCameraRoll) {
      // A failed save must not read as saved.
      auto* alert = new AlertController(localized(completed ? "savedToCamera" : "shareSaveFailed"),
                                        std::nullopt, AlertController::Style::alert);
      alert->addAction(
          {QStringLiteral("Ok"), AlertController::Action::Style::defaultStyle, nullptr});
      weakPresenter->present(alert, true, [] { foundation::printLine("Dismiss"); });
    }
  };
  QPointer<ShareSheetController> weakSheet(sheet);
  // The sheet is presented by the host, so it has to wait until the host itself is up.
  presenter.present(host, false, [weakHost, weakSheet] {
    if (weakHost && weakSheet) weakHost->present(weakSheet, true);
  });
}

}  // namespace sharing
