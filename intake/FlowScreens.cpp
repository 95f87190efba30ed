#include "intake/FlowScreens.h"

#include <QLabel>
#include <QVBoxLayout>

#include "flow/SelectQualityViewController.h"
#include "platform/ui/Widgets.h"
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
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel("Processing");
    label->setFont(uikit::systemFont(28, uikit::FontWeight::bold));
    label->setStyleSheet("color: white;");
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    setView(page);
  }

 private:
  std::shared_ptr<flow::ProcessingViewModel> model_;
};

// The flow's quality sheet reports to a delegate it holds weakly: this one lives as long as the
// sheet and hands the choice on.
class QualityChoiceDelegate final : public flow::SelectQualityViewControllerDelegate {
 public:
  explicit QualityChoiceDelegate(FlowScreens::QualityChoice choose) : choose_(std::move(choose)) {}
  void selectQualityDidChoose(flow::QualitySheet& sheet, bool isHigh) override {
    if (choose_) choose_(dynamic_cast<uikit::Screen*>(&sheet), isHigh);
  }

 private:
  FlowScreens::QualityChoice choose_;
};

uikit::Screen* makeQualitySheet(std::shared_ptr<flow::SelectQualityViewModel> model,
                                FlowScreens::QualityChoice choose) {
  auto* sheet =
      sharing::SheetWithTitlesChildViewController::make<flow::SelectQualityViewController>(
          std::move(model));
  auto delegate = std::make_shared<QualityChoiceDelegate>(std::move(choose));
  sheet->delegate = delegate;
  QObject::connect(sheet, &QObject::destroyed, [delegate] {});
  return sheet;
}

FlowScreens& current() {
  static FlowScreens screens{
      [](std::shared_ptr<flow::ProcessingViewModel> model) -> uikit::Screen* {
        return new ProcessingStandIn(std::move(model));
      },
      makeQualitySheet};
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
