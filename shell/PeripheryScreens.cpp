/*
 * Shows full-screen pages beside the main flow: a film promotion, a follow-us request and a
 * weak-device warning, plus two bare debugging pages. The promotion and the follow-us page close
 * alike: their main button opens something outside the app through a model or manager, whose
 * callback dismisses the page if it is still presented, and dismissCompletion runs after the
 * dismissal. The warning leads onward instead, to the main screen or to onboarding, as the skip
 * logic decides. The fade, the main button and the mute and playback handling are shared with the
 * onboarding pages.
 */
#include "shell/PeripheryScreens.h"

#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/DispatchQueue.h"
#include "shell/Navigation.h"
#include "shell/OnboardingScreens.h"
#include "shell/models/ViAnalytics.h"
#include "shell/models/WeakDevice.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace shell {

// --- the promotion

ZerbaViewController::ZerbaViewController(std::shared_ptr<ZerbaViewModel> viewModel, QObject* parent)
    : uikit::Screen(parent), viewModel_(std::move(viewModel)) {}

void ZerbaViewController::loadView() {
  auto* page = new uikit::View;
  page->setBackgroundColor(ui::namedColor("black"));
  videoPreview_ = new ui::VideoWithAudioVC(this);
  videoPreview_->mainVideoPlayerVC()->setVideoGravity(
      uikit::PlayerView::VideoGravity::resizeAspectFill);
  videoPreview_->mainURL =
      QUrl::fromLocalFile(QString::fromStdString(viewModel_->videoURL.string()));
  addChild(videoPreview_);
  videoPreview_->view()->setParent(page);
  soundView_ = new ui::SoundControlView(page);
  soundView_->delegate = this;
  // Only the button inside the sound view is hidden. The view itself stays, because showMuted and
  // the layout both use it.
  soundView_->soundButton()->setHidden(true);
  buttonBackView_ = new uikit::View(page);
  buttonBackView_->setBackgroundColor(ui::namedColor("black"));
  gradientView_ = makeFade(page);
  mainButton_ = makeMainButton(page, QString::fromStdString(viewModel_->buttonName));
  connect(mainButton_, &QAbstractButton::clicked, this, [this] { tapMain(); });
  titleLabel_ = new QLabel(QString::fromStdString(viewModel_->title), page);
  titleLabel_->setStyleSheet("color: white");
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setWordWrap(true);
  closeButton_ = ui::ThemeButton::makeCloseButton(page);
  // Replaces the style that makeCloseButton gave, so updateAppearance has to follow it.
  closeButton_->setStyle(ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::circle));
  closeButton_->updateAppearance();
  connect(closeButton_, &QAbstractButton::clicked, this, [this] { tapCloseButton(); });
  setView(page);
}

// The film reacts only to these two subscriptions, so the other methods change the model and leave
// the player alone. Delivery through the main queue can outlast the screen, hence the QPointer.
void ZerbaViewController::viewDidLoad() {
  QPointer<ZerbaViewController> self(this);
  auto main = dispatch::DispatchQueue::main();
  cancellable_.push_back(
      viewModel_->isOnboardingVideoMuted.publisher().receiveOn(main).sink([self](bool muted) {
        if (self) showMuted(self->soundView_, self->videoPreview_, muted);
      }));
  cancellable_.push_back(viewModel_->startPlayback.publisher().receiveOn(main).sink(
      [self](const std::optional<bool>& play) {
        if (self) setPlayback(self->videoPreview_, play);
      }));
}

void ZerbaViewController::viewDidAppear(bool) {
  // Runs on each appearance, so a return to the page asks for playback again and logs another
  // view. viewDidDisappear makes the matching request to stop.
  viewModel_->startPlayback = std::optional<bool>(true);
  ViAnalytics::log(AmplitudeEvent::screen_viewed, {{"screen_name", viewModel_->screenName}});
}

void ZerbaViewController::viewDidDisappear(bool) {
  viewModel_->startPlayback = std::optional<bool>(false);
}

