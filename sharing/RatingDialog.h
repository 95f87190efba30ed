#pragma once
// The rating request of this desktop: there is no app store to rate the app in, so the request is
// our own small dialog that thanks the user and says so.

#include <QPointer>

#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"
#include "sharing/models/ShareServices.h"

namespace sharing {

class RatingDialog : public ReviewRequesting {
 public:
  // The dialog is shown over `presenter` while it lives.
  explicit RatingDialog(uikit::Screen* presenter);
  // Shows "rateAppTitle" / "rateAppMessage" with one "rateAppButton"; nothing without a presenter.
  void requestReview() override;
  // The dialog on screen, if any.
  uikit::AlertController* dialog() const { return dialog_; }

 private:
  QPointer<uikit::Screen> presenter_;
  QPointer<uikit::AlertController> dialog_;
};

}  // namespace sharing
