#pragma once
// Puts one animated face back into its still photo: every frame of the face video is scaled to
// the face's size, masked, turned back to the face's angle and blended over a fresh copy of the
// photo at the face's place; the composed frames are written at the face frames' times. With the
// face's head mask film beside it, the mask's lower rim follows the head down where the head
// reaches lower than on the first frame (a dropped jaw), which the mask would otherwise cut.

#include <future>
#include <memory>

#include "compositing/FullBodyMergers.h"
#include "compositing/VideoOperation.h"
#include "foundation/CropInfo.h"
#include "platform/graphics/Image.h"

namespace compositing {

class FullImageStaticOperation : public VideoOperation {
 public:
  // `faceVideo` the animated face crop; `normalizedCropInfo` as fractions of the photo;
  // `settings` whose frame size is the output's (the photo scaled); `headMaskVideo` the face's
  // head mask film (its frames at the face film's times), or none.
  FullImageStaticOperation(graphics::Image backgroundImage, foundation::CropInfo normalizedCropInfo,
                           media::AssetRef faceVideo, RecordSettings settings, double progressRate,
                           SharingAnalytics sharingAnalytics = {},
                           media::AssetRef headMaskVideo = nullptr);

  ~FullImageStaticOperation() override;

  const graphics::Image backgroundImage;
  const foundation::CropInfo normalizedCropInfo;
  std::shared_ptr<AccelerateStaticFullBodyMerger> accelerate;

  // The normalised crop in pixels of a width x height frame.
  static foundation::CropInfo scaledCrop(const foundation::CropInfo& normalized, double width,
                                         double height);
  // The photo redrawn at width x height pixels (ends the program when it cannot be drawn).
  static graphics::BitmapRef redrawnBackground(const graphics::Image& image, double width,
                                               double height);
  // Frames composed at once ahead of the encoder: enough to keep it fed, few enough to leave it
  // cores.
  static int framesComposedAtOnce();

  void main() override;

 protected:
  void transferVideoSamples(const std::vector<VideoTrackPair>& pairs,
                            dispatch::DispatchGroup group) override;

 private:
  // The photo redrawn at the output's size, its first merger (prepared, without the mask), the
  // frames the pictures are made in and the photo's detail for the face.
  struct Photo {
    std::shared_ptr<AccelerateStaticFullBodyMerger> first;
    std::shared_ptr<PhotoFrames> frames;
    std::shared_ptr<const face::PhotoDetailLayer> detail;
  };
  static Photo preparePhoto(const graphics::Image& image, const foundation::CropInfo& crop,
                            const graphics::Image& mask, double width, double height);
  // Begun by main(): the photo, and a layer with the mask drawn at the face's size.
  std::future<Photo> photo_;
  std::future<std::shared_ptr<FaceLayer>> maskLayer_;
  const bool hasHeadMask_ = false;
  // How far the face film's eyes are shut, as the step that made it noted: taken at the first
  // frame read (each frame is noted before it is written) and let go with the operation.
  struct FilmEyesTaken;
  std::shared_ptr<FilmEyesTaken> eyes_;
};

}  // namespace compositing
