#include "compositing/FullImageStaticOperation.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "compositing/CompositingResources.h"
#include "compositing/HeadReach.h"
#include "compositing/IdleSet.h"
#include "face/FilmEyes.h"
#include "face/ModelWrapper.h"
#include "foundation/Fatal.h"
#include "platform/dispatch/Cores.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/ImageContext.h"

namespace compositing {

FullImageStaticOperation::FullImageStaticOperation(graphics::Image background,
                                                   foundation::CropInfo crop,
                                                   media::AssetRef faceVideo,
                                                   RecordSettings settings, double progressRate,
                                                   SharingAnalytics analytics,
                                                   media::AssetRef headMaskVideo)
    : VideoOperation(headMaskVideo
                         ? std::vector<media::AssetRef>{std::move(faceVideo), headMaskVideo}
                         : std::vector<media::AssetRef>{std::move(faceVideo)},
                     std::move(settings), progressRate, std::move(analytics)),
      backgroundImage(std::move(background)),
      normalizedCropInfo(crop),
      hasHeadMask_(headMaskVideo != nullptr) {}

struct FullImageStaticOperation::FilmEyesTaken {
  std::filesystem::path film;
  std::once_flag once;
  std::shared_ptr<const face::FilmEyes> record;
};

FullImageStaticOperation::~FullImageStaticOperation() {
  if (eyes_ && eyes_->record) face::FilmEyes::forget(eyes_->film, eyes_->record);
}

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
  // The film shows the photo as sharp as it can be enlarged: its own detail is what the animated
  // face is given back.
  context->setInterpolationQuality(graphics::InterpolationQuality::high);
  context->draw(image, graphics::Rect(0, 0, width, height));
  auto bitmap = context->makeBitmap();
  if (!bitmap) foundation::fatal("The background cannot be redrawn at the output size");
  return bitmap;
}

namespace {

// The mergers of one face when several frames are composed at once: a frame takes a merger that
// no other frame is using (a new one when all are busy) and gives it back; every merger puts the
// face into the same photo (the frames'), so a frame is the same whichever merger made it. A new
// merger takes what the first one prepared (the mask drawn at the face's size before the frames
// start), which the first one only reads from then on.
class MergerPool {
 public:
  MergerPool(std::shared_ptr<AccelerateStaticFullBodyMerger> first, graphics::Image mask)
      : first_(first), mask_(std::move(mask)) {
    idle_.giveBack(std::move(first));
  }

  std::shared_ptr<AccelerateStaticFullBodyMerger> take() {
    if (auto merger = idle_.take()) return merger;
    return AccelerateStaticFullBodyMerger::madeLike(*first_, mask_);
  }
  void giveBack(std::shared_ptr<AccelerateStaticFullBodyMerger> merger) {
    idle_.giveBack(std::move(merger));
  }

 private:
  IdleSet<std::shared_ptr<AccelerateStaticFullBodyMerger>> idle_;
  const std::shared_ptr<const AccelerateStaticFullBodyMerger> first_;
  const graphics::Image mask_;
};

}  // namespace

int FullImageStaticOperation::framesComposedAtOnce() {
  return std::clamp(dispatch::usableCores() / 4, 1, 3);
}

namespace {
// A face put into recycled frames of the photo leaves its composers waiting on the writer less
// than the steps of several faces do: one frame for every two cores keeps the writer fed. While
// the face is still being made beside (its film read as it is made), its frames come no faster
// than that step makes them, about one in 3.5 ms at 1024 x 1024, and each takes about 6 ms to
// compose (half of it the photo's detail): three at once keep up with it, on any number of cores
// (the face's film, encoded on one thread, leaves the memory a third one takes past eight cores).
int framesOfOneFaceComposedAtOnce(bool faceMadeBeside) {
  const int cores = dispatch::usableCores();
  return std::clamp(cores / 2, 1, !faceMadeBeside ? 4 : 3);
}
}  // namespace

namespace {

// `make()` on a dispatch worker; its result (or exception) in the future.
template <typename T, typename Make>
std::future<T> onWorker(Make make) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
      .async([promise, make = std::move(make)] {
        try {
          promise->set_value(make());
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      });
  return future;
}

}  // namespace

FullImageStaticOperation::Photo FullImageStaticOperation::preparePhoto(
    const graphics::Image& image, const foundation::CropInfo& crop, const graphics::Image& mask,
    double width, double height) {
  Photo photo;
  photo.first = std::make_shared<AccelerateStaticFullBodyMerger>(
      redrawnBackground(image, width, height), mask, crop);
  photo.first->prepareBuffers();
  photo.frames = PhotoFrames::adopting(photo.first->handOverPhoto());
  if (!photo.frames) foundation::fatal("FullImageStaticOperation: out of memory");
  photo.detail = photoDetail(photo.frames->photo(), crop);
  return photo;
}

