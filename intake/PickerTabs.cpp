#include "intake/PickerTabs.h"

#include "intake/models/ImagePickerConfiguration.h"

namespace intake {

namespace {

Tab::LibraryScreenFactory& libraryFactory() {
  static Tab::LibraryScreenFactory factory;
  return factory;
}

Tab::CameraScreenFactory& cameraFactory() {
  static Tab::CameraScreenFactory factory;
  return factory;
}

}  // namespace

void Tab::installLibraryScreenFactory(LibraryScreenFactory factory) {
  libraryFactory() = std::move(factory);
}

void Tab::installCameraScreenFactory(CameraScreenFactory factory) {
  cameraFactory() = std::move(factory);
}

uikit::Screen* Tab::Library::makeScreen() const {
  if (libraryFactory()) return libraryFactory()(delegate);
  // The library's title is the default preset's wording, as the library screen's is.
  return new PickerPlaceholderTab(
      QString::fromStdString(ImagePickerConfiguration::defaultPreset().wordings.libraryTitle));
}

uikit::Screen* Tab::Camera::makeScreen() const {
  if (cameraFactory()) return cameraFactory()(delegate);
  return new PickerPlaceholderTab(title());
}

PickerPlaceholderTab::PickerPlaceholderTab(QString title, QObject* parent)
    : shell::TabPlaceholderViewController(title, parent) {
  navigationItem().setTitle(title);
}

void PickerPlaceholderTab::showAlbum(const PickAlbum& album) {
  navigationItem().setTitle(QString::fromStdString(album.title));
}

}  // namespace intake
