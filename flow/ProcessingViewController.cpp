/*
 * Shows a generation while it runs: loading the screen starts the model's work, and subscriptions
 * turn its progress, face count, newest video and messages into what is seen. The photo lies over
 * the video and is hidden once a new player has a real frame, so switching videos leaves no blank
 * picture. Leaving goes through handle, which may ask first, and then go, which returns to the tab
 * bar or pushes the result; a failure leads back to an earlier screen instead. The second class
 * plays the finished film when no share screen could be made.
 */
#include "flow/ProcessingViewController.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "flow/PreviewViewController.h"
#include "platform/ui/NavigationController.h"
#include "sharing/ShareViewController.h"
#include "sharing/models/ShareViewModel.h"
#include "shell/Navigation.h"
#include "ui/Alert.h"
#include "ui/ImageConversion.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"
#include "ui/SnackbarController.h"
#include "ui/ViewHelpers.h"

namespace flow {

namespace {

QUrl fileURL(const std::string& text) {
  const QString value = QString::fromStdString(text);
  return value.startsWith("file:") ? QUrl(value) : QUrl::fromLocalFile(value);
}

uikit::AlertController::Action::Style actionStyle(ProcessingViewModel::AlertAction::Style style) {
  using Style = uikit::AlertController::Action::Style;
  switch (style) {
    case ProcessingViewModel::AlertAction::Style::cancel:
      return Style::cancel;
    case ProcessingViewModel::AlertAction::Style::destructive:
      return Style::destructive;
    // Leaves the switch for the return below it, which also gives a defined result for a value
    // outside the enumeration.
    case ProcessingViewModel::AlertAction::Style::defaultStyle:
      break;
  }
  return Style::defaultStyle;
}

ui::Alert::Action alertAction(const ProcessingViewModel::AlertAction& action) {
  // The model supplies only a key for the title; the text in the user's language is looked up
  // here.
  return {ui::localized(action.titleKey), actionStyle(action.style)};
}

}  // namespace

ProcessingViewController::ProcessingViewController(std::shared_ptr<ProcessingViewModel> viewModel,
                                                   shell::AppScreens screens, QObject* parent)
    : uikit::Screen(parent),
      config(ui::Config::shared().ui),
      screens_(std::move(screens)),
      viewModel_(std::move(viewModel)) {
  // Reads the member, because the parameter viewModel has already been moved from. The size is
  // kept so that layout passes need not go back to the photo.
  const auto& photo = viewModel_->processingInfo.videoGenerationInfo.fullImage;
  const auto size = photo.size();
  photoSize_ = QSizeF(size.width, size.height);
}

ProcessingViewController::~ProcessingViewController() {
  // Ends the subscriptions while the model and the widget pointers they use still exist.
  cancellable.clear();
  std::printf("deinit ProcessingViewController\n");
}

// Parent of the video, the sound control and the photo, so these three are placed in its
// coordinates and move with it.
uikit::View* ProcessingViewController::containerView() {
  if (!containerView_) {
    containerView_ = new uikit::View;
    containerView_->setCornerRadius(config.videoPreviewCornerRadius);
  }
  return containerView_;
}

ui::CircleProgress* ProcessingViewController::progressView() {
  if (!progressView_) progressView_ = new ui::CircleProgress;
  return progressView_;
}

uikit::ImageView* ProcessingViewController::mainImageView() {
  if (!mainImageView_) {
    mainImageView_ = new uikit::ImageView(
        ui::toQImage(viewModel_->processingInfo.videoGenerationInfo.fullImage));
    mainImageView_->setContentMode(uikit::ContentMode::aspectFill);
    // The same radius as the container's, so the photo's corners match the frame behind it.
    mainImageView_->setCornerRadius(config.videoPreviewCornerRadius);
    // Touches go through the photo to the sound control below it.
    mainImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return mainImageView_;
}

ui::WarningView* ProcessingViewController::warningView() {
  if (!warningView_) warningView_ = new ui::WarningView;
  return warningView_;
}

ui::ThemeButton* ProcessingViewController::closeButton() {
  if (!closeButton_) {
    closeButton_ = ui::ThemeButton::makeCloseButton();
    connect(closeButton_, &QAbstractButton::clicked, this, &ProcessingViewController::tapClose);
  }
  return closeButton_;
}

GeneratingFaceView* ProcessingViewController::generatingView() {
  if (!generatingView_) {
    generatingView_ = new GeneratingFaceView;
    // The total is fixed for the whole run: one for each face index chosen for generation. The
    // current number arrives later through bind.
    generatingView_->totalNumberOfFaces = static_cast<int>(
        viewModel_->processingInfo.videoGenerationInfo.facesInfo.arrayOfShouldUsedIndexes.size());
    // The counts are plain fields, so the title changes only when update() is called after setting
    // them.
    generatingView_->update();
  }
  return generatingView_;
}

ui::GradientView* ProcessingViewController::gradientView() {
  if (!gradientView_) gradientView_ = new ui::GradientView;
  return gradientView_;
}

ui::VideoViewController* ProcessingViewController::videoVC() {
  if (!videoVC_) videoVC_ = new ui::VideoViewController(this);
  return videoVC_;
}

ui::SoundControlView* ProcessingViewController::soundView() {
  if (!soundView_) {
    soundView_ = new ui::SoundControlView;
    soundView_->delegate = this;
  }
  return soundView_;
}

uikit::View* ProcessingViewController::bottomView() {
  if (!bottomView_) {
    bottomView_ = new uikit::View;
    bottomView_->setBackgroundColor(ui::namedColor("black"));
  }
  return bottomView_;
}

void ProcessingViewController::soundControlViewDidTap(ui::SoundControlView*) {
  viewModel_->soundControlViewDidTap();
}

// Changes no screen itself. It is a segue value reaching handle that opens the question or leaves.
void ProcessingViewController::tapClose() {
  viewModel_->close();
}

// Fits the photo's shape under the close button, with 16 at each side where the width is the
// limit. In a 390 x 844 view with closeBottom 60 and safeTop 0, a 300 x 400 photo gets width 358
// and height about 477, with its top at about 183.
QRectF ProcessingViewController::pictureFrame(const QSizeF& view, double closeBottom,
                                              double safeTop, const QSizeF& photo) {
  double width = view.width() - 2 * 16;
  const double available = view.height() - (closeBottom + safeTop);
  // An empty photo or a view no wider than its margins gives an empty rectangle; this also keeps
  // the ratio below from dividing by zero.
  if (photo.width() <= 0 || photo.height() <= 0 || width <= 0) return {};
  const double ratio = photo.height() / photo.width();
  double height = width * ratio;
  // When the full width would make the picture too tall, the height becomes the limit. A 100 x 300
  // photo in the same view would need 1074 of the 784 available, so it becomes about 261 x 784.
  if (available < height) {
    width = available / ratio;
    height = available;
  }
  // Centred in the whole view, but not higher than the close button's bottom: the tall photo would
  // centre at 30 and is moved down to 60.
  const double top = std::max((view.height() - height) / 2, closeBottom + safeTop);
  return QRectF((view.width() - width) / 2, top, width, height);
}

// bind can come before setupLayout because its subscriptions reach widgets through accessors that
// create them on demand. start() is last, so the subscriptions and the screen index are in place
// before the work begins.
void ProcessingViewController::viewDidLoad() {
  bind();
  setupLayout();
  viewModel_->sharingAnalytics["screen_index"] = viewModel_->processingInfo.screenIndex;
  viewModel_->start();
}

void ProcessingViewController::setupLayout() {
  QWidget* root = view();
  // Without this flag Qt would not paint the palette's window colour behind the children.
  root->setAutoFillBackground(true);
  QPalette palette = root->palette();
  palette.setColor(QPalette::Window, ui::namedColor("black"));
  root->setPalette(palette);
  // Later ones lie above earlier ones.
  for (QWidget* widget :
       std::initializer_list<QWidget*>{containerView(), closeButton(), bottomView(), gradientView(),
                                       warningView(), progressView(), generatingView()}) {
    // Setting a parent hides the widget, hence the show() after it.
    widget->setParent(root);
    widget->show();
  }
  addChild(videoVC());
  // The photo on top until a video arrives.
  for (QWidget* widget :
       std::initializer_list<QWidget*>{videoVC()->view(), soundView(), mainImageView()}) {
    widget->setParent(containerView());
    widget->show();
  }
  // Passes before this point had no container to place, so the first real one is made by hand.
  viewDidLayoutSubviews();
}

void ProcessingViewController::viewDidLayoutSubviews() {
  // The container is the first widget setupLayout makes; while it is missing there is nothing to
  // lay out.
  if (!containerView_) return;
  const int width = view()->width(), height = view()->height();
  const int inset = static_cast<int>(config.horizontalInset);
  const QSize close = closeButton()->sizeHint();
  closeButton()->setGeometry(inset, static_cast<int>(config.topInsetL), close.width(),
                             close.height());
  // The circle 8 above the safe bottom; the pill 8 above the circle; the card 16 below the pill.
  const int circleTop = height + static_cast<int>(config.bottomInset) - 64;
  // With a 390 x 844 view, inset 16 and bottomInset -8, circleTop is 844 - 8 - 64 = 772 and the
  // circle starts at x 310.
  progressView()->setGeometry(width - inset - 64, circleTop, 64, 64);
  const QSize pill = warningView()->sizeHint();
  const int pillTop = circleTop - 8 - pill.height();
  // A long warning is held to the row's width instead of running off the screen.
  warningView()->setGeometry(inset, pillTop, std::min(pill.width(), width - 2 * inset),
                             pill.height());
  const int cardTop = pillTop + pill.height() + 16;
  // Leaves room for the circle and a gap of 8: 390 - 16 - 64 - 8 - 16 = 286, so the card ends at
  // 302, just left of the circle at 310.
  const int cardWidth = std::max(width - inset - 64 - 8 - inset, 0);
  // The card stops 8 above the view's bottom. With a pill 40 high, cardTop is 780 and at most 844
  // - 8 - 780 = 56 remains; in a low view this can go negative, which the next line holds at 0.
  const int cardHeight = std::min(generatingView()->sizeHint().height(), height - 8 - cardTop);
  generatingView()->setGeometry(inset, cardTop, cardWidth, std::max(cardHeight, 0));
  // Gradient and bottom view meet at the circle's lower edge, 836 in the same example: the
  // gradient covers 724 to 836 and plain black fills the rest down to the view's end.
  gradientView()->setGeometry(0, pillTop, width, circleTop + 64 - pillTop);
  bottomView()->setGeometry(0, circleTop + 64, width, height - (circleTop + 64));
  // On every pass, the picture area from the photo's ratio.
  const QRectF frame =
      pictureFrame(view()->size(), closeButton()->geometry().bottom() + 1, 0, photoSize_);
  // The frame was measured from the close button's bottom() + 1, because QRect::bottom() is the
  // last row inside a rectangle and not the first one below it.
  containerView()->setGeometry(frame.toRect());
  // The children use the container's own coordinates, so they start at 0, 0 and take its rounded
  // size; using the unrounded frame could leave a thin gap at an edge.
  const QRect inner(QPoint(0, 0), frame.toRect().size());
  videoVC()->view()->setGeometry(inner);
  soundView()->setGeometry(inner);
  mainImageView()->setGeometry(inner);
}

// Model values are brought to the main queue, where widgets may be touched, and the subscriptions
// last as long as cancellable holds them.
void ProcessingViewController::bind() {
  QPointer<ProcessingViewController> self(this);
  auto main = dispatch::DispatchQueue::main();
  auto& model = *viewModel_;
  model.segue.publisher()
      .receiveOn(main)
      .sink([self](const auto& segue) {
        if (self && segue) self->handle(*segue);
      })
      .store(cancellable);
  model.currentProgress.publisher()
      .receiveOn(main)
      .sink([self](double progress) {
        if (!self) return;
        // The rate is stored first and then applied, so both calls are needed, in this order.
        self->progressView()->setProgressRate(progress);
        self->progressView()->applyProgressRate();
      })
      .store(cancellable);
  model.currentGeneratingFaceCount.publisher()
      .receiveOn(main)
      .sink([self](int count) {
        if (!self) return;
        self->generatingView()->currentGeneratingFaceCount = count;
        self->generatingView()->update();
      })
      .store(cancellable);
  model.isVideoMuted.publisher()
      .receiveOn(main)
      .sink([self](bool muted) {
        if (!self) return;
        self->soundView()->isVideoMuted = muted;
        self->soundView()->updateSoundButtonImage();
        // The flag is kept on the controller as well as set on a player that already exists, so
        // muting does not depend on a video being loaded.
        self->videoVC()->isMainMuted = muted;
        if (auto* player = self->videoVC()->mainPlayer()) player->setMuted(muted);
      })
      .store(cancellable);
  model.lastGeneratedVideoUrl.publisher()
      .receiveOn(main)
      .sink([self](const auto& url) {
        if (!self) return;
        // No address is passed on as nullopt, which brings the photo back.
        self->showLatestVideo(url ? std::optional(QString::fromStdString(url->string()))
                                  : std::nullopt);
      })
      .store(cancellable);
  model.failureMessage.publisher()
      .receiveOn(main)
      .sink([self](const auto& message) {
        if (self && message) self->showFailure(QString::fromStdString(*message));
      })
      .store(cancellable);
  model.snackMessage.publisher()
      .receiveOn(main)
      .sink([self](const auto& text) {
        if (!self || !text) return;
        // On the navigation controller: the message outlives this screen when it closes.
        uikit::Screen* host = self->navigationController();
        // Without a navigation controller the message can only be shown on this screen.
        if (!host) host = self;
        ui::SnackbarController::shared().show(
            ui::SnackbarViewModel{QString::fromStdString(*text), std::nullopt, std::nullopt},
            *host);
      })
      .store(cancellable);
}

void ProcessingViewController::showLatestVideo(const std::optional<QString>& file) {
  // Stops watching the earlier player: a late frame from it would otherwise uncover the video
  // before the new one has a picture.
  disconnect(firstPicture_);
  if (!file) {
    // The image view may hold a frame from an earlier video, so the photo is set again from the
    // model before it is shown.
    mainImageView()->setImage(
        ui::toQImage(viewModel_->processingInfo.videoGenerationInfo.fullImage));
    mainImageView()->show();
    return;
  }
  // A new player shows nothing until its first picture: the last one seen (or the photo) stays
  // in front until then, so the picture does not go blank between two faces.
  if (auto* player = videoVC()->mainPlayer(); player && !player->currentFrame().isNull())
    mainImageView()->setImage(player->currentFrame());
  // The first picture of an earlier video has hidden this view, so it has to be shown again to
  // cover the change.
  mainImageView()->show();
  videoVC()->stop();
  videoVC()->mainURL = QUrl::fromLocalFile(*file);
  videoVC()->play();
  // Asked for only after play(), so that the connection goes to the player of the new video.
  uikit::Player* player = videoVC()->mainPlayer();
  if (!player) return;
  QPointer<ProcessingViewController> self(this);
  QPointer<uikit::Player> watched(player);
  firstPicture_ = connect(player, &uikit::Player::frameChanged, this, [self, watched] {
    if (!self || !watched || watched->currentFrame().isNull()) return;
    // Works once: after the first real frame the connection is dropped, and later frames cost
    // nothing here. Null frames return above and leave the cover in place.
    disconnect(self->firstPicture_);
    self->mainImageView()->hide();
  });
}

void ProcessingViewController::viewWillAppear(bool animated) {
  uikit::Screen::viewWillAppear(animated);
  // The screen has a close button of its own; viewWillDisappear brings the bar back for whichever
  // screen comes next.
  if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(true);
  // Starts the video again after viewWillDisappear stopped it, when the screen comes back into
  // view.
  videoVC()->play();
}

void ProcessingViewController::viewWillDisappear(bool animated) {
  uikit::Screen::viewWillDisappear(animated);
  if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(false);
  videoVC()->stop();
}

// Splits a segue into an optional question and a destination. Without a question the screen leaves
// at once; with one, go runs only if the positive action is chosen.
void ProcessingViewController::handle(ProcessingViewModel::SegueType segue) {
  const auto segueAlert = ProcessingViewModel::segueAlert(segue);
  const auto* alert = segueAlert.alertToShow();
  if (!alert) {
    go(segueAlert.segueValue);
    return;
  }
  ui::Alert description{std::nullopt, ui::localized(alert->messageKey),
                        uikit::AlertController::Style::actionSheet, alertAction(alert->positive),
                        alertAction(alert->negative)};
  QPointer<ProcessingViewController> self(this);
  const auto destination = segueAlert.segueValue;
  // Stop cancels first, then leaves; continue closes the sheet and the generation goes on (or
  // its result, made meanwhile, shows now).
  auto* sheet = description.makeController(
      [self, destination] {
        if (!self) return;
        self->viewModel_->cancelGeneration(true);
        self->go(destination);
      },
      [self] {
        if (self) self->viewModel_->continueGeneration();
      });
  // If the sheet cannot be presented it is deleted here, and the generation continues as though
  // leaving had not been asked for.
  if (!present(sheet, true)) {
    delete sheet;
    return;
  }
  // An action runs once its sheet has gone: the film's work stops at the tap itself.
  if (auto* stop = sheet->button(0)) {
    // The first button is the positive action. Its choice calls cancelGeneration(true) twice, here
    // at the tap and again in the action after the sheet has closed, so that method has to accept
    // a repeated call.
    connect(stop, &QAbstractButton::clicked, this, [self] {
      if (self) self->viewModel_->cancelGeneration(true);
    });
  }
}

void ProcessingViewController::go(Segue::ProcessingScreen destination) {
  switch (destination) {
    case Segue::ProcessingScreen::close:
      shell::popToTabBar(this);
      return;
    case Segue::ProcessingScreen::shareView: {
      auto* navigation = navigationController();
      // Checked before the share model is made, so none is built that could not be shown.
      if (!navigation) return;
      auto shareModel = viewModel_->makeShareViewModel();
      if (!shareModel) return;
      uikit::Screen* result = nullptr;
      // makeShare may be unset or return null; in both cases result stays null and the simple film
      // screen below takes its place.
      if (screens_.makeShare) result = screens_.makeShare(shareModel);
      // The notice is taken out as it is handed over, so it is passed on once at most. If the
      // result is some other kind of screen, the notice stays here.
      if (auto* share = qobject_cast<sharing::ShareViewController*>(result))
        share->noticeWhenShown = std::exchange(resultNotice, std::nullopt);
      if (!result)
        result =
            new ResultPlaceholderViewController(fileURL(shareModel->selectedItem.get().outputURL));
      navigation->push(result, true);
      return;
    }
  }
}

void ProcessingViewController::showFailure(const QString& message) {
  QPointer<ProcessingViewController> self(this);
  // Going back waits for the alert's callback, so the message can be read before the screen
  // changes.
  ui::showAlert(*this, std::nullopt, message, [self] {
    if (self) self->backToPhotoChoice();
  });
}

// Looks down the stack from this screen for the nearest preview. With home, preview, faces,
// processing, it starts at processing, passes faces and pops to preview, removing both screens
// above it.
void ProcessingViewController::backToPhotoChoice() {
  auto* navigation = navigationController();
  if (!navigation) return;
  const auto& screens = navigation->screens();
  // If this screen is not on the stack, find gives the end, and the search covers the whole stack
  // from its top.
  auto here = std::find(screens.begin(), screens.end(), this);
  for (auto below = here; below != screens.begin();) {
    --below;
    if (qobject_cast<PreviewViewController*>(*below)) {
      navigation->popTo(*below, true);
      return;
    }
  }
  // No preview below: go back a single step. Nothing happens when this is the bottom screen, which
  // has none below it, or when it is not on the stack at all.
  if (here != screens.begin() && here != screens.end()) navigation->popTo(*(here - 1), true);
}

// --- ResultPlaceholderViewController ---

ResultPlaceholderViewController::ResultPlaceholderViewController(std::optional<QUrl> film,
                                                                 QObject* parent)
    : uikit::Screen(parent), videoVC_(new ui::VideoViewController(this)) {
  // The film may be absent; the controller then simply gets no address.
  videoVC_->mainURL = std::move(film);
  // The finished film is set to play with its sound.
  videoVC_->isMainMuted = false;
}

void ResultPlaceholderViewController::viewDidLoad() {
  QWidget* root = view();
  root->setAutoFillBackground(true);
  QPalette palette = root->palette();
  palette.setColor(QPalette::Window, ui::namedColor("black"));
  root->setPalette(palette);
  addChild(videoVC_);
  videoVC_->view()->setParent(root);
  videoVC_->view()->show();
  // Made after the video's view has joined the root, so it lies above it.
  closeButton_ = ui::ThemeButton::makeCloseButton(root);
  closeButton_->show();
  QPointer<ResultPlaceholderViewController> self(this);
  connect(closeButton_, &QAbstractButton::clicked, this, [self] {
    // Returns to the tab bar in one go, not to the processing screen that pushed this one and
    // whose work is done.
    if (self) shell::popToTabBar(self);
  });
}

// Relies on viewDidLoad having made the close button. With a 390 x 844 view and a button 40 high,
// top is 16 + 40 + 16 = 72 and the video is 358 x 756, with 16 free at the sides and below.
void ResultPlaceholderViewController::viewDidLayoutSubviews() {
  const QSize close = closeButton_->sizeHint();
  closeButton_->setGeometry(16, 16, close.width(), close.height());
  const int top = 16 + close.height() + 16;
  videoVC_->view()->setGeometry(16, top, view()->width() - 32, view()->height() - top - 16);
}

void ResultPlaceholderViewController::viewDidAppear(bool animated) {
  uikit::Screen::viewDidAppear(animated);
  videoVC_->play();
}

// Stopped on leaving, so the film's sound does not go on behind another screen; viewDidAppear
// starts it again.
void ResultPlaceholderViewController::viewWillDisappear(bool animated) {
  uikit::Screen::viewWillDisappear(animated);
  videoVC_->stop();
}

}  // namespace flow
