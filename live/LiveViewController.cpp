/*
 * Builds the live screen in code and ties it to its view model in both directions. Values the
 * model publishes hop to the main queue and are applied to the widgets, while taps and presses go
 * back to the model, which decides what happens next. Widgets must exist before the bindings do,
 * since the handlers and the layout dereference them without checks. The capture session starts
 * when the screen appears and stops when it disappears, and scene notifications stop and restart
 * it in between.
 */
#include "live/LiveViewController.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "flow/ProcessingViewController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "shell/Tabs.h"
#include "shell/models/SceneLifecycle.h"
#include "ui/Alert.h"
#include "ui/Buttons.h"
#include "ui/ImageConversion.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"
#include "ui/SnackbarController.h"

namespace live {

namespace {

// Shared by the preview fade and the carousel fade. A fade that starts part of the way still takes
// the full time.
constexpr int kAnimationMilliseconds = 400;
// Used here only to scale the record button's stroke ratio; changing it alone does not make a
// recording end sooner or later.
constexpr double kRecordingLimitSeconds = 60;
constexpr int kStripHeight = 66;  // the items and their vertical insets
// Taller than the 66 high strip and centred on it, so the button reaches 15 above and 15 below the
// carousel.
constexpr int kRecordButtonSide = 96;
constexpr int kAddButtonSide = 48;

// White, centred, wrapping text for use over the camera picture. The label lets mouse events
// through, so text lying over another widget does not swallow its presses.
QLabel* makeLabel(QWidget* parent, double size, uikit::FontWeight weight) {
  auto* label = new QLabel(parent);
  label->setFont(uikit::systemFont(size, weight));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// Each widget keeps one opacity effect, made at full opacity on first use and reused after that,
// so a new fade can read where the last one left off. A widget holds a single graphics effect and
// owns it: calling this on a widget with an effect of another kind would delete that effect.
QGraphicsOpacityEffect* opacityOf(QWidget* widget) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(1);
    widget->setGraphicsEffect(effect);
  }
  return effect;
}

QString captureFailureText(media::CaptureFailure failure) {
  switch (failure) {
    case media::CaptureFailure::noCamera:
      return ui::localized("liveNoCamera");
    case media::CaptureFailure::cannotOpenCamera:
      return ui::localized("liveCameraCannotOpen");
    case media::CaptureFailure::noMicrophone:
      return ui::localized("liveNoMicrophone");
    case media::CaptureFailure::cameraStopped:
      return ui::localized("liveCameraStopped");
  }
  // Reached only by a value outside the enum; the cases above have no default, so a compiler can
  // warn when a new failure is added without a text.
  return {};
}

// The camera-stopped text takes the film's length with one decimal, so 12.34 seconds is written as
// 12.3. The other two texts carry no number.
QString noticeText(const LiveViewModel::RecordingNotice& notice) {
  switch (notice.kind) {
    case LiveViewModel::RecordingNotice::Kind::cameraStopped:
      return ui::localized("liveRecordingCameraStopped").arg(notice.seconds, 0, 'f', 1);
    case LiveViewModel::RecordingNotice::Kind::noCameraFrames:
      return ui::localized("liveRecordingNoCameraFrames");
    case LiveViewModel::RecordingNotice::Kind::noAnimatedFrames:
      return ui::localized("liveRecordingNoAnimatedFrames");
  }
  return {};
}

// Delivers a published value on the main queue to the screen while it lives.
template <class T, class F>
reactive::Subscription bindOnMain(const reactive::Publisher<T>& publisher,
                                  QPointer<LiveViewController> screen, F apply) {
  // The value waits on the main queue before it is applied, and the screen may be deleted
  // meanwhile. The guarded pointer is therefore tested at delivery, not when the value is
  // published. Handlers get the screen as an argument and need not capture it.
  return publisher.receiveOn(dispatch::DispatchQueue::main()).sink([screen, apply](const T& value) {
    if (screen) apply(*screen, value);
  });
}

}  // namespace

