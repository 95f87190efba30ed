/*
 * Connects the preview screen to its view model in both directions: taps are handed to the model,
 * and the model's published values come back through subscriptions that change widgets or open the
 * next screen. Accessors create their widget on first use, while setupLayout gives the widgets
 * their parent and stacking order. Playback starts in viewDidAppear and ends in viewWillDisappear,
 * with a delayed spinner covering the time until the player has a frame. Subscriptions, timers and
 * animations hold a QPointer to the screen and test it, because they can run after the screen is
 * gone.
 */
#include "flow/PreviewViewController.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

#include "flow/ProcessingViewController.h"
#include "flow/SelectFaceViewController.h"
#include "flow/SelectQualityViewController.h"
#include "platform/ui/NavigationController.h"
#include "shell/models/ViAnalytics.h"
#include "ui/BottomSheet.h"
#include "ui/ImageConversion.h"
#include "ui/KitClock.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace flow {

namespace {

// fromLocalFile reads the text as a path, so a # or % in a file name stays part of the name and is
// not taken as URL syntax.
QUrl fileURL(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

}  // namespace

// Widgets are left to their accessors; only the snack model is made here, as a Qt child of the
// screen. The parameter viewModel hides the member and is moved from, so code added to the body
// has to use this->viewModel.
PreviewViewController::PreviewViewController(std::shared_ptr<PreviewViewModel> viewModel,
                                             shell::AppScreens screens, QObject* parent)
    : TitleViewController(parent),
      viewModel(std::move(viewModel)),
      screens_(std::move(screens)),
      snackModel_(new ui::SnackBarViewModel(this)) {}

// Subscriptions are cleared by hand because cancellable is declared before the other members and
// would otherwise be destroyed after them, leaving sinks active while the model and the image are
// already released.
PreviewViewController::~PreviewViewController() {
  cancellable.clear();
  std::printf("deinit PreviewViewController\n");
}

// No title is set here: the imageButtonTitle subscription in bind supplies it, as an empty string
// while the model has none.
ui::ThemeButton* PreviewViewController::pickImageButton() {
  if (!pickImageButton_) {
    pickImageButton_ = new ui::ThemeButton;
    pickImageButton_->setStyle(
        ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::rounded));
    pickImageButton_->setTheme(ui::ThemeButton::Theme::secondary);
    pickImageButton_->updateAppearance();
    connect(pickImageButton_, &QAbstractButton::clicked, this,
            &PreviewViewController::tapPickImage);
  }
  return pickImageButton_;
}

TurnedView* PreviewViewController::selectedImageView() {
  if (!selectedImageView_) {
    // Aspect fill, corner radius 10 with clipping, on a clear background.
    selectedImageView_ = new TurnedView(turnAngle, [this](QPainter& painter, const QSizeF& box) {
      // The photo is read at paint time, so the selectedImage subscription only has to store a new
      // one and call update().
      if (selectedImage_.isNull()) return;
      const QRectF bounds(QPointF(0, 0), box);
      QPainterPath clip;
      clip.addRoundedRect(bounds, 10, 10);
      // Aspect fill can make the drawn picture larger than the box: a 400 x 200 photo in a 56 x 56
      // box is drawn 112 x 56. The clip cuts off what sticks out and rounds the corners as well.
      painter.setClipPath(clip);
      painter.drawImage(
          uikit::contentRect(selectedImage_.size(), bounds, uikit::ContentMode::aspectFill),
          selectedImage_);
    });
    connect(selectedImageView_, &TurnedView::tapped, this, &PreviewViewController::tapPickImage);
  }
  return selectedImageView_;
}

uikit::View* PreviewViewController::videoContainerView() {
  if (!videoContainerView_) videoContainerView_ = new uikit::View;
  return videoContainerView_;
}

