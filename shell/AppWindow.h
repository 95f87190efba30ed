#pragma once
// The app's one window and what the desktop gives the app in place of the phone's: the
// lifecycle from the window's events, the permission questions as our own dialog, and the tab
// bar's look for every tab bar.

#include <QObject>
#include <QPointer>

#include "platform/system/PermissionStore.h"
#include "platform/ui/Screen.h"
#include "shell/models/SceneLifecycle.h"

namespace shell {

// Feeds the window's events to the lifecycle: activation, focus loss, minimising or hiding,
// showing again, and the application's quit.
class SceneWindowEvents : public QObject {
  Q_OBJECT
 public:
  SceneWindowEvents(QWidget& window, SceneLifecycle& lifecycle);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SceneLifecycle& lifecycle_;
};

// The question of a permission over the window's top screen; the answer is the user's tap. A
// request that finds no camera or microphone says so there instead.
void askPermissionsOver(desktop::PermissionStore& store, uikit::Window& window);

// The tab bars' look: opaque "black", icons white at 0.48 alpha, the selected icon "primary".
void configureTabBarAppearance();

}  // namespace shell