void ZerbaViewController::viewDidLayoutSubviews() {
  QWidget* page = view();
  const int width = page->width();
  const int height = page->height();
  const int inset = static_cast<int>(config.horizontalInset);
  const int inner = width - 2 * inset;
  const int buttonTop = height - 8 - 56;
  mainButton_->setGeometry(inset, buttonTop, inner, 56);
  // Tries 28 down to 11.2 to get the title onto two lines. Unlike on the onboarding page the
  // height is not capped afterwards, so a title that is still too long grows upwards.
  titleLabel_->setFont(fittingFont(titleLabel_->text(), inner, 2, 28, 0.4));
  const int titleHeight = titleLabel_->heightForWidth(inner);
  titleLabel_->setGeometry(inset, buttonTop - 32 - titleHeight, inner, titleHeight);
  // The fade has a fixed height and ends at the button's top edge: with a page height of 800 it
  // runs from 549 to 736, where the black backing takes over.
  gradientView_->setGeometry(0, buttonTop - 187, width, 187);
  buttonBackView_->setGeometry(0, buttonTop, width, height - buttonTop);
  videoPreview_->view()->setGeometry(0, 0, width, buttonTop);
  soundView_->setGeometry(0, 24, width, buttonTop - 24);
  const QSize close = closeButton_->sizeHint();
  const int closeInset = static_cast<int>(config.closeInset);
  closeButton_->setGeometry(width - closeInset - close.width(), closeInset, close.width(),
                            close.height());
  // Listed from back to front. The sound view covers the film from 24 down, so the buttons have to
  // come after it to receive taps.
  for (QWidget* view : std::initializer_list<QWidget*>{soundView_, buttonBackView_, gradientView_,
                                                       mainButton_, titleLabel_, closeButton_})
    view->raise();
}

void ZerbaViewController::dismissScreen() {
  // The completion is copied out because the screen may be destroyed by the time the dismissal
  // ends; the callback therefore does not touch `this`.
  auto completion = dismissCompletion;
  dismiss(true, [completion] {
    if (completion) completion();
  });
}

void ZerbaViewController::tapMain() {
  QPointer<ZerbaViewController> self(this);
  viewModel_->openPromotedApp([self] {
    // The callback may come late, when the user has already closed the page or it is gone, so it
    // checks both before dismissing.
    if (self && self->presentingScreen()) self->dismissScreen();
  });
}

void ZerbaViewController::soundControlViewDidTap(ui::SoundControlView*) {
  // Flips the published value only; the subscription in viewDidLoad brings the toggle and the film
  // into line.
  viewModel_->isOnboardingVideoMuted = !viewModel_->isOnboardingVideoMuted.get();
}

// --- follow-us

QString highlightedTitle(const QString& title, const QString& highlight) {
  // indexOf finds an empty string at position 0, which would add an empty span, so an empty
  // highlight is treated as not found. Otherwise the first match counts, and case matters.
  int at = highlight.isEmpty() ? -1 : title.indexOf(highlight);
  if (at < 0) return title.toHtmlEscaped();
  // The title is cut first and each piece escaped afterwards, because escaping changes lengths and
  // would shift `at`. For "Follow us & win" with "us", the pieces are "Follow ", the coloured "us"
  // and " & win". Both values go into one arg call, so a highlight that contains %1 is not itself
  // replaced.
  return title.left(at).toHtmlEscaped() +
         QString("<span style=\"color:%1\">%2</span>")
             .arg(ui::namedColor("primary").name(), highlight.toHtmlEscaped()) +
         title.mid(at + highlight.size()).toHtmlEscaped();
}

SoftBlockViewController::SoftBlockViewController(content::SoftBlock softBlock,
                                                 std::shared_ptr<SoftBlockManager> manager,
                                                 QObject* parent)
    : uikit::Screen(parent), softBlock(softBlock), softBlockManager_(std::move(manager)) {}

