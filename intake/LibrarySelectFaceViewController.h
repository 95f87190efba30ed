#pragma once
// The picker's face screen: the crop screen over a white toolbar with Cancel and Save. With
// detected faces the user taps one (a new tap replaces the choice); without, the user frames one
// by hand. Save hands the result to the picker; Cancel goes back without one.
#include <optional>
#include <vector>

#include "intake/FaceCropViewController.h"
#include "intake/models/PickerFlow.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

namespace intake {

class LibrarySelectFaceViewController : public uikit::Screen,
                                        public FacesViewDelegate,
                                        public FaceCropViewControllerDelegate {
  Q_OBJECT
 public:
  LibrarySelectFaceViewController(graphics::Image photo, std::vector<foundation::CropInfo> crops,
                                  QObject* parent = nullptr);

  FaceCropViewController* faceCropViewController() const { return faceCropViewController_; }
  // Not owned: the picker, which outlives its screens.
  LibrarySelectFaceViewControllerDelegate* delegate = nullptr;
  std::optional<int> selectedIndex;

  QWidget* bottomView();
  QWidget* toolbar();
  uikit::Button* cancelButton() const { return cancelButton_; }
  uikit::Button* saveButton() const { return saveButton_; }

  void cancel();
  void done();

  void didTapFace(FacesView* view, int index) override;
  std::vector<int> alreadyUsedIndexes() const override { return {}; }
  std::vector<int> selectedIndexes() const override;
  void faceCropDidFinish(FaceCropViewController* controller, const FaceCropResult& result) override;

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  void layoutViews();

  FaceCropViewController* faceCropViewController_;
  uikit::View* bottomView_ = nullptr;
  uikit::View* toolbar_ = nullptr;
  uikit::Button* cancelButton_ = nullptr;
  uikit::Button* saveButton_ = nullptr;
};

}  // namespace intake
