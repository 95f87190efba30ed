/*
 * Shows the finished film in a scroll view with its commands, and saves it, shares it or moves on
 * to another screen. Taps go to the view model, and what the model publishes comes back through
 * the subscriptions made in bind, which play the film, start a share or save, or follow a segue.
 * The model must be set before the view loads, and viewDidLoad builds the widgets before it binds.
 * Layout runs in two steps: placeContent sets the fixed frames, then updateContentInsets sizes the
 * film from ratio_, zoomScale_ and the scroll view's height. Saving runs on a background queue and
 * returns to the main one before it touches the screen.
 */
#include "sharing/ShareViewController.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <random>
#include <utility>

#include "foundation/Fatal.h"
#include "foundation/Print.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/system/System.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/StackView.h"
#include "services/EngineServices.h"
#include "sharing/ShareChildViewController.h"
#include "sharing/ShareSheet.h"
#include "sharing/models/InstagramManager.h"
#include "shell/Navigation.h"
#include "ui/Alert.h"
#include "ui/BottomSheet.h"
#include "ui/KitClock.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"
#include "ui/ViewHelpers.h"

namespace sharing {

namespace {

constexpr double kBottomArea = 122;  // the command list's height, kept free below the frame

QUrl videoQUrl(const std::string& url) {
  if (url.find("://") != std::string::npos) return QUrl(QString::fromStdString(url));
  return QUrl::fromLocalFile(QString::fromStdString(url));
}

uikit::AlertController::Action::Style alertStyle(ShareViewModel::AlertAction::Style style) {
  using Style = ShareViewModel::AlertAction::Style;
  switch (style) {
    case Style::cancel:
      return uikit::AlertController::Action::Style::cancel;
    case Style::destructive:
      return uikit::AlertController::Action::Style::destructive;
    case Style::defaultStyle:
      break;
  }
  return uikit::AlertController::Action::Style::defaultStyle;
}

}  // namespace

// Centres the film in the space above the bottom area, with at least 16 points at the top and
// sides. A film 300 wide with ratio 1.5 is 450 high. In a 390 x 800 view, top is (800 - 450 - 122)
// / 2 = 114 and each side is 45. A film 700 high would give -11, so top becomes 16.
ShareViewController::ContentPlacement ShareViewController::contentPlacement(
    double contentWidth, double ratio, double scrollHeight, double offsetY, double viewWidth) {
  const double inset = 16, topInset = 16;
  double height = contentWidth * ratio;
  double free = (scrollHeight - height - kBottomArea) * 0.5;
  ContentPlacement placement;
  placement.top = std::max(topInset, free);
  placement.left = placement.right = std::max(inset, (viewWidth - contentWidth) / 2);
  placement.bottom = kBottomArea;
  placement.offsetX = -inset;
  // Offsets count from the film's top edge, so showing the space above it is negative. The limit
  // of -16 keeps at least that much of the space in sight.
  placement.offsetY = std::min(offsetY, -inset);
  return placement;
}

// Gives the widest frame that fits both the sides and the height. With a 390 x 800 view and ratio
// 2, full is 358 and room is 800 - 122 - 112 = 566, so the width is 283. Centred, that frame spans
// y 56 to 622, exactly where the command list begins. With ratio 1.5 the height would allow 377,
// so the full 358 is used.
double ShareViewController::frameWidth(double viewWidth, double ratio, double scrollHeight) {
  const double inset = 16, buttonHeight = 56;
  const double full = std::max(viewWidth - 2 * inset, 0.0);
  // Centred in the space above the bottom 122, the frame ends above the command row (which
  // reaches the main button's height higher) when it is that much shorter at either end.
  const double room = scrollHeight - kBottomArea - 2 * buttonHeight;
  // Avoids dividing by a zero ratio, and a zero or negative width when the window is too low to
  // leave room.
  if (ratio <= 0 || room <= 0) return full;
  return std::min(full, room / ratio);
}

// Height over width, so a 1080 x 1920 film gives about 1.78. A missing size or a width of zero or
// less counts as square.
double ShareViewController::ratio(const face::VideoModel& video) {
  if (!video.fullbodySize || video.fullbodySize->width <= 0) return 1;
  return video.fullbodySize->height / video.fullbodySize->width;
}

ShareViewController::ShareViewController(std::shared_ptr<ShareScreenServices> services,
                                         shell::AppScreens screens, QObject* parent)
    : ui::BaseViewController(parent),
      commandVC(new CommandsViewController(this)),
      videoVC(new ui::VideoViewController(this)),
      gradientView(new ui::GradientView),
      snackModel(new ui::SnackBarViewModel(this)),
      services_(std::move(services)),
      screens_(std::move(screens)) {
  // The services are dereferenced just below and throughout the screen without further checks, so
  // a missing set stops the program here.
  if (!services_) foundation::fatal("ShareViewController: no share services installed");
  // Made before the rate manager, which is handed this dialog when the services bring no review of
  // their own.
  ratingDialog_ = std::make_unique<RatingDialog>(this);
  rateManager_ = std::make_unique<RateManager>(
      services_->settings, services_->review ? *services_->review : *ratingDialog_);
}

ShareViewController::~ShareViewController() {
  // The snack subscription captures a bare this, so the subscriptions must end before the members
  // go.
  cancellable_.clear();
  // Empty when the view never loaded, and then nothing is printed.
  if (!releaseLine_.empty()) foundation::printLine(releaseLine_);
}

QString ShareViewController::text(const std::string& key) const {
  return localizedText(*services_, key);
}

// --- views ---

ui::ThemeButton* ShareViewController::closeButton() {
  // Like the other view getters here, this builds the widget on the first call and returns the
  // same one afterwards. The members themselves are null until then.
  if (!closeButton_) {
    closeButton_ = ui::ThemeButton::makeCloseButton();
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { tapCloseButton(); });
  }
  return closeButton_;
}

