/*
 * Shows a black page, waits until it is really on screen, then lets the router choose the next
 * screen. Control runs from viewDidAppear through routeWhenPainted to the router, which comes back
 * through the presenter methods showMain and showOnboarding; `routed` follows once the chosen
 * screen is presented. Waiting goes through timers on the main thread, so the event loop keeps
 * running until the router starts. The placeholder page takes the onboarding's place when the
 * screens have no maker for it, and leads to the same main screen.
 */
#include "shell/InitialVC.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "shell/Navigation.h"
#include "shell/Tabs.h"
#include "ui/Buttons.h"
#include "ui/Config.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace shell {

// The router receives this object as its presenter while it is still being built, before any view
// is loaded. It is owned here, so it cannot outlive its presenter.
InitialVC::InitialVC(AppScreens screens, defaults::UserDefaults& settings, ServiceLocator& locator,
                     FirstScreenRouter::Files files, std::function<void()> signIn, QObject* parent)
    : uikit::Screen(parent),
      screens_(std::move(screens)),
      router_(std::make_unique<FirstScreenRouter>(settings, locator, *this, std::move(files),
                                                  std::move(signIn))) {}

InitialVC::~InitialVC() = default;

void InitialVC::loadView() {
  auto* view = new uikit::View;
  view->setBackgroundColor(ui::namedColor("black"));
  setView(view);
}

void InitialVC::viewDidLoad() {
  router_->viewDidLoad();
}

void InitialVC::viewDidAppear(bool animated) {
  uikit::Screen::viewDidAppear(animated);
  // A screen can appear more than once, for instance when one above it is dismissed; the routing
  // must not run again then.
  if (router_->hasRouted()) return;
  // The model set loads on this thread and freezes the window meanwhile: the black page is on
  // screen first.
  routeWhenPainted(40);
}

// Looks every 25 ms whether the window is exposed, at most 40 times: 40 x 25 ms is about a second.
// After that it goes on regardless, so a window that starts minimised still gets its first screen.
void InitialVC::routeWhenPainted(int attemptsLeft) {
  QPointer<InitialVC> self(this);
  QWidget* top = view()->window();
  QWindow* handle = top ? top->windowHandle() : nullptr;
  bool exposed = handle && handle->isExposed();
  if (!exposed && attemptsLeft > 0) {
    QTimer::singleShot(25, this, [self, attemptsLeft] {
      if (self) self->routeWhenPainted(attemptsLeft - 1);
    });
    return;
  }
  // repaint() draws at once, where update() would only queue the drawing behind the blocking load.
  // The zero timer then gives the event loop one more turn before the router takes the thread.
  view()->repaint();
  QTimer::singleShot(0, this, [self] {
    // Two appearances in quick succession each start their own wait; the later one stops here once
    // the router has routed.
    if (!self || self->router_->hasRouted()) return;
    self->router_->viewDidAppear();
  });
}

void InitialVC::showMain() {
  QPointer<InitialVC> self(this);
  VCCoordinator::showMain(this, screens_, [self](DefaultTabBarController*) {
    if (self) emit self->routed();
  });
}

void InitialVC::showOnboarding() {
  uikit::Screen* onboarding = screens_.makeOnboarding
                                  ? screens_.makeOnboarding()
                                  : new OnboardingPlaceholderViewController(screens_);
  onboarding->setModalPresentationStyle(PresentationStyle::fullScreen);
  QPointer<InitialVC> self(this);
  present(onboarding, false, [self] {
    if (self) emit self->routed();
  });
}

OnboardingPlaceholderViewController::OnboardingPlaceholderViewController(AppScreens screens,
                                                                         QObject* parent)
    : uikit::Screen(parent), screens_(std::move(screens)) {}

void OnboardingPlaceholderViewController::loadView() {
  auto* view = new uikit::View;
  view->setBackgroundColor(ui::namedColor("black"));
  // The two labels share one container so that they can be measured and centred as a single block;
  // its layout becomes their owner.
  text_ = new QWidget(view);
  auto* layout = new QVBoxLayout(text_);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(ui::localized("onboardingPlaceholderTitle"));
  title->setFont(uikit::systemFont(34, uikit::FontWeight::bold));
  title->setStyleSheet("color: white");
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  auto* subtitle = new QLabel(ui::localized("onboardingPlaceholderSubtitle"));
  subtitle->setFont(uikit::systemFont(17, uikit::FontWeight::regular));
  subtitle->setStyleSheet("color: rgba(255, 255, 255, 190)");
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  layout->addWidget(title);
  layout->addSpacing(12);
  layout->addWidget(subtitle);
  auto* button = new ui::ThemeButton(view);
  button->setTheme(ui::ThemeButton::Theme::primary);
  button->setStyle(ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::rounded));
  button->setTitle(ui::localized("onboardingPlaceholderButtonTitle"));
  button->updateAppearance();
  mainButton_ = button;
  QObject::connect(button, &QAbstractButton::clicked, this,
                   [this] { VCCoordinator::showMain(this, screens_); });
  setView(view);
}

void OnboardingPlaceholderViewController::viewDidLayoutSubviews() {
  const auto config = ui::Config::shared().ui;
  QWidget* page = view();
  const int inset = static_cast<int>(config.horizontalInset);
  const int width = page->width() - 2 * inset;
  const int buttonHeight = static_cast<int>(config.largeButtonHeight);
  // The inset is added, so a negative one lifts the button off the bottom edge: height 800, inset
  // -20 and button height 50 give a top of 730 and a bottom of 780.
  const int buttonTop = page->height() + static_cast<int>(config.bottomInsetL) - buttonHeight;
  mainButton_->setGeometry(inset, buttonTop, width, buttonHeight);
  // Wrapped text grows taller as the page narrows, so the height is asked for this width; a layout
  // without such a rule returns -1 and the size hint serves instead.
  const int textHeight =
      text_->heightForWidth(width) > 0 ? text_->heightForWidth(width) : text_->sizeHint().height();
  // Centres the text in the space above the button: with the button at 730 and text 130 high, it
  // starts at 300.
  text_->setGeometry(inset, (buttonTop - textHeight) / 2, width, textHeight);
}

}  // namespace shell
