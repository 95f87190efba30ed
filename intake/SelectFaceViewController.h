#pragma once
// The face step of a film: a title and subtitle, the crop screen and the large main button, all
// following a FacesViewModel. It moves on to the quality sheet or to processing when the model
// says so, and tells the model when that step has gone so that a new confirmation may start.
#include <memory>
#include <vector>

#include "flow/TitleViewController.h"
#include "intake/FaceCropViewController.h"
#include "intake/models/FaceSelection.h"
#include "platform/reactive/Reactive.h"
#include "platform/ui/ActivityIndicator.h"
#include "ui/BottomSheet.h"
#include "ui/Buttons.h"
#include "ui/Config.h"

namespace intake {

class SelectFaceViewController : public flow::TitleViewController,
                                 private ui::BSViewControllerDelegate {
  Q_OBJECT
 public:
  explicit SelectFaceViewController(std::shared_ptr<FacesViewModel> viewModel,
                                    QObject* parent = nullptr);
  ~SelectFaceViewController() override;

  const ui::Config sharedConfig = ui::Config::shared();
  FaceCropViewController* faceCropViewController() const { return faceCropViewController_; }
  const std::shared_ptr<FacesViewModel>& viewModel() const { return viewModel_; }
  ui::ThemeButton* mainButton();
  // Spins in the main button while a framed square is checked for longer than a moment.
  uikit::ActivityIndicator* checkingIndicator() const { return checkingIndicator_; }

  void tapMain();

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  void bind();
  void layoutViews();
  void handleSegue(const FacesViewModel::SegueType& segue);
  void sheetWillDismiss(ui::BSViewController&) override {}
  void sheetDidDismiss(ui::BSViewController& sheet) override;

  FaceCropViewController* faceCropViewController_;
  std::vector<reactive::Subscription> cancellable_;
  std::shared_ptr<FacesViewModel> viewModel_;
  ui::ThemeButton* mainButton_ = nullptr;
  uikit::ActivityIndicator* checkingIndicator_ = nullptr;
  // The sheet or processing screen of the last confirmation, while it shows.
  QPointer<uikit::Screen> nextStep_;
  bool qualityChosen_ = false;
};

}  // namespace intake
