#pragma once
// The steps of a generation plan. Each instruction carries one step's inputs; reading its
// operation() builds the step's chain with its output presets, files, progress sub-ranges and
// the action the generation model carries out when the chain's last operation has succeeded.
// Every video lives in the records folder, named by the preset that writes it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "compositing/RecordSettings.h"
#include "compositing/VEPBResizer.h"
#include "planning/CompositingSteps.h"
#include "planning/GenerationRecords.h"
#include "planning/InstructionRoles.h"

namespace planning {

using foundation::ProgressRange;

// The magazine cover frame and the fortune-wheel images: 724 x 1024.
graphics::Size magazineCoverSize();

// A whole-photo size fitted into 1024 x 1024 (enlarged when smaller), each side rounded to an
// even number of pixels, which the encoder needs; at least 2.
graphics::Size fittedFrameSize(graphics::Size photoSize);
// "fullbody" at the fitted size of the photo.
compositing::RecordSettings fittedFullbodySettings(graphics::Size photoSize);
// A size with each side rounded to an even pixel count (at least 2).
graphics::Size evenFrameSize(graphics::Size size);

struct IndexedCropInfo {
  foundation::CropInfo cropInfo;  // normalised to the photo
  int index = 0;                  // the face index, which names the face's videos
};

// The ranges of a two-operation chain (first, then its cover step) inside lo...hi.
ProgressRange firstRange(ProgressRange range);
ProgressRange coverRange(ProgressRange range);

class VEICreate final : public VEInstruction {
 public:
  bool hdQualitySelected = false;
  ProgressRange progressRange;
  SharingAnalytics sharingAnalytics;
  bool enableCroppedVideo = false;
  GenerateOperation generateOperation;

  OperationWithAction operation() const override;
  compositing::RecordSettings outputSettings() const override;
  std::vector<std::filesystem::path> writtenFiles() const override;
  bool runsBesideOtherSteps() const override {
    return generateOperation.operation && generateOperation.runsBesideOtherSteps;
  }
};

class VEIPostprocess final : public VEInstruction {
 public:
  PostProcessingInfo info;
  bool hdQualitySelected = false;
  ProgressRange progressRange;
  SharingAnalytics sharingAnalytics;

  OperationWithAction operation() const override;
  compositing::RecordSettings outputSettings() const override { return info.modelSettings; }
  std::vector<std::filesystem::path> writtenFiles() const override { return {info.outputURL}; }
};

class VEIMergeCroppedVideoToFullimage final : public VEInstruction {
 public:
  std::filesystem::path inputURL;
  // The animated face's head mask film, frame for frame beside inputURL's; empty for a face
  // without one (live mode's), which is then cut out by the mask alone.
  std::filesystem::path headMaskURL;
  double progressRate = 0;
  SharingAnalytics sharingAnalytics;
  foundation::CropInfo cropInfo;
  graphics::Image fullImage;
  std::optional<CoverInfo> coverInfo;
  ProgressRange progressRange;

  explicit VEIMergeCroppedVideoToFullimage(graphics::Image image) : fullImage(std::move(image)) {}
  OperationWithAction operation() const override;
  compositing::RecordSettings outputSettings() const override {
    return fittedFullbodySettings(fullImage.size());
  }
  // The face film's, and its head mask's when there is one.
  std::vector<std::filesystem::path> readFiles() const override;
  bool readsItsFilmAsItIsMade() const override { return true; }
  std::optional<OperationWithAction> operationWritingInto(
      std::shared_ptr<compositing::RecordsFolder> folder) const override;

 private:
  OperationWithAction chain(const std::shared_ptr<compositing::RecordsFolder>& folder) const;
};

class VEICompound final : public VEInstruction {
 public:
  double progressRate = 0;
  graphics::Image fullImage;
  std::optional<CoverInfo> coverInfo;
  std::vector<IndexedCropInfo> indexedCropInfo;
  ProgressRange progressRange;
  SharingAnalytics sharingAnalytics;

  explicit VEICompound(graphics::Image image) : fullImage(std::move(image)) {}
  OperationWithAction operation() const override;
  compositing::RecordSettings outputSettings() const override {
    return fittedFullbodySettings(fullImage.size());
  }
  // Every face's picture and mask videos.
  std::vector<std::filesystem::path> readFiles() const override;
  std::optional<OperationWithAction> operationWritingInto(
      std::shared_ptr<compositing::RecordsFolder> folder) const override;

 private:
  OperationWithAction chain(const std::shared_ptr<compositing::RecordsFolder>& folder) const;
};

class VEIEffect final : public VEInstruction {
 public:
  std::filesystem::path inputUrl;
  double progressRate = 0;
  ProgressRange progressRange;
  SharingAnalytics sharingAnalytics;
  bool isHDQuality = false;
  VEEffectInfo effectInfo;
  // What the effect info was made from.
  VEPlot plot;
  VEFacesFrameCalculator calculator;

  OperationWithAction operation() const override;
  compositing::RecordSettings outputSettings() const override { return effectInfo.settings; }
};

class VEIMagazineEffect final : public VEInstruction {
 public:
  graphics::Image topCoverImage;
  std::filesystem::path inputUrl;
  double progressRate = 0;
  ProgressRange progressRange;
  bool isHDQuality = false;
  compositing::VEPBResizer resizer;
  SharingAnalytics sharingAnalytics;

  explicit VEIMagazineEffect(graphics::Image cover) : topCoverImage(std::move(cover)) {}
  OperationWithAction operation() const override;
  compositing::RecordSettings outputSettings() const override;
};

class VEICreateFortune final : public VEInstruction {
 public:
  std::filesystem::path inputUrl;
  bool hdQualitySelected = false;
  double progressRate = 0;
  ProgressRange progressRange;
  graphics::Image userImage;
  std::vector<graphics::Image> images;
  compositing::VEPBResizer resizer;
  SharingAnalytics sharingAnalytics;

  explicit VEICreateFortune(graphics::Image user) : userImage(std::move(user)) {}
  OperationWithAction operation() const override;
  compositing::RecordSettings outputSettings() const override;
  std::vector<std::filesystem::path> writtenFiles() const override;
};

// The plot's sections as the effect operation takes them.
std::vector<compositing::VEEffectEpisode> effectEpisodes(const VEPlot& plot);

// A step that rewrites the file it reads cannot read it where its writer first removes it: this
// operation moves the file aside (to "<name>_input" beside it) for the step to read from there.
class MoveAsideOperation final : public foundation::ProgressOperation {
 public:
  explicit MoveAsideOperation(std::filesystem::path file)
      : foundation::ProgressOperation(0), file(std::move(file)) {}
  const std::filesystem::path file;
  static std::filesystem::path asideURL(const std::filesystem::path& file);
  void main() override;
};

// A rendering operation that cannot be made here: it fails at once with its text.
class UnavailableRenderingOperation final : public FailingStepOperation,
                                            public SelectQualityProtocol,
                                            public compositing::OutputSettingsProtocol {
 public:
  UnavailableRenderingOperation(std::string message, compositing::RecordSettings settings)
      : FailingStepOperation(std::move(message)), settings_(std::move(settings)) {}
  void setHdQualitySelected(bool selected) override { hd_ = selected; }
  bool hdQualitySelected() const override { return hd_; }
  std::filesystem::path outputURL() const override { return settings_.makeOutputURL(); }
  compositing::RecordSettings outputSettings() const override { return settings_; }

 private:
  compositing::RecordSettings settings_;
  bool hd_ = false;
};

}  // namespace planning
