/*
 * Builds the first-run screens and ties them to their models. The logic made here asks its factory
 * for pages, and the container sets that logic up on its first appearance and presents the first
 * page in a navigation controller. A tap on a page only writes to its view model; the published
 * values come back on the main queue and drive the film, the sound toggle, the tracking prompt and
 * the step to the next page. Widgets are created in loadView, so the bindings made in viewDidLoad
 * use them without null checks. The demo song's page keeps its own mute state and leaves for the
 * main screen from either button.
 */
#include "shell/OnboardingScreens.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <cstdio>

#include "foundation/Fatal.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NavigationController.h"
#include "shell/ATTViewController.h"
#include "shell/Navigation.h"
#include "shell/models/ATTManager.h"
#include "shell/models/ServiceLocator.h"
#include "shell/models/ViAnalytics.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace shell {

namespace {

QUrl fileURL(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// With no manager the answer is false, so no prompt is shown. It serves as the check before the
// prompt and is also handed to each page's model as a callback.
bool isTrackingUndetermined() {
  auto tracking = ATTManager::shared();
  return tracking && tracking->isUndetermined();
}

}  // namespace

ui::GradientView* makeFade(QWidget* parent) {
  auto* gradient = new ui::GradientView(parent);
  // Both ends of the fade are the same colour and differ only in alpha, so it darkens the film
  // without tinting it.
  QColor clear = ui::namedColor("black");
  clear.setAlphaF(0);
  gradient->gradientLayer().setColors({clear, ui::namedColor("black")});
  gradient->gradientLayer().setLocations({0, 1});
  return gradient;
}

ui::ThemeButton* makeMainButton(QWidget* parent, const QString& title) {
  auto* button = new ui::ThemeButton(parent);
  button->setTheme(ui::ThemeButton::Theme::primary);
  button->setStyle(ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::rounded));
  button->setTitle(title);
  // Comes last so that it works from the theme, style and title set above; a caller that changes
  // one of them later has to call it again.
  button->updateAppearance();
  return button;
}

// Keeps the toggle and the film in step. The flag is stored on the film's controller even while it
// has no player, and a player that already exists is muted at once. Both pointers must be
// non-null.
void showMuted(ui::SoundControlView* soundView, ui::VideoWithAudioVC* video, bool muted) {
  soundView->isVideoMuted = muted;
  soundView->updateSoundButtonImage();
  video->isMainMuted = muted;
  if (auto* player = video->mainPlayer()) player->setMuted(muted);
}

void setPlayback(ui::VideoWithAudioVC* video, const std::optional<bool>& play) {
  // An empty value means that nothing has been asked for, so the film is left as it is; only true
  // and false act on it.
  if (!play) return;
  if (*play)
    video->play();
  else
    video->stop();
}

// Tries sizes from the largest down in steps of 5% of `size` and stops at the first that fits.
// With size 40 and minimumScale 0.4 it tries 40, 38, 36 and so on down to 16, which is 13 sizes at
// most.
QFont fittingFont(const QString& text, int width, int lines, double size, double minimumScale) {
  QFont font = uikit::systemFont(size, uikit::FontWeight::bold);
  // Repeated subtraction of 0.05 builds up rounding error, so the small tolerance keeps the last
  // step from being lost when the scale lands just under the minimum.
  for (double scale = 1.0; scale >= minimumScale - 1e-9; scale -= 0.05) {
    font = uikit::systemFont(size * scale, uikit::FontWeight::bold);
    QFontMetrics metrics(font);
    // The very tall rectangle leaves the wrapped height unbounded, so the result shows how tall
    // the text really is. The width is at least 1 because layout can run before the page has a
    // size.
    QRect bounds =
        metrics.boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, text);
    // Fits when no word is wider than the line and the text takes at most `lines` lines.
    bool wordsFit = true;
    // Word wrap does not break inside a word, so a long word could stick out sideways while the
    // height still passes. Each word is therefore measured alone.
    for (const auto& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
      wordsFit = wordsFit && metrics.horizontalAdvance(word) <= width;
    if (wordsFit && bounds.height() <= lines * metrics.lineSpacing()) break;
  }
  // When no size fits, this is the smallest one tried, and the caller has to cope with text that
  // still overflows.
  return font;
}