void SoftBlockViewController::loadView() {
  auto* page = new uikit::View;
  page->setBackgroundColor(QColor("#6C26FF"));
  gradientView_ = new ui::GradientView(page);
  gradientView_->gradientLayer().setColors({QColor("#6C26FF"), QColor("#6E41CF")});
  gradientView_->gradientLayer().setLocations({0, 1});
  // Whatever is not Instagram gets the TikTok picture and texts, so a further network would need
  // its own case here.
  bool instagram = softBlock == content::SoftBlock::instagram;
  imageView_ = new uikit::ImageView(
      ui::image(instagram ? "picInstagramSoftBlock" : "picTikTokSoftBlock"), page);
  imageView_->setContentMode(uikit::ContentMode::aspectFit);
  mainButton_ = makeMainButton(page, ui::localized("softBlockMainButtonTitle"));
  connect(mainButton_, &QAbstractButton::clicked, this, [this] { tapMainButton(); });
  titleLabel_ = new QLabel(page);
  titleLabel_->setWordWrap(true);
  // Set explicitly because highlightedTitle returns escaped text even when nothing is highlighted;
  // with automatic detection the escapes could show up as they are.
  titleLabel_->setTextFormat(Qt::RichText);
  titleLabel_->setFont(uikit::systemFont(28, uikit::FontWeight::bold));
  titleLabel_->setStyleSheet("color: white");
  // The strings with "Subtitle" in their key are the part of the title to colour, so a translation
  // has to repeat that part exactly as it stands in the title. The line below the title has its
  // own string.
  titleLabel_->setText(highlightedTitle(
      ui::localized(instagram ? "softBlockInstagramTitle" : "softBlockTikTokTitle"),
      ui::localized(instagram ? "softBlockInstagramSubtitle" : "softBlockTikTokSubtitle")));
  subtitleLabel_ = new QLabel(ui::localized("softBlockSubtitle"), page);
  subtitleLabel_->setWordWrap(true);
  subtitleLabel_->setFont(uikit::systemFont(15));
  subtitleLabel_->setStyleSheet("color: white");
  closeButton_ = ui::ThemeButton::makeCloseButton(page);
  closeButton_->updateAppearance();
  connect(closeButton_, &QAbstractButton::clicked, this, [this] { tapCloseButton(); });
  setView(page);
}

void SoftBlockViewController::viewDidLoad() {
  // Logged once when the view is loaded, where the promotion logs on each appearance.
  ViAnalytics::log(AmplitudeEvent::screen_viewed,
                   {{"social_type", content::rawValue(softBlock)},
                    {"screen_name", std::string("social_banner_screen")}});
}

void SoftBlockViewController::viewDidLayoutSubviews() {
  QWidget* page = view();
  const int width = page->width();
  const int height = page->height();
  const int inset = static_cast<int>(config.horizontalInset);
  const int inner = width - 2 * inset;
  const int closeInset = static_cast<int>(config.closeInset);
  gradientView_->setGeometry(0, 0, width, height);
  const QSize close = closeButton_->sizeHint();
  closeButton_->setGeometry(closeInset, closeInset, close.width(), close.height());
  const QImage& picture = imageView_->image();
  // Height over width, so the picture fills the page's width undistorted: 750 by 900 gives 1.2, or
  // 450 high on a page 375 wide. A missing picture counts as square, which also avoids a division
  // by zero.
  const double ratio =
      picture.isNull() || picture.width() == 0 ? 1.0 : double(picture.height()) / picture.width();
  imageView_->setGeometry(0, closeInset + 16, width, static_cast<int>(width * ratio));
  const int buttonHeight = static_cast<int>(config.largeButtonHeight);
  const int buttonTop = height - 8 - buttonHeight;
  mainButton_->setGeometry(inset, buttonTop, inner, buttonHeight);
  const int subtitleHeight = subtitleLabel_->heightForWidth(inner);
  const int titleHeight = titleLabel_->heightForWidth(inner);
  const int stackBottom = buttonTop - 32;
  // The texts stack upwards from 32 above the button. With buttonTop 736 the stack ends at 704; a
  // subtitle 40 high starts at 664 and a title 70 high at 582.
  subtitleLabel_->setGeometry(inset, stackBottom - subtitleHeight, inner, subtitleHeight);
  titleLabel_->setGeometry(inset, stackBottom - subtitleHeight - 12 - titleHeight, inner,
                           titleHeight);
  // The picture spans the full width from closeInset + 16 down and can overlap the close button,
  // which must stay on top to be tapped.
  closeButton_->raise();
}

void SoftBlockViewController::tapCloseButton() {
  auto completion = dismissCompletion;
  dismiss(true, [completion] {
    if (completion) completion();
  });
}