ui::ConfettiView* ShareViewController::particleView() {
  if (!particleView_) {
    particleView_ = new ui::ConfettiView;
    // The confetti covers the whole page above the other controls, so without this it would take
    // their clicks.
    particleView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    particleView_->setAttribute(Qt::WA_TranslucentBackground);
  }
  return particleView_;
}

QScrollArea* ShareViewController::scrollView() {
  if (!scrollView_) {
    scrollView_ = new QScrollArea;
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // updateContentInsets sets the content's size itself. A resizable widget would be stretched to
    // the viewport instead.
    scrollView_->setWidgetResizable(false);
    QPalette palette = scrollView_->palette();
    palette.setColor(QPalette::Window, ui::Palette::black());
    scrollView_->setPalette(palette);
    scrollView_->viewport()->setPalette(palette);
    scrollView_->viewport()->setAutoFillBackground(true);
    scrollContent_ = new QWidget;
    scrollContent_->setPalette(palette);
    scrollContent_->setAutoFillBackground(true);
    contentView()->setParent(scrollContent_);
    scrollView_->setWidget(scrollContent_);
  }
  return scrollView_;
}

ui::SoundControlView* ShareViewController::soundView() {
  if (!soundView_) {
    soundView_ = new ui::SoundControlView;
    soundView_->delegate = this;
  }
  return soundView_;
}

QWidget* ShareViewController::contentView() {
  if (!contentView_) {
    auto* view = new uikit::View;
    view->setCornerRadius(16);
    contentView_ = view;
    // Taking the view from videoVC can load it. The sound control is parented second and pinned to
    // the same edges, so it lies over the video.
    videoVC->view()->setParent(contentView_);
    videoVC->view()->show();
    soundView()->setParent(contentView_);
    ui::pinToSuperviewEdges(videoVC->view());
    ui::pinToSuperviewEdges(soundView());
  }
  return contentView_;
}

