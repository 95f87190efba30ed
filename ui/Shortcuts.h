#pragma once
// Small operations several screens share: cameras, the share sheet for a file with its analytics,
// two ready-made alerts, and the app's settings page.

#include <QCamera>
#include <QCameraDevice>
#include <QPointF>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

namespace ui {

// --- cameras ---

enum class CameraPosition { front, back };

// The first camera at the position. Desktop cameras seldom say where they face: one that does not
// say counts as a front camera (it faces the user).
std::optional<QCameraDevice> firstCamera(CameraPosition position);
// The point is in 0...1 on both axes. Returns the error when the camera cannot take it.
std::optional<QString> setFocusAndExposurePoint(QCamera& camera, QPointF point);
struct CameraInput {
  std::unique_ptr<QCamera> camera;  // none on failure
  QString error;
};
// A new camera facing the other way from the given one's (front when it is at the back).
CameraInput oppositeCameraInput(const QCamera& current);

// --- sharing ---

// The activities of the share sheet, by their raw type texts.
struct ActivityType {
  static const QString open;
  static const QString saveToCameraRoll;  // a copy into the photo library (the Pictures folder)
  static const QString saveACopy;
  static const QString showInFileManager;
  static const QString copyToPasteboard;
  static const QString addToReadingList;
  static const QString assignToContact;
  static const QString openInIBooks;
  static const QString postToFlickr;
};

// Our share sheet for one file: a list of activities and a cancel button.
class ShareSheetController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit ShareSheetController(QString filePath, QObject* parent = nullptr);
  std::vector<QString> excludedActivityTypes;
  // Runs once, with the chosen activity type (none when cancelled) and whether it completed.
  std::function<void(std::optional<QString> activityType, bool completed)>
      completionWithItemsHandler;
  // The activities offered, in order, after the exclusions.
  std::vector<QString> activityTypes() const;
  // Carries out the activity; returns whether it completed.
  bool perform(const QString& activityType);
  void cancel();
  // The end of the sheet: the handler runs with what happened.
  void finish(std::optional<QString> activityType, bool completed);
  uikit::Button* button(const QString& activityType) const;

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;

 private:
  QString filePath_;
  bool finished_ = false;
  uikit::View* panel_ = nullptr;
  std::vector<std::pair<QString, uikit::Button*>> buttons_;
  uikit::Button* cancelButton_ = nullptr;
};

// Where the share analytics go (the app's analytics entry point installs itself here).
using AnalyticsLog =
    std::function<void(const std::string& event, const nlohmann::json& properties)>;
void setAnalyticsLog(AnalyticsLog log);

// Presents the share sheet for the file from a transparent host over `presenter`; at its end logs
// "end_sharing" with the properties plus "status" (and "shareType" when completed with a chosen
// activity), dismisses, and after saving to the photo library shows the "savedToCamera" alert.
void shareURL(uikit::Screen& presenter, const QString& filePath, nlohmann::json properties);

// "removeAvatarTitle" with "cancelTitle" (cancel) and "removeTitle" (destructive, runs the
// handler).
void showRemoveAvatarAlert(uikit::Screen& presenter, std::function<void()> handler);
// The title and message (either may be absent) with one "OK" that runs the handler.
void showAlert(uikit::Screen& presenter, std::optional<QString> title,
               std::optional<QString> message, std::function<void()> handler = {});

// The app's own settings page: the permissions page the app installs (the desktop has no
// settings page per application). Without one installed, the system's address is tried.
void openAppSettings();
void setAppSettingsOpener(std::function<void()> opener);

}  // namespace ui
