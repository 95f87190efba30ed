#pragma once
// The model of the result screen: which of the generated videos is shown and under which file,
// the mute state (silent while the screen is not visible), the extra commands it offers, and the
// save, share and navigation requests the screen carries out. It does no file, library or network
// work itself. Every reaction arrives on the main queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "face/VideoModel.h"
#include "foundation/DeviceModel.h"
#include "planning/GenerationRecords.h"
#include "platform/reactive/Reactive.h"
#include "sharing/models/Command.h"
#include "sharing/models/ShareServices.h"

namespace sharing {

using planning::ShareFromScreenType;

class ShareViewModel : public CommandsViewControllerDelegate,
                       public std::enable_shared_from_this<ShareViewModel> {
 public:
  struct Share {
    enum class ActionType { save, share, instagram };
    std::string url;  // the video's file URL
    SharingAnalytics params;
    ActionType type = ActionType::save;
    // The name the film takes in the photo library: the item's title and when it was made.
    std::string savedName;
  };

  enum class SegueType { increase, close, closeWithoutAlert };

  // Where the screen goes.
  enum class Destination { processingView, close };

  // An alert as the screen shows it: an action sheet without title; texts are localisation keys.
  struct AlertAction {
    enum class Style { defaultStyle, cancel, destructive };
    std::string titleKey;
    Style style = Style::defaultStyle;
    bool operator==(const AlertAction&) const = default;
  };
  struct Alert {
    std::string messageKey;
    AlertAction positive;
    std::optional<AlertAction> negative;
    bool operator==(const Alert&) const = default;
  };
  // The screen goes to `segueValue` at once without an alert, and on its positive action with one.
  struct SegueAlert {
    std::optional<Alert> alert;
    Destination segueValue = Destination::close;
  };
  static SegueAlert segueAlert(SegueType type);

  struct Dependencies {
    services::Analytics& analytics;
    // Whether this machine counts as fast (it then never offers to improve the quality).
    bool isHighPerformanceDevice = foundation::isHighPerformanceDevice();
  };

  // Nothing for an empty list: a result needs a video to show (the caller reports the failure).
  static std::shared_ptr<ShareViewModel> make(std::vector<face::VideoModel> videoModels,
                                              planning::ProcessingInfo processingInfo,
                                              ShareFromScreenType fromType,
                                              Dependencies dependencies);
  ~ShareViewModel() override;

  bool alreadySaved = false;
  const std::string screenName = "share_screen";
  SharingAnalytics sharingAnalytics;
  reactive::Published<std::vector<Command>> commands{{}};
  reactive::Published<std::optional<Share>> share{std::nullopt};
  reactive::Published<face::VideoModel> selectedItem;
  reactive::Published<bool> askRate{false};
  const reactive::Published<std::vector<face::VideoModel>> items;
  reactive::Published<bool> isVideoMuted;
  reactive::Published<std::optional<SegueType>> segue{std::nullopt};
  reactive::Published<std::optional<std::string>> videoUrl{std::nullopt};
  reactive::Published<bool> isAppeared{false};
  reactive::Published<bool> userTapToMuteVideo{false};
  const ShareFromScreenType fromType;
  planning::ProcessingInfo processingInfo;

  // The screen's main button: a save request.
  void save();
  // The close button: leave, after a question when several faces were animated and nothing was
  // saved yet.
  void close();
  void commandTapped(Command command) override;
  void shareVideo();
  void shareToInstagram();
  void improveQuality();
  void changeSize();
  void soundControlViewDidTap();
  // Before the screen follows a confirmed alert: `increase` asks for high quality.
  void prepareForProcessing(SegueType type);

  // The commands offered for the current state.
  std::vector<Command> makeCommands() const;
  // The number of faces this result animated.
  int animatedFaces() const;

 private:
  ShareViewModel(std::vector<face::VideoModel> videoModels, planning::ProcessingInfo processingInfo,
                 ShareFromScreenType fromType, Dependencies dependencies);
  void bind();
  void handleSelectedItem();
  void updateVideoUrl();
  void updateMute();
  void publishShare(Share::ActionType type, SharingAnalytics params);

  services::Analytics& analytics_;
  bool isHighPerformanceDevice_;
  reactive::SubscriptionBag cancellable_;
};

}  // namespace sharing