QWidget* ShareViewController::stackButton() {
  if (!stackButton_) {
    stackButton_ = new QWidget;
    auto* column = new QVBoxLayout(stackButton_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(mainButton());
  }
  return stackButton_;
}

ui::HighlightedButton* ShareViewController::mainButton() {
  if (!mainButton_) {
    mainButton_ = new ui::HighlightedButton;
    mainButton_->setCornerRadius(12);
    mainButton_->titleLabel()->setFont(uikit::systemFont(17, uikit::FontWeight::semibold));
    mainButton_->stackView()->setAxis(uikit::StackView::Axis::horizontal);
    mainButton_->stackView()->setSpacing(0);
    mainButton_->stackView()->setAlignment(uikit::StackView::Alignment::center);
    // placeContent and frameWidth use the same 56 as their own constants, so a new height has to
    // be changed in all three.
    mainButton_->setFixedHeight(56);
    connect(mainButton_, &QAbstractButton::clicked, this, [this] { tapMain(); });
  }
  return mainButton_;
}

// --- lifecycle ---

void ShareViewController::viewDidLoad() {
  ui::BaseViewController::viewDidLoad();
  if (!viewModel) foundation::fatal("ShareViewController: the view loaded without its model");
  // Composed now because the destructor prints it without going back to the model. It keeps the
  // address selected at load time, even if another item is chosen later.
  releaseLine_ = "deinit: ShareViewController " + viewModel->selectedItem().presentedOutputURL();
  logEvent(services_->analytics, "screen_viewed", viewModel->sharingAnalytics);
  auto* page = view();
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, ui::Palette::black());
  page->setPalette(palette);
  // setupLayout creates the widgets and ratio_, and setupSnack then lays its host above them. bind
  // comes last because the model's current values may arrive as soon as it subscribes.
  setupLayout();
  setupSnack();
  startParticles();
  setupInitialState();
  bind();
}

void ShareViewController::viewWillAppear(bool animated) {
  ui::BaseViewController::viewWillAppear(animated);
  // A film already in the player is not started again here.
  if (!isFilmLoaded()) videoVC->play();
  if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(true);
  commandVC->view()->show();
}

void ShareViewController::viewDidAppear(bool animated) {
  ui::BaseViewController::viewDidAppear(animated);
  viewModel->isAppeared = true;
  // The subscription drops repeated values, so showing the screen again asks for a rating only if
  // askRate was set to false in between.
  viewModel->askRate = true;
  // Waits until the screen has appeared, when the page's size is known.
  resetZoom();
  // The exchange empties the notice, so coming back to the screen does not show it again.
  if (auto notice = std::exchange(noticeWhenShown, std::nullopt)) snackModel->show(*notice);
}

void ShareViewController::viewWillDisappear(bool animated) {
  ui::BaseViewController::viewWillDisappear(animated);
  viewModel->isAppeared = false;
  videoVC->stop();
  // Undoes the hiding done in viewWillAppear, so the next screen in the stack has its bar.
  if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(false);
}

void ShareViewController::viewDidLayoutSubviews() {
  // Has to come first: updateContentInsets reads the scroll view's height, which is set here.
  placeContent();
  updateContentInsets();
}

void ShareViewController::setupLayout() {
  QWidget* page = view();
  // Back to front.
  scrollView()->setParent(page);
  gradientView->setParent(page);
  gradientView->setAttribute(Qt::WA_TransparentForMouseEvents);
  commandVC->view()->setParent(page);
  stackButton()->setParent(page);
  closeButton()->setParent(page);
  particleView()->setParent(page);
  // Raising each widget in turn makes the list's order the stacking order. show() is needed
  // because Qt hides a widget when its parent changes.
  for (QWidget* widget :
       {static_cast<QWidget*>(scrollView_), static_cast<QWidget*>(gradientView), commandVC->view(),
        stackButton_, static_cast<QWidget*>(closeButton_), static_cast<QWidget*>(particleView_)}) {
    widget->show();
    widget->raise();
  }
  contentView()->show();
  // The first ratio is set directly. Later changes go through updateContentAspect, which animates
  // them.
  ratio_ = ratio(viewModel->selectedItem());
  commandVC->delegate = viewModel;
  commandVC->items = viewModel->commands();
  commandVC->applySnapshot(true);
  placeContent();
}

