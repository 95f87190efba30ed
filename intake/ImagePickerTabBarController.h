#pragma once
// The root of the image picker: the Library and Camera tabs under a bar with the close button
// and, on the library tab, the album title that opens the album list. It passes the tabs' choices
// to the picker's flow and shows what the flow asks of it: the spinner over both tabs, alerts,
// the camera's restart and the chosen album.
#include <QPointer>
#include <memory>

#include "intake/PickerTabs.h"
#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/PickAlbumsManager.h"
#include "intake/models/PickerFlow.h"
#include "shell/Tabs.h"
#include "ui/Alert.h"
#include "ui/Buttons.h"

namespace intake {

class ImagePickerTabBarController : public shell::BaseTabBarController,
                                    public ImagePickerDelegate,
                                    public PickCameraVCDelegate,
                                    public shell::Spinnerable {
  Q_OBJECT
 public:
  // The tabs' screens are `tabs`' (pages with their titles without).
  explicit ImagePickerTabBarController(ImagePickerConfiguration configuration,
                                       PickerTabScreens tabs = {}, QObject* parent = nullptr);

  QPointer<ui::SpinnerViewController> spinner;
  const ImagePickerConfiguration configuration;
  // The picker's flow; set by the `ImagePicker`.
  std::weak_ptr<PickerFlow> imagePickerDelegate;
  std::shared_ptr<PickAlbumsManager> albumsManager;

  // The tabs, made on first use.
  uikit::Screen* libraryVC();
  uikit::Screen* cameraVC();

  // The library tab's choice and the camera tab's shot go to the flow.
  void imagePickerDidSelect(const content::UniversalItemModel& item) override;
  void cameraDidTakePhoto(PickCameraVC* camera, const graphics::Image& image) override;

  void updateNavigationItems();
  // The album title view: the text with a down arrow, a tap opens the album list.
  void setAlbumTitle(const QString& text);
  QWidget* albumTitleView() const { return albumTitleView_; }
  ui::ThemeButton* closeButton() const { return closeButton_; }
  void close();
  void navBarTapped();
  // The flow chose an album: the library shows it, the title follows, the album list goes.
  void albumDidSelect(const PickAlbum& album);

  void showSpinner();
  void removeSpinner();
  void showAlert(const QString& title);
  void restartCamera();

  // A 1 x 1 point image of the colour.
  static QImage makeSolidColorImage(const QColor& color);

  QPointer<ui::SpinnerViewController>& spinnerProperty() override { return spinner; }
  uikit::Screen* spinnerOwner() override { return this; }

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  PickerTabScreens tabs_;
  uikit::Screen* libraryVC_ = nullptr;
  uikit::Screen* cameraVC_ = nullptr;
  QPointer<QWidget> albumTitleView_;
  QPointer<ui::ThemeButton> closeButton_;
};

}  // namespace intake
