#include "compositing/FullImageStaticOperation.h"

#include "compositing/CompositingResources.h"
#include "foundation/Fatal.h"
#include "foundation/PixelBufferUtils.h"
#include "platform/graphics/ImageContext.h"

namespace compositing {

FullImageStaticOperation::FullImageStaticOperation(graphics::Image background,
                                                   foundation::CropInfo crop,
                                                   media::AssetRef faceVideo,
                                                   RecordSettings settings, double progressRate,
                                                   SharingAnalytics analytics)
    : VideoOperation({std::move(faceVideo)}, std::move(settings), progressRate,
                     std::move(analytics)),
      backgroundImage(std::move(background)),
      normalizedCropInfo(crop) {}

foundation::CropInfo FullImageStaticOperation::scaledCrop(const foundation::CropInfo& crop,
                                                          double width, double height) {
  foundation::CropInfo scaled;
  scaled.rotatePoint = {crop.rotatePoint.x * width, crop.rotatePoint.y * height};
  scaled.degree = crop.degree;
  scaled.frame = graphics::Rect(crop.frame.minX() * width, crop.frame.minY() * height,
                                crop.frame.width() * width, crop.frame.height() * height);
  return scaled;
}

graphics::BitmapRef FullImageStaticOperation::redrawnBackground(const graphics::Image& image,
                                                                double width, double height) {
  auto context = graphics::ImageContext::make({width, height}, 1, false);
  if (!context) foundation::fatal("The background cannot be redrawn at the output size");
  context->draw(image, graphics::Rect(0, 0, width, height));
  auto bitmap = context->makeBitmap();
  if (!bitmap) foundation::fatal("The background cannot be redrawn at the output size");
  return bitmap;
}

void FullImageStaticOperation::transferVideoSamples(const std::vector<VideoTrackPair>& pairs,
                                                    dispatch::DispatchGroup group) {
  const double W = recordSettings.frameSize.width, H = recordSettings.frameSize.height;
  auto crop = scaledCrop(normalizedCropInfo, W, H);
  auto size = faceSize(crop);
  // A crop from outside data whose size is not a usable face size fails the operation instead of
  // ending the program; its frames are read (and progress made) but nothing is written.
  if (!size)
    sampleTransferError =
        foundation::Error("FullImageStaticOperation: the face crop has no usable size");
  for (const auto& pair : pairs) {
    if (pair.outputs.empty()) continue;
    auto mask = namedImage("picMask");
    accelerate = std::make_shared<AccelerateStaticFullBodyMerger>(
        redrawnBackground(backgroundImage, W, H), mask, crop);
    accelerate->prepareBuffers();
    auto merger = accelerate;
    transferFrames(
        {{pair.outputs.front()}, pair.input}, group,
        [merger,
         size](const std::vector<media::SampleBufferRef>& samples) -> graphics::PixelBufferRef {
          auto& image = samples.front()->imageBuffer;
          if (!image || !size) return nullptr;
          auto scaled = foundation::scaledBuffer(*image, int(size->width), int(size->height));
          if (!scaled || !scaled->lockBaseAddress(graphics::LockFlags::readOnly)) return nullptr;
          auto merged = merger->merge(*scaled);
          scaled->unlockBaseAddress(graphics::LockFlags::readOnly);
          return merged;
        },
        {"finished", ""});
  }
}

}  // namespace compositing
