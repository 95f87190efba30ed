#include "ui/Alert.h"

#include <QUrl>

#include "foundation/Print.h"
#include "platform/system/System.h"
#include "platform/ui/Widgets.h"
#include "ui/KitResources.h"
#include "ui/SnackbarController.h"

namespace ui {

using uikit::AlertController;

const Alert::Action& Alert::Action::cancel() {
  static const Action action{localized("cancelTitle"),
                             uikit::AlertController::Action::Style::destructive};
  return action;
}

uikit::AlertController* Alert::makeController(std::function<void()> positiveHandler,
                                              std::function<void()> negativeHandler) const {
  auto* controller = new uikit::AlertController(title, message, style);
  if (positive)
    controller->addAction({positive->title, positive->style, std::move(positiveHandler)});
  if (negative)
    controller->addAction({negative->title, negative->style, std::move(negativeHandler)});
  return controller;
}

SpinnerViewController::SpinnerViewController(QObject* parent) : uikit::Screen(parent) {
  spinner_ = new uikit::ActivityIndicator(uikit::ActivityIndicator::Style::large);
}

SpinnerViewController::~SpinnerViewController() {
  // Until the view exists the indicator belongs to nobody else.
  if (spinner_ && !spinner_->parent()) delete spinner_.data();
}

void SpinnerViewController::loadView() {
  auto* view = new uikit::View;
  view->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.7f));
  spinner_->setColor(Qt::white);
  spinner_->setParent(view);
  spinner_->startAnimating();
  setView(view);
}

void SpinnerViewController::viewDidLayoutSubviews() {
  QWidget* v = view();
  QSize s = spinner_->size();
  spinner_->move((v->width() - s.width()) / 2, (v->height() - s.height()) / 2);
}

void showRemoveAvatarAlert(uikit::Screen& presenter, std::function<void()> handler) {
  auto* alert = new AlertController(localized("removeAvatarTitle"), std::nullopt,
                                    AlertController::Style::alert);
  alert->addAction({localized("cancelTitle"), AlertController::Action::Style::cancel, nullptr});
  alert->addAction(
      {localized("removeTitle"), AlertController::Action::Style::destructive, [handler] {
         if (handler) handler();
       }});
  presenter.present(alert, true);
}

void showAlert(uikit::Screen& presenter, std::optional<QString> title,
               std::optional<QString> message, std::function<void()> handler) {
  auto* alert =
      new AlertController(std::move(title), std::move(message), AlertController::Style::alert);
  alert->addAction({QStringLiteral("OK"), AlertController::Action::Style::defaultStyle, [handler] {
                      if (handler) handler();
                    }});
  presentInTurn(presenter, alert);
}

namespace {

// The alert once no other stands over the window; from `from` while it lives, else from the
// window's top screen (the presenter may be the alert that was up, gone with its answer).
void presentWhenFree(QPointer<uikit::Screen> from, QPointer<uikit::Window> window,
                     QPointer<AlertController> alert, std::function<void()> notShown) {
  if (!alert) return;
  uikit::Screen* top = window ? window->topScreen() : nullptr;
  if (auto* other = qobject_cast<AlertController*>(top); other && other != alert) {
    // Its turn comes when the alert before it has gone (an alert goes with its dismissal).
    QObject::connect(other, &QObject::destroyed, alert, [from, window, alert, notShown] {
      presentWhenFree(from, window, alert, notShown);
    });
    return;
  }
  uikit::Screen* presenter = from ? from.data() : top;
  // One that presents something else already hands it to the top.
  if ((presenter && presenter->present(alert, true)) ||
      (top && top != presenter && top->present(alert, true)))
    return;
  delete alert.data();
  if (notShown) notShown();
}

}  // namespace

void presentInTurn(uikit::Screen& presenter, uikit::AlertController* alert,
                   std::function<void()> notShown) {
  presentWhenFree(&presenter, presenter.window(), alert, std::move(notShown));
}

void showOpenFailure(uikit::Screen& presenter, const QString& title, const QString& copyText,
                     const QString& copyTitle) {
  auto* alert = new AlertController(title, localized("openFailedMessage") + "\n\n" + copyText,
                                    AlertController::Style::alert);
  // Over the sheet or alert the presenter may show by now.
  uikit::Screen* top = &presenter;
  while (top->presentedScreen() && !top->presentedScreen()->isBeingDismissed())
    top = top->presentedScreen();
  // The copy says it was done, on the screen the alert leaves.
  QPointer<uikit::Screen> under(top);
  alert->addAction({copyTitle, AlertController::Action::Style::defaultStyle, [copyText, under] {
                      desktop::Pasteboard::setString(copyText);
                      if (under)
                        SnackbarController::shared().show(
                            {localized("openFailedCopied"), std::nullopt, std::nullopt}, *under);
                    }});
  alert->addAction({localized("cancelTitle"), AlertController::Action::Style::cancel, nullptr});
  if (!top->present(alert, true)) delete alert;
}

namespace {

// Runs `failed` on the presenter, if it is still there, when the desktop did not open the thing.
std::function<void(bool)> onFailure(uikit::Screen* presenter,
                                    std::function<void(uikit::Screen&)> failed) {
  QPointer<uikit::Screen> weak(presenter);
  return [weak, failed = std::move(failed)](bool opened) {
    if (!opened && weak) failed(*weak);
  };
}

}  // namespace

void openLink(uikit::Screen* presenter, const std::string& url, std::optional<QString> copyText,
              desktop::URLOpener& opener) {
  const bool mail = desktop::urlScheme(url) == "mailto";
  QString copied = copyText.value_or(QString());
  if (!copyText) {
    copied = QString::fromStdString(url);
    if (mail) copied = copied.mid(7).section('?', 0, 0);
  }
  const QString title = localized(mail ? "openFailedMailTitle" : "openFailedPageTitle");
  opener.open(url, onFailure(presenter, [title, copied](uikit::Screen& at) {
                showOpenFailure(at, title, copied, localized("openFailedCopyAddress"));
              }));
}

void openFile(uikit::Screen* presenter, const QString& path) {
  desktop::openWithDefaultApplication(path, onFailure(presenter, [path](uikit::Screen& at) {
                                        showOpenFailure(at, localized("openFailedFileTitle"), path,
                                                        localized("openFailedCopyPath"));
                                      }));
}

void showFileInFolder(uikit::Screen* presenter, const QString& path) {
  desktop::showInFileManager(path, onFailure(presenter, [path](uikit::Screen& at) {
                               showOpenFailure(at, localized("openFailedFolderTitle"), path,
                                               localized("openFailedCopyPath"));
                             }));
}

namespace {
std::function<void()>& appSettingsOpener() {
  static std::function<void()> opener;
  return opener;
}
}  // namespace

void setAppSettingsOpener(std::function<void()> opener) {
  appSettingsOpener() = std::move(opener);
}

void openAppSettings() {
  if (appSettingsOpener()) {
    appSettingsOpener()();
    return;
  }
  QUrl url(desktop::openSettingsURLString());
  if (!url.isValid() || url.isEmpty()) return;
  desktop::openWithDefaultApplication(url.toString(), [](bool opened) {
    foundation::printLine(std::string("Settings opened: ") + (opened ? "true" : "false"));
  });
}

}  // namespace ui
