#include "intake/ImagePicker.h"

#include <cstdio>

#include "intake/LibrarySelectFaceViewController.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace intake {

namespace {

const ImagePickerConfiguration& madeCurrent(const ImagePickerConfiguration& configuration) {
  ImagePickerConfiguration::setShared(configuration);
  return configuration;
}

}  // namespace

ImagePicker::ImagePicker(const ImagePickerConfiguration& config, PickerFlow::Detector detector,
                         PickerFlow::Saver saver, PickerTabScreens tabs, QObject* parent)
    : shell::DefaultNavigationController(nullptr, parent),
      configuration(madeCurrent(config)),
      picker_(new ImagePickerTabBarController(configuration, std::move(tabs), this)),
      flow_(PickerFlow::make(configuration, this, std::move(detector), std::move(saver))) {
  setModalPresentationStyle(PresentationStyle::fullScreen);
}

ImagePicker::~ImagePicker() {
  std::puts("deinit ImagePicker");
}

ImagePicker* ImagePicker::present(uikit::Screen* from,
                                  const ImagePickerConfiguration& configuration,
                                  std::weak_ptr<ImagePickerDelegate> client,
                                  PickerTabScreens tabs) {
  if (!from) return nullptr;
  auto* picker = new ImagePicker(configuration, {}, {}, std::move(tabs));
  picker->setImagePickerDelegate(std::move(client));
  if (!from->present(picker, true)) {
    delete picker;
    return nullptr;
  }
  return picker;
}

void ImagePicker::setImagePickerDelegate(std::weak_ptr<ImagePickerDelegate> client) {
  flow_->imagePickerDelegate = std::move(client);
}

std::shared_ptr<content::MediaPhoto> ImagePicker::selectedMediaPhoto() const {
  return flow_->selectedMediaPhoto;
}

void ImagePicker::viewDidLoad() {
  shell::DefaultNavigationController::viewDidLoad();
  setScreens({picker_}, false);
  picker_->imagePickerDelegate = flow_;
  auto* page = view();
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, ui::namedColor("black"));
  page->setPalette(palette);
}

void ImagePicker::librarySelectFaceDidFinish(LibrarySelectFaceViewController*,
                                             const FaceCropResult& result) {
  flow_->faceSelectionDidFinish(result);
}

void ImagePicker::showSpinner() {
  picker_->showSpinner();
}

void ImagePicker::hideSpinner() {
  picker_->removeSpinner();
}

void ImagePicker::showAlert(const std::string& titleKey) {
  picker_->showAlert(ui::localized(titleKey));
}

void ImagePicker::showFaceScreen(const graphics::Image& image,
                                 std::vector<foundation::CropInfo> crops) {
  auto* faces = new LibrarySelectFaceViewController(image, std::move(crops));
  faces->delegate = this;
  push(faces, true);
}

void ImagePicker::restartCamera() {
  picker_->restartCamera();
}

void ImagePicker::dismissPicker() {
  dismiss(true);
}

void ImagePicker::showAlbum(const PickAlbum& album) {
  picker_->albumDidSelect(album);
}

}  // namespace intake