// This widget is not placed on the screen by setupLayout. It serves as the source that duetTag
// draws from, so changes to the tag's look belong here.
ui::TagView* PreviewViewController::duetTagContent() {
  if (!duetTagContent_) {
    duetTagContent_ = new ui::TagView;
    // U+1F46F U+2640 U+FE0F, then DUET.
    duetTagContent_->label()->setText(
        QString::fromUtf8("\xF0\x9F\x91\xAF\xE2\x99\x80\xEF\xB8\x8F"
                          "DUET"));
    duetTagContent_->label()->setStyleSheet("color: white; background: transparent");
    duetTagContent_->setBackgroundColor(ui::withAlpha(ui::namedColor("black"), 0.64));
    // No layout gives this widget a size, so it takes its own size hint here;
    // viewDidLayoutSubviews later reads that size for the tag's box.
    duetTagContent_->resize(duetTagContent_->sizeHint());
  }
  return duetTagContent_;
}

TurnedView* PreviewViewController::duetTag() {
  if (!duetTag_) {
    duetTag_ = new TurnedView(turnAngle, [this](QPainter& painter, const QSizeF& box) {
      // The content is rendered to an image on each paint and drawn into the turned box, since an
      // ordinary child widget cannot be painted at an angle.
      painter.drawImage(QRectF(QPointF(0, 0), box), snapshot(duetTagContent(), box.toSize()));
    });
  }
  return duetTag_;
}

ui::ThemeButton* PreviewViewController::mainButton() {
  if (!mainButton_) {
    mainButton_ = new ui::ThemeButton;
    mainButton_->setStyle(
        ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::rounded));
    mainButton_->setTheme(ui::ThemeButton::Theme::primary);
    mainButton_->setTitle(ui::localized("continue"));
    mainButton_->updateAppearance();
    // Starts disabled, so a tap cannot reach the model until the isMainButtonEnable subscription
    // has delivered true.
    mainButton_->setEnabled(false);
    connect(mainButton_, &QAbstractButton::clicked, this, &PreviewViewController::tapMainButton);
  }
  return mainButton_;
}

ui::VideoWithAudioVC* PreviewViewController::videoVC() {
  if (!videoVC_) {
    videoVC_ = new ui::VideoWithAudioVC(this);
    videoVC_->mainVideoPlayerVC()->playerView()->setCornerRadius(config.videoPreviewCornerRadius);
  }
  return videoVC_;
}

ui::SoundControlView* PreviewViewController::soundView() {
  if (!soundView_) {
    soundView_ = new ui::SoundControlView;
    // The delegate base is inherited privately, so this conversion compiles only inside the class;
    // outside code cannot set the screen as delegate.
    soundView_->delegate = this;
  }
  return soundView_;
}

uikit::ActivityIndicator* PreviewViewController::loadingIndicator() {
  if (!loadingIndicator_) {
    loadingIndicator_ = new uikit::ActivityIndicator(uikit::ActivityIndicator::Style::large);
    loadingIndicator_->setColor(Qt::white);
    // Taps go on to the sound control below it.
    loadingIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    loadingIndicator_->hide();
  }
  return loadingIndicator_;
}

// A missing player counts as no picture, which lets viewWillAppear start the spinner's clock
// before viewDidAppear has asked for the video.
bool PreviewViewController::showsPicture() {
  uikit::Player* player = videoVC()->mainPlayer();
  return player && !player->currentFrame().isNull();
}

void PreviewViewController::startPictureClock() {
  // The handle stays set after the timer has fired, until stopWaitingForPicture resets it. The
  // call from waitForFirstPicture therefore keeps the earlier deadline: if the slide took 0.25 s,
  // the spinner comes 0.05 s after the screen has appeared, not 0.3 s.
  if (loadingDelay_) return;
  QPointer<PreviewViewController> self(this);
  loadingDelay_ = ui::KitClock::current().schedule(0.3, [self] {
    if (!self) return;
    self->loadingIndicator()->show();
    self->loadingIndicator()->startAnimating();
  });
}

