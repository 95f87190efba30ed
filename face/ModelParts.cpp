#include "face/ModelParts.h"

#include <filesystem>

#include "platform/base/DataFolder.h"
#include "platform/vision/FaceLandmarks.h"

namespace face {

std::string modelResourceFolder() {
  return base::dataFolder("models", "VIVICANTO_MODEL_DIR").string();
}

std::string landmarkModelPath() {
  auto weights = std::filesystem::path(modelResourceFolder()) / "detector.bin";
  std::error_code ec;
  if (std::filesystem::is_regular_file(weights, ec)) return weights.string();
  return vision::LandmarkModel::defaultPath();
}

}  // namespace face