// Gives a key for the localized texts, not the text itself. A value outside the enum falls back to
// the fit hint, so the result is never null.
const char* hintKey(face::FaceDistance distance) {
  switch (distance) {
    case face::FaceDistance::toFar:
      return "comeCloserTitle";
    case face::FaceDistance::toClose:
      return "toCloseTitle";
    case face::FaceDistance::good:
      return "fitTheMaskHint";
  }
  return "fitTheMaskHint";
}

LiveViewController::LiveViewController(std::shared_ptr<LiveViewModel> viewModel,
                                       shell::AppScreens screens, QObject* parent)
    : uikit::Screen(parent), screens_(std::move(screens)), viewModel_(std::move(viewModel)) {
  // The bindings and the destructor use the model without a null check, so a missing one ends the
  // program here, where the cause is still plain.
  if (!viewModel_) {
    std::fprintf(stderr, "LiveViewController needs its view model\n");
    std::abort();
  }
}

// Takes the screen off everything that could still call into it, then waits for the model's work.
// The model is shared and may live on after the screen, so the preview sink has to be taken off
// its source explicitly.
LiveViewController::~LiveViewController() {
  for (int id : uiSceneCancellable_) sceneCenter_->removeObserver(id);
  viewModel_->source()->setPreviewSink({});
  // Guarded pointers to the screen are still set while this destructor runs, so they would not
  // hold back a value delivered now. Dropping the subscriptions before the wait below closes that
  // gap.
  cancellable_.clear();
  // The model's work reads the program's services, which go soon after the screens at quit.
  if (!viewModel_->endBackgroundWork())
    std::fprintf(stderr, "LiveViewController: the live model's work did not end in time\n");
  std::printf("deinit LiveViewController\n");
}

void LiveViewController::loadView() {
  auto* root = new uikit::View;
  setView(root);
}

void LiveViewController::viewDidLoad() {
  setUpUI();
  bind();
}