void SoftBlockViewController::tapMainButton() {
  // Logged before the profile is opened, so the tap counts whatever comes of it.
  ViAnalytics::log(AmplitudeEvent::social_subscribe_button_clicked,
                   {{"social_type", content::rawValue(softBlock)}});
  QPointer<SoftBlockViewController> self(this);
  softBlockManager_->openProfile(softBlock, [self] {
    // Goes through tapCloseButton so that dismissCompletion runs here too. The check avoids a
    // second dismissal if the page was closed in the meantime.
    if (self && self->presentingScreen()) self->tapCloseButton();
  });
}

// --- the weak-device warning

SorryViewController::SorryViewController(AppScreens screens, foundation::DeviceModel model,
                                         defaults::UserDefaults& defaults, QObject* parent)
    : uikit::Screen(parent), screens_(std::move(screens)), model_(model), defaults_(defaults) {}

void SorryViewController::loadView() {
  auto* page = new uikit::View;
  page->setBackgroundColor(ui::namedColor("black"));
  sorryLabel_ = new QLabel(page);
  sorryLabel_->setWordWrap(true);
  sorryLabel_->setAlignment(Qt::AlignCenter);
  sorryLabel_->setFont(uikit::systemFont(20, uikit::FontWeight::semibold));
  sorryLabel_->setStyleSheet("color: white");
  // Created without a title; viewDidLoad sets it and then decides whether the button is shown.
  nextButton_ = makeMainButton(page, {});
  connect(nextButton_, &QAbstractButton::clicked, this, [this] { tapSkip(); });
  setView(page);
}

void SorryViewController::viewDidLoad() {
  sorryLabel_->setText(ui::localized("sorryText"));
  nextButton_->setHidden(true);
  nextButton_->setTitle(ui::localized("skipSorryScreenButton"));
  nextButton_->updateAppearance();
  // The device model decides whether the warning can be skipped. This button is the page's only
  // control, so without it the user stays here.
  nextButton_->setHidden(!isSkipOffered(model_));
}

void SorryViewController::viewDidLayoutSubviews() {
  QWidget* page = view();
  const int inset = 24;
  const int inner = page->width() - 2 * inset;
  const int labelHeight = sorryLabel_->heightForWidth(inner);
  // The label is centred and then moved up by 40: on a page 800 high, a label of 100 starts at
  // 310. The button runs from 720 to 776.
  sorryLabel_->setGeometry(inset, (page->height() - labelHeight) / 2 - 40, inner, labelHeight);
  nextButton_->setGeometry(inset, page->height() - 8 - 56 - 16, inner, 56);
}

void SorryViewController::tapSkip() {
  // The skip logic works on the defaults, held by reference, so they must outlive this screen. Its
  // result picks the next screen.
  if (skipWeakDeviceWarning(defaults_) == SorryNextScreen::main) {
    VCCoordinator::showMain(this, screens_);
    return;
  }
  // The factory may be unset or return null, and then the tap has no effect.
  auto* onboarding = screens_.makeOnboarding ? screens_.makeOnboarding() : nullptr;
  if (!onboarding) return;
  onboarding->setModalPresentationStyle(PresentationStyle::fullScreen);
  // A refused presentation leaves the new screen without an owner, so it is freed here.
  if (!present(onboarding, false)) delete onboarding;
}

// --- debug tooling

void DebugVC::loadView() {
  auto* page = new uikit::View;
  page->setBackgroundColor(ui::namedColor("black"));
  auto* layout = new QVBoxLayout(page);
  auto* crash = makeMainButton(page, "Crash");
  connect(crash, &QAbstractButton::clicked, this, [this] { tapCrashButton(); });
  // The stretch takes the free height and pushes the button to the bottom. Here a Qt layout places
  // it, so the class needs no layout method.
  layout->addStretch();
  layout->addWidget(crash);
  setView(page);
}

void DebugVC::tapCrashButton() {
  // Ends the process at once by SIGABRT, without running destructors or exit handlers.
  std::abort();
}

// A blank page that serves to show when the appearance hooks run: each of the two below prints its
// own name to standard output.
void TestViewController::loadView() {
  auto* page = new uikit::View;
  page->setBackgroundColor(ui::namedColor("black"));
  setView(page);
}

void TestViewController::viewWillAppear(bool) {
  std::printf("TestViewController viewWillAppear\n");
}

void TestViewController::viewWillDisappear(bool) {
  std::printf("TestViewController viewWillDisappear\n");
}

}  // namespace shell
