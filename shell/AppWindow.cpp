/*
 * Reports what happens to the window to the scene lifecycle, and puts permission questions and
 * missing-device notices over the window's top screen. The event filter only watches: it
 * translates an event and lets it go on. The two callbacks given to the permission store find the
 * top screen when they run, not when they are set, so a dialog lands on whatever shows then. A
 * question comes back as true, false or undecided, while a notice reports nothing back.
 */
#include "shell/AppWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "platform/ui/AlertController.h"
#include "platform/ui/TabBarController.h"
#include "ui/Alert.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace shell {

// The window is the parent, so Qt deletes this filter along with it. The lifecycle is held by
// reference and must outlive the window.
SceneWindowEvents::SceneWindowEvents(QWidget& window, SceneLifecycle& lifecycle)
    : QObject(&window), lifecycle_(lifecycle) {
  window.installEventFilter(this);
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                   [this] { lifecycle_.handle(SceneLifecycle::WindowEvent::quit); });
}

// The base filter returns false, so the window still handles each event itself.
bool SceneWindowEvents::eventFilter(QObject* watched, QEvent* event) {
  auto* window = qobject_cast<QWidget*>(watched);
  using E = SceneLifecycle::WindowEvent;
  switch (event->type()) {
    case QEvent::WindowActivate:
      lifecycle_.handle(E::activated);
      break;
    case QEvent::WindowDeactivate:
      lifecycle_.handle(E::focusLost);
      break;
    case QEvent::Hide:
      lifecycle_.handle(E::hidden);
      break;
    case QEvent::Show:
      lifecycle_.handle(E::shown);
      break;
    case QEvent::WindowStateChange:
      // This event also comes for maximising and full screen, so `shown` can reach the lifecycle
      // with no `hidden` before it: maximising a visible window sends it again.
      if (window) lifecycle_.handle(window->isMinimized() ? E::hidden : E::shown);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void askPermissionsOver(desktop::PermissionStore& store, uikit::Window& window) {
  // A request can come after the window is gone; the pointer is null then, which the callbacks
  // treat like a window without a top screen.
  QPointer<uikit::Window> target(&window);
  store.setPrompter([target](desktop::PermissionKind kind,
                             desktop::PermissionStore::Answer answer) {
    uikit::Screen* top = target ? target->topScreen() : nullptr;
    // The notifications texts are the starting values, which is why that case below sets nothing.
    const char* title = "permissionNotificationsTitle";
    const char* message = "permissionNotificationsMessage";
    switch (kind) {
      case desktop::PermissionKind::tracking:
        title = "permissionTrackingTitle";
        message = "permissionTrackingMessage";
        break;
      case desktop::PermissionKind::camera:
        title = "permissionsConsentTitle";
        message = "permissionsConsentCamera";
        break;
      case desktop::PermissionKind::microphone:
        title = "permissionsConsentTitle";
        message = "permissionsConsentMicrophone";
        break;
      case desktop::PermissionKind::photoLibrary:
        title = "permissionsConsentTitle";
        message = "permissionsConsentPhotos";
        break;
      case desktop::PermissionKind::notifications:
        break;
    }
    auto* alert = new uikit::AlertController(ui::localized(title), ui::localized(message),
                                             uikit::AlertController::Style::alert);
    alert->addAction({ui::localized("permissionDontAllow"),
                      uikit::AlertController::Action::Style::cancel, [answer] { answer(false); }});
    alert->addAction({ui::localized("permissionAllow"),
                      uikit::AlertController::Action::Style::defaultStyle,
                      [answer] { answer(true); }});
    // Nobody saw the question: it stays undecided, to be asked again.
    if (!top) {
      // The alert was never presented, so it has no other owner and is deleted here.
      delete alert;
      answer(std::nullopt);
      return;
    }
    // After the answer to any question already up.
    ui::presentInTurn(*top, alert, [answer] { answer(std::nullopt); });
  });
  store.setAbsentDeviceNotice([target](desktop::PermissionKind kind) {
    uikit::Screen* top = target ? target->topScreen() : nullptr;
    bool camera = kind == desktop::PermissionKind::camera;
    auto* alert = new uikit::AlertController(
        ui::localized(camera ? "permissionNoCameraTitle" : "permissionNoMicrophoneTitle"),
        ui::localized(camera ? "permissionNoCameraMessage" : "permissionNoMicrophoneMessage"),
        uikit::AlertController::Style::alert);
    alert->addAction(
        {ui::localized("permissionNoDeviceOk"), uikit::AlertController::Action::Style::cancel, {}});
    // A missing top screen and a refused presentation end alike: the alert stays with this
    // callback, which frees it.
    if (!top || !top->present(alert, true)) delete alert;
  });
}

void configureTabBarAppearance() {
  uikit::TabBar::setDefaultAppearance(
      {ui::namedColor("black"), ui::withAlpha(Qt::white, 0.48), ui::namedColor("primary")});
}

}  // namespace shell
