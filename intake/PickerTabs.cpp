/*
 * Builds the two tab screens of the picker. `PickerTabScreens::make` supplies makers for the real
 * screens, and each tab's `makeScreen` runs the maker it was given, or falls back to a titled
 * placeholder page when that maker is empty.
 */
#include "intake/PickerTabs.h"

#include "intake/LibraryVC.h"
#include "intake/PickCameraVC.h"
#include "intake/models/ImagePickerConfiguration.h"

namespace intake {

PickerTabScreens PickerTabScreens::make(desktop::PermissionStore& permissions) {
  return {[](ImagePickerDelegate* delegate) {
            return new LibraryVC(delegate, LibraryViewModel::Environment::app());
          },
          [&permissions](PickCameraVCDelegate* delegate) {
            // `permissions` is captured by reference, so the store must outlive the returned
            // makers as well as the screens they build.
            return new PickCameraVC(delegate, makePostiOS10PhotoCapture(), permissions);
          }};
}

uikit::Screen* Tab::Library::makeScreen() const {
  if (make) return make(delegate);
  // The library's title is the default preset's wording, as the library screen's is.
  return new PickerPlaceholderTab(
      QString::fromStdString(ImagePickerConfiguration::defaultPreset().wordings.libraryTitle));
}

uikit::Screen* Tab::Camera::makeScreen() const {
  if (make) return make(delegate);
  return new PickerPlaceholderTab(title());
}

PickerPlaceholderTab::PickerPlaceholderTab(QString title, QObject* parent)
    : shell::TabPlaceholderViewController(title, parent) {
  navigationItem().setTitle(title);
}

void PickerPlaceholderTab::showAlbum(const PickAlbum& album) {
  // Only the title is taken from the album; the placeholder has no photos to reload.
  navigationItem().setTitle(QString::fromStdString(album.title));
}

}  // namespace intake