// --- the onboarding page

DefaultOnboardingVC::DefaultOnboardingVC(std::shared_ptr<DefaultOnboardingViewModel> viewModel,
                                         AppScreens screens, QObject* parent)
    : uikit::Screen(parent), viewModel_(std::move(viewModel)), screens_(std::move(screens)) {}

// Creates the widgets without placing them; positions and the title's font come from
// viewDidLayoutSubviews. The page is their Qt parent and frees them, so the members are plain
// pointers.
void DefaultOnboardingVC::loadView() {
  auto* page = new uikit::View;
  page->setBackgroundColor(ui::namedColor("black"));
  videoPreview_ = new ui::VideoWithAudioVC(this);
  videoPreview_->mainVideoPlayerVC()->setVideoGravity(
      uikit::PlayerView::VideoGravity::resizeAspectFill);
  videoPreview_->mainURL = fileURL(viewModel_->videoURL);
  // The film needs two links: addChild ties the controllers together, and setParent puts its view
  // inside this page.
  addChild(videoPreview_);
  videoPreview_->view()->setParent(page);
  soundView_ = new ui::SoundControlView(page);
  soundView_->delegate = this;
  // The sound view is created even when it is not offered, so showMuted and the layout need no
  // special case for it.
  soundView_->setHidden(!viewModel_->showAudioButton);
  buttonBackView_ = new uikit::View(page);
  buttonBackView_->setBackgroundColor(ui::namedColor("black"));
  gradientView_ = makeFade(page);
  mainButton_ = makeMainButton(page, QString::fromStdString(viewModel_->buttonTitle));
  connect(mainButton_, &QAbstractButton::clicked, this, [this] { tapMain(); });
  titleLabel_ = new QLabel(QString::fromStdString(viewModel_->title), page);
  titleLabel_->setStyleSheet("color: white");
  titleLabel_->setWordWrap(true);
  titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  dotView_ = new ui::DottedView(page);
  // The count is set and the dots rebuilt before the index, so that the index is applied to dots
  // that exist.
  dotView_->setDotsCount(viewModel_->count);
  dotView_->reloadDots();
  dotView_->setCurrentIndex(viewModel_->index);
  setView(page);
}

void DefaultOnboardingVC::viewDidLoad() {
  bindViewModel();
}

// Subscriptions are kept in cancellable_ so that they last as long as the screen. Delivery goes
// through the main queue and may come after the screen is destroyed, which is why each handler
// checks a QPointer instead of capturing `this`.
void DefaultOnboardingVC::bindViewModel() {
  QPointer<DefaultOnboardingVC> self(this);
  auto main = dispatch::DispatchQueue::main();
  auto& model = *viewModel_;
  cancellable_.push_back(
      model.isViewControllerHidden.publisher().receiveOn(main).sink([self](bool hidden) {
        if (self) self->view()->setHidden(hidden);
      }));
  cancellable_.push_back(model.sendAppearEvent.publisher().receiveOn(main).sink([self](bool send) {
    // The flag works as a signal: only true sends the events, and setting it back to false passes
    // silently.
    if (!self || !send) return;
    AnalyticProperties properties{{"screen_name", self->viewModel_->screenName}};
    ViAnalytics::log(AmplitudeEvent::screen_viewed, properties);
    ViAnalytics::log(AmplitudeEvent::onboarding_screen_viewed, properties);
  }));
  cancellable_.push_back(model.showAtt.publisher().receiveOn(main).sink([self](bool show) {
    // The tracking state is read again on delivery, because it may have been settled since the
    // model asked for the prompt.
    if (!self || !show || !isTrackingUndetermined()) return;
    auto* prompt = new ATTViewController(ATTManager::shared());
    prompt->setModalPresentationStyle(PresentationStyle::fullScreen);
    // A refused presentation leaves the prompt without an owner, so it is deleted here.
    if (!self->present(prompt, false)) delete prompt;
  }));
  cancellable_.push_back(model.goNext.publisher().receiveOn(main).sink([self](bool next) {
    // The page does not choose what follows; it passes itself to the delegate, which does. tapMain
    // triggers this by setting goNext to true.
    if (self && next && self->delegate) self->delegate->next(*self);
  }));
  cancellable_.push_back(
      model.isOnboardingVideoMuted.publisher().receiveOn(main).sink([self](bool muted) {
        if (self) showMuted(self->soundView_, self->videoPreview_, muted);
      }));
  cancellable_.push_back(
      model.startPlayback.publisher().receiveOn(main).sink([self](const std::optional<bool>& play) {
        if (self) setPlayback(self->videoPreview_, play);
      }));
}