// Sibling widgets stack in the order they are made, later ones on top: photo, animated picture,
// own camera, mask, then labels and controls, with the access panel last. Moving a creation line
// changes what covers what. Sizes and positions are left to viewDidLayoutSubviews.
void LiveViewController::setUpUI() {
  // The cast is unchecked and relies on loadView having made the root a uikit::View; change both
  // together.
  auto* root = static_cast<uikit::View*>(view());
  root->setBackgroundColor(ui::namedColor("black"));

  backgroundImageView_ = new uikit::ImageView(root);
  backgroundImageView_->setContentMode(uikit::ContentMode::aspectFill);
  backgroundImageView_->setCornerRadius(0);
  videoView_ = new uikit::ImageView(root);
  videoView_->setContentMode(uikit::ContentMode::aspectFill);
  yourFacePreview_ = new VideoView(root);
  faceMask_ = new uikit::ImageView(ui::image("picLiveFaceMask"), root);
  faceMask_->setContentMode(uikit::ContentMode::scaleToFill);
  faceMask_->setAttribute(Qt::WA_TransparentForMouseEvents);
  maskHintLabel_ = makeLabel(root, 19, uikit::FontWeight::semibold);
  maskHintLabel_->setText(ui::localized("fitTheMaskHint"));
  captureFailureLabel_ = makeLabel(root, 15, uikit::FontWeight::semibold);
  captureFailureLabel_->hide();
  retryCameraButton_ = new ui::ThemeButton(root);
  retryCameraButton_->setTitle(ui::localized("liveTryAgain"));
  retryCameraButton_->setStyle(
      ui::ThemeButton::Style::medium(ui::ThemeButton::Style::CornerType::rounded));
  retryCameraButton_->hide();
  connect(retryCameraButton_, &QAbstractButton::clicked, this,
          [this] { viewModel_->retryCamera(); });
  fpsLabel_ = makeLabel(root, 13, uikit::FontWeight::regular);
  fpsLabel_->hide();

  collectionContainerView_ = new QWidget(root);
  avatarsViewController_ = new AvatarsCollectionViewController;
  addChild(avatarsViewController_);
  avatarsViewController_->view()->setParent(collectionContainerView_);
  avatarsViewController_->view()->show();
  // A bare pointer: the screen's own shared pointer keeps the model there for as long as the
  // screen lives.
  avatarsViewController_->delegate = viewModel_.get();

  playButton_ = new VideoPlayButton(root);
  playButton_->startedSize = QSizeF(72, 72);
  // Comes to 0.15 / 60 = 0.0025. The progress update after it makes the button take up the new
  // ratio.
  playButton_->scaleStrokeAnimationRatio = 0.15 / kRecordingLimitSeconds;
  playButton_->updateProgress();
  // Presses on the button are read in eventFilter, which also keeps them from the button itself,
  // so a clicked handler connected here would not fire for the mouse.
  playButton_->installEventFilter(this);
  // The carousel lies over the button: its centred avatar sits inside the ring, and the red
  // inner shape shows once the carousel hides for a recording.
  playButton_->stackUnder(collectionContainerView_);

  addButtonOutlet_ = new uikit::Button(root);
  addButtonOutlet_->setImage(ui::image("picAddAvatar"), uikit::ControlState::normal);
  addButtonOutlet_->setBackgroundImage(
      uikit::colorImage(ui::withAlpha(ui::namedColor("gray"), 0.32)), uikit::ControlState::normal);
  // Half of the side, 24, which with the clipping below turns the square button and its background
  // into a circle.
  addButtonOutlet_->setCornerRadius(kAddButtonSide / 2.0);
  addButtonOutlet_->setClipsToBounds(true);
  connect(addButtonOutlet_, &QAbstractButton::clicked, this, [this] { tapAddButton(); });
  addAvatarLabel_ = makeLabel(root, 13, uikit::FontWeight::regular);
  addAvatarLabel_->setText(ui::localized("addAvatarTitle"));

  accessView_ = new AccessPhotoAudioView(root);
  accessView_->delegate = viewModel_.get();
  // Read straight from the model so that the panel is right from the start; the binding made later
  // delivers through the main queue.
  accessView_->setVisible(!viewModel_->accessViewIsHidden.get());

  // Press and hold on the carousel records while the press began on the record button.
  longPress_ = new LongPressGesture(
      avatarsViewController_->collectionView(),
      [this](LongPressGesture::State state, QPointF global) { handleLongPress(state, global); },
      this);

  // The user's own camera: a second receiver of the capture source's pictures.
  previewLayer_ = new CaptureVideoPreviewLayer;
  // The closure holds the layer's sink and nothing of the screen, so it can be called without
  // touching the screen. An empty sample is skipped because there is no image buffer to read from
  // it.
  auto sink = previewLayer_->sink();
  viewModel_->source()->setPreviewSink([sink](const media::SampleBufferRef& sample) {
    if (sample) sink(sample->imageBuffer);
  });
}

