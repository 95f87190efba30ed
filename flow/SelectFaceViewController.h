#pragma once
// The face step of a film: a title and subtitle, the crop screen and the large main button, all
// following a FacesViewModel. It moves on to the quality sheet or to processing when the model
// says so, and tells the model when that step has gone so that a new confirmation may start.
#include <memory>
#include <vector>

#include "flow/TitleViewController.h"
#include "flow/models/FacesViewModel.h"
#include "intake/FaceCropViewController.h"
#include "platform/reactive/Reactive.h"
#include "platform/ui/ActivityIndicator.h"
#include "shell/AppScreens.h"
#include "ui/BottomSheet.h"
#include "ui/Buttons.h"
#include "ui/Config.h"

namespace flow {

class SelectFaceViewController : public TitleViewController, private ui::BSViewControllerDelegate {
  Q_OBJECT
 public:
  // The processing screen it pushes leads on to the screens'.
  SelectFaceViewController(std::shared_ptr<FacesViewModel> viewModel, shell::AppScreens screens,
                           QObject* parent = nullptr);
  ~SelectFaceViewController() override;

  const ui::Config sharedConfig = ui::Config::shared();
  intake::FaceCropViewController* faceCropViewController() const { return faceCropViewController_; }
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

  // The quality sheet's answer, handed to the model once; it lives as long as the sheet.
  struct QualityChoice final : SelectQualityViewControllerDelegate {
    QualityChoice(std::weak_ptr<FacesViewModel> model, SelectFaceViewController* screen)
        : model(std::move(model)), screen(screen) {}
    void selectQualityDidChoose(QualitySheet& sheet, bool hd) override;
    std::weak_ptr<FacesViewModel> model;
    QPointer<SelectFaceViewController> screen;
    QPointer<ui::BSViewController> sheet;
  };

  shell::AppScreens screens_;
  intake::FaceCropViewController* faceCropViewController_;
  std::vector<reactive::Subscription> cancellable_;
  std::shared_ptr<FacesViewModel> viewModel_;
  ui::ThemeButton* mainButton_ = nullptr;
  uikit::ActivityIndicator* checkingIndicator_ = nullptr;
  // The sheet or processing screen of the last confirmation, while it shows.
  QPointer<uikit::Screen> nextStep_;
  bool qualityChosen_ = false;
};

}  // namespace flow
