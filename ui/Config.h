#pragma once
// The layout numbers every screen shares, in points. Screens keep a copy in their `config`.

#include "platform/graphics/Geometry.h"
#include "platform/ui/Widgets.h"

namespace ui {

using graphics::EdgeInsets;
using uikit::DirectionalInsets;

struct Config {
  struct UI {
    struct Rap {
      double fixedCellWidth = 154;
    };
    // Directional insets (top, leading, bottom, trailing); the negative bottom and trailing values
    // are constraint constants as they stand.
    struct Input {
      double verticalSpacing24 = 24;
      double verticalSpacing20 = 20;
      double verticalSpacing16 = 16;
      double verticalSpacing12 = 12;
      double horizontalSpacing10 = 10;
      double cornerRadius20 = 20;
      double textFieldNumericHeight = 44;
      double textFieldStringHeight = 132;
      DirectionalInsets insetsS{8, 8, -8, -8};
      DirectionalInsets insetsM{12, 12, -12, -12};
      DirectionalInsets insetsL{16, 16, -16, -16};
      double cornerRadiusL = 24;
      double cornerRadiusM = 16;
      double closeTopInset = 8;
    };

    Rap rap;
    Input input;
    EdgeInsets tagPaddingInsetS{3, 8, 3, 8};
    double largeButtonHeight = 56;
    double horizontalInset = 16;
    double horizontalInsetM = 12;
    double videoPreviewCornerRadius = 10;
    double cornerRadiusL = 24;
    double cornerRadiusM = 12;
    double topInsetS = 8;
    double topInsetM = 12;
    double topInsetL = 16;
    // Negative: constants for a bottom edge.
    double bottomInset = -8;
    double bottomInsetM = -12;
    double bottomInsetL = -16;
    double closeInset = 8;
    double largeButtonCornerRadius = 12;
  };

  UI ui;

  // The shared layout numbers: always the literal values above and never changed, so each read
  // makes the value afresh for its reader to copy (nothing of the process is held).
  static Config shared() { return {}; }
};

}  // namespace ui
