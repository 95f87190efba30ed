/*
 * Builds the app's three tabs and provides the shared way to cover a screen with a spinner.
 * DefaultTabBarController creates the tabs once its view is loaded: each factory makes its screen,
 * or a placeholder when no maker was given, and attaches a title and two icons. The spinner
 * functions work on the screen that spinnerOwner() names, adding a child screen over its view and
 * taking it away again.
 */
#include "shell/Tabs.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/dispatch/DispatchQueue.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"
#include "ui/ViewHelpers.h"

namespace shell {

// The icon name selects both images: "Catalog" gives picTabCatalogNormal and picTabCatalogActive.
// makeScreen() must not return null, as the result is used at once.
uikit::Screen* TabFactory::makeViewController() const {
  auto* screen = makeScreen();
  auto normal = ui::image("picTab" + iconName() + "Normal");
  auto active = ui::image("picTab" + iconName() + "Active");
  screen->tabBarItem() = uikit::TabBarItem{title(), normal, active};
  return screen;
}

// An empty maker is allowed and yields a placeholder carrying the tab's title.
uikit::Screen* Tab::Main::makeScreen() const {
  if (make_) return make_();
  return new TabPlaceholderViewController(title_);
}

TabPlaceholderViewController::TabPlaceholderViewController(QString title, QObject* parent)
    : uikit::Screen(parent), title_(std::move(title)) {}

void TabPlaceholderViewController::loadView() {
  auto* view = new uikit::View;
  view->setBackgroundColor(ui::namedColor("black"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addStretch();
  auto* heading = new QLabel(title_);
  heading->setFont(uikit::systemFont(28, uikit::FontWeight::bold));
  heading->setStyleSheet("color: white");
  heading->setAlignment(Qt::AlignCenter);
  auto* subtitle = new QLabel(ui::localized("tabPlaceholderSubtitle"));
  subtitle->setFont(uikit::systemFont(15, uikit::FontWeight::regular));
  subtitle->setStyleSheet("color: rgba(255, 255, 255, 160)");
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  layout->addWidget(heading);
  layout->addSpacing(8);
  layout->addWidget(subtitle);
  layout->addStretch();
  setView(view);
}

BaseTabBarController::BaseTabBarController(QObject* parent) : uikit::TabBarController(parent) {}

void BaseTabBarController::viewDidLoad() {
  uikit::TabBarController::viewDidLoad();
  tabBar()->setBackgroundColor(ui::namedColor("black"));
  tabBar()->setTintColor(ui::namedColor("primary"));
}

// The title view is created here without a parent, so a tab can set its text before any navigation
// bar has taken it over.
DefaultTabBarController::DefaultTabBarController(AppScreens screens, QObject* parent)
    : BaseTabBarController(parent),
      screens_(std::move(screens)),
      leftBarButtonItem_(new ui::TitleView) {}

DefaultTabBarController::~DefaultTabBarController() {
  // The title view is the navigation bar's once shown; until then it is ours.
  if (leftBarButtonItem_ && !leftBarButtonItem_->parent()) delete leftBarButtonItem_;
}

void DefaultTabBarController::viewDidLoad() {
  BaseTabBarController::viewDidLoad();
  setUpTabs();
}

// The factories are locals and end with this function; only the screens they made are kept, in the
// order catalog, live, settings.
void DefaultTabBarController::setUpTabs() {
  Tab::Main song("Catalog", ui::localized("gifTabTitle"), screens_.makeSongTab);
  Tab::Main live("Live", ui::localized("liveTabTitle"), screens_.makeLiveTab);
  Tab::Main settings("Settings", ui::localized("settingsTitle"), screens_.makeSettingsTab);
  std::vector<uikit::Screen*> screens;
  for (const TabFactory* tab :
       {static_cast<const TabFactory*>(&song), static_cast<const TabFactory*>(&live),
        static_cast<const TabFactory*>(&settings)}) {
    screens.push_back(tab->makeViewController());
  }
  // The main navigation bar shows no title of its own.
  navigationItem().setTitleView(new QWidget);
  setScreens(screens);
}

// Does nothing once the owner is gone. spinnerProperty() holds a single spinner, the one
// removeSpinnerChild() will take down, so add one at a time.
void Spinnerable::addSpinnerChild() {
  QPointer<uikit::Screen> owner(spinnerOwner());
  if (!owner) return;
  auto* spinner = new ui::SpinnerViewController;
  spinnerProperty() = spinner;
  owner->addChild(spinner);
  QWidget* view = spinner->view();
  view->setParent(owner->view());
  ui::pinToSuperviewEdges(view);
  // A widget given a new parent stays hidden until it is shown, and raising it puts it above the
  // owner's other views.
  view->show();
  view->raise();
}

// The completion runs even when no spinner is attached, so callers can rely on it to continue, but
// not once the owner is gone.
void Spinnerable::removeSpinnerChild(std::function<void()> completion) {
  QPointer<uikit::Screen> owner(spinnerOwner());
  if (!owner) return;
  ui::SpinnerViewController* spinner = spinnerProperty();
  if (spinner && spinner->parentScreen()) {
    if (spinner->isViewLoaded()) {
      spinner->view()->hide();
      // Takes the view out of the owner's widget tree, so destroying the owner's view no longer
      // destroys it too.
      spinner->view()->setParent(nullptr);
    }
    spinner->removeFromParent();
  }
  if (completion) completion();
}

// Queues the removal on the main queue, so the completion runs later from there. The owner is
// checked before the captured this is touched; that protects the call only if this object lives as
// long as its owner.
void Spinnerable::hideSpinner(std::function<void()> completion) {
  QPointer<uikit::Screen> owner(spinnerOwner());
  dispatch::DispatchQueue::main().async([this, owner, completion] {
    if (!owner) return;
    removeSpinnerChild(completion);
  });
}

}  // namespace shell