void DefaultOnboardingVC::viewWillAppear(bool) {
  // Applied directly from the current value, since the subscription delivers through the main
  // queue and could come too late for the first frame.
  view()->setHidden(viewModel_->isViewControllerHidden.get());
  viewModel_->onViewWillAppear();
}

void DefaultOnboardingVC::viewDidDisappear(bool) {
  // Goes through the model rather than stopping the film directly, so the published state matches
  // what the film does.
  viewModel_->startPlayback = std::optional<bool>(false);
}

// Stacks the parts upwards from the bottom edge. With a height of 800 the button starts at 736; a
// title 96 high starts at 608, the dots at 588 and the fade at 558, which makes the fade 178 high.
void DefaultOnboardingVC::viewDidLayoutSubviews() {
  QWidget* page = view();
  const int width = page->width();
  const int height = page->height();
  const int inset = static_cast<int>(configUI.horizontalInset);
  const int inner = width - 2 * inset;
  const int buttonTop = height - 8 - 56;
  mainButton_->setGeometry(inset, buttonTop, inner, 56);
  titleLabel_->setFont(fittingFont(titleLabel_->text(), inner, 2, 40, 0.4));
  // Even the smallest font may need more than two lines, so the height is capped at two and the
  // title cannot push the dots and the fade further up.
  const int titleHeight = std::min(titleLabel_->heightForWidth(inner),
                                   2 * QFontMetrics(titleLabel_->font()).lineSpacing());
  const int titleTop = buttonTop - 32 - titleHeight;
  titleLabel_->setGeometry(inset, titleTop, inner, titleHeight);
  const QSize dots = dotView_->sizeHint();
  const int dotTop = titleTop - 20;
  dotView_->setGeometry(inset, dotTop, dots.width(), dots.height());
  const int gradientTop = dotTop - 30;
  // The fade ends where the black backing begins, and the film ends there too, so the picture runs
  // into black without a visible edge.
  gradientView_->setGeometry(0, gradientTop, width, buttonTop - gradientTop);
  buttonBackView_->setGeometry(0, buttonTop, width, height - buttonTop);
  videoPreview_->view()->setGeometry(0, 0, width, buttonTop);
  soundView_->setGeometry(0, 24, width, buttonTop - 24);
  // Raised from back to front. The sound view spans nearly the whole film, so it goes first;
  // otherwise it would lie over the fade, the title and the dots.
  soundView_->raise();
  buttonBackView_->raise();
  gradientView_->raise();
  mainButton_->raise();
  titleLabel_->raise();
  dotView_->raise();
}

void DefaultOnboardingVC::presentNext(NextViewController& next) {
  // The flow knows pages only by the NextViewController interface, so the screen behind it is
  // found by a cast. A page that is not a screen is ignored.
  auto* screen = dynamic_cast<uikit::Screen*>(&next);
  if (!screen) return;
  screen->setModalTransitionStyle(TransitionStyle::crossDissolve);
  screen->setModalPresentationStyle(PresentationStyle::fullScreen);
  present(screen, true);
}

void DefaultOnboardingVC::showMain() {
  VCCoordinator::showMain(this, screens_);
}

void DefaultOnboardingVC::soundControlViewDidTap(ui::SoundControlView*) {
  // Only the model changes here; the mute subscription then updates the toggle and the film
  // together.
  viewModel_->toggleSound();
}

// --- the container

