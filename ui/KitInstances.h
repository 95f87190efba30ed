#pragma once
// The UI kit's shared instances the system names: while a KitInstances lives,
// SnackbarController::shared() is its controller and TooltipView::sharedPreferences() its
// preferences (the defaults at first). A program that shows screens makes one after its
// QApplication and keeps it until its last screen has gone; one at a time.

#include "platform/base/HeldInstance.h"
#include "ui/SnackbarController.h"
#include "ui/TooltipView.h"

namespace ui {

class KitInstances {
 public:
  KitInstances() = default;
  KitInstances(const KitInstances&) = delete;
  KitInstances& operator=(const KitInstances&) = delete;

 private:
  base::HeldInstance<SnackbarController> snackbars_{std::make_shared<SnackbarController>()};
  base::HeldInstance<TooltipView::Preferences> tooltipPreferences_{
      std::make_shared<TooltipView::Preferences>()};
};

}  // namespace ui
