#include "sharing/RatingDialog.h"

#include "ui/Alert.h"
#include "ui/KitResources.h"

namespace sharing {

RatingDialog::RatingDialog(uikit::Screen* presenter) : presenter_(presenter) {}

void RatingDialog::requestReview() {
  if (!presenter_) return;
  auto* alert =
      new uikit::AlertController(ui::localized("rateAppTitle"), ui::localized("rateAppMessage"),
                                 uikit::AlertController::Style::alert);
  alert->addAction({ui::localized("rateAppButton"),
                    uikit::AlertController::Action::Style::defaultStyle, nullptr});
  dialog_ = alert;
  // After the answer to a question already up (the notification question of the processing).
  ui::presentInTurn(*presenter_, alert);
}

}  // namespace sharing
