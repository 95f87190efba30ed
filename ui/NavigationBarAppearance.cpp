#include "ui/NavigationBarAppearance.h"

#include "ui/Palette.h"

namespace ui {

NavigationBarLook navigationBarLook(bool dark) {
  if (dark) return {namedColor("black"), namedColor("primary"), QColor(Qt::white)};
  return {namedColor("primary"), namedColor("black"), namedColor("black")};
}

void applyAppearance(bool dark, uikit::NavigationBar& bar) {
  auto look = navigationBarLook(dark);
  bar.setBackgroundColor(look.barTintColor);
  bar.setTitleColor(look.titleColor);
  // The bar's buttons (the back button) take the tint.
  bar.backButton()->setTitleColor(look.tintColor, uikit::ControlState::normal);
}

}  // namespace ui
