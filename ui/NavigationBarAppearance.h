#pragma once
// The app's two navigation bar looks. Dark: bar "black", tint "primary", white title; light: bar
// "primary", tint "black", title "black". Both opaque.

#include "platform/ui/NavigationController.h"

namespace ui {

struct NavigationBarLook {
  QColor barTintColor;
  QColor tintColor;
  QColor titleColor;
};
NavigationBarLook navigationBarLook(bool dark);

void applyAppearance(bool dark, uikit::NavigationBar& bar);

}  // namespace ui