std::unique_ptr<OnboardingLogic> makeOnboardingLogic(std::shared_ptr<AttributionClient> attribution,
                                                     const AppScreens& screens) {
  // The factory keeps its own copy of `screens`, because it is called after this function has
  // returned and the caller's reference may be gone.
  return std::make_unique<OnboardingLogic>(
      [screens](const DefaultOnboardingInfo& info,
                bool withAtt) -> std::shared_ptr<NextViewController> {
        auto model = std::make_shared<DefaultOnboardingViewModel>(
            info, withAtt, ServiceLocator::shared(), isTrackingUndetermined);
        // The page lives with the flow's presented chain; the logic only points at it.
        auto* page = new DefaultOnboardingVC(model, screens);
        // The empty deleter leaves the page's lifetime to its Qt parent, which OnboardingVC sets;
        // a real one would free the page twice. Holding this pointer does not keep the page alive.
        return std::shared_ptr<NextViewController>(page, [](NextViewController*) {});
      },
      [](const std::string& key) { return ui::localized(key).toStdString(); },
      defaults::UserDefaults::standard(), std::move(attribution));
}

OnboardingVC::OnboardingVC(OnboardingLogic& onboarding, QObject* parent)
    : uikit::Screen(parent), onboarding(onboarding) {}

void OnboardingVC::loadView() {
  auto* view = new uikit::View;
  view->setBackgroundColor(ui::namedColor("black"));
  setView(view);
}

void OnboardingVC::viewDidAppear(bool) {
  // The screen can appear again, for example once the flow above it is dismissed, and the flow
  // must not be set up a second time.
  if (started_) return;
  started_ = true;
  onboarding.setUp();
  if (onboarding.vcs().empty()) return;
  auto* first = dynamic_cast<uikit::Screen*>(onboarding.vcs().front().get());
  if (!first) return;
  // Every page gets the container as its parent, including those not shown yet, so that each has
  // an owner; the shared pointers in vcs() free nothing.
  for (auto& page : onboarding.vcs())
    if (auto* screen = dynamic_cast<uikit::Screen*>(page.get())) screen->setParent(this);
  first->setModalPresentationStyle(PresentationStyle::fullScreen);
  auto* navigation = new DefaultNavigationController(first, this);
  navigation->setModalPresentationStyle(PresentationStyle::fullScreen);
  navigation->setNavigationBarHidden(true);
  present(navigation, false);
  // Comes after the presentation, so the first page does not wait for it.
  warmUpFaceDetection();
}

// --- the demo song's page

OnboardingSongViewController::OnboardingSongViewController(AppScreens screens, QObject* parent)
    : uikit::Screen(parent), preset(demoSongPreset()), screens_(std::move(screens)) {}

OnboardingSongViewController::~OnboardingSongViewController() {
  std::printf("deinit OnboardingSongViewController\n");
}

void OnboardingSongViewController::loadView() {
  auto* page = new uikit::View;
  page->setBackgroundColor(ui::namedColor("black"));
  closeButton_ = ui::ThemeButton::makeCloseButton(page);
  closeButton_->updateAppearance();
  connect(closeButton_, &QAbstractButton::clicked, this, [this] { tapCloseButton(); });
  videoContainerView_ = new uikit::View(page);
  videoVC_ = new ui::VideoWithAudioVC(this);
  addChild(videoVC_);
  videoVC_->view()->setParent(videoContainerView_);
  // The corner radius belongs to uikit::View, while view() gives a plain widget; a view of another
  // type keeps square corners.
  if (auto* video = dynamic_cast<uikit::View*>(videoVC_->view()))
    video->setCornerRadius(config.videoPreviewCornerRadius);
  soundView_ = new ui::SoundControlView(page);
  soundView_->delegate = this;
  // The toggle controls the preset's separate sound file, so it is hidden when there is none.
  soundView_->setHidden(!preset.soundURL());
  headingView_ = ui::HeadingView::makeDefault(page);
  headingView_->titleLabel()->setText(ui::localized("onboardingSongTitle"));
  headingView_->subtitleLabel()->setText(ui::localized("onboardingSubtitle"));
  mainButton_ = makeMainButton(page, ui::localized("onboardingMainButtonTitle"));
  connect(mainButton_, &QAbstractButton::clicked, this, [this] { tapMainButton(); });
  setView(page);
}

