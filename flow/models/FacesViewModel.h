#pragma once
// The face step of a film: what it asks of the user (choose among detected faces, or frame one
// by hand) and FacesViewModel, which keeps the choice, the screen's texts and main button, and
// turns the crop screen's answer into the processing record, with the quality sheet first on
// slower machines. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "content/MediaPhoto.h"
#include "content/ParsedStickerModel.h"
#include "flow/models/ProcessingViewModel.h"
#include "flow/models/SelectQualityViewModel.h"
#include "foundation/CropInfo.h"
#include "intake/models/FaceCropResult.h"
#include "planning/GenerationRecords.h"
#include "platform/graphics/Image.h"
#include "platform/reactive/Reactive.h"

namespace flow {

struct FaceMode {
  struct NumberOfFace {
    enum class Kind { number, single, multiple };
    Kind kind = Kind::single;
    int n = 0;  // for `number`
    static NumberOfFace number(int count) { return {Kind::number, count}; }
    static NumberOfFace single() { return {Kind::single, 0}; }
    static NumberOfFace multiple() { return {Kind::multiple, 0}; }
    bool operator==(const NumberOfFace&) const = default;
  };
  enum class Kind { selection, custom };
  Kind kind = Kind::custom;
  std::vector<foundation::CropInfo> crops;  // selection: one per face, in detection order
  NumberOfFace numberOfFace;

  static FaceMode selection(std::vector<foundation::CropInfo> crops, NumberOfFace number) {
    return {Kind::selection, std::move(crops), number};
  }
  static FaceMode custom() { return {}; }
};

class FacesViewModel : public intake::FacesViewDelegate,
                       public intake::FaceCropViewControllerDelegate,
                       public SelectQualityViewControllerDelegate,
                       public std::enable_shared_from_this<FacesViewModel> {
 public:
  struct ButtonInfo {
    std::optional<graphics::Image> image;
    std::string text;
    bool isEnabled = false;
  };
  struct SegueType {
    enum class Kind { selectQuality, processing };
    Kind kind = Kind::processing;
    std::shared_ptr<SelectQualityViewModel> selectQuality;
    std::shared_ptr<ProcessingViewModel> processing;
  };
  // What the model asks of the machine it runs on; tests give their own.
  struct Environment {
    Localizer localize;
    std::optional<graphics::Image> picFlag;
    std::function<bool()> isHighPerformanceDevice;
    std::function<bool(const planning::SelectQualityAction&)> isNewUserFirstVideo;
    std::function<double()> currentFPS;
    SelectQualityViewModel::Environment qualityEnvironment;
    // The processing step's model of a record (the flow's real one in the app).
    std::function<std::shared_ptr<ProcessingViewModel>(planning::ProcessingInfo)>
        makeProcessingViewModel;
    std::function<void(const planning::SharingAnalytics&)> logGenerateButtonClicked;
    defaults::UserDefaults* defaults = nullptr;
    // Whether the face framed by `crop` in the photo can be animated with `motion`: the test the
    // generation runs on it before its first frame. Answers once, on the main queue. None: every
    // square is taken.
    std::function<void(const graphics::Image& photo, const foundation::CropInfo& crop,
                       const face::StickerModelInfo& motion, std::function<void(bool)> answer)>
        checkFace;
    // The app's: the running machine, the picker's wording, the process's defaults and analytics.
    static Environment app();
  };

  FacesViewModel(planning::SharingAnalytics sharingAnalytics, content::ParsedStickerModel sticker,
                 FaceMode mode, graphics::Image originalImage, std::string localIdentifier,
                 Environment environment);
  ~FacesViewModel() override;

  planning::SharingAnalytics sharingAnalytics;
  std::optional<planning::ProcessingInfo> processingModel;
  const FaceMode mode;
  reactive::Published<std::optional<SegueType>> segueType;
  reactive::Published<std::optional<std::string>> titleText;
  reactive::Published<std::optional<std::string>> subtitleText;
  reactive::Published<bool> doneCropping{false};
  reactive::Published<ButtonInfo> mainButtonInfo;
  // While a hand-framed square is checked for a face (the screen shows it is busy).
  reactive::Published<bool> isCheckingFace{false};
  // Set (again) for each framed square without a face: the screen tells it and stays.
  reactive::Published<std::optional<std::string>> noFaceMessage;
  std::vector<int> selectedIndexes_;
  graphics::Image originalImage;
  content::ParsedStickerModel stickerModel;
  std::string localIdentifier;

  void tapMainButton();
  void didTapFace(intake::FacesView* view, int index) override;
  std::vector<int> alreadyUsedIndexes() const override { return {}; }
  std::vector<int> selectedIndexes() const override { return selectedIndexes_; }
  // A hand-framed square goes on only once the face check has found a face in it.
  void faceCropDidFinish(intake::FaceCropViewController* controller,
                         const intake::FaceCropResult& result) override;
  void confirm();
  // `dismiss` takes away the sheet and runs its completion once it has gone.
  void selectQualityDidChoose(bool hd, const std::function<void(std::function<void()>)>& dismiss);
  void selectQualityDidChoose(QualitySheet& sheet, bool isHighQuality) override;
  planning::ProcessingTimeCalculation timeCalculation() const;
  // The screen reports that the sheet or the processing screen of the last confirmation has
  // gone: a new confirmation may start.
  void flowDidReturn() { inFlight_ = false; }

  // The localisation keys of the title and subtitle for a mode.
  static std::pair<std::string, std::string> titleKeys(const FaceMode& mode);

 private:
  void buildRecord(const intake::FaceCropResult& result);
  void openProcessing();
  Environment env_;
  bool inFlight_ = false;
};

}  // namespace flow
