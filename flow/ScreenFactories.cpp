#include "flow/ScreenFactories.h"

namespace flow {

ScreenFactories::FaceSelection& ScreenFactories::faceSelection() {
  static FaceSelection factory;
  return factory;
}

}  // namespace flow
