#include "intake/FlowScreens.h"

#include <QLabel>

#include "platform/ui/Widgets.h"
#include "ui/BottomSheet.h"
#include "ui/Buttons.h"
#include "ui/Palette.h"

namespace intake {

namespace {

// Stand-in: a dark page that names the step.
class ProcessingStandIn final : public uikit::Screen {
 public:
  explicit ProcessingStandIn(std::shared_ptr<flow::ProcessingViewModel> model)
      : model_(std::move(model)) {}

 protected:
  void loadView() override {
    auto* page = new uikit::View;
    page->setBackgroundColor(ui::namedColor("black"));
    auto* label = new QLabel("Processing", page);
    label->setStyleSheet("color: white;");
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(0, 0, 390, 200);
    setView(page);
  }

 private:
  std::shared_ptr<flow::ProcessingViewModel> model_;
};

// Stand-in: the sheet's two choices.
class SelectQualityStandIn final : public ui::BSChildViewController {
 public:
  SelectQualityStandIn(std::shared_ptr<flow::SelectQualityViewModel> model,
                       FlowScreens::QualityChoice choose)
      : model_(std::move(model)), choose_(std::move(choose)) {}

 protected:
  void viewDidLoad() override {
    ui::BSChildViewController::viewDidLoad();
    view()->setFixedHeight(216);
    for (bool hd : {true, false}) {
      auto* button = new ui::ThemeButton(view());
      button->setTheme(hd ? ui::ThemeButton::Theme::primary : ui::ThemeButton::Theme::secondary);
      button->setTitle(hd ? "HD" : "SD");
      button->updateAppearance();
      connect(button, &QAbstractButton::clicked, this, [this, hd] {
        if (choose_) choose_(this, hd);
      });
      (hd ? hd_ : sd_) = button;
    }
  }
  void viewDidLayoutSubviews() override {
    ui::BSChildViewController::viewDidLayoutSubviews();
    if (!hd_) return;
    const int width = view()->width() - 32;
    hd_->setGeometry(16, 64, width, 56);
    sd_->setGeometry(16, 128, width, 56);
  }

 private:
  std::shared_ptr<flow::SelectQualityViewModel> model_;
  FlowScreens::QualityChoice choose_;
  ui::ThemeButton* hd_ = nullptr;
  ui::ThemeButton* sd_ = nullptr;
};

FlowScreens& current() {
  static FlowScreens screens{
      [](std::shared_ptr<flow::ProcessingViewModel> model) -> uikit::Screen* {
        return new ProcessingStandIn(std::move(model));
      },
      [](std::shared_ptr<flow::SelectQualityViewModel> model,
         FlowScreens::QualityChoice choose) -> uikit::Screen* {
        return new SelectQualityStandIn(std::move(model), std::move(choose));
      }};
  return screens;
}

}  // namespace

void FlowScreens::install(FlowScreens screens) {
  if (screens.makeProcessing) current().makeProcessing = std::move(screens.makeProcessing);
  if (screens.makeSelectQuality) current().makeSelectQuality = std::move(screens.makeSelectQuality);
}

const FlowScreens& FlowScreens::installed() {
  return current();
}

}  // namespace intake