// The desktop has no layout solver: the frames follow the constraints of the phone's layout.
void ShareViewController::placeContent() {
  // A layout pass can come before setupLayout has built the widgets.
  if (!isViewLoaded() || !scrollView_) return;
  QWidget* page = view();
  const int width = page->width(), height = page->height();
  const int inset = int(config.ui.horizontalInset);
  const int safeTop = 0, safeBottom = height;
  // The inset is added, so only a negative value lifts the row off the bottom edge.
  const int buttonBottom = safeBottom + int(config.ui.bottomInset);
  const int buttonHeight = 56;
  stackButton_->setGeometry(inset, buttonBottom - buttonHeight, width - 2 * inset, buttonHeight);
  // With buttonBottom at 800, the gradient covers y 678 to 800, the command list 622 to 744 and
  // the main button 744 to 800.
  gradientView->setGeometry(0, buttonBottom - int(kBottomArea), width, int(kBottomArea));
  commandVC->view()->setGeometry(0, buttonBottom - buttonHeight - int(kBottomArea), width,
                                 int(kBottomArea));
  scrollView_->setGeometry(0, 0, width, buttonBottom);
  QSize close = closeButton_->sizeHint();
  closeButton_->setGeometry(inset, safeTop + int(config.ui.topInsetL), close.width(),
                            close.height());
  particleView_->setGeometry(page->rect());
  // The bar rests 50 above the host's bottom: the host ends so that it rests just above the main
  // button rather than over it.
  if (snack_) snack_->setGeometry(0, buttonBottom - buttonHeight - 8 + 50 - 250, width, 250);
}

// Recomputes the film's frame and the scrollable area around it. For a 283 x 566 film in a 390 x
// 800 view the area is 53.5 + 283 + 53.5 = 390 wide and 56 + 566 + 122 = 744 high.
void ShareViewController::updateContentInsets() {
  if (!scrollView_) return;
  double contentWidth = frameWidth(view()->width(), ratio_, scrollView_->height()) * zoomScale_;
  double contentHeight = contentWidth * ratio_;
  // Uses the top of the previous placement, before it is replaced below, to turn the bar's value
  // into an offset from the film's top edge. With top 56 and the bar at 0, the offset is -56.
  int top = int(std::lround(placement_.top));
  double currentOffset = scrollView_->verticalScrollBar()->value() - top;
  placement_ =
      contentPlacement(contentWidth, ratio_, scrollView_->height(), currentOffset, view()->width());
  scrollContent_->resize(int(std::lround(placement_.left + contentWidth + placement_.right)),
                         int(std::lround(placement_.top + contentHeight + placement_.bottom)));
  contentView_->setGeometry(int(std::lround(placement_.left)), int(std::lround(placement_.top)),
                            int(std::lround(contentWidth)), int(std::lround(contentHeight)));
  ui::roundCorners(contentView_, ui::allCorners, 16);
  // Turns the offset back into a bar value with the new top. The bar cannot go below 0, and Qt
  // limits the value to its range.
  scrollView_->verticalScrollBar()->setValue(
      std::max(0, int(std::lround(placement_.offsetY + placement_.top))));
}

void ShareViewController::setZoomScale(double scale) {
  // The result depends on the limits at the moment of the call, so callers must widen them before
  // asking for a scale outside them.
  zoomScale_ = std::clamp(scale, minimumZoomScale_, maximumZoomScale_);
}

