#include "flow/ScreenFactories.h"

namespace flow {

ScreenFactories::ImagePicker& ScreenFactories::imagePicker() {
  static ImagePicker factory;
  return factory;
}

ScreenFactories::Share& ScreenFactories::share() {
  static Share factory;
  return factory;
}

}  // namespace flow
