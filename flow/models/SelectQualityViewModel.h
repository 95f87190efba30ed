#pragma once
// The quality sheet's model: the item's time figures and the number of faces, turned into the
// estimate each option shows.
#include <functional>
#include <string>

#include "planning/GenerationRecords.h"

namespace flow {

// Localised text of a key (the key itself when there is none).
using Localizer = std::function<std::string(const std::string& key)>;
// Every area's English texts.
std::string flowLocalized(const std::string& key);

// What the quality sheet's delegate sees of the sheet.
class QualitySheet {
 public:
  virtual ~QualitySheet() = default;
  // Takes the sheet away (animated); `completion` runs once it has gone.
  virtual void dismissAnimated(std::function<void()> completion) = 0;
};

// The sheet's delegate: a choice, true for high quality. The delegate records it, dismisses the
// sheet and goes on once the dismissal has completed.
class SelectQualityViewControllerDelegate {
 public:
  virtual ~SelectQualityViewControllerDelegate() = default;
  virtual void selectQualityDidChoose(QualitySheet& sheet, bool isHighQuality) = 0;
};

class SelectQualityViewModel {
 public:
  // What the estimate asks of the machine; `app()` is the running one's.
  struct Environment {
    std::function<bool()> isHighPerformanceDevice;
    std::function<bool()> enableCustomQuality;  // the "Maximum quality" switch
    Localizer localize;
    static Environment app();
  };

  SelectQualityViewModel(planning::ProcessingTimeCalculation timeCalculation, int numberOfFace,
                         Environment environment);
  ~SelectQualityViewModel();

  planning::ProcessingTimeCalculation timeCalculation;
  int numberOfFace = 0;

  // The estimate of one option: false for high quality, true for low. "~1 min 1 sec", "~25 sec".
  // The words are the texts of "min" and "sec", taken as they are (never as a format).
  std::string timeText(bool isLowQuality) const;

 private:
  Environment env_;
};

}  // namespace flow