// Keeps each subscription in cancellable_, since dropping one ends its delivery. Bindings that
// start a fade pass through removeDuplicates, as a repeated value would otherwise start the same
// fade again and raise its count. Bindings on optional values that are dereferenced filter out the
// empty ones first.
void LiveViewController::bind() {
  QPointer<LiveViewController> self(this);
  auto& m = *viewModel_;
  using Self = LiveViewController;
  cancellable_.push_back(
      bindOnMain(m.showSquarePlay.publisher(), self,
                 [](Self& s, const bool& square) { s.playButton_->setSquare(square); }));
  // No value clears the label. The text is set even though setUpUI leaves the label hidden.
  cancellable_.push_back(
      bindOnMain(m.fpsText.publisher(), self, [](Self& s, const std::optional<std::string>& text) {
        s.fpsLabel_->setText(QString::fromStdString(text.value_or("")));
      }));
  cancellable_.push_back(bindOnMain(
      m.videoImage.publisher(), self, [](Self& s, const std::optional<graphics::Image>& image) {
        s.videoView_->setImage(image ? ui::toQImage(*image) : QImage());
      }));
  // The count goes up once for each real change, since equal values in a row are dropped before
  // they get here.
  cancellable_.push_back(bindOnMain(m.hidePlayButtonInnerCircle.publisher().removeDuplicates(),
                                    self, [](Self& s, const bool& hidden) {
                                      ++s.animations_.innerCircle;
                                      s.playButton_->setInnerCircleHidden(hidden);
                                    }));
  cancellable_.push_back(bindOnMain(m.videoRate.publisher(), self, [](Self& s, const double& rate) {
    s.playButton_->animationRate = rate;
    s.playButton_->updateProgress();
  }));
  cancellable_.push_back(
      bindOnMain(m.previewIsVisible.publisher().removeDuplicates(), self,
                 [](Self& s, const bool& visible) { s.animatePreview(visible); }));
  // The mask's frame is worked out from maskSize_ only in the layout, so the layout is run by
  // hand: a new mask size does not resize the window and would bring no layout pass of its own.
  // Sides are rounded to the nearest whole number, so 259.6 becomes 260.
  cancellable_.push_back(
      bindOnMain(m.maskSize.publisher(), self, [](Self& s, const graphics::Size& size) {
        s.maskSize_ = QSize(int(std::lround(size.width)), int(std::lround(size.height)));
        s.viewDidLayoutSubviews();
      }));
  cancellable_.push_back(
      bindOnMain(m.maskColor.publisher(), self, [](Self& s, const PaletteColor& color) {
        s.faceMask_->setTintColor(ui::withAlpha(ui::namedColor(color.name), color.alpha));
      }));
  cancellable_.push_back(bindOnMain(m.currentDrivingImage.publisher(), self,
                                    [](Self& s, const std::optional<graphics::Image>& image) {
                                      s.backgroundImageView_->setImage(image ? ui::toQImage(*image)
                                                                             : QImage());
                                    }));
  cancellable_.push_back(
      bindOnMain(m.avatars.publisher(), self,
                 [](Self& s, const std::vector<content::UniversalItemModel>& avatars) {
                   s.avatarsViewController_->items = avatars;
                   s.avatarsViewController_->applySnapshot(true);
                 }));
  cancellable_.push_back(bindOnMain(
      m.showCollectionView.publisher().removeDuplicates(), self, [](Self& s, const bool& visible) {
        s.animateCollection(visible);
        // Taps reach the carousel under the button while it shows.
        s.playButton_->setAttribute(Qt::WA_TransparentForMouseEvents, visible);
      }));
  cancellable_.push_back(
      bindOnMain(m.isShowImagePicker.publisher(), self, [](Self& s, const bool& shown) {
        s.addButtonOutlet_->setVisible(shown);
        s.addAvatarLabel_->setVisible(shown);
      }));
  // Nothing here drops repeats: a second tap on the add button writes an equal segue, and it has
  // to open the picker again. The filter makes the dereference in the handler valid.
  cancellable_.push_back(bindOnMain(
      m.segueType.publisher().filter(
          [](const std::optional<LiveViewModel::SegueType>& s) { return s.has_value(); }),
      self, [](Self& s, const std::optional<LiveViewModel::SegueType>& segue) {
        s.handleSegue(*segue);
      }));
  // The attribute means the opposite of the published value: interaction on is transparency off.
  cancellable_.push_back(bindOnMain(m.enableCollectionViewUserInteraction.publisher(), self,
                                    [](Self& s, const bool& on) {
                                      s.avatarsViewController_->collectionView()->setAttribute(
                                          Qt::WA_TransparentForMouseEvents, !on);
                                    }));
  cancellable_.push_back(bindOnMain(
      m.selectedAvatar.publisher().filter(
          [](const std::optional<content::UniversalItemModel>& item) { return item.has_value(); }),
      self, [](Self& s, const std::optional<content::UniversalItemModel>& item) {
        s.avatarsViewController_->scrollTo(*item);
      }));
  cancellable_.push_back(
      bindOnMain(m.faceDistance.publisher(), self, [](Self& s, const face::FaceDistance& distance) {
        s.maskHintLabel_->setText(ui::localized(hintKey(distance)));
      }));
  // Raised when it is shown, because the failure label and the retry button may have been raised
  // above it since.
  cancellable_.push_back(
      bindOnMain(m.accessViewIsHidden.publisher(), self, [](Self& s, const bool& hidden) {
        s.accessView_->setVisible(!hidden);
        if (!hidden) s.accessView_->raise();
      }));
  // The flag goes first: the styling call after it is what brings the buttons into line with the
  // new state. The audio binding below keeps the same order.
  cancellable_.push_back(
      bindOnMain(m.isCameraAlreadyActivated.publisher(), self, [](Self& s, const bool& granted) {
        s.accessView_->isCameraAlreadyActivated = granted;
        s.accessView_->styleAccessButtons();
      }));
  cancellable_.push_back(
      bindOnMain(m.isAudioAlreadyActivated.publisher(), self, [](Self& s, const bool& granted) {
        s.accessView_->isAudioAlreadyActivated = granted;
        s.accessView_->styleAccessButtons();
      }));
  cancellable_.push_back(
      bindOnMain(m.openSettings.publisher().filter([](const bool& open) { return open; }), self,
                 [](Self&, const bool&) { ui::openAppSettings(); }));
  cancellable_.push_back(bindOnMain(
      m.recordingNotice.publisher().filter(
          [](const std::optional<LiveViewModel::RecordingNotice>& n) { return n.has_value(); }),
      self, [](Self& s, const std::optional<LiveViewModel::RecordingNotice>& notice) {
        s.showRecordingNotice(*notice);
      }));
  // Where the platform would only stay black, the screen says why capture fails.
  cancellable_.push_back(
      bindOnMain(m.source()->captureFailure.publisher(), self,
                 [](Self& s, const std::optional<media::CaptureFailure>& failure) {
                   s.showCaptureFailure(failure);
                 }));
}