void ShareViewController::setupSnack() {
  snack_ = new ui::SnackBarContainerView(snackModel, view());
  snack_->setAttribute(Qt::WA_TranslucentBackground);
  snack_->show();
  snack_->raise();
  // Runs again because snack_ was still null during setupLayout. With buttonBottom at 800 the host
  // spans y 536 to 786, so a bar resting 50 above its end stops at 736, 8 above the main button.
  placeContent();
}

// Fades the bar's host in at once, or out after 0.4 s. Touches are taken as soon as a bar is
// shown, but let through again only when the fade-out has ended.
void ShareViewController::animateSnack(const ui::SnackBarViewModel::SnackBarModel& model) {
  if (!snack_) return;
  QPointer<ui::SnackBarContainerView> host(snack_);
  bool shown = model.isShown;
  // The empty host lets touches through to the buttons under it.
  if (shown) snack_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  // Only the latest change fades: a show publishes its text (not shown yet) and then the bar,
  // and the fade-out the first armed would take the bar away after 0.4 s.
  if (snackFade_) snackFade_->cancel();
  snackFade_ = ui::KitClock::current().schedule(shown ? 0 : 0.4, [host, shown] {
    if (!host) return;
    // Starts from the present alpha, so a change in the middle of a fade goes on from there
    // without a jump.
    double from = ui::alpha(host);
    ui::animate(
        host, 0.2, ui::linear(),
        [host, from, shown](double t) {
          if (host) ui::setAlpha(host, from + ((shown ? 1.0 : 0.0) - from) * t);
        },
        [host, shown] {
          if (host && !shown) host->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        });
  });
}

void ShareViewController::startParticles() {
  static const char* const emojis[] = {"\U0001F525", "\U0001F602", "\U0001F44F\U0001F3FB",
                                       "\U0001F60D", "\U0001F389"};
  static std::mt19937 random{std::random_device{}()};
  // The range 0 to 4 includes both ends and matches the five entries, so a longer list needs a
  // higher upper bound. The generator is seeded once per run.
  emoji_ = QString::fromUtf8(emojis[std::uniform_int_distribution<int>(0, 4)(random)]);
  particleView()->confettiLayer().animateConfetti(ui::ConfettiType::emoji(emoji_), 0.5);
}

void ShareViewController::setupInitialState() {
  soundView()->show();
  gradientView->show();
  commandVC->view()->show();
  closeButton()->show();
  auto* button = mainButton();
  button->titleLabel()->setText(text("saveOrShareButtonLabel"));
  button->iconImageView()->setImage(ui::image("picSave"));
  button->backgroundNormalStateColor = ui::Palette::primary();
  button->imageTintNormalStateColor = ui::Palette::black();
  button->textNormalStateColor = ui::Palette::black();
  // The colours above are plain fields, so they are applied by this call and must be set before
  // it.
  button->updateColors();
  setZoomScale(defaultScale);
  // Equal limits pin the scale, so the film cannot be zoomed until resetZoom opens them.
  minimumZoomScale_ = maximumZoomScale_ = defaultScale;
  updateContentInsets();
}

// Works out the scale at which the film has its fitted width. If it fits at 283 and is shown at
// scale 1.2, it is 339.6 wide, and 283 / 339.6 * 1.2 gives 1.
void ShareViewController::resetZoom() {
  double shown = contentView()->width();
  // Before the first layout the width can be 0. The division is then skipped and the old default
  // stays.
  if (shown > 0)
    defaultScale = frameWidth(view()->width(), ratio_, scrollView()->height()) / shown * zoomScale_;
  // The limits are still pinned to the old scale, so they are opened before the new one is set.
  // Otherwise the clamp would return the old value.
  minimumZoomScale_ = 0.2;
  maximumZoomScale_ = 10;
  setZoomScale(defaultScale);
  minimumZoomScale_ = maximumZoomScale_ = defaultScale;
  updateContentInsets();
}

