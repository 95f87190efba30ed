#pragma once
// The generation flow's screens that the face step moves on to: the processing screen and the
// quality sheet. They belong to the flow folder, which may install its own makers at start-up;
// the quality sheet is the flow's own, the processing screen a small stand-in until the flow's
// lands.
#include <functional>
#include <memory>

#include "flow/models/ProcessingViewModel.h"
#include "flow/models/SelectQualityViewModel.h"
#include "platform/ui/Screen.h"

namespace intake {

struct FlowScreens {
  // The choice made on a quality sheet: the sheet's own screen and whether HD was chosen.
  using QualityChoice = std::function<void(uikit::Screen* sheet, bool hd)>;

  // The processing screen over its model; the face step pushes it.
  std::function<uikit::Screen*(std::shared_ptr<flow::ProcessingViewModel>)> makeProcessing;
  // The quality sheet's content over its model; the face step puts it in a bottom sheet.
  std::function<uikit::Screen*(std::shared_ptr<flow::SelectQualityViewModel>, QualityChoice)>
      makeSelectQuality;

  // Main thread only. A maker left empty keeps the one installed before.
  static void install(FlowScreens screens);
  static const FlowScreens& installed();
};

}  // namespace intake
