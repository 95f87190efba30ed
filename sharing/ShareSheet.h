#pragma once
// The share sheet for one file with its analytics: our own sheet of activities (open, save into
// the photo library, save a copy, show in the file manager, copy) over the presenting screen.

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

namespace sharing {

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
  // `savedName`: the name a copy saved into the photo library takes (the file's own without it).
  explicit ShareSheetController(QString filePath, QString savedName = {},
                                QObject* parent = nullptr);
  std::vector<QString> excludedActivityTypes;
  // Runs once, with the chosen activity type (none when cancelled) and whether it completed.
  std::function<void(std::optional<QString> activityType, bool completed)>
      completionWithItemsHandler;
  // The activities offered, in order, after the exclusions.
  std::vector<QString> activityTypes() const;
  // Carries out an activity that ends here (saving, copying); returns whether it completed.
  // The activities that hand the file to the desktop (open, show in the file manager) go
  // through `choose`.
  bool perform(const QString& activityType);
  // The user's choice: the sheet ends with whether it completed, at once, or once the desktop
  // has answered for the activities that hand it the file (the sheet ignores taps meanwhile).
  void choose(const QString& activityType);
  void cancel();
  // The end of the sheet: the handler runs with what happened.
  void finish(std::optional<QString> activityType, bool completed);
  uikit::Button* button(const QString& activityType) const;

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;

 private:
  QString filePath_;
  QString savedName_;
  bool finished_ = false;
  bool waiting_ = false;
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
// activity), dismisses, and after saving to the photo library shows the "savedToCamera" alert
// (or, when the save failed, says so); a file or folder the desktop could not open is offered
// to copy by its path.
void shareURL(uikit::Screen& presenter, const QString& filePath, nlohmann::json properties,
              const QString& savedName = {});

}  // namespace sharing