// Moves from the ratio on screen to the selected film's in 0.3 s, laying the frame out again at
// each step. From 1 to 1.8, a t of 0.5 gives 1.4.
void ShareViewController::updateContentAspect() {
  double from = ratio_, to = ratio(viewModel->selectedItem());
  QPointer<ShareViewController> self(this);
  ui::animate(this, 0.3, ui::easeInOut(), [self, from, to](double t) {
    if (!self) return;
    self->ratio_ = from + (to - from) * t;
    self->updateContentInsets();
  });
}

bool ShareViewController::isFilmLoaded() const {
  auto* player = videoVC->mainPlayer();
  return player && player->currentItem();
}

void ShareViewController::reloadVideo() {
  // Reads the model's present address, not the one delivered, so a delivery that arrives late
  // still loads the latest film.
  auto url = viewModel->videoUrl();
  std::optional<QUrl> next = url ? std::optional<QUrl>(videoQUrl(*url)) : std::nullopt;
  // The model's address and its selected item both announce the film as the screen binds: the
  // film already in the player stays (a second player would be dropped while it opens).
  if (next && next == videoVC->mainURL && isFilmLoaded()) return;
  videoVC->mainURL = next;
  videoVC->stop();
  videoVC->play();
}

void ShareViewController::bind() {
  // Deliveries through the main queue can arrive after the screen has gone, so the sinks hold a
  // guarded pointer and check it.
  QPointer<ShareViewController> self(this);
  auto main = dispatch::DispatchQueue::main();
  cancellable_.push_back(viewModel->commands.publisher().receiveOn(main).sink(
      [self](const std::vector<Command>& commands) {
        if (!self) return;
        self->commandVC->items = commands;
        self->commandVC->applySnapshot(true);
      }));
  // Empty addresses are removed before duplicates are compared, so a, none, a delivers a once.
  cancellable_.push_back(
      viewModel->videoUrl.publisher()
          .filter([](const std::optional<std::string>& url) { return bool(url); })
          .removeDuplicates()
          .receiveOn(main)
          .sink([self](const std::optional<std::string>&) {
            if (self) self->reloadVideo();
          }));
  // Here duplicates are compared first: true, true asks once, but true, false, true asks twice.
  cancellable_.push_back(viewModel->askRate.publisher()
                             .removeDuplicates()
                             .filter([](bool ask) { return ask; })
                             .receiveOn(main)
                             .sink([self](bool) {
                               if (self) self->rateManager_->askForRatingIfNeeded();
                             }));
  cancellable_.push_back(
      viewModel->isVideoMuted.publisher().removeDuplicates().receiveOn(main).sink(
          [self](bool muted) {
            if (!self) return;
            self->soundView()->isVideoMuted = muted;
            self->soundView()->updateSoundButtonImage();
            self->videoVC->isMainMuted = muted;
            // isMainMuted is only the controller's setting, so a player that already exists is
            // muted directly as well.
            if (auto* player = self->videoVC->mainPlayer()) player->setMuted(muted);
          }));
  // Repeats are let through on purpose of the chain having no removeDuplicates: choosing the same
  // segue twice in a row is handled twice. The filter makes the dereference in the sink valid.
  cancellable_.push_back(
      viewModel->segue.publisher()
          .filter([](const std::optional<ShareViewModel::SegueType>& type) { return bool(type); })
          .receiveOn(main)
          .sink([self](const std::optional<ShareViewModel::SegueType>& type) {
            if (self) self->handleSegue(*type);
          }));
  cancellable_.push_back(
      viewModel->selectedItem.publisher().receiveOn(main).sink([self](const face::VideoModel&) {
        if (!self) return;
        self->reloadVideo();
        self->updateContentAspect();
      }));
  cancellable_.push_back(
      viewModel->share.publisher()
          .filter([](const std::optional<ShareViewModel::Share>& share) { return bool(share); })
          .receiveOn(main)
          .sink([self](const std::optional<ShareViewModel::Share>& share) {
            if (self) self->handleShare(*share);
          }));
  // The snack model is changed on the main thread only: its changes are handled as they happen.
  cancellable_.push_back(snackModel->model.publisher().sink(
      [this](const ui::SnackBarViewModel::SnackBarModel& model) { animateSnack(model); }));
  cancellable_.push_back(snackModel->authModel.publisher().receiveOn(main).sink(
      [self](const ui::SnackBarViewModel::ShowAuthGalleryModel& model) {
        if (self) self->showPhotoAccessSheet(model);
      }));
}