void FullImageStaticOperation::main() {
  // The photo and the mask at the face's size are made while the face video is opened and the
  // writer started, the mask (as long to draw as the photo and its merger together) beside the
  // photo, in a layer of its own.
  const double W = recordSettings.frameSize.width, H = recordSettings.frameSize.height;
  const auto crop = scaledCrop(normalizedCropInfo, W, H);
  const auto size = faceSize(crop);
  const auto mask = namedImage("picMask");
  maskLayer_ = onWorker<std::shared_ptr<FaceLayer>>([crop, mask, size] {
    auto layer = std::make_shared<FaceLayer>(crop, mask);
    if (size) layer->prepareMask(int(size->width), int(size->height));
    return layer;
  });
  photo_ = onWorker<Photo>([image = backgroundImage, crop, mask, W, H] {
    return preparePhoto(image, crop, mask, W, H);
  });
  VideoOperation::main();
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
  const auto mask = namedImage("picMask");
  for (const auto& pair : pairs) {
    if (pair.outputs.empty()) continue;
    // The first track takes what main() began; another one (a film has one) makes its own.
    const bool began = photo_.valid() && maskLayer_.valid();
    Photo photo = began ? photo_.get() : preparePhoto(backgroundImage, crop, mask, W, H);
    accelerate = photo.first;
    // The layer main() drew the mask in holds it until the first merger's layer has taken it.
    const auto drawnAhead = began ? maskLayer_.get() : nullptr;
    if (size) accelerate->layer().prepareMask(int(size->width), int(size->height));
    auto mergers = std::make_shared<MergerPool>(accelerate, mask);
    // The pictures are made in recycled frames of the photo: each picture only puts its face
    // into the face's region, and so the writer converts only that region of each picture.
    std::shared_ptr<PhotoFrames> frames = photo.frames;
    std::shared_ptr<const face::PhotoDetailLayer> detail = photo.detail;
    pair.input->setPicturesChangeOnlyWithin(accelerate->croppedRect());
    // With the face's head mask beside its film, the mask's lower rim goes down with the head
    // wherever the head reaches lower than on the first frame (a dropped jaw), measured on the
    // frame read first.
    const bool withHead = hasHeadMask_ && pair.outputs.size() > 1;
    auto first = std::make_shared<FirstHeadReaches>(1);
    // How far each face frame's eyes are shut, where the step that made the film noted it: its
    // shut lids are kept as the film shows them.
    if (!eyes_) {
      eyes_ = std::make_shared<FilmEyesTaken>();
      eyes_->film = assets.front()->url();
    }
    auto eyes = eyes_;
    FrameRead read;
    if (withHead) {
      read = [first](const std::vector<media::SampleBufferRef>& samples) {
        if (samples.size() > 1 && samples[1]) first->note(0, samples[1]->imageBuffer);
      };
    }
    transferFrames(
        {withHead ? std::vector{pair.outputs[0], pair.outputs[1]} : std::vector{pair.outputs[0]},
         pair.input},
        group,
        [mergers, frames, detail, size, first,
         eyes](const std::vector<media::SampleBufferRef>& samples) -> graphics::PixelBufferRef {
          auto& image = samples.front()->imageBuffer;
          if (!image || !size || !image->lockBaseAddress(graphics::LockFlags::readOnly))
            return nullptr;
          // A head mask frame that is not the face frame's own (a film missing a frame) is left.
          std::optional<std::vector<float>> drop;
          if (samples.size() > 1 && samples[1] &&
              std::abs(samples[0]->presentationTime.seconds() -
                       samples[1]->presentationTime.seconds()) < 1e-3)
            drop = first->dropOf(0, samples[1]->imageBuffer, int(size->width), int(size->height));
          face::EyesShut shut{};
          if (detail && detail->knowsEyes()) {
            std::call_once(eyes->once, [&] { eyes->record = face::FilmEyes::of(eyes->film); });
            if (eyes->record) shut = eyes->record->at(samples[0]->presentationTime.seconds());
          }
          auto merger = mergers->take();
          auto merged = merger->mergeScaled(*image, int(size->width), int(size->height), *frames,
                                            detail.get(), drop ? &*drop : nullptr, shut);
          mergers->giveBack(std::move(merger));
          image->unlockBaseAddress(graphics::LockFlags::readOnly);
          return merged;
        },
        {"finished", ""},
        framesOfOneFaceComposedAtOnce(pair.outputs.front()->track()->asset() &&
                                      pair.outputs.front()->track()->asset()->handOff()),
        std::move(read));
  }
}

}  // namespace compositing