// No failure hides both the label and the button, since an empty optional never equals
// cameraStopped. The old text stays in the hidden label and is replaced at the next failure.
void LiveViewController::showCaptureFailure(const std::optional<media::CaptureFailure>& failure) {
  captureFailureLabel_->setVisible(failure.has_value());
  // A camera that stopped by itself may come back: the user can try it again.
  retryCameraButton_->setVisible(failure == media::CaptureFailure::cameraStopped);
  if (failure) {
    captureFailureLabel_->setText(captureFailureText(*failure));
    captureFailureLabel_->raise();
    retryCameraButton_->raise();
  }
}

void LiveViewController::showRecordingNotice(const LiveViewModel::RecordingNotice& notice) {
  // The length of a film the camera cut short is told with the film: the processing screen
  // follows at once, and the result screen shows it above its main button.
  if (notice.kind == LiveViewModel::RecordingNotice::Kind::cameraStopped) {
    // Kept until handleSegue makes the processing screen and moves it there; a later cut-short
    // recording overwrites one that is still waiting.
    noticeForTheResult_ = noticeText(notice);
    return;
  }
  // On the window, so that it stays in sight when the screen changes.
  QWidget* host = view()->window() ? view()->window() : view();
  ui::SnackbarController::shared().show({noticeText(notice), std::nullopt, std::nullopt}, host);
}

