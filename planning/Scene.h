#pragma once
// A scene is one performer's motion with the sound it goes with, the photo and the faces of the
// photo that perform it; a flat scene is one face of one scene, because every face is rendered
// by its own operation. A film is one candidate video of a request: its scenes, the item's
// effect plot and its magazine cover. All are plain values; images are shared, not copied.
#include <filesystem>
#include <optional>
#include <vector>

#include "face/StickerModelInfo.h"
#include "foundation/CropInfo.h"
#include "foundation/FilledCrop.h"
#include "planning/VEPlot.h"
#include "platform/graphics/Image.h"

namespace planning {

struct FaceInfoUnit {
  foundation::CropInfo cropInfo;  // normalised to the photo's size
  int faceIndex = 0;              // position in the photo's detected faces; names its videos
};

struct Scene {
  graphics::Image fullImage;
  std::vector<FaceInfoUnit> faces;
  std::optional<std::filesystem::path> soundURL;
  face::StickerModelInfo stickerInfo;
};

// The source of the face picture that the models animate.
class CroppedImageGenerator {
 public:
  virtual ~CroppedImageGenerator() = default;
  // Ensures: the face picture, or nothing when the photo cannot be turned or cut.
  virtual std::optional<graphics::Image> croppedImage() const = 0;
};

struct FlatScene final : CroppedImageGenerator {
  FlatScene(graphics::Image image, std::optional<std::filesystem::path> sound,
            face::StickerModelInfo info, FaceInfoUnit unit)
      : fullImage(std::move(image)),
        soundURL(std::move(sound)),
        stickerInfo(std::move(info)),
        faceInfoUnit(unit) {}
  graphics::Image fullImage;
  std::optional<std::filesystem::path> soundURL;
  face::StickerModelInfo stickerInfo;
  FaceInfoUnit faceInfoUnit;

  // The face's square, where it leaves the photo filled from the photo's nearest pixels: the
  // square film (the result's other size) shows the whole square, where black wedges would
  // frame the turned photo; the full film lays only the head back over the photo.
  // The same crop of the same photo is cut once while the photo is held: the face check, the
  // face step and its detail all read one picture (and so the source set-up made for it).
  std::optional<graphics::Image> croppedImage() const override;
};

struct Film {
  std::vector<Scene> scenes;
  std::optional<VEPlot> plot;
  std::optional<graphics::Image> cover;
};

// One flat scene per face: scenes in film order, faces in each scene's order.
std::vector<FlatScene> makeFlatScenes(const std::vector<Scene>& scenes);

}  // namespace planning
