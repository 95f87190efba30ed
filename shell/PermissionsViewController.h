#pragma once
// The permissions page: our stand-in for the system's settings of the app. Each permission
// (camera, microphone, photos, notifications, tracking) shows its state and can be changed;
// photos can be limited to a selection of the library's pictures. Changes are kept at once and
// reach every screen through the permission store.

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/system/PermissionStore.h"
#include "platform/ui/Screen.h"

namespace shell {

class PermissionsViewController : public uikit::Screen {
  Q_OBJECT
 public:
  // `pictures` lists every picture of the library by its local identifier (see
  // everyPictureIdentifier), for the limited selection.
  using PictureList = std::function<std::vector<std::string>()>;
  PermissionsViewController(desktop::PermissionStore& permissions, PictureList pictures,
                            QObject* parent = nullptr);

  QComboBox* choice(desktop::PermissionKind kind) const;
  QListWidget* selection() const { return selection_; }

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;

 private:
  void choose(desktop::PermissionKind kind, int index);
  void fillSelection();
  void keepSelection();

  desktop::PermissionStore& permissions_;
  PictureList pictures_;
  std::vector<std::pair<desktop::PermissionKind, QComboBox*>> choices_;
  QListWidget* selection_ = nullptr;
  int longestName_ = 0;
  int widestChoice_ = 0;
};

}  // namespace shell
