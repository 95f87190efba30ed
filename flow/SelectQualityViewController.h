#pragma once
// The quality sheet: two gradient cards, high and low quality, each with its time estimate. A tap
// tells the delegate which one was chosen; the sheet never dismisses itself (the delegate does,
// then opens processing). Closing it without a choice tells nobody.
//
// Made only through `SheetWithTitlesChildViewController::make<SelectQualityViewController>(model)`.
#include <memory>
#include <string>

#include "flow/models/SelectQualityViewModel.h"
#include "sharing/SheetWithTitlesChildViewController.h"
#include "ui/Buttons.h"

namespace flow {

// Its delegate is the models' SelectQualityViewControllerDelegate, which sees the sheet as a
// QualitySheet.
class SelectQualityViewController : public sharing::SheetWithTitlesChildViewController,
                                    public QualitySheet {
  Q_OBJECT
 public:
  static constexpr const char* screenName = "select_quality_screen";

  explicit SelectQualityViewController(std::shared_ptr<SelectQualityViewModel> viewModel,
                                       QObject* parent = nullptr);
  ~SelectQualityViewController() override;

  // Held weakly: a delegate that has gone makes a tap do nothing.
  std::weak_ptr<SelectQualityViewControllerDelegate> delegate;
  const std::shared_ptr<SelectQualityViewModel> viewModel;
  ui::GradientButton* highQualityView();
  ui::GradientButton* lowQualityView();

  void tapHighQuality();
  void tapLowQuality();
  void dismissAnimated(std::function<void()> completion) override;

 protected:
  void setUpLayout() override;
  void viewDidLayoutSubviews() override;

 private:
  QString estimate(bool isLow) const;
  ui::GradientButton* highQualityView_ = nullptr;
  ui::GradientButton* lowQualityView_ = nullptr;
};

}  // namespace flow
