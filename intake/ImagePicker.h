#pragma once
// The image picker: the modal screen through which a client gets one picture to animate. It is a
// navigation controller over the Library and Camera tabs; it applies its configuration (the
// two-face rule, cropping to a face or asking the user to choose or frame one, saving camera
// shots to the app's album) and answers its client once, on the main queue, then goes. Closing
// it tells the client nothing.
//
// A client presents it with one call:
//   intake::ImagePicker::present(screen, intake::ImagePickerConfiguration::liveAddButton(), model);
#include <memory>

#include "intake/ImagePickerTabBarController.h"
#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/PickerFlow.h"
#include "shell/Navigation.h"

namespace intake {

class ImagePicker : public shell::DefaultNavigationController,
                    public LibrarySelectFaceViewControllerDelegate,
                    private PickerPresenter {
  Q_OBJECT
 public:
  // Makes `configuration` the one every picker view reads. The detector and the saver are the
  // standard ones unless a test gives its own; the tabs show `tabs`' screens.
  explicit ImagePicker(const ImagePickerConfiguration& configuration,
                       PickerFlow::Detector detector = {}, PickerFlow::Saver saver = {},
                       PickerTabScreens tabs = {}, QObject* parent = nullptr);
  ~ImagePicker() override;

  // A new picker with `configuration` and `tabs` answering `client`, presented full screen over
  // `from`, animated. None when `from` cannot present now.
  static ImagePicker* present(uikit::Screen* from, const ImagePickerConfiguration& configuration,
                              std::weak_ptr<ImagePickerDelegate> client,
                              PickerTabScreens tabs = {});

  ImagePickerTabBarController* picker() const { return picker_; }
  const ImagePickerConfiguration configuration;
  // The client; held weakly.
  void setImagePickerDelegate(std::weak_ptr<ImagePickerDelegate> client);
  // The photo waiting for a face choice; none at first.
  std::shared_ptr<content::MediaPhoto> selectedMediaPhoto() const;
  const std::shared_ptr<PickerFlow>& flow() const { return flow_; }

  void librarySelectFaceDidFinish(LibrarySelectFaceViewController* controller,
                                  const FaceCropResult& result) override;

 protected:
  void viewDidLoad() override;

 private:
  void showSpinner() override;
  void hideSpinner() override;
  void showAlert(const std::string& titleKey) override;
  void showFaceScreen(const graphics::Image& image,
                      std::vector<foundation::CropInfo> crops) override;
  void restartCamera() override;
  void dismissPicker() override;
  void showAlbum(const PickAlbum& album) override;

  ImagePickerTabBarController* picker_;
  std::shared_ptr<PickerFlow> flow_;
};

}  // namespace intake
