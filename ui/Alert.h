#pragma once
// Alerts described as data, made into an alert screen when shown; two ready-made alerts; the
// app's settings page; the dimmed loading overlay; and the base screen that holds the overlay
// while it shows.

#include <QPointer>
#include <functional>
#include <optional>

#include "platform/system/URLOpener.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"

namespace ui {

// "removeAvatarTitle" with "cancelTitle" (cancel) and "removeTitle" (destructive, runs the
// handler).
void showRemoveAvatarAlert(uikit::Screen& presenter, std::function<void()> handler);
// The title and message (either may be absent) with one "OK" that runs the handler; in turn
// after any alert already up.
void showAlert(uikit::Screen& presenter, std::optional<QString> title,
               std::optional<QString> message, std::function<void()> handler = {});

// One question at a time: presents `alert` (animated) from `presenter` (or, when that presents
// something else, from the window's top screen) once no other alert stands over the window, so
// that a question asked while another is up comes after its answer. When it cannot be presented
// (the presenter has left its window) the alert goes and `notShown` runs.
void presentInTurn(uikit::Screen& presenter, uikit::AlertController* alert,
                   std::function<void()> notShown = {});

// What the desktop could not open (a link, a film, a folder): says so under `title` and offers to
// copy `copyText` (the address or the path, shown in the message) so that the user can open it
// elsewhere; `copyTitle` names that button. Shown over whatever the presenter shows on top.
void showOpenFailure(uikit::Screen& presenter, const QString& title, const QString& copyText,
                     const QString& copyTitle);
// Opens a web or mail address with the desktop's application for it; when none takes it, the
// presenter (while it is still there) tells with showOpenFailure, offering `copyText` (the
// address itself when absent: the bare address of a mail link).
void openLink(uikit::Screen* presenter, const std::string& url, std::optional<QString> copyText,
              desktop::URLOpener& opener);
// Opens the file with the desktop's application for it, or shows the folder that holds it; a
// failure offers its path.
void openFile(uikit::Screen* presenter, const QString& path);
void showFileInFolder(uikit::Screen* presenter, const QString& path);

// The app's own settings page: the permissions page the app installs (the desktop has no
// settings page per application). Without one installed, the system's address is tried.
void openAppSettings();
void setAppSettingsOpener(std::function<void()> opener);

struct Alert {
  struct Action {
    std::optional<QString> title;
    uikit::AlertController::Action::Style style =
        uikit::AlertController::Action::Style::defaultStyle;
    // The standard negative action: "cancelTitle", destructive (not the cancel style).
    static const Action& cancel();
  };

  std::optional<QString> title;
  std::optional<QString> message;
  uikit::AlertController::Style style = uikit::AlertController::Style::alert;
  std::optional<Action> positive;
  std::optional<Action> negative;

  // A new alert screen: the positive action first (running `positiveHandler`), then the negative
  // (running `negativeHandler` when given). The caller presents it.
  uikit::AlertController* makeController(std::function<void()> positiveHandler,
                                         std::function<void()> negativeHandler = {}) const;
};

class SpinnerViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit SpinnerViewController(QObject* parent = nullptr);
  ~SpinnerViewController() override;
  uikit::ActivityIndicator* spinner() const { return spinner_.data(); }

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;

 private:
  // Guarded: the indicator goes with the view, which its owner's view may take down first.
  QPointer<uikit::ActivityIndicator> spinner_;
};

class BaseViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit BaseViewController(QObject* parent = nullptr) : uikit::Screen(parent) {}
  // Set while the loading overlay shows.
  QPointer<SpinnerViewController> spinner;
};

}  // namespace ui