void OnboardingSongViewController::viewDidLoad() {
  if (auto tracking = ATTManager::shared()) tracking->requestAuthorization();
  ViAnalytics::log(AmplitudeEvent::screen_viewed,
                   {{"screen_name", std::string("onboarding_song_screen")}});
  QPointer<OnboardingSongViewController> self(this);
  cancellable_.push_back(
      isVideoMuted.publisher().receiveOn(dispatch::DispatchQueue::main()).sink([self](bool muted) {
        if (!self) return;
        self->soundView_->isVideoMuted = muted;
        self->soundView_->updateSoundButtonImage();
        // The sound here is a separate audio track, so its flag is set, where showMuted would set
        // the film's own.
        self->videoVC_->isAudioMuted = muted;
        if (auto* audio = self->videoVC_->audioPlayer()) audio->setMuted(muted);
      }));
}

void OnboardingSongViewController::viewDidAppear(bool) {
  // Both sources are set before play and again on each appearance, since viewWillDisappear stops
  // the film. A preset without sound passes nullopt.
  videoVC_->mainURL = fileURL(preset.previewURL);
  auto sound = preset.soundURL();
  videoVC_->setAudioURL(sound ? std::optional<QUrl>(fileURL(*sound)) : std::nullopt);
  videoVC_->play();
}

void OnboardingSongViewController::viewWillDisappear(bool) {
  videoVC_->stop();
}

void OnboardingSongViewController::viewDidLayoutSubviews() {
  QWidget* page = view();
  const int width = page->width();
  const int height = page->height();
  const int inset = static_cast<int>(config.horizontalInset);
  const int inner = width - 2 * inset;
  const QSize close = closeButton_->sizeHint();
  closeButton_->setGeometry(width - inset - close.width(), static_cast<int>(config.topInsetL),
                            close.width(), close.height());
  const int buttonHeight = static_cast<int>(config.largeButtonHeight);
  const int buttonTop = height - 8 - buttonHeight;
  mainButton_->setGeometry(inset, buttonTop, inner, buttonHeight);
  const int headingHeight = headingView_->heightForWidth(inner);
  const int headingTop = buttonTop - 24 - headingHeight;
  headingView_->setGeometry(inset, headingTop, inner, headingHeight);
  // The square video gives way first on short windows (the low-priority gap of 136).
  const int closeBottom = static_cast<int>(config.topInsetL) + close.height();
  // The gap shrinks from 136 to 0 before the video does. With inner 343 and closeBottom 60,
  // headingTop 600 gives gap 136 and side 343; 500 gives gap 81 and side 343; 400 gives gap 0 and
  // side 324.
  const int gap = std::max(0, std::min(136, headingTop - 16 - inner - closeBottom));
  const int side = std::max(0, std::min(inner, headingTop - 16 - closeBottom - gap));
  const int videoTop = closeBottom + gap;
  videoContainerView_->setGeometry(inset + (inner - side) / 2, videoTop, side, side);
  videoVC_->view()->setGeometry(0, 0, side, side);
  // The sound view and the video's container are siblings, so they share coordinates. The film's
  // own view sits inside the container and therefore starts at 0, 0.
  soundView_->setGeometry(videoContainerView_->geometry());
  soundView_->raise();
}

void OnboardingSongViewController::soundControlViewDidTap(ui::SoundControlView*) {
  isVideoMuted = !isVideoMuted.get();
}

void OnboardingSongViewController::tapCloseButton() {
  VCCoordinator::showMain(this, screens_);
}

void OnboardingSongViewController::tapMainButton() {
  auto song = content::StickerModel::initFromPreset(preset);
  // The callback gets copies of the song and the function, so it does not depend on this screen
  // still existing when the main screen is up. Without a select function the main screen opens
  // with no song chosen.
  auto select = screens_.selectSong;
  VCCoordinator::showMain(this, screens_, [song, select](DefaultTabBarController* tabBar) {
    if (select) select(tabBar, song, 0);
  });
}

}  // namespace shell
