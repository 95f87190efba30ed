#pragma once
// The two tabs of the image picker: their descriptions (icon stem, title, the screen they build)
// and what the picker's tab bar asks of the screens. The picker is given the makers of its tabs'
// screens; without one a tab is a page with its title.
#include <QString>
#include <functional>
#include <string>

#include "intake/models/PickAlbumsManager.h"
#include "intake/models/PickerFlow.h"
#include "shell/Tabs.h"

namespace intake {

// What the tab bar asks of its library tab, besides its title (the navigation item's).
class PickerLibraryTab {
 public:
  virtual ~PickerLibraryTab() = default;
  // The album's photos from now on: its title, its collection, a reload.
  virtual void showAlbum(const PickAlbum& album) = 0;
};

// What the tab bar asks of its camera tab, besides its title.
class PickerCameraTab {
 public:
  virtual ~PickerCameraTab() = default;
  // After a refused shot: the camera runs again with its shot button enabled.
  virtual void startCamera() = 0;
};

// The screens of the picker's tabs. Each maker gets the tab bar as the screen's delegate (not
// owned; it outlives its tabs).
struct PickerTabScreens {
  std::function<uikit::Screen*(ImagePickerDelegate* delegate)> makeLibrary;
  std::function<uikit::Screen*(PickCameraVCDelegate* delegate)> makeCamera;

  // The library and camera screens on the app's services; the camera asks `permissions`, which
  // outlives the screens.
  static PickerTabScreens make(desktop::PermissionStore& permissions);
};

namespace Tab {

// A picker tab's description: its icon stem, its title, the delegate its screen reports to and
// the maker of its screen.
template <class Delegate>
struct PickerTab : shell::TabFactory {
  using Maker = std::function<uikit::Screen*(Delegate*)>;
  PickerTab(std::string icon, QString text, Delegate* delegate, Maker make)
      : delegate(delegate),
        make(std::move(make)),
        icon_(std::move(icon)),
        title_(std::move(text)) {}
  std::string iconName() const override { return icon_; }
  QString title() const override { return title_; }

 protected:
  Delegate* delegate;
  Maker make;

 private:
  std::string icon_;
  QString title_;
};

struct Library : PickerTab<ImagePickerDelegate> {
  using PickerTab::PickerTab;

 protected:
  uikit::Screen* makeScreen() const override;
};

struct Camera : PickerTab<PickCameraVCDelegate> {
  using PickerTab::PickerTab;

 protected:
  uikit::Screen* makeScreen() const override;
};

}  // namespace Tab

// The page a picker tab shows until its screen is installed: the tab's title on black. As a
// library tab it takes an album's title; as a camera tab it counts its restarts.
class PickerPlaceholderTab : public shell::TabPlaceholderViewController,
                             public PickerLibraryTab,
                             public PickerCameraTab {
  Q_OBJECT
 public:
  explicit PickerPlaceholderTab(QString title, QObject* parent = nullptr);
  void showAlbum(const PickAlbum& album) override;
  void startCamera() override { ++cameraStarts; }
  int cameraStarts = 0;
};

}  // namespace intake
