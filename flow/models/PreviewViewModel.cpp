/*
 * Drives the preview from two starting points. On load the last picture is restored and, for a
 * duet, dropped again unless it shows at least two faces. The main button, pressed or reached
 * through the picker, turns the picture into face crops: a single face or a built-in avatar leads
 * to a processing record, while several faces or none lead to face selection. A built record is
 * kept in processingModel, which the later steps read, with the quality sheet in between in some
 * cases. The picture and its item must both be present before generation goes on.
 */
#include "flow/models/PreviewViewModel.h"

#include <variant>

#include "face/PhotoFaces.h"
#include "flow/models/ProcessingRecord.h"
#include "foundation/Print.h"
#include "planning/VEPlot.h"
#include "services/EngineServices.h"
#include "services/PhotoFilm.h"

namespace flow {

namespace {

// Decided by the type the variant holds, not by the identifier. Such a picture skips face
// detection when generating, and a duet drops it on load without checking it.
bool isBuiltInAvatar(const content::UniversalItemModel& item) {
  return std::holds_alternative<content::UniversalItemModel::OfflineAvatar>(
      item.additionalInformation);
}

// The crop of a detected face in a picture as shown: from its landmark regions, or, for an
// observation without landmarks, its box (lower-left origin) turned to the picture's top-left one.
foundation::CropInfo cropForFace(const vision::FaceObservation& observation,
                                 const graphics::Image& image) {
  const auto size = image.size();
  auto info = face::faceOfObservation(observation, size);
  if (!info.openRegions.empty() || !info.closedRegions.empty()) return face::cropOfFace(info, size);
  const auto& box = observation.boundingBox;
  foundation::CropInfo crop;
  // The y axis is flipped by measuring from the top edge. A box at (0.2, 0.5) of size 0.3 x 0.4
  // gets its top at 1 - 0.9 = 0.1 and its centre at (0.35, 1 - 0.7 = 0.3); the size stays as it
  // is.
  crop.frame = {{box.origin.x, 1 - (box.origin.y + box.size.height)}, box.size};
  crop.rotatePoint = {box.origin.x + box.size.width / 2, 1 - (box.origin.y + box.size.height / 2)};
  return crop;
}

}  // namespace

// Subscribes here rather than in the constructor, because a weak pointer to the model needs a
// shared pointer that already owns it. The subscription is stored in the model itself, so it must
// hold the model weakly: a strong hold would form a cycle and the model would not be freed.
std::shared_ptr<PreviewViewModel> PreviewViewModel::make(content::ParsedStickerModel sticker,
                                                         planning::SharingAnalytics analytics,
                                                         PreviewServices services) {
  std::shared_ptr<PreviewViewModel> model(
      new PreviewViewModel(std::move(sticker), std::move(analytics), std::move(services)));
  std::weak_ptr<PreviewViewModel> weak = model;
  model->selectedImage.publisher()
      .receiveOn(dispatch::DispatchQueue::main())
      .sink(weak, std::function<void(PreviewViewModel&, const std::optional<graphics::Image>&)>(
                      [](PreviewViewModel& self, const std::optional<graphics::Image>& image) {
                        self.pictureChanged(image);
                      }))
      .store(model->cancellable_);
  return model;
}

PreviewViewModel::PreviewViewModel(content::ParsedStickerModel sticker,
                                   planning::SharingAnalytics analytics, PreviewServices services)
    : sharingAnalytics(std::move(analytics)),
      stickerModel(std::move(sticker)),
      services_(std::move(services)) {
  auto& library = services_.libraryManager;
  // Access is checked before the manager is looked up, so none is made without it. An existing
  // manager is left alone; a newly made one has its caching stopped for all assets. While there is
  // no manager, loadImage uses the item's own source.
  if (library && services_.isLibraryAccessGranted && services_.isLibraryAccessGranted() &&
      !library->cachingImageManager()) {
    if (auto made = library->makeImageManagerIfMissing()) made->stopCachingImagesForAllAssets();
  }
  // These replace whatever the caller passed under the same keys, and go out with each event that
  // logs the shared analytics.
  sharingAnalytics["screen_name"] = std::string("preview_screen");
  sharingAnalytics["gif_id"] = stickerModel.id;
}

PreviewViewModel::~PreviewViewModel() {
  foundation::printLine("deinit PreviewViewModel");
}

bool PreviewViewModel::isMultiFilm() const {
  return !stickerModel.otherFilmsCovers.empty();
}

// Having several films takes precedence, so an item is never both multi-film and duet. The
// emptiness test must come before front().
bool PreviewViewModel::isDuet() const {
  return !isMultiFilm() && !stickerModel.films.empty() &&
         stickerModel.films.front().stickerModelInfo.kind ==
             face::StickerPerformanceType::Kind::duet;
}

std::optional<std::filesystem::path> PreviewViewModel::soundURL() const {
  if (isMultiFilm() || stickerModel.films.empty()) return std::nullopt;
  return stickerModel.films.front().soundUrl;
}

// Runs from the selectedImage subscription, so setting or clearing the picture is enough to bring
// the button title, the main button and the tag in line with it.
void PreviewViewModel::pictureChanged(const std::optional<graphics::Image>& image) {
  const bool hasPicture = image.has_value();
  imageButtonTitle =
      std::optional(services_.localize(hasPicture ? "previewChangePhoto" : "previewAddPhoto"));
  isMainButtonEnable = hasPicture;
  sharingAnalytics["image_selected"] = hasPicture;
  // Shown just for a duet still waiting for its picture; the other three combinations hide the
  // tag.
  isTagHidden = !(isDuet() && !hasPicture);
}

void PreviewViewModel::viewDidLoad() {
  isFavorite = services_.favorites.isFavorite(stickerModel.id);
  std::weak_ptr<PreviewViewModel> weak = weak_from_this();
  // Without a last item loadItem returns at once, and the duet check in the completion does not
  // run.
  loadItem(services_.lastItem ? services_.lastItem() : std::nullopt, [weak] {
    if (auto self = weak.lock()) self->duetCheck();
  });
}

// Clears a restored picture that cannot serve a duet: a built-in avatar at once, another picture
// when detection finds fewer than two faces. One face clears it, two keep it. Clearing the picture
// also disables the main button through pictureChanged.
void PreviewViewModel::duetCheck() {
  if (!isDuet() || !selectedImage.get() || !selectedAvatar) return;
  if (isBuiltInAvatar(*selectedAvatar)) {
    selectedAvatar.reset();
    selectedImage = std::nullopt;
    return;
  }
  std::weak_ptr<PreviewViewModel> weak = weak_from_this();
  const std::string checked = selectedAvatar->identifier;
  services_.detectFaceLandmarks(
      *selectedImage.get(), [weak, checked](face::FaceObservations faces) {
        auto self = weak.lock();
        // A picture chosen while the check ran is not the one checked.
        if (!self || !self->selectedAvatar || self->selectedAvatar->identifier != checked) return;
        if (faces.size() >= 2) return;
        self->selectedAvatar.reset();
        self->selectedImage = std::nullopt;
      });
}

void PreviewViewModel::tapPickImage() {
  isVideoMuted = true;
  log("select_image_button_clicked", sharingAnalytics);
  auto configuration = isDuet() ? intake::ImagePickerConfiguration::duet()
                                : intake::ImagePickerConfiguration::solo();
  SegueType segue;
  segue.kind = SegueType::Kind::imagePicker;
  segue.imagePicker = configuration;
  segueType = std::optional(std::move(segue));
}

void PreviewViewModel::imagePickerDidSelect(const content::UniversalItemModel& picked) {
  // The key comes from the item as picked, not from the library item that may replace it below.
  content::setLastAddedUniversalItemImageKey(picked.keyForStoring, services_.userDefaults);
  content::UniversalItemModel item = picked;
  if (const auto* media =
          std::get_if<content::UniversalItemModel::YPMediaPhoto>(&picked.additionalInformation);
      media && media->photo) {
    if (services_.saveRecentAsset) services_.saveRecentAsset(*media->photo);
    item = content::UniversalItemModel::initFromLibraryPhoto(media->photo);
  }
  std::weak_ptr<PreviewViewModel> weak = weak_from_this();
  // Picking goes on as if the main button had been pressed. If loading gave no image,
  // tapMainButton returns at its first check.
  loadItem(item, [weak] {
    if (auto self = weak.lock()) self->tapMainButton();
  });
}

void PreviewViewModel::tapMainButton() {
  const auto& image = selectedImage.get();
  if (!image || !selectedAvatar) return;
  // The whole picture stands in for a face crop here, so no detection is needed. When no record
  // can be built, a duet shows a message and other items stay where they are.
  if (isBuiltInAvatar(*selectedAvatar)) {
    if (auto record = makeProcessingInfo(*image, planning::wholeImage()))
      recordBuilt(std::move(*record));
    else if (isDuet())
      snackMessage = std::optional(services_.localize("previewNeedsTwoFaces"));
    return;
  }
  auto identifier = selectedAvatar->localIdentifier();
  if (!identifier || checkingFaces_) return;
  // Set before the request because detection can answer at once for a picture without pixels; set
  // afterwards, the flag would stay true and block later presses.
  checkingFaces_ = true;
  std::weak_ptr<PreviewViewModel> weak = weak_from_this();
  graphics::Image picture = *image;
  services_.detectFaceLandmarks(
      picture, [weak, picture, identifier = *identifier](face::FaceObservations faces) {
        // This inner lambda borrows weak, picture and identifier by reference, so it has to run
        // before the outer completion returns.
        face::splitFaceObservations(std::move(faces), [&](face::DetectedFaces detected) {
          auto self = weak.lock();
          if (!self) return;
          self->checkingFaces_ = false;
          self->handleDetection(detected, picture, identifier);
        });
      });
}

void PreviewViewModel::handleDetection(face::DetectedFaces detected, const graphics::Image& image,
                                       const std::string& localIdentifier) {
  using Kind = face::DetectedFaces::Kind;
  using NumberOfFace = FaceMode::NumberOfFace;
  switch (detected.kind) {
    case Kind::one: {
      // One crop, and the index list {0} that points at it. For a duet, makeProcessingInfo removes
      // the duet units, so an item with no solo unit yields no record and the message about two
      // faces appears.
      content::ImageCropInfo faces{
          {}, localIdentifier, 0, {0}, {cropForFace(detected.faces.front(), image)}};
      if (auto record = makeProcessingInfo(image, faces))
        recordBuilt(std::move(*record));
      else if (isDuet())
        snackMessage = std::optional(services_.localize("previewNeedsTwoFaces"));
      return;
    }
    case Kind::many: {
      std::vector<foundation::CropInfo> crops;
      for (const auto& face : detected.faces) crops.push_back(cropForFace(face, image));
      // All the crops go to the selection whatever this number is: with three faces found, a duet
      // passes three crops and the number 2. A multi-film item keeps 1, and so does a single film
      // with a carried plot.
      NumberOfFace number = NumberOfFace::number(1);
      if (isMultiFilm())
        number = NumberOfFace::number(1);
      else if (isDuet())
        number = NumberOfFace::number(2);
      else if (!planning::carriedPlot(stickerModel.films.front().plot))
        number = NumberOfFace::multiple();
      log("select_faces_button_clicked", sharingAnalytics);
      requestFaceSelection(FaceMode::selection(std::move(crops), number));
      return;
    }
    case Kind::none:
      // There are no crops to offer, so the selection opens in custom mode.
      requestFaceSelection(FaceMode::custom());
      log("select_faces_button_clicked", sharingAnalytics);
      return;
  }
}

std::optional<planning::ProcessingInfo> PreviewViewModel::makeProcessingInfo(
    const graphics::Image& image, const content::ImageCropInfo& facesInfo) const {
  // The preview works with one face: its films are the item's solo units only.
  auto solos = stickerModel;
  // Filters a copy, since the item itself is const and its full list of units is still needed
  // below.
  std::erase_if(solos.films, [](const content::ParsedStickerCreationUnit& unit) {
    return unit.stickerModelInfo.kind != face::StickerPerformanceType::Kind::single;
  });
  auto request = services::photoFilmRequest(image, solos, facesInfo, sharingAnalytics);
  if (!request) {
    foundation::printLine("No processing record: " + request.error());
    return std::nullopt;
  }
  // The unfiltered item is passed, so the record's time estimate agrees with the one
  // timeCalculation gives the quality sheet.
  return filmProcessingInfo(std::move(request).value(), stickerModel, services_.currentFPS(),
                            services_.userDefaults);
}

planning::ProcessingTimeCalculation PreviewViewModel::timeCalculation() const {
  return filmTimeCalculation(stickerModel, services_.currentFPS());
}

// The record is stored first because goToProcessing reads it from processingModel and returns
// without one. The face count is 1 since both callers build from a single crop or the whole
// picture.
void PreviewViewModel::recordBuilt(planning::ProcessingInfo record) {
  processingModel = std::move(record);
  sharingAnalytics["face_count"] = 1;
  log("generate_gif_button_clicked", sharingAnalytics);
  goToProcessing();
}

void PreviewViewModel::requestFaceSelection(FaceMode mode) {
  const auto& image = selectedImage.get();
  auto identifier = selectedAvatar ? selectedAvatar->localIdentifier() : std::nullopt;
  if (!image || !identifier || !services_.makeFacesViewModel) {
    // Clears an earlier segue, so the screen is not left with an outdated destination.
    segueType = std::nullopt;
    return;
  }
  SegueType segue;
  segue.kind = SegueType::Kind::faceSelection;
  segue.faceSelection = services_.makeFacesViewModel(std::move(mode), *image, *identifier,
                                                     stickerModel, sharingAnalytics);
  segue.sticker = stickerModel;
  segueType = std::optional(std::move(segue));
}

void PreviewViewModel::goToProcessing() {
  if (!processingModel) return;
  const auto& action = *processingModel->qualityAction;
  // All three conditions must hold for the sheet. With a count of 0, not a new user's first video
  // and not a high-performance device, it opens; with a count of 1 processing opens directly.
  if (action.processedVideoCount < 1 && !action.isNewUserFirstVideo() &&
      !services_.isHighPerformanceDevice()) {
    SegueType segue;
    segue.kind = SegueType::Kind::selectQuality;
    segue.selectQuality = std::make_shared<SelectQualityViewModel>(
        timeCalculation(),
        static_cast<int>(
            processingModel->videoGenerationInfo.facesInfo.arrayOfShouldUsedIndexes.size()),
        services_.qualityEnvironment);
    segueType = std::optional(std::move(segue));
    return;
  }
  openProcessing();
}

void PreviewViewModel::selectQualityDidChoose(QualitySheet& sheet, bool isHighQuality) {
  using Quality = planning::SelectQualityAction::VideoQuality;
  const Quality quality = isHighQuality ? Quality::hd : Quality::sd;
  sharingAnalytics["video_quality"] = planning::rawValue(quality);
  // The action is shared, so the copy of the record that openProcessing hands on carries this
  // choice too.
  if (processingModel) processingModel->qualityAction->selectedQuality = quality;
  std::weak_ptr<PreviewViewModel> weak = weak_from_this();
  // Processing opens from the dismissal's callback, so its segue is not published before the sheet
  // reports that it is gone.
  sheet.dismissAnimated([weak] {
    if (auto self = weak.lock()) self->openProcessing();
  });
}

// Passes a copy of the record, so processingModel stays set after the segue is published.
void PreviewViewModel::openProcessing() {
  if (!processingModel || !services_.makeProcessingViewModel) return;
  SegueType segue;
  segue.kind = SegueType::Kind::processing;
  segue.processing = services_.makeProcessingViewModel(*processingModel);
  segue.sticker = stickerModel;
  segueType = std::optional(std::move(segue));
}

void PreviewViewModel::toggleFavorite(const content::ParsedStickerModel& sticker) {
  // Toggled before anything else, so the reload and the count below already reflect the change.
  const bool now = services_.favorites.toggleFavorite(sticker.id);
  isFavorite = now;
  if (services_.reloadFavorites) services_.reloadFavorites();
  sharingAnalytics["favourite_count"] =
      static_cast<int>(services_.favorites.favoriteIdentities().size());
  // The copy keeps is_favorite out of the shared analytics, whereas favourite_count stays there
  // for later events.
  auto properties = sharingAnalytics;
  properties["is_favorite"] = now;
  log("change_favorite_status", properties);
}

void PreviewViewModel::soundControlViewDidTap() {
  // Flipped before logging, so the status sent is the new state. The screen name is replaced in
  // the copy alone.
  isVideoMuted = !isVideoMuted.get();
  auto properties = sharingAnalytics;
  properties["status"] = isVideoMuted.get();
  properties["screen_name"] = std::string("preview");
  log("sound_button_clicked", properties);
}

void PreviewViewModel::log(const std::string& event,
                           const planning::SharingAnalytics& properties) const {
  services_.analytics.logEvent(event, services::analyticsProperties(properties));
}

}  // namespace flow
