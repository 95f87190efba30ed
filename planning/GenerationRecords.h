#pragma once
// A generation request and the records that travel with it: what is generated (a film of a
// catalogue item or a live recording), the photo and its faces, the quality the rendering steps
// read, and the processing-time estimate the quality choice shows.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compositing/RecordSettings.h"
#include "compositing/VideoOperation.h"
#include "content/MediaPhoto.h"
#include "planning/Scene.h"
#include "platform/graphics/Image.h"

namespace defaults {
class UserDefaults;
}
namespace face {
class ModelWrapper;
}

namespace planning {

using compositing::SharingAnalytics;

struct CoverInfo {
  std::string title;
  std::string subtitle;
  graphics::Image image;
};

// The live recording pair that post-processing rewrites.
struct PostProcessingInfo {
  compositing::RecordSettings modelSettings;  // the animated recording's preset
  std::filesystem::path realtimeURL;          // the untouched camera recording
  // Start of the original minus start of the animated recording, at 600 per second.
  std::optional<std::int64_t> origStartTimeMinusModStartTime;
  std::filesystem::path outputURL;
  double progressRate = 0;  // 1 / frames of the original recording
  SharingAnalytics sharingAnalytics;
  // Live mode's wrapper, which still holds its source face and reference pose. Not owned.
  face::ModelWrapper* model = nullptr;
};

struct ProcessOperationType {
  enum class Case { film, live };
  Case kind = Case::film;
  // film
  std::vector<Film> films;
  std::vector<graphics::Image> otherCovers;
  // live
  std::optional<PostProcessingInfo> info;

  static ProcessOperationType film(std::vector<Film> films,
                                   std::vector<graphics::Image> otherCovers = {});
  static ProcessOperationType live(PostProcessingInfo info);
};

// The faces of a photo as the face steps take them (the picker's record).
using content::ImageCropInfo;

// The value meaning "the photo is itself the face crop", made once.
const ImageCropInfo& wholeImage();
// The crops at `indexes`, in index order; indexes outside the list are left out.
std::vector<foundation::CropInfo> selectCropInfos(const std::vector<int>& indexes,
                                                  const std::vector<foundation::CropInfo>& crops);

struct VideoGenerationInfo {
  ProcessOperationType processOperationType;
  double delayInSeconds = 0;  // live: the start offset / 600; film: 0
  graphics::Image fullImage;
  std::optional<CoverInfo> coverInfo;
  ImageCropInfo facesInfo;
  bool hdQualitySelected = false;
  SharingAnalytics sharingAnalytics;

  // A film request: delay 0. A live request: the offset / 600 (0 without one).
  static VideoGenerationInfo make(ProcessOperationType type, graphics::Image fullImage,
                                  ImageCropInfo facesInfo, SharingAnalytics analytics = {});
  // Film: whether the films' covers and the other covers make two or more images. Live: false.
  bool makesFortuneWheel() const;
};

enum class SelectedQuality { best, medium };

// The quality and frame counter of one rendering operation, shared with its frame loop.
struct ProcessingLogic {
  SelectedQuality selectedQuality = SelectedQuality::medium;
  std::function<bool()> existLargeModel = [] { return false; };
  int frameCount = 0;
};

// The frame rule: counts the frame (frameCount + 1 is stored first) and answers whether it is
// rendered; a skipped frame resets the count to 0. `best` on a fast device, or with the custom
// quality switch on, renders every frame; everything else every other frame.
bool takesFrame(ProcessingLogic& logic, bool isHighPerformanceDevice, bool enableCustomQuality);
// The same with the running device and the standard user defaults.
bool takesFrame(ProcessingLogic& logic);

// The switch "enableCustomQuality" of the user defaults (false when absent).
bool enableCustomQuality(const defaults::UserDefaults& store);
bool enableCustomQuality();

bool usesBestQuality(bool requested, bool isHighPerformanceDevice);
bool usesBestQuality(bool requested);

struct ProcessingTimeCalculation {
  int numberOfFrames = 0;
  double currentFPS = 0;  // frames a second this device generates
  bool isGif = false;

  // Whole seconds: faces × trunc(t) + 1. A rate that is not above 0 counts as the device
  // default of 15 frames a second; a result too large for an int saturates.
  int estimatedSeconds(bool bestQuality, int faceCount, bool isHighPerformanceDevice,
                       bool enableCustomQuality) const;
  int estimatedSeconds(bool bestQuality, int faceCount) const;
};

enum class ShareFromScreenType { gifs, live };

// The quality choice of one flow, a reference shared by every copy of its ProcessingInfo.
struct SelectQualityAction {
  enum class VideoQuality : std::uint8_t { hd, sd };
  // Where the install-attribution events go ("af_gif_generated").
  using AttributionLog = std::function<void(const std::string& event)>;

  explicit SelectQualityAction(defaults::UserDefaults& store) : defauts(&store) {}
  defaults::UserDefaults* defauts;
  std::int64_t processedVideoCount = 0;
  std::optional<VideoQuality> selectedQuality;
  bool isAnimateOneMore = false;

  // A finished video: counts it, and on the installation's first one logs "af_gif_generated"
  // (once: "alreadyCreateVideo" is set afterwards).
  void countGeneratedVideo(const AttributionLog& logAttribution);
  // Whether this is a new user's first video: no video finished yet, and the app first started
  // on or after 1 February 2021, 00:00 local time (or its first start is not recorded).
  bool isNewUserFirstVideo() const;
  // The quality a generation uses: the device's class for a new user's first video or without a
  // choice; a stored choice holds on a slow device, and on a fast one only with isAnimateOneMore.
  VideoQuality effectiveQuality(bool isHighPerformanceDevice) const;
  VideoQuality effectiveQuality() const;
};

// "hd_quality" / "sd_quality"; and back (any other text: none).
std::string rawValue(SelectQualityAction::VideoQuality quality);
std::optional<SelectQualityAction::VideoQuality> videoQualityFromRawValue(const std::string& text);

struct ProcessingInfo {
  VideoGenerationInfo videoGenerationInfo;
  int screenIndex = 0;
  ProcessingTimeCalculation timeCalculation;
  ShareFromScreenType fromScreenType = ShareFromScreenType::gifs;
  std::shared_ptr<SelectQualityAction> qualityAction;
  SharingAnalytics sharingAnalytics;
  // The catalogue item's title (none for live mode): the saved film is named after it.
  std::string title = {};

  // The record the flow builds: screen 0, the screen type of the request, a fresh quality action
  // over the standard user defaults, and the estimate's inputs (film: the driving frames of the
  // first film's first scene, isGif; live: the original recording's frames).
  static ProcessingInfo make(VideoGenerationInfo request, int numberOfFrames,
                             SharingAnalytics analytics = {});
};

}  // namespace planning
