#include "flow/models/SelectQualityViewModel.h"

#include "foundation/DeviceModel.h"
#include "foundation/Print.h"
#include "intake/models/ImagePickerConfiguration.h"

namespace flow {

std::string flowLocalized(const std::string& key) {
  return intake::pickerLocalized(key);
}

SelectQualityViewModel::Environment SelectQualityViewModel::Environment::app() {
  return {[] { return foundation::isHighPerformanceDevice(); },
          [] { return planning::enableCustomQuality(); }, flowLocalized};
}

SelectQualityViewModel::SelectQualityViewModel(planning::ProcessingTimeCalculation calculation,
                                               int faces, Environment environment)
    : timeCalculation(calculation), numberOfFace(faces), env_(std::move(environment)) {}

SelectQualityViewModel::~SelectQualityViewModel() {
  foundation::printLine("deinit SelectQualityViewModel");
}

std::string SelectQualityViewModel::timeText(bool isLowQuality) const {
  const long long secs = timeCalculation.estimatedSeconds(
      isLowQuality, numberOfFace, env_.isHighPerformanceDevice(), env_.enableCustomQuality());
  std::string text = "~";
  if (secs >= 60) text += std::to_string(secs / 60) + " " + env_.localize("min") + " ";
  text += std::to_string(secs % 60) + " " + env_.localize("sec");
  return text;
}

}  // namespace flow
