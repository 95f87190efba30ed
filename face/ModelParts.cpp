#include "face/ModelParts.h"

#include <cstdlib>
#include <filesystem>

#include "platform/vision/FaceLandmarks.h"

namespace face {

std::string modelResourceFolder() {
  if (const char* folder = std::getenv("VIVICANTO_MODEL_DIR"); folder && *folder) return folder;
#ifdef VIVI_MODEL_DIR
  return VIVI_MODEL_DIR;
#else
  return "models";
#endif
}

std::string landmarkModelPath() {
  auto weights = std::filesystem::path(modelResourceFolder()) / "detector.bin";
  std::error_code ec;
  if (std::filesystem::is_regular_file(weights, ec)) return weights.string();
  return vision::LandmarkModel::defaultPath();
}

}  // namespace face