// Must be called after play(), because it watches the player that exists at that moment. A
// connection left from an earlier player is dropped first, so that only the current one can end
// the wait.
void PreviewViewController::waitForFirstPicture() {
  disconnect(firstPicture_);
  uikit::Player* player = videoVC()->mainPlayer();
  // Without a player no frame could ever end the wait, so the clock is stopped instead of leaving
  // a spinner turning for good.
  if (!player || showsPicture()) return stopWaitingForPicture();
  QPointer<PreviewViewController> self(this);
  QPointer<uikit::Player> watched(player);
  firstPicture_ = connect(player, &uikit::Player::frameChanged, this, [self, watched] {
    // A frameChanged signal with a null frame does not count as a picture; the wait goes on until
    // a real one comes.
    if (self && watched && !watched->currentFrame().isNull()) self->stopWaitingForPicture();
  });
  startPictureClock();
}

// Can be called at any time, also when nothing is being waited for: disconnecting an empty
// connection does nothing. Resetting the handle is what allows the next startPictureClock to run.
void PreviewViewController::stopWaitingForPicture() {
  disconnect(firstPicture_);
  if (loadingDelay_) loadingDelay_->cancel();
  loadingDelay_.reset();
  // Tests the member and not the accessor, so that a spinner is not created merely to be hidden.
  if (loadingIndicator_) {
    loadingIndicator_->stopAnimating();
    loadingIndicator_->hide();
  }
}

ui::ThemeButton* PreviewViewController::favoriteButton() {
  if (!favoriteButton_) {
    favoriteButton_ = new ui::ThemeButton;
    favoriteButton_->setTheme(ui::ThemeButton::Theme::blur);
    favoriteButton_->setStyle(
        ui::ThemeButton::Style::medium(ui::ThemeButton::Style::CornerType::circle));
    // The heart is drawn from the current value at creation, so it is right even before the
    // isFavorite subscription delivers on the main queue.
    favoriteButton_->setImage(ui::image(viewModel->isFavorite.get() ? "picHeartFill" : "picHeart"));
    favoriteButton_->updateAppearance();
    favoriteButton_->updateImage();
    connect(favoriteButton_, &QAbstractButton::clicked, this, &PreviewViewController::tapFavorite);
  }
  return favoriteButton_;
}

void PreviewViewController::tapPickImage() {
  viewModel->tapPickImage();
}

void PreviewViewController::tapMainButton() {
  viewModel->tapMainButton();
}

// The heart's image is not touched here; it changes when the model publishes isFavorite, so the
// button shows the model's state and not the tap.
void PreviewViewController::tapFavorite() {
  viewModel->toggleFavorite(viewModel->stickerModel);
}

void PreviewViewController::soundControlViewDidTap(ui::SoundControlView*) {
  viewModel->soundControlViewDidTap();
}

// The order matters: the model loads first, setupLayout then reads its soundURL(), and bind comes
// last because its subscriptions act on widgets that setupLayout has placed.
void PreviewViewController::viewDidLoad() {
  TitleViewController::viewDidLoad();
  viewModel->viewDidLoad();
  setupLayout();
  bind();
}

void PreviewViewController::setupLayout() {
  titleLabel()->setText(ui::localized("previewTitle"));
  subtitleLabel()->setText(ui::localized("previewSubtitle"));
  QWidget* root = view();
  addChild(videoVC());
  // Back to front, in this order. The video belongs to the container, which does not clip: in
  // widgets a child cannot reach outside its parent, so the video's view sits just above the
  // container in the screen's view instead and follows the container's centre.
  for (QWidget* widget : std::initializer_list<QWidget*>{
           videoContainerView(), videoVC()->view(), soundView(), loadingIndicator(),
           pickImageButton(), selectedImageView(), duetTag(), mainButton(), favoriteButton()}) {
    // Qt hides a widget when its parent is set, so each one has to be shown again afterwards.
    widget->setParent(root);
    widget->show();
  }
  // The loop above has just shown the spinner along with the rest; only startPictureClock may
  // bring it up.
  loadingIndicator()->hide();
  // Without a song there is nothing to switch: taps on the video do nothing.
  soundView()->setVisible(viewModel->soundURL().has_value());
  // Made after the loop, so as the newest child of the root it lies above all the widgets placed
  // there.
  snack_ = new ui::SnackBarContainerView(snackModel_, root);
  // Hidden at first: the host lets touches through to the buttons below it.
  snack_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  // The widget owns the effect from here on; setSnackAlpha and fadeSnack find it again through
  // graphicsEffect().
  snack_->setGraphicsEffect(new QGraphicsOpacityEffect(snack_));
  snack_->show();
  // Passes that came before the container existed returned early, so one is run by hand now that
  // the widgets are in place.
  viewDidLayoutSubviews();
}