// Places every child by hand from the root's size. The strip ends 28 above the bottom and the
// record button shares its centre. In a view 390 by 700 the strip starts at 700 - 66 - 28 = 606
// and the button at 606 + 33 - 48 = 591, so both are centred on 639. Also called directly when the
// mask size changes, so it must stay cheap and repeatable.
void LiveViewController::viewDidLayoutSubviews() {
  QWidget* root = view();
  int w = root->width(), h = root->height();
  const int stripTop = h - kStripHeight - 28;
  const int recordTop = stripTop + kStripHeight / 2 - kRecordButtonSide / 2;
  // The animated photo: a square as wide as an upright window; in a wide one the largest square
  // centred on the view that ends above the record button (a square of its width was cropped and
  // lay under the avatars).
  const int side = w <= h ? w : std::max(0, std::min(w, 2 * (recordTop - h / 2)));
  // In a view 1200 by 800 the record button starts at 691, so the side is 2 * (691 - 400) = 582
  // and the square runs from 109 to 691, ending just where the button begins. Below a height of
  // about 218 the sum turns negative, and the limit of 0 gives an empty square.
  QRect square((w - side) / 2, (h - side) / 2, side, side);
  backgroundImageView_->setGeometry(square);
  videoView_->setGeometry(square);
  // The old frame is read before the new one is set, so that the check below can tell a real
  // resize from a pass with the same size, such as one caused by the mask. Only a resize shows the
  // preview again, and only when it is not stopped.
  QRect previous = yourFacePreview_->geometry();
  yourFacePreview_->setGeometry(root->rect());
  if (previewLayer_ && !yourFacePreview_->isStopped() && previous.size() != root->size())
    yourFacePreview_->showPreview(previewLayer_, 0);
  QRect mask(QPoint((w - maskSize_.width()) / 2, (h - maskSize_.height()) / 2), maskSize_);
  faceMask_->setGeometry(mask);
  // The hint ends 8 above the mask: its top is 56 higher and it is 48 tall. It follows the mask's
  // size, so it is placed after the mask has been worked out.
  maskHintLabel_->setGeometry(16, mask.top() - 56, w - 32, 48);
  captureFailureLabel_->setGeometry(16, h / 2 - 60, w - 32, 120);
  const QSize retry = retryCameraButton_->sizeHint();
  retryCameraButton_->setGeometry((w - retry.width()) / 2, h / 2 + 64, retry.width(),
                                  retry.height());
  fpsLabel_->setGeometry(16, 16, 120, 20);
  collectionContainerView_->setGeometry(0, stripTop, w, kStripHeight);
  avatarsViewController_->view()->setGeometry(collectionContainerView_->rect());
  playButton_->setGeometry(w / 2 - kRecordButtonSide / 2, recordTop, kRecordButtonSide,
                           kRecordButtonSide);
  // The button ends 40 above the strip. Its label below is 32 wider and starts 16 further left,
  // which keeps both on the same centre line.
  addButtonOutlet_->setGeometry(w - 16 - kAddButtonSide, stripTop - kAddButtonSide - 40,
                                kAddButtonSide, kAddButtonSide);
  addAvatarLabel_->setGeometry(w - 16 - kAddButtonSide - 16, stripTop - 38, kAddButtonSide + 32,
                               18);
  // Covers the whole screen and goes back on top at each pass while visible, so that nothing
  // raised in the meantime shows over it.
  accessView_->setGeometry(root->rect());
  if (accessView_->isVisible()) accessView_->raise();
}

// The title belongs to the tab bar controller's navigation item, so it has to be set each time
// this tab comes forward. The scene observers added here are removed in viewWillDisappear; the two
// must stay a pair.
void LiveViewController::viewWillAppear(bool) {
  if (auto* tabs = tabBarController()) {
    QString title = ui::localized("liveTitleVC");
    tabs->navigationItem().setTitle(title);
    if (auto* main = qobject_cast<shell::DefaultTabBarController*>(tabs))
      if (main->leftBarButtonItem()) main->leftBarButtonItem()->titleLabel()->setText(title);
  }
  observeScene();
  viewModel_->startSession();
}