// --- actions ---

void ShareViewController::tapMain() {
  viewModel->save();
}

void ShareViewController::tapCloseButton() {
  viewModel->close();
}

void ShareViewController::soundControlViewDidTap(ui::SoundControlView*) {
  viewModel->soundControlViewDidTap();
}

void ShareViewController::photoAccessManualDidTapMain() {
  // The desktop has no per-app settings page: writing into the library is a matter of the
  // folder's permissions, so the button shows the folder itself.
  ui::showFileInFolder(this, QString::fromStdString(services_->library.root().string()));
}

// Starts the work for one published share. The system share and the photo network log
// "end_sharing" at their end, while a save goes on to its own sheet.
void ShareViewController::handleShare(const ShareViewModel::Share& share) {
  switch (share.type) {
    case ShareViewModel::Share::ActionType::save:
      return saveToLibrary(share);
    case ShareViewModel::Share::ActionType::share:
      return shareURL(*this, QString::fromStdString(filePathOfURL(share.url).string()),
                      services::analyticsProperties(share.params),
                      QString::fromStdString(share.savedName));
    case ShareViewModel::Share::ActionType::instagram: {
      QPointer<ShareViewController> self(this);
      // The callback holds the services itself, so the end is logged even if the screen has
      // closed. Only the snack bar needs the screen.
      auto services = services_;
      InstagramManager(services_->opener, services_->library)
          .postVideo(filePathOfURL(share.url),
                     [self, services, params = share.params](InstagramManager::Result result) {
                       // The result carries a value only on failure, so no value is logged as
                       // status true.
                       logEvent(services->analytics, "end_sharing",
                                merged(params, {{"status", !result.has_value()}}));
                       if (!result) return;
                       foundation::printLine(
                           "Posting to the photo network failed: " +
                           result->reason.value_or("case " + std::to_string(int(result->kind))));
                       if (self) self->snackModel->show(self->text("shareError"));
                     });
      return;
    }
  }
}

void ShareViewController::saveToLibrary(const ShareViewModel::Share& share) {
  QPointer<ShareViewController> self(this);
  // The new spinner is added from the callback, once the old one is out of the way, so that the
  // two do not overlap.
  hideSpinner([self] {
    if (self) self->addSpinnerChild();
  });
  logEvent(services_->analytics, "tap_save", share.params);
  // The copied pointer keeps the services and their saver alive until the background work is done.
  auto services = services_;
  dispatch::DispatchQueue::global(dispatch::QualityOfService::standard)
      .async([self, services, share] {
        services->saver.saveVideo(filePathOfURL(share.url), share.savedName,
                                  [self, share](LibrarySave result) {
                                    // The saver's callback may run off the main thread, so the
                                    // screen is checked and used only after the hop to the main
                                    // queue.
                                    dispatch::DispatchQueue::main().async([self, share, result] {
                                      if (self) self->didSaveToLibrary(share, result);
                                    });
                                  });
      });
}