void PreviewViewController::viewDidLayoutSubviews() {
  TitleViewController::viewDidLayoutSubviews();
  // A layout pass can come before setupLayout has made the widgets, and there is nothing to place
  // then.
  if (!videoContainerView_ || !isViewLoaded()) return;
  const int width = view()->width(), height = view()->height();
  const int inset = static_cast<int>(config.horizontalInset);
  const int buttonHeight = static_cast<int>(config.largeButtonHeight);
  const QRect stack = textStackView()->geometry();
  // The subtitle ends the stack, which is exactly as tall as its content (its own layout places
  // the labels later, so their frames may not be current yet).
  const int subtitleBottom = stack.y() + stack.height();
  const int rowWidth = std::max(width - 2 * inset, 0);
  // From the bottom: main button 8 above the safe bottom, pick 12 above it, container 40 above.
  const int mainTop = height + static_cast<int>(config.bottomInset) - buttonHeight;
  mainButton()->setGeometry(inset, mainTop, rowWidth, buttonHeight);
  const int pickTop = mainTop - 12 - buttonHeight;
  pickImageButton()->setGeometry(inset, pickTop, rowWidth, buttonHeight);
  const int containerTop = subtitleBottom + 16;
  // For example, in a view 800 high with bottomInset -8, buttons 56 high and the subtitle ending
  // at 120: mainTop is 736, pickTop 668, containerTop 136, and the height 668 - 40 - 136 = 492. In
  // a very low view the difference goes negative and is held at 0.
  const int containerHeight = std::max(pickTop - 40 - containerTop, 0);
  const QRect container(inset, containerTop, rowWidth, containerHeight);
  videoContainerView()->setGeometry(container);
  // A square as wide as the container, centred on it. Where the space between the title and the
  // buttons is lower than wide (a wide window, a small phone) the square is as high as that
  // space: reaching above it, it would cover the title, and its heart and sound buttons would go
  // under the title or the buttons.
  const int side = std::min(rowWidth, containerHeight);
  // With a row 358 wide and 492 high the side is 358 and the square starts 67 below the
  // container's top. With a row 968 wide the side is 492 and it starts 238 in from the container's
  // left.
  const QRect video(container.x() + (rowWidth - side) / 2,
                    container.y() + (containerHeight - side) / 2, side, side);
  QWidget* videoView = videoVC()->view();
  videoView->setGeometry(video);
  soundView()->setGeometry(video);
  const QSize spinner = loadingIndicator()->sizeHint();
  loadingIndicator()->setGeometry(
      QRect(QPoint(0, 0), spinner)
          .translated(video.center() - QPoint(spinner.width() / 2, spinner.height() / 2)));
  const QSize heart = favoriteButton()->sizeHint();
  favoriteButton()->setGeometry(video.x() + 8, video.y() + 8, heart.width(), heart.height());
  // The box starts 12 above the pick button's top and reaches over it. The duet tag shares the
  // same corner and, being later in the stacking order, covers part of the photo.
  selectedImageView()->setBox(QRect(inset, pickTop - 12, 56, 56));
  duetTag()->setBox(QRect(QPoint(inset, pickTop - 12), duetTagContent()->size()));
  // The bar rests 50 above the host's bottom: the host ends so that it rests just above the main
  // button rather than over it.
  if (snack_) snack_->setGeometry(0, mainTop - 8 + 50 - 140, width, 140);
}

