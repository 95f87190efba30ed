#pragma once
// The whole-photo steps an instruction chains, as requests to the compositing operations that
// carry them out: the face put back into the photo, several faces composed, the cover and the
// magazine overlays, the effect plot. The instructions build requests; the installed
// CompositingSteps (the compositing operations, unless a test installs others) turns each into
// its operation.
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "compositing/CompoundVideoCreationOperation.h"
#include "compositing/RecordSettings.h"
#include "compositing/TurnedFaceLayers.h"
#include "compositing/VEEffectOperation.h"
#include "compositing/VEPBResizer.h"
#include "compositing/VideoOperation.h"
#include "foundation/AsyncOperation.h"
#include "foundation/CropInfo.h"
#include "foundation/FrameCalculators.h"
#include "planning/GenerationRecords.h"
#include "planning/VEPlot.h"

namespace planning {

// The frame of interest around the faces for the effect step.
struct VEFacesFrameCalculator {
  graphics::Size imageSize;
  std::vector<graphics::Rect> faceFrames;  // in imageSize coordinates
  double aspectRatio = 1;                  // height / width
  foundation::VEFrameAdjuster adjuster;
  foundation::VEFrameOfInterestFinder finder;
  // Requires faceFrames not empty.
  graphics::Rect frame() const {
    return adjuster.adjust(finder.find(faceFrames, imageSize.width, imageSize.height, aspectRatio),
                           imageSize.width, imageSize.height);
  }
};

using compositing::FaceVideoInfo;
using compositing::VEEffectInfo;

struct FullImageStaticRequest {
  graphics::Image backgroundImage;
  foundation::CropInfo normalizedCropInfo;
  std::filesystem::path inputURL;
  compositing::RecordSettings recordSettings;
  SharingAnalytics sharingAnalytics;
  double progressRate = 0;
  std::filesystem::path headMaskURL;
};

struct CompoundRequest {
  std::vector<FaceVideoInfo> faces;  // in composition order
  compositing::RecordSettings recordSettings;
  graphics::Image backgroundImage;
  SharingAnalytics sharingAnalytics;
  double progressRate = 0;
};

// The song cover laid over the bottom of every frame; it rewrites the file it reads.
struct CoverOverlayRequest {
  CoverInfo cover;
  std::filesystem::path inputURL;
  compositing::RecordSettings recordSettings;
  SharingAnalytics sharingAnalytics;
  double progressRate = 0;
  // The dark band of the cover drawing in a frame of the given size (the lower 0.264 of the
  // reference rectangle; the label strip places itself).
  static foundation::ImageFrameCalculator placement(graphics::Size frameSize);
};

// Every frame cut to resizer.fromROI, scaled to resizer.toSize, the cover drawn over it at the
// full frame size, on top; it rewrites the file it reads.
struct MagazineOverlayRequest {
  graphics::Image topCoverImage;
  compositing::VEPBResizer resizer;
  std::filesystem::path inputURL;
  compositing::RecordSettings recordSettings;
  SharingAnalytics sharingAnalytics;
  double progressRate = 0;
};

// The plot applied to the whole-photo or face video (the output may be the file it reads).
struct EffectRequest {
  bool isHDQuality = false;
  VEEffectInfo effectInfo;
  std::filesystem::path inputURL;
  compositing::RecordSettings recordSettings;
  SharingAnalytics sharingAnalytics;
  double progressRate = 0;
};

class CompositingSteps {
 public:
  virtual ~CompositingSteps() = default;
  virtual std::shared_ptr<foundation::ProgressOperation> fullImageStatic(
      const FullImageStaticRequest& request) const = 0;
  virtual std::shared_ptr<foundation::ProgressOperation> compound(
      const CompoundRequest& request) const = 0;
  virtual std::shared_ptr<foundation::ProgressOperation> coverOverlay(
      const CoverOverlayRequest& request) const = 0;
  virtual std::shared_ptr<foundation::ProgressOperation> magazineOverlay(
      const MagazineOverlayRequest& request) const = 0;
  virtual std::shared_ptr<foundation::ProgressOperation> effect(
      const EffectRequest& request) const = 0;
};

// The compositing operations, the steps running at the same time sharing their turned face
// layers through `turnedFaceLayers` (required).
std::shared_ptr<const CompositingSteps> makeVideoCompositingSteps(
    std::shared_ptr<compositing::TurnedFaceLayers> turnedFaceLayers);
// The process's steps.
std::shared_ptr<const CompositingSteps> compositingSteps();
// Installs `steps` for every later instruction; null goes back to the compositing operations.
void installCompositingSteps(std::shared_ptr<const CompositingSteps> steps);

// An operation that fails at once with its text: what a step is when it cannot be made.
class FailingStepOperation : public foundation::ProgressOperation {
 public:
  explicit FailingStepOperation(std::string message, double progressRate = 0)
      : foundation::ProgressOperation(progressRate), message_(std::move(message)) {}
  void main() override { finish(FinishedType::failure(foundation::Error(message_))); }

 private:
  std::string message_;
};

}  // namespace planning
