#pragma once
// The preview before a generation: holds the assembled item, the picture chosen to animate, the
// favourite and mute states and the state of the screen's buttons, and turns the main button
// into the chain face detection -> face selection, the quality sheet or processing. The songs
// model makes it; the preview screen owns it, binds its published state and navigates from
// `segueType` alone.
//
// Main thread only. Everything that completes later (detection, picture loading, the sheet's
// dismissal) holds the model weakly and comes back on the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "content/MediaPhoto.h"
#include "content/ParsedStickerModel.h"
#include "content/UniversalItemModel.h"
#include "face/FaceDetection.h"
#include "flow/models/FacesViewModel.h"
#include "flow/models/ProcessingViewModel.h"
#include "flow/models/SelectQualityViewModel.h"
#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/PickerFlow.h"
#include "planning/GenerationRecords.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/graphics/Image.h"
#include "platform/reactive/Reactive.h"
#include "services/Analytics.h"
#include "services/Catalogue.h"

namespace flow {

// Finds the faces of a picture with their landmarks; the completion runs on the main queue
// (at once for a picture without pixels).
using FaceLandmarksDetector =
    std::function<void(const graphics::Image&, face::FaceRequestCompletion)>;
using ProcessingViewModelFactory =
    std::function<std::shared_ptr<ProcessingViewModel>(planning::ProcessingInfo)>;
using FacesViewModelFactory = std::function<std::shared_ptr<FacesViewModel>(
    FaceMode mode, graphics::Image originalImage, std::string localIdentifier,
    content::ParsedStickerModel sticker, planning::SharingAnalytics sharingAnalytics)>;

// The preview's services; the app's come from makeFlowFactories.
struct PreviewServices {
  services::Analytics& analytics;
  services::Catalogue& favorites;  // the favourite items
  // Tells the favourites' observers to reload their lists.
  std::function<void()> reloadFavorites = {};
  // "lastAddedUniversalItemImageKey", and the store of every record's quality state.
  defaults::UserDefaults& userDefaults;
  // The library with its caching image manager.
  std::shared_ptr<content::LibraryImageManaging> libraryManager = {};
  // Whether photo-library access is authorised or limited.
  std::function<bool()> isLibraryAccessGranted = {};
  // The picture chosen last, rebuilt from its stored key; none when gone.
  std::function<std::optional<content::UniversalItemModel>()> lastItem = {};
  // Records a picker photo as recently used.
  std::function<void(const content::MediaPhoto&)> saveRecentAsset = {};
  // The cached number of faces of a library photo; none without a record.
  std::function<std::optional<int>(const std::string& localIdentifier)> faceCount = {};
  FaceLandmarksDetector detectFaceLandmarks = {};
  std::function<bool()> isHighPerformanceDevice = {};
  std::function<double()> currentFPS = {};  // the device's expected generation rate
  Localizer localize = {};
  SelectQualityViewModel::Environment qualityEnvironment = {};
  ProcessingViewModelFactory makeProcessingViewModel = {};
  FacesViewModelFactory makeFacesViewModel = {};
};

class PreviewViewModel : public intake::ImagePickerDelegate,
                         public SelectQualityViewControllerDelegate,
                         public std::enable_shared_from_this<PreviewViewModel> {
 public:
  struct SegueType {
    enum class Kind { imagePicker, faceSelection, selectQuality, processing };
    Kind kind = Kind::imagePicker;
    std::optional<intake::ImagePickerConfiguration> imagePicker;  // imagePicker
    std::shared_ptr<FacesViewModel> faceSelection;                // faceSelection (payload)
    std::shared_ptr<SelectQualityViewModel> selectQuality;        // selectQuality
    std::shared_ptr<ProcessingViewModel> processing;              // processing (payload)
    std::optional<content::ParsedStickerModel> sticker;           // faceSelection, processing
  };

  static std::shared_ptr<PreviewViewModel> make(content::ParsedStickerModel stickerModel,
                                                planning::SharingAnalytics sharingAnalytics,
                                                PreviewServices services);
  ~PreviewViewModel() override;
  PreviewViewModel(const PreviewViewModel&) = delete;
  PreviewViewModel& operator=(const PreviewViewModel&) = delete;

  planning::SharingAnalytics sharingAnalytics;
  const content::ParsedStickerModel stickerModel;
  std::optional<planning::ProcessingInfo> processingModel;
  std::optional<content::UniversalItemModel> selectedAvatar;

  reactive::Published<std::optional<SegueType>> segueType{std::nullopt};
  reactive::Published<bool> isFavorite{false};
  reactive::Published<bool> isVideoMuted{false};
  reactive::Published<std::optional<std::string>> imageButtonTitle{std::nullopt};
  reactive::Published<bool> isMainButtonEnable{false};
  reactive::Published<std::optional<graphics::Image>> selectedImage{std::nullopt};
  reactive::Published<bool> isTagHidden{true};
  // A snack text for the screen (the localised "previewNeedsTwoFaces").
  reactive::Published<std::optional<std::string>> snackMessage{std::nullopt};

  // The item's terms: several films; two performers in its first unit (and one film).
  bool isMultiFilm() const;
  bool isDuet() const;
  // The first unit's sound, for a single-film item; none otherwise.
  std::optional<std::filesystem::path> soundURL() const;

  void viewDidLoad();
  void tapPickImage();
  void tapMainButton();
  void toggleFavorite(const content::ParsedStickerModel& sticker);
  void soundControlViewDidTap();
  void imagePickerDidSelect(const content::UniversalItemModel& item) override;
  void selectQualityDidChoose(QualitySheet& sheet, bool isHighQuality) override;

  // The record of a picture and its faces (see filmProcessingInfo); none when the item has no
  // film for them, or when a face index is outside the crops.
  std::optional<planning::ProcessingInfo> makeProcessingInfo(
      const graphics::Image& image, const content::ImageCropInfo& facesInfo) const;
  planning::ProcessingTimeCalculation timeCalculation() const;
  void goToProcessing();
  void openProcessing();

  // Loading a picture: notes its face type, loads it (the library photo fitted within
  // 1024 x 1024, else the item's own source), publishes it and the item, then runs `completion`
  // on the main queue. Nothing happens, and nothing is called, without an item.
  void loadItem(const std::optional<content::UniversalItemModel>& item,
                std::function<void()> completion);
  void logFaceType(const content::UniversalItemModel& item);
  void loadImage(const content::UniversalItemModel& item,
                 std::function<void(std::optional<graphics::Image>)> completion);

 private:
  PreviewViewModel(content::ParsedStickerModel stickerModel,
                   planning::SharingAnalytics sharingAnalytics, PreviewServices services);
  void pictureChanged(const std::optional<graphics::Image>& image);
  void duetCheck();
  void handleDetection(face::DetectedFaces faces, const graphics::Image& image,
                       const std::string& localIdentifier);
  void recordBuilt(planning::ProcessingInfo record);
  void requestFaceSelection(FaceMode mode);
  void log(const std::string& event, const planning::SharingAnalytics& properties) const;

  PreviewServices services_;
  reactive::SubscriptionBag cancellable_;
  // The main button's face check is under way: a second press (or the picker's own go-on) waits
  // for its answer instead of starting a second generation.
  bool checkingFaces_ = false;
};

}  // namespace flow