void PreviewViewController::setSnackAlpha(double alpha) {
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(snack_->graphicsEffect()))
    effect->setOpacity(alpha);
  // Only a visible bar takes touches; the rest of the host, and a faded one, let them through.
  const bool hidden = alpha <= 0.01;
  // Mouse transparency follows the opacity at each step of a fade, so the buttons below are
  // reachable again as soon as the bar has all but vanished.
  snack_->setAttribute(Qt::WA_TransparentForMouseEvents, hidden);
  // The host spans the screen's width and is 140 high. The mask reduces it to the bar's rectangle,
  // for painting as well as for clicks, and is taken anew at each step because the bar may have
  // moved.
  if (!hidden) snack_->setMask(QRegion(snack_->bar()->geometry()));
}

void PreviewViewController::fadeSnack(bool shown) {
  // Over 0.2 s, at once when shown and 0.4 s later when hidden.
  QPointer<PreviewViewController> self(this);
  // Drops a hide that is still waiting out its 0.4 s; otherwise a message shown in that time would
  // be faded away by the previous one.
  if (snackFade_) snackFade_->cancel();
  snackFade_ = ui::KitClock::current().schedule(shown ? 0 : 0.4, [self, shown] {
    if (!self || !self->snack_) return;
    // The opacity is read when the timer fires, so the fade starts from what is on screen. From
    // 0.5 towards 1, half-way through gives 0.5 + 0.5 * 0.5 = 0.75.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(self->snack_->graphicsEffect());
    const double from = effect ? effect->opacity() : 1, to = shown ? 1 : 0;
    ui::animate(self, 0.2, ui::linear(), [self, from, to](double t) {
      if (self) self->setSnackAlpha(from + (to - from) * t);
    });
  });
}

// Each subscription lives in cancellable and ends with the screen. Model values are moved to the
// main queue first, since widgets may only be touched there.
void PreviewViewController::bind() {
  QPointer<PreviewViewController> self(this);
  auto main = dispatch::DispatchQueue::main();
  viewModel->isTagHidden.publisher()
      .receiveOn(main)
      .sink([self](bool hidden) {
        if (self) self->duetTag()->setVisible(!hidden);
      })
      .store(cancellable);
  viewModel->segueType.publisher()
      .receiveOn(main)
      .sink([self](const auto& segue) {
        // An empty value means there is nowhere to go; only a filled one navigates.
        if (self && segue) self->handle(*segue);
      })
      .store(cancellable);
  viewModel->selectedImage.publisher()
      .receiveOn(main)
      .sink([self](const auto& image) {
        if (!self) return;
        // A missing photo becomes a null image, which clears the one drawn before.
        self->selectedImage_ = image ? ui::toQImage(*image) : QImage();
        self->selectedImageView()->update();
      })
      .store(cancellable);
  viewModel->isVideoMuted.publisher()
      .receiveOn(main)
      .sink([self](bool muted) {
        if (!self) return;
        self->soundView()->isVideoMuted = muted;
        self->soundView()->updateSoundButtonImage();
        // The flag is kept on the controller and also applied to the audio player when there is
        // one, so a sound that is already playing reacts at once.
        self->videoVC()->isAudioMuted = muted;
        if (auto* audio = self->videoVC()->audioPlayer()) audio->setMuted(muted);
      })
      .store(cancellable);
  viewModel->isFavorite.publisher()
      .receiveOn(main)
      .sink([self](bool favorite) {
        if (!self) return;
        self->favoriteButton()->setImage(ui::image(favorite ? "picHeartFill" : "picHeart"));
        self->favoriteButton()->updateImage();
      })
      .store(cancellable);
  viewModel->imageButtonTitle.publisher()
      .receiveOn(main)
      .sink([self](const auto& title) {
        if (self)
          self->pickImageButton()->setTitle(title ? QString::fromStdString(*title) : QString());
      })
      .store(cancellable);
  viewModel->isMainButtonEnable.publisher()
      .receiveOn(main)
      .sink([self](bool enabled) {
        if (self) self->mainButton()->setEnabled(enabled);
      })
      .store(cancellable);
  viewModel->snackMessage.publisher()
      .receiveOn(main)
      .sink([self](const auto& text) {
        if (self && text) self->snackModel_->show(QString::fromStdString(*text));
      })
      .store(cancellable);
  // The value arrives at once on subscription: the host fades out at load.
  snackModel_->model.publisher()
      .sink([self](const ui::SnackBarViewModel::SnackBarModel& model) {
        if (self) self->fadeSnack(model.isShown);
      })
      .store(cancellable);
}

