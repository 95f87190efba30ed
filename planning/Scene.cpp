#include "planning/Scene.h"

#include "foundation/RecentByPicture.h"

namespace planning {

std::optional<graphics::Image> FlatScene::croppedImage() const {
  static foundation::RecentByPicture<foundation::CropInfo, std::optional<graphics::Image>> cut;
  if (auto kept = cut.find(fullImage, faceInfoUnit.cropInfo)) return *kept;
  auto made = foundation::cropImageFilledFromEdges(faceInfoUnit.cropInfo, fullImage);
  cut.keep(fullImage, faceInfoUnit.cropInfo, made);
  return made;
}

std::vector<FlatScene> makeFlatScenes(const std::vector<Scene>& scenes) {
  std::vector<FlatScene> flat;
  for (const auto& scene : scenes) {
    for (const auto& unit : scene.faces)
      flat.emplace_back(scene.fullImage, scene.soundURL, scene.stickerInfo, unit);
  }
  return flat;
}

}  // namespace planning