void ShareViewController::didSaveToLibrary(const ShareViewModel::Share& share,
                                           const LibrarySave& result) {
  hideSpinner();
  switch (result.outcome) {
    // This outcome has to come with a placeholder, which is dereferenced without a check and
    // passed to the share sheet's child.
    case LibrarySave::Outcome::saved: {
      auto* child = SheetWithTitlesChildViewController::make<ShareChildViewController>(
          *result.placeholder, filePathOfURL(share.url), share.params, snackModel, services_);
      auto* sheet = new ui::BSViewController(child);
      child->viewModel()->logSaveFinished();
      // A refused presentation leaves the sheet with us, so it is deleted here. The other sheets
      // in this class are handled the same way.
      if (!present(sheet, false)) delete sheet;
      return;
    }
    case LibrarySave::Outcome::noAccess:
      foundation::printLine("The photo library cannot be written: " + result.reason);
      // Publishing this brings up the photo-access sheet through the subscription in bind.
      snackModel->authModel = ui::SnackBarViewModel::ShowAuthGalleryModel{true};
      return;
    // The share sheet cannot be built without a placeholder, so the user gets the general error
    // text in its place.
    case LibrarySave::Outcome::savedWithoutPlaceholder:
      snackModel->show(text("shareError"));
      return;
    case LibrarySave::Outcome::failed:
      foundation::printLine("Saving the film to the photo library failed: " + result.reason);
      snackModel->show(text("shareError"));
      return;
  }
}

void ShareViewController::showPhotoAccessSheet(
    const ui::SnackBarViewModel::ShowAuthGalleryModel& model) {
  // The false written below once the sheet is up is published too, and stops here.
  if (!model.isAuthGalleryControllerShow) return;
  if (!screens_.makePhotoAccessSheet) {
    foundation::printLine("ShareViewController: no photo-access sheet installed");
    return;
  }
  QPointer<ShareViewController> self(this);
  uikit::Screen* content = screens_.makePhotoAccessSheet([self] {
    if (self) self->photoAccessManualDidTapMain();
  });
  auto* sheet = new ui::BSViewController(content);
  QPointer<ui::SnackBarViewModel> snack = snackModel;
  bool presented = present(sheet, false, [snack] {
    if (snack) snack->authModel = ui::SnackBarViewModel::ShowAuthGalleryModel{false};
  });
  if (!presented) delete sheet;
}

// A segue without an alert is routed at once. With one, the model is prepared and the route taken
// only from the alert's callback.
void ShareViewController::handleSegue(ShareViewModel::SegueType type) {
  auto segueAlert = ShareViewModel::segueAlert(type);
  if (!segueAlert.alert) return route(segueAlert.segueValue);
  const auto& alert = *segueAlert.alert;
  ui::Alert description;
  description.message = text(alert.messageKey);
  description.style = uikit::AlertController::Style::actionSheet;
  description.positive =
      ui::Alert::Action{text(alert.positive.titleKey), alertStyle(alert.positive.style)};
  if (alert.negative)
    description.negative =
        ui::Alert::Action{text(alert.negative->titleKey), alertStyle(alert.negative->style)};
  QPointer<ShareViewController> self(this);
  auto destination = segueAlert.segueValue;
  auto* controller = description.makeController([self, type, destination] {
    if (!self) return;
    self->viewModel->prepareForProcessing(type);
    // Checked again because preparing the model may have closed the screen.
    if (self) self->route(destination);
  });
  if (!present(controller, true)) delete controller;
}

void ShareViewController::route(ShareViewModel::Destination destination) {
  switch (destination) {
    case ShareViewModel::Destination::processingView: {
      // A reference, so the raised index and the analytics stay in the model: an index of 2
      // becomes 3 there and in the copy handed to the next screen.
      auto& record = viewModel->processingInfo;
      record.screenIndex += 1;
      record.sharingAnalytics = viewModel->sharingAnalytics;
      planning::ProcessingInfo copy = record;
      if (!screens_.makeProcessingOf) {
        foundation::printLine("ShareViewController: no processing screen installed");
        return;
      }
      uikit::Screen* processing = screens_.makeProcessingOf(std::move(copy));
      // The screen is deleted when there is no navigation controller to push it. Deleting a null
      // result does nothing.
      if (auto* navigation = navigationController(); navigation && processing)
        navigation->push(processing, true);
      else
        delete processing;
      return;
    }
    case ShareViewModel::Destination::close:
      return returnToTabBar();
  }
}

void ShareViewController::returnToTabBar() {
  shell::popToTabBar(this);
}

}  // namespace sharing
