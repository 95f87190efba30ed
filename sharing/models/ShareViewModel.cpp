/*
 * Turns the taps on the result screen into published requests: a save or share becomes a value in
 * share, a navigation a value in segue, for subscribers to carry out. make() builds the model and
 * then calls bind(), which ties selectedItem, isAppeared and userTapToMuteVideo to what is derived
 * from them: the video URL, the command list and the mute state. sharingAnalytics is the property
 * map the handlers share and add to, so the order of writing to it and logging decides what an
 * event carries.
 */
#include "sharing/models/ShareViewModel.h"

#include "foundation/Print.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sharing/models/PhotoLibrarySaving.h"
#include "sharing/models/ResultServices.h"

namespace sharing {

ShareViewModel::SegueAlert ShareViewModel::segueAlert(SegueType type) {
  SegueAlert result;
  // The defaults stand for leaving at once: no alert and Destination::close. The else branch below
  // therefore serves SegueType::close alone.
  if (type == SegueType::closeWithoutAlert) return result;
  Alert& alert = result.alert.emplace();
  if (type == SegueType::increase) {
    alert.messageKey = "shareIncreaseQualityMsg";
    alert.positive.titleKey = "shareIncreaseQualityBtn";
    // Assigned whole: clang finds the nested type not default-constructible for emplace().
    alert.negative = AlertAction{"cancelTitle", AlertAction::Style::destructive};
    result.segueValue = Destination::processingView;
  } else {
    alert.messageKey = "shareCloseMsg";
    alert.positive.titleKey = "shareReturnToCatalog";
    alert.negative = AlertAction{"shareStayHere"};
    result.segueValue = Destination::close;
  }
  return result;
}

std::shared_ptr<ShareViewModel> ShareViewModel::make(std::vector<face::VideoModel> videoModels,
                                                     planning::ProcessingInfo processingInfo,
                                                     ShareFromScreenType fromType,
                                                     Dependencies dependencies) {
  if (videoModels.empty()) return nullptr;
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<ShareViewModel> model(new ShareViewModel(
      std::move(videoModels), std::move(processingInfo), fromType, dependencies));
  // Must follow the construction: weak_from_this() in bind() yields a live pointer only once a
  // shared_ptr owns the model.
  model->bind();
  return model;
}

// Members are initialised in the order of the header, where sharingAnalytics comes before
// processingInfo; it copies its map out of info before info is moved from. The list must not be
// empty because of front(), which make() ensures.
ShareViewModel::ShareViewModel(std::vector<face::VideoModel> videoModels,
                               planning::ProcessingInfo info, ShareFromScreenType fromType,
                               Dependencies dependencies)
    : sharingAnalytics(info.sharingAnalytics),
      selectedItem(videoModels.front()),
      items(videoModels),
      isVideoMuted(fromType == ShareFromScreenType::live),
      fromType(fromType),
      processingInfo(std::move(info)),
      analytics_(dependencies.analytics),
      isHighPerformanceDevice_(dependencies.isHighPerformanceDevice) {
  commands = makeCommands();
  const auto& faces = processingInfo.videoGenerationInfo.facesInfo;
  // Detected faces are the crops, animated ones the indexes picked for use: three crops with two
  // indexes give 3 and 2.
  sharingAnalytics["users_detected"] = static_cast<int>(faces.arrayOfCropInfo.size());
  sharingAnalytics["screen_name"] = screenName;
  sharingAnalytics["users_animated"] = animatedFaces();
}

ShareViewModel::~ShareViewModel() {
  foundation::printLine("deinit ShareViewModel");
}

void ShareViewModel::bind() {
  auto main = dispatch::DispatchQueue::main();
  // The model owns these subscriptions through cancellable_, so they hold it weakly; a strong
  // pointer would keep it alive through itself.
  std::weak_ptr<ShareViewModel> weak = weak_from_this();
  selectedItem.publisher()
      .receiveOn(main)
      .sink<ShareViewModel>(
          weak, [](ShareViewModel& model, const face::VideoModel&) { model.handleSelectedItem(); })
      .store(cancellable_);
  isAppeared.publisher()
      .receiveOn(main)
      .sink<ShareViewModel>(weak,
                            [](ShareViewModel& model, const bool&) {
                              model.updateMute();
                              model.updateVideoUrl();
                            })
      .store(cancellable_);
  userTapToMuteVideo.publisher()
      .receiveOn(main)
      .sink<ShareViewModel>(weak, [](ShareViewModel& model, const bool&) { model.updateMute(); })
      .store(cancellable_);
}

int ShareViewModel::animatedFaces() const {
  return static_cast<int>(
      processingInfo.videoGenerationInfo.facesInfo.arrayOfShouldUsedIndexes.size());
}

std::vector<Command> ShareViewModel::makeCommands() const {
  std::vector<Command> list;
  int animated = animatedFaces();
  // Without a quality action this is empty, and an empty optional does not equal sd, so
  // improveQuality is not offered.
  auto quality =
      processingInfo.qualityAction ? processingInfo.qualityAction->selectedQuality : std::nullopt;
  if (!isHighPerformanceDevice_ && animated <= 1 &&
      quality == planning::SelectQualityAction::VideoQuality::sd)
    list.push_back(Command::improveQuality);
  // Changing the size needs a second item to change to. With two items and two animated faces the
  // command is still left out.
  if (items().size() >= 2 && animated <= 1 &&
      !processingInfo.videoGenerationInfo.makesFortuneWheel())
    list.push_back(Command::changeSize);
  return list;
}

void ShareViewModel::handleSelectedItem() {
  updateVideoUrl();
  commands = makeCommands();
  sharingAnalytics["video_type"] = face::modelTypeName(selectedItem().modelType);
}

void ShareViewModel::updateVideoUrl() {
  videoUrl = std::optional<std::string>(selectedItem().presentedOutputURL());
}

// A hidden screen is muted whatever the user chose, and the choice itself is kept: unmuted by the
// user, the video turns silent when the screen goes and sounds again when it returns.
void ShareViewModel::updateMute() {
  isVideoMuted = isAppeared() ? userTapToMuteVideo() : true;
}

void ShareViewModel::publishShare(Share::ActionType type, SharingAnalytics params) {
  auto url = selectedItem().presentedOutputURL();
  // The same film gets the same name each time: the time it was made, not the time of the tap.
  auto name = savedFilmName(processingInfo.title, filmMadeAt(filePathOfURL(url)));
  share = std::optional<Share>(Share{url, std::move(params), type, std::move(name)});
}

void ShareViewModel::save() {
  alreadySaved = true;
  publishShare(Share::ActionType::save,
               merged(sharingAnalytics, {{"shareType", std::string("default")}}));
}

void ShareViewModel::close() {
  // A save or share request made earlier skips the question. Otherwise two animated faces lead to
  // the alert and one face leaves at once.
  if (alreadySaved)
    segue = std::optional<SegueType>(SegueType::closeWithoutAlert);
  else if (animatedFaces() >= 2)
    segue = std::optional<SegueType>(SegueType::close);
  else
    segue = std::optional<SegueType>(SegueType::closeWithoutAlert);
}

void ShareViewModel::commandTapped(Command command) {
  switch (command) {
    case Command::shareVideo:
      alreadySaved = true;
      shareVideo();
      break;
    case Command::instagram:
    case Command::instagramColor:
      shareToInstagram();
      break;
    case Command::improveQuality:
      improveQuality();
      break;
    case Command::changeSize:
      changeSize();
      break;
  }
}

void ShareViewModel::shareVideo() {
  logEvent(analytics_, "tap_share", sharingAnalytics);
  publishShare(Share::ActionType::share, sharingAnalytics);
}

void ShareViewModel::shareToInstagram() {
  alreadySaved = true;
  auto params = merged(sharingAnalytics, {{"share_type", std::string("instagram")}});
  logEvent(analytics_, "tap_share", params);
  publishShare(Share::ActionType::instagram, std::move(params));
}

void ShareViewModel::improveQuality() {
  logEvent(analytics_, "improve_quality_clicked", sharingAnalytics);
  logEvent(analytics_, "tap_button",
           merged(sharingAnalytics, {{"button_name", std::string("improve_quality")}}));
  // Set after the two events above, so on a first tap they go out without it, while later events
  // carry it.
  sharingAnalytics["is_improve_tapped"] = true;
  segue = std::optional<SegueType>(SegueType::increase);
}

void ShareViewModel::changeSize() {
  auto current = selectedItem();
  auto list = items();
  // Takes the first item in list order with another identifier. With items A and B, A leads to B
  // and B back to A; if no identifier differs, the selection stays.
  for (const auto& candidate : list) {
    if (candidate.identifier != current.identifier) {
      selectedItem = candidate;
      break;
    }
  }
  // Computed after the switch: true while the shown item is not the first of the list, so A to B
  // gives true and B to A gives false.
  sharingAnalytics["switch_status"] = selectedItem().identifier != list.front().identifier;
  logEvent(analytics_, "change_size_clicked", sharingAnalytics);
}

void ShareViewModel::soundControlViewDidTap() {
  bool muted = !userTapToMuteVideo();
  // The subscription in bind() carries this on to isVideoMuted; the event reports the new state,
  // not the one before the tap.
  userTapToMuteVideo = muted;
  logEvent(analytics_, "sound_button_clicked", merged(sharingAnalytics, {{"status", muted}}));
}

void ShareViewModel::prepareForProcessing(SegueType type) {
  // The other segue types leave the quality as it was, and without a quality action there is
  // nothing to raise.
  if (type != SegueType::increase || !processingInfo.qualityAction) return;
  processingInfo.qualityAction->selectedQuality = planning::SelectQualityAction::VideoQuality::hd;
}

}  // namespace sharing