// The model gets the bounds in the view's own coordinates, so the origin is 0, 0 wherever the
// window lies.
void LiveViewController::viewDidAppear(bool) {
  QRect bounds = view()->rect();
  viewModel_->videoBounds = graphics::Rect(bounds.x(), bounds.y(), bounds.width(), bounds.height());
  if (previewLayer_) yourFacePreview_->showPreview(previewLayer_, 0);
}

// The observers go before the session stops. Without that, coming back to the foreground would
// start the camera for a screen that is no longer shown.
void LiveViewController::viewWillDisappear(bool) {
  for (int id : uiSceneCancellable_) sceneCenter_->removeObserver(id);
  uiSceneCancellable_.clear();
  viewModel_->stopSession();
}

// Turns a model method into a notification handler that only queues the call; the screen is
// checked on the main queue, since it may be gone by then. Without a notification center nothing
// is observed, and so no ids exist that would need one for their removal.
void LiveViewController::observeScene() {
  sceneCenter_ = dispatch::NotificationCenter::defaultCenter();
  if (!sceneCenter_) return;
  auto& center = *sceneCenter_;
  QPointer<LiveViewController> self(this);
  auto onMain = [self](void (LiveViewModel::*call)()) {
    return [self, call](const dispatch::Notification&) {
      dispatch::DispatchQueue::main().async([self, call] {
        if (self) (self->viewModel_.get()->*call)();
      });
    };
  };
  uiSceneCancellable_.push_back(center.addObserver(shell::willEnterForegroundNotification,
                                                   onMain(&LiveViewModel::startSession)));
  uiSceneCancellable_.push_back(center.addObserver(shell::didEnterBackgroundNotification,
                                                   onMain(&LiveViewModel::stopSession)));
}

// Reads one of the three widgets that animatePreview fades together, which stands for the group.
double LiveViewController::previewOpacity() const {
  return opacityOf(yourFacePreview_)->opacity();
}

bool LiveViewController::isRecordButtonTakingTouches() const {
  return !playButton_->testAttribute(Qt::WA_TransparentForMouseEvents);
}

