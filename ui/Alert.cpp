#include "ui/Alert.h"

#include <QUrl>

#include "foundation/Print.h"
#include "platform/system/System.h"
#include "platform/ui/Widgets.h"
#include "ui/KitResources.h"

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
  bool opened = desktop::openWithDefaultApplication(url.toString());
  foundation::printLine(std::string("Settings opened: ") + (opened ? "true" : "false"));
}

}  // namespace ui
