#pragma once
// The screens the flow opens but does not own: the photo picker and the result screen live in
// folders that themselves open the processing screen, so the program installs their makers here.
// Without one the flow stays where it is (the result falls back to a screen that plays the finished
// film).
#include <functional>
#include <memory>

#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/PickerFlow.h"
#include "platform/ui/Screen.h"

namespace sharing {
class ShareViewModel;
}

namespace flow {

struct ScreenFactories {
  // Presents the picker for the configuration over `from`, reporting the choice to the delegate
  // (held weakly).
  using ImagePicker =
      std::function<void(uikit::Screen* from, const intake::ImagePickerConfiguration&,
                         std::weak_ptr<intake::ImagePickerDelegate>)>;
  using Share = std::function<uikit::Screen*(std::shared_ptr<sharing::ShareViewModel>)>;

  static ImagePicker& imagePicker();
  static Share& share();
};

}  // namespace flow
