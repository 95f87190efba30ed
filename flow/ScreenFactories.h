#pragma once
// The face step the flow opens but does not own: it lives in the picker's folder, which itself
// opens the processing screen, so the program installs its maker here. Without one the flow
// stays where it is.
#include <functional>
#include <memory>

#include "intake/models/FaceSelection.h"
#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/PickerFlow.h"
#include "platform/ui/Screen.h"

namespace flow {

struct ScreenFactories {
  using FaceSelection = std::function<uikit::Screen*(std::shared_ptr<intake::FacesViewModel>)>;

  static FaceSelection& faceSelection();
};

}  // namespace flow
