#pragma once
// Screens in the manner of the phone's view controllers: a screen owns a view that it makes on
// first use, hears the lifecycle calls (did load, will and did appear, will and did disappear),
// holds child screens, and presents other screens modally over its window.

#include <QAbstractAnimation>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace uikit {

class NavigationController;
class TabBarController;
class Window;

// What a screen shows in a navigation bar: a title (or a title view) and left and right items.
class NavigationItem : public QObject {
  Q_OBJECT
 public:
  void setTitle(const QString& title);
  QString title() const { return title_; }
  // The bar shows the view in place of the title text; the bar takes it as its child.
  void setTitleView(QWidget* view);
  QWidget* titleView() const { return titleView_; }
  void setLeftItems(const std::vector<QWidget*>& items);
  std::vector<QWidget*> leftItems() const;
  void setRightItems(const std::vector<QWidget*>& items);
  std::vector<QWidget*> rightItems() const;
  void setHidesBackButton(bool hides);
  bool hidesBackButton() const { return hidesBackButton_; }

 signals:
  void changed();

 private:
  QString title_;
  QPointer<QWidget> titleView_;
  std::vector<QPointer<QWidget>> left_, right_;
  bool hidesBackButton_ = false;
};

// What a screen shows in a tab bar.
struct TabBarItem {
  QString title;
  QImage image;
  QImage selectedImage;  // the image when null
};

class Screen : public QObject {
  Q_OBJECT
 public:
  enum class PresentationStyle { fullScreen, overFullScreen };
  enum class TransitionStyle { coverVertical, crossDissolve };
  enum class Appearance { disappeared, appearing, appeared, disappearing };

  explicit Screen(QObject* parent = nullptr);
  ~Screen() override;

  // The view, made by loadView and followed by viewDidLoad on first access.
  QWidget* view();
  bool isViewLoaded() const { return !view_.isNull(); }
  void loadViewIfNeeded() { view(); }

  // Containment. A child added while this screen is on screen appears at once.
  void addChild(Screen* child);
  void removeFromParent();
  Screen* parentScreen() const { return parent_; }
  const std::vector<Screen*>& childScreens() const { return children_; }
  NavigationController* navigationController() const;
  TabBarController* tabBarController() const;
  NavigationItem& navigationItem() { return navigationItem_; }
  TabBarItem& tabBarItem() { return tabBarItem_; }

  // Modal presentation over the window. A screen presents one screen at a time; one without an
  // owner becomes the presenter's and is deleted after its dismissal. Completions run once the
  // transition has ended (at once when not animated). A presentation asked while the presented
  // screen is being dismissed happens once that dismissal has ended; one asked from a screen
  // that is itself being dismissed goes to the screen that stays, the same way.
  void setModalPresentationStyle(PresentationStyle style) { presentationStyle_ = style; }
  PresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalTransitionStyle(TransitionStyle style) { transitionStyle_ = style; }
  TransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  // Returns false (and changes nothing) when this screen is in no window or already presents (or
  // waits to present) one.
  bool present(Screen* screen, bool animated, std::function<void()> completion = {});
  // Dismisses the screen this one presents, or else the presentation this one is part of. Asked
  // while that screen is still coming in, it waits for it to be up (not animated: it ends that
  // transition at once); asked again while the dismissal runs, it only adds its completion.
  virtual void dismiss(bool animated, std::function<void()> completion = {});
  Screen* presentedScreen() const { return presented_; }
  Screen* presentingScreen() const { return presenting_; }
  // True from the start of this screen's dismissal until it has ended.
  bool isBeingDismissed() const { return dismissing_; }
  // The window that shows this screen, or none.
  Window* window() const;

  // Appearance, driven by containers, windows and presentations.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  Appearance appearance() const { return appearance_; }

  // How long animated transitions of this toolkit take.
  static int transitionMilliseconds() { return 300; }
  // Off: every transition runs as if not animated (tests, screenshots). On by default.
  static void setAnimationsEnabled(bool enabled);
  static bool areAnimationsEnabled();

 protected:
  // Makes the view; the default is a plain view. Overrides call setView.
  virtual void loadView();
  void setView(QWidget* view);
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  // After every size change of the view.
  virtual void viewDidLayoutSubviews() {}
  // A screen that draws its own way out (a sheet sliding down) starts that animation here when an
  // animated dismissal of it begins, returns it and calls `done` once, at its end. The default
  // starts none: the layer then moves by the transition style.
  virtual QAbstractAnimation* startDismissalTransition(std::function<void()> done);
  // The children that appear and disappear with this screen (containers show only some).
  virtual std::vector<Screen*> appearanceChildren() const { return children_; }
  // Adds the child without appearance calls: containers that drive them themselves use it.
  void attachChild(Screen* child);
  // Runs `work` at once, or, while this screen is appearing or disappearing, once that has
  // ended: containers change what they show only between transitions.
  void whenAppearanceSettles(std::function<void()> work);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class Window;
  Screen* presentationRoot();
  void finishDismissal(Screen* presented, bool coveredWasHidden);
  void presentWaiting();

  // A presentation asked while the presented screen was being dismissed.
  struct WaitingPresentation {
    QPointer<Screen> screen;
    bool animated = false;
    std::function<void()> completion;
  };

  QPointer<QWidget> view_;
  bool loading_ = false;
  Screen* parent_ = nullptr;
  std::vector<Screen*> children_;
  Screen* presented_ = nullptr;
  Screen* presenting_ = nullptr;
  Window* window_ = nullptr;  // set on the root screen of a window
  NavigationItem navigationItem_;
  TabBarItem tabBarItem_;
  PresentationStyle presentationStyle_ = PresentationStyle::fullScreen;
  TransitionStyle transitionStyle_ = TransitionStyle::coverVertical;
  Appearance appearance_ = Appearance::disappeared;
  bool transitionAnimated_ = false;
  bool dismissing_ = false;
  bool comingIn_ = false;               // presented, its transition still running
  std::optional<bool> dismissalAsked_;  // while coming in: animated or not
  std::vector<std::function<void()>> dismissalCompletions_;
  QPointer<QAbstractAnimation> modalTransition_;  // its presentation's or dismissal's
  std::optional<WaitingPresentation> waiting_;
  std::vector<std::function<void()>> afterAppearance_;
};

// A top-level window showing a root screen; presented screens are layered over it, each filling
// the window.
class Window : public QWidget {
  Q_OBJECT
 public:
  explicit Window(QWidget* parent = nullptr);
  ~Window() override;
  // The window takes a screen without an owner.
  void setRootScreen(Screen* screen);
  Screen* rootScreen() const { return root_; }
  // The window's screen on top: the last presented one, or the root.
  Screen* topScreen() const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  friend class Screen;
  void addLayer(QWidget* view);
  QPointer<Screen> root_;
};

}  // namespace uikit