void PreviewViewController::viewWillAppear(bool animated) {
  TitleViewController::viewWillAppear(animated);
  shell::AnalyticProperties properties;
  for (const auto& [name, value] : viewModel->sharingAnalytics) properties[name] = value;
  // Logged on each appearance, with the model's analytics values copied in at that moment.
  shell::ViAnalytics::log(shell::AmplitudeEvent::screen_viewed, properties);
  // The wait is counted from the tap that brought the screen in, not from the end of its slide:
  // the square is black all through the slide.
  if (!showsPicture()) startPictureClock();
}

// Both addresses are set before play() on each appearance, because viewWillDisappear has stopped
// the video and taken the song out of its player.
void PreviewViewController::viewDidAppear(bool animated) {
  TitleViewController::viewDidAppear(animated);
  videoVC()->mainURL = fileURL(viewModel->stickerModel.previewURL);
  const auto sound = viewModel->soundURL();
  // Without a song nullopt is passed explicitly, so no earlier audio address remains.
  videoVC()->setAudioURL(sound ? std::optional<QUrl>(fileURL(*sound)) : std::nullopt);
  videoVC()->play();
  waitForFirstPicture();
}

void PreviewViewController::viewWillDisappear(bool animated) {
  TitleViewController::viewWillDisappear(animated);
  // Comes first, so a spinner still waiting for its 0.3 s cannot start on a screen that is
  // leaving.
  stopWaitingForPicture();
  videoVC()->stop();
  if (auto* audio = videoVC()->audioPlayer()) {
    audio->pause();
    audio->replaceCurrentItem(nullptr);
  }
}

// Each kind carries its own model as payload. When the payload, or the navigation controller a
// push needs, is missing, the screen stays where it is.
void PreviewViewController::handle(const PreviewViewModel::SegueType& segue) {
  using Kind = PreviewViewModel::SegueType::Kind;
  switch (segue.kind) {
    case Kind::imagePicker: {
      if (!screens_.presentImagePicker || !segue.imagePicker) {
        std::printf("PreviewViewController: no photo picker to present\n");
        return;
      }
      // The picker gets a weak pointer, so an open picker does not keep the view model alive once
      // this screen has released it.
      std::weak_ptr<intake::ImagePickerDelegate> delegate = viewModel;
      screens_.presentImagePicker(this, *segue.imagePicker, delegate);
      return;
    }
    case Kind::faceSelection: {
      auto* navigation = navigationController();
      if (!navigation || !segue.faceSelection) return;
      navigation->push(new SelectFaceViewController(segue.faceSelection, screens_), true);
      return;
    }
    case Kind::selectQuality:
      if (segue.selectQuality) presentQualitySheet(segue.selectQuality);
      return;
    case Kind::processing: {
      auto* navigation = navigationController();
      if (!navigation || !segue.processing) return;
      navigation->push(new ProcessingViewController(segue.processing, screens_), true);
      return;
    }
  }
}

void PreviewViewController::presentQualitySheet(std::shared_ptr<SelectQualityViewModel> model) {
  auto* sheet =
      sharing::SheetWithTitlesChildViewController::make<SelectQualityViewController>(model);
  // The sheet reports straight to the view model, so the chosen quality does not pass through this
  // screen.
  sheet->delegate = viewModel;
  auto* container = new ui::BSViewController(sheet);
  // If presenting fails nobody has taken the container over, so it is deleted here rather than
  // leaked.
  if (!present(container, false)) delete container;
}

}  // namespace flow