// Fades the camera preview, its hint and the mask as one group, so that a single stop halts all
// three. The order matters: the running group is stopped before the opacities are read. A fade in
// that is turned back at 0.4 goes from 0.4 to 0 without a jump.
void LiveViewController::animatePreview(bool visible) {
  ++animations_.preview;
  // A running fade stops where it is; the new one starts from there.
  if (previewAnimator_) previewAnimator_->stop();
  auto* group = new QParallelAnimationGroup(this);
  for (QWidget* widget :
       {static_cast<QWidget*>(yourFacePreview_), static_cast<QWidget*>(maskHintLabel_),
        static_cast<QWidget*>(faceMask_)}) {
    auto* effect = opacityOf(widget);
    auto* fade = new QPropertyAnimation(effect, "opacity", group);
    fade->setDuration(kAnimationMilliseconds);
    fade->setEasingCurve(QEasingCurve::Linear);
    fade->setStartValue(effect->opacity());
    fade->setEndValue(visible ? 1.0 : 0.0);
    group->addAnimation(fade);
  }
  previewAnimator_ = group;
  // The group deletes itself once it stops, so previewAnimator_ is a guarded pointer that turns
  // null by itself.
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

// Fading in shows the container first, as a hidden widget would fade unseen; fading out hides it
// only at the end.
void LiveViewController::animateCollection(bool visible) {
  ++animations_.collection;
  if (collectionViewAnimator_) collectionViewAnimator_->stop();
  auto* effect = opacityOf(collectionContainerView_);
  if (visible) collectionContainerView_->show();
  // A carousel fading out already lets touches through to the record button.
  collectionContainerView_->setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
  auto* fade = new QPropertyAnimation(effect, "opacity", this);
  fade->setDuration(kAnimationMilliseconds);
  fade->setEasingCurve(QEasingCurve::Linear);
  fade->setStartValue(effect->opacity());
  fade->setEndValue(visible ? 1.0 : 0.0);
  QPointer<QWidget> container(collectionContainerView_);
  // Qt sends finished only when an animation reaches its end, not when it is stopped on the way. A
  // fade out that is interrupted by a fade in therefore does not hide the carousel that is coming
  // back.
  connect(fade, &QPropertyAnimation::finished, this, [container, visible] {
    if (container) container->setVisible(visible);
  });
  collectionViewAnimator_ = fade;
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// The gesture lives on the carousel, so its global point is mapped into the record button to see
// where the press began. Only the start decides: moves are ignored, and a finger that slides off
// keeps recording until it lifts or the gesture is cancelled. With a button 96 wide, x = 96 still
// counts and 96.5 does not.
void LiveViewController::handleLongPress(LongPressGesture::State state, QPointF globalPosition) {
  QPointF point = playButton_->mapFromGlobal(globalPosition);
  switch (state) {
    case LongPressGesture::State::began: {
      // Inside the record button's bounds, edges included.
      bool inside = point.x() >= 0 && point.y() >= 0 && point.x() <= playButton_->width() &&
                    point.y() <= playButton_->height();
      viewModel_->isTapRecord = inside;
      break;
    }
    case LongPressGesture::State::ended:
    case LongPressGesture::State::cancelled:
      viewModel_->isTapRecord = false;
      break;
    case LongPressGesture::State::possible:
    case LongPressGesture::State::changed:
      break;
  }
}

void LiveViewController::handleTap() {
  viewModel_->recordTapped();
}

// Opens nothing itself: the segue is written to the model and comes back through the segueType
// binding to handleSegue, the same way as the model's own requests.
void LiveViewController::tapAddButton() {
  LiveViewModel::SegueType segue;
  segue.kind = LiveViewModel::SegueType::Kind::imagePicker;
  segue.imagePicker = intake::ImagePickerConfiguration::liveAddButton();
  viewModel_->segueType = segue;
}

// Each kind first checks that it can be carried out, and otherwise leaves the current screen as it
// is.
void LiveViewController::handleSegue(const LiveViewModel::SegueType& segue) {
  switch (segue.kind) {
    case LiveViewModel::SegueType::Kind::processing: {
      if (!segue.processing) return;
      auto* nav = navigationController();
      if (!screens_.makeProcessing || !nav) {
        std::printf("LiveViewController: no processing screen to show the recording\n");
        return;
      }
      auto* screen = screens_.makeProcessing(segue.processing);
      if (!screen) return;
      // Only this type of screen can take the notice. The exchange empties the field while handing
      // it over, so the next recording does not show the same notice again.
      if (auto* processing = qobject_cast<flow::ProcessingViewController*>(screen))
        processing->resultNotice = std::exchange(noticeForTheResult_, std::nullopt);
      nav->push(screen, true);
      return;
    }
    case LiveViewModel::SegueType::Kind::imagePicker:
      if (!screens_.presentImagePicker) {
        std::printf("LiveViewController: no image picker to present\n");
        return;
      }
      // The picker is given the model weakly, so an open picker does not keep the model alive
      // through this argument.
      screens_.presentImagePicker(this, segue.imagePicker,
                                  std::weak_ptr<intake::ImagePickerDelegate>(viewModel_));
      return;
  }
}

// Makes a tap out of a press and a release on the record button. Both are consumed here; other
// events, and those of other objects, go on to the base class.
bool LiveViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == playButton_) {
    if (event->type() == QEvent::MouseButtonPress) {
      recordPressed_ = true;
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      bool inside = playButton_->rect().contains(mouse->position().toPoint());
      // The exchange stands first so that the flag is cleared even when the release lies outside;
      // with the operands swapped, a press dragged off the button would stay pending. A release
      // without a press seen here is no tap.
      if (std::exchange(recordPressed_, false) && inside) handleTap();
      return true;
    }
  }
  return uikit::Screen::eventFilter(watched, event);
}

}  // namespace live
