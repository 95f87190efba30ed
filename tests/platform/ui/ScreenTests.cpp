/*
 * Drives screens, navigation stacks, tab bars and alerts in shown windows, checks the order of
 * their appearance calls, and then checks how work for the main queue gets run by Qt. Journalling
 * screens share one vector owned by the test fixture, so a single list gives the order across
 * several screens; the tests clear it just before the step they measure. With animations off a
 * transition has ended when the call returns and the journal is read at once. With animations on
 * the tests act in the middle of a transition and let Qt's loop run until a completion or an
 * appearance state is reached. The main-queue tests replace an executor that outlives them, so the
 * pumpable loop has to be back when they end.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextLayout>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainQueueDrain.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/MainQueue.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

namespace {

using uikit::Screen;

// Writes every lifecycle call into a shared journal as "<name>.<call>".
class JournalScreen : public Screen {
 public:
  // The journal is held by reference and must outlive the screen. The fixture owns it, while the
  // windows are locals of the test body and go first.
  JournalScreen(std::string name, std::vector<std::string>& journal)
      : name_(std::move(name)), journal_(journal) {}

 protected:
  // These overrides drop the animated flag, so an animated transition and a plain one leave the
  // same entries and can share one expected list.
  void viewDidLoad() override { note("load"); }
  void viewWillAppear(bool) override { note("willAppear"); }
  void viewDidAppear(bool) override { note("didAppear"); }
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }

 private:
  void note(const char* what) { journal_.push_back(name_ + "." + what); }
  std::string name_;
  std::vector<std::string>& journal_;
};

// The journal starts empty in each test because googletest builds a new fixture object per test.
// The animation switch is static and does not, so it is set and put back by hand.
class ScreenTest : public ::testing::Test {
 protected:
  // With the switch off, even a call that passes true for animated has finished when it returns.
  void SetUp() override { Screen::setAnimationsEnabled(false); }
  void TearDown() override { Screen::setAnimationsEnabled(true); }
  std::vector<std::string> journal;
};

// The stack grows from root to root, second, third and shrinks back to root. The journal is
// compared straight after each measured call, with no turn of the event loop between.
TEST_F(ScreenTest, NavigationStackDrivesTheLifecycleInOrder) {
  uikit::Window window;
  auto* root = new JournalScreen("root", journal);
  auto* nav = new uikit::NavigationController(root);
  window.setRootScreen(nav);
  window.show();
  EXPECT_EQ(journal, (std::vector<std::string>{"root.load", "root.willAppear", "root.didAppear"}));

  journal.clear();
  auto* second = new JournalScreen("second", journal);
  second->navigationItem().setTitle("Second");
  nav->push(second, true);
  // The new screen loads before anything else happens. Then come the two "will" calls, leaving
  // screen first, and the two "did" calls in the same order.
  EXPECT_EQ(journal,
            (std::vector<std::string>{"second.load", "root.willDisappear", "second.willAppear",
                                      "root.didDisappear", "second.didAppear"}));
  EXPECT_EQ(nav->topScreen(), second);
  EXPECT_EQ(second->navigationController(), nav);
  EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), "Second");
  EXPECT_TRUE(nav->navigationBar()->backButton()->isVisibleTo(nav->navigationBar()));

  auto* third = new JournalScreen("third", journal);
  nav->push(third, false);
  // Cleared after the push, so that only the calls caused by popTo are compared.
  journal.clear();
  // The removed screens come back lowest first: from root, second, third the result is second,
  // then third.
  auto popped = nav->popTo(root, false);
  ASSERT_EQ(popped.size(), 2u);
  EXPECT_EQ(popped[0], second);
  EXPECT_EQ(nav->screens().size(), 1u);
  // Only the top screen was on screen, so only it disappears.
  EXPECT_EQ(journal, (std::vector<std::string>{"third.willDisappear", "root.willAppear",
                                               "third.didDisappear", "root.didAppear"}));
  // With only the root left there is nothing to pop, and the answer is null.
  EXPECT_EQ(nav->pop(false), nullptr);
  // A screen that is no longer on the stack is no valid target: nothing is popped and the list is
  // empty.
  EXPECT_TRUE(nav->popTo(second, false).empty());
}

TEST_F(ScreenTest, FullScreenPresentationCoversAndDismissalUncovers) {
  uikit::Window window;
  auto* root = new JournalScreen("root", journal);
  window.setRootScreen(root);
  window.show();
  journal.clear();
  auto* modal = new JournalScreen("modal", journal);
  bool presented = false, dismissed = false;
  // The completion has run by the time present returns, which holds only because animations are
  // off.
  ASSERT_TRUE(root->present(modal, false, [&] { presented = true; }));
  EXPECT_TRUE(presented);
  EXPECT_EQ(root->presentedScreen(), modal);
  EXPECT_EQ(modal->presentingScreen(), root);
  EXPECT_EQ(window.topScreen(), modal);
  // A full-screen presentation hides the view below, which is why root gets disappearance calls
  // here and the screen under a sheet does not.
  EXPECT_FALSE(root->view()->isVisible());
  // Unlike a push, a presentation tells the arriving screen first: modal.willAppear comes before
  // root.willDisappear, and the "did" calls keep that order.
  EXPECT_EQ(journal,
            (std::vector<std::string>{"modal.load", "modal.willAppear", "root.willDisappear",
                                      "modal.didAppear", "root.didDisappear"}));
  // A second presentation from the same screen is refused.
  EXPECT_FALSE(root->present(new JournalScreen("other", journal), false));

  journal.clear();
  // Dismissing is asked of the presented screen itself here; the sheet test asks the presenter
  // instead, with the same effect.
  modal->dismiss(false, [&] { dismissed = true; });
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(root->presentedScreen(), nullptr);
  EXPECT_TRUE(root->view()->isVisible());
  // The uncovered screen's calls enclose those of the leaving one: root.willAppear is first and
  // root.didAppear last.
  EXPECT_EQ(journal, (std::vector<std::string>{"root.willAppear", "modal.willDisappear",
                                               "modal.didDisappear", "root.didAppear"}));
}

TEST_F(ScreenTest, OverFullScreenKeepsTheScreenBelowAndAnimatedCompletionsRunAfterTheTransition) {
  // Overrides the fixture's setting for this test, because the delay of the completion is what it
  // measures.
  Screen::setAnimationsEnabled(true);
  uikit::Window window;
  auto* root = new JournalScreen("root", journal);
  window.setRootScreen(root);
  window.show();
  journal.clear();
  auto* sheet = new JournalScreen("sheet", journal);
  sheet->setModalPresentationStyle(Screen::PresentationStyle::overFullScreen);
  sheet->setModalTransitionStyle(Screen::TransitionStyle::crossDissolve);
  bool presented = false;
  root->present(sheet, true, [&] { presented = true; });
  // Still false right after the call: the completion waits for the transition, which needs the
  // event loop to run.
  EXPECT_FALSE(presented);
  // A QPointer turns null when its object is destroyed, so the test can watch the sheet go without
  // owning it.
  QPointer<Screen> weak(sheet);
  ASSERT_TRUE(QTest::qWaitFor([&] { return presented; }, 5000));
  EXPECT_TRUE(root->view()->isVisible());
  // Root has no entries, since its view stayed visible under the sheet and it neither left nor
  // came back.
  EXPECT_EQ(journal,
            (std::vector<std::string>{"sheet.load", "sheet.willAppear", "sheet.didAppear"}));
  bool dismissed = false;
  root->dismiss(true, [&] { dismissed = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return dismissed; }, 5000));
  // A presented screen without another owner goes with its dismissal.
  ASSERT_TRUE(QTest::qWaitFor([&] { return weak.isNull(); }, 5000));
}

TEST_F(ScreenTest, TabBarAsksBeforeSelecting) {
  uikit::Window window;
  auto* tabs = new uikit::TabBarController;
  auto* a = new JournalScreen("a", journal);
  auto* b = new JournalScreen("b", journal);
  a->tabBarItem().title = "A";
  b->tabBarItem().title = "B";
  tabs->setScreens({a, b});
  window.setRootScreen(tabs);
  window.show();
  // Captured by reference, so the same callback refuses the first tap and lets the second through.
  bool allow = false;
  std::vector<Screen*> asked, selected;
  tabs->shouldSelect = [&](Screen* s) {
    asked.push_back(s);
    return allow;
  };
  tabs->didSelect = [&](Screen* s) { selected.push_back(s); };
  // A refused tap leaves the selection at 0 and does not reach didSelect, though shouldSelect has
  // been asked.
  tabs->tabBar()->button(1)->click();
  EXPECT_EQ(tabs->selectedIndex(), 0);
  EXPECT_TRUE(selected.empty());
  allow = true;
  journal.clear();
  tabs->tabBar()->button(1)->click();
  EXPECT_EQ(tabs->selectedIndex(), 1);
  EXPECT_EQ(asked, (std::vector<Screen*>{b, b}));
  EXPECT_EQ(selected, (std::vector<Screen*>{b}));
  // The load of "b" falls after the clear, so a tab's screen is not loaded until it is first
  // selected.
  EXPECT_EQ(journal, (std::vector<std::string>{"b.load", "a.willDisappear", "b.willAppear",
                                               "a.didDisappear", "b.didAppear"}));
}

// The handler looks at presentedScreen when it runs and records what it finds, so the journal of
// strings tells whether the alert was already gone.
TEST_F(ScreenTest, AlertButtonsCloseTheAlertThenRunTheirHandler) {
  uikit::Window window;
  auto* root = new Screen;
  window.setRootScreen(root);
  window.show();
  std::vector<std::string> ran;
  auto* alert = new uikit::AlertController(QString("Title"), std::nullopt,
                                           uikit::AlertController::Style::alert);
  alert->addAction({QString("OK"), uikit::AlertController::Action::Style::defaultStyle, [&] {
                      ran.push_back(root->presentedScreen() ? "while shown" : "after dismissal");
                    }});
  alert->addAction(
      {QString("Remove"), uikit::AlertController::Action::Style::destructive, nullptr});
  root->present(alert, false);
  // Buttons are numbered in the order the actions were added, so 0 is "OK".
  alert->button(0)->click();
  EXPECT_EQ(ran, (std::vector<std::string>{"after dismissal"}));
  EXPECT_EQ(root->presentedScreen(), nullptr);
}

// An alert's title never ends in a line of one word: one that nearly fits is drawn a little
// smaller on one line, a longer one wraps at its full size.
TEST_F(ScreenTest, AnAlertTitleEndsInNoLineOfOneWord) {
  uikit::Window window;
  auto* root = new Screen;
  window.setRootScreen(root);
  // A fixed window size fixes the room the title has, and with it which titles fit on one line.
  window.resize(390, 844);
  window.show();
  for (const QString title :
       {"This photo cannot be read", "The folder cannot be shown",
        "This page cannot be opened here", "No program on this computer plays this video", "OK"}) {
    SCOPED_TRACE(title.toStdString());
    auto* alert = new uikit::AlertController(title, QString("Copy it and open it where you can:"),
                                             uikit::AlertController::Style::alert);
    alert->addAction({QString("OK"), uikit::AlertController::Action::Style::defaultStyle, nullptr});
    ASSERT_TRUE(root->present(alert, false));
    QLabel* label = nullptr;
    // The label is looked up by its text, which tells the title from the message. If several carry
    // the same text, the last one found is taken.
    for (auto* each : alert->view()->findChildren<QLabel*>())
      if (each->text() == title) label = each;
    ASSERT_TRUE(label);
    // QLabel does not tell where it breaks its lines, so the title is laid out again with the
    // label's own font and width.
    QTextLayout layout(title, label->font());
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrapping);
    layout.beginLayout();
    std::vector<QString> lines;
    // The width has to be set on each line before the next is created, as it decides how much text
    // the line takes. An invalid line means the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(label->width());
      // Trimming drops the blank at the break, so a space that remains stands between two words.
      lines.push_back(title.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    ASSERT_FALSE(lines.empty());
    // The title may shrink from 17 pixels to no less than 15.
    EXPECT_GE(label->font().pixelSize(), 15);
    // Shrinking is only for a title that then fits on one line. One that wraps must be at 17 and
    // have at least two words on its last line.
    if (lines.size() > 1) {
      EXPECT_TRUE(lines.back().contains(' ')) << "last line: " << lines.back().toStdString();
      EXPECT_EQ(label->font().pixelSize(), 17) << "a wrapped title keeps its size";
    }
    // The label must be tall enough for its lines: two lines with a spacing of 20 need a height of
    // 40 or more.
    EXPECT_GE(label->height(), int(lines.size()) * QFontMetrics(label->font()).lineSpacing());
    // A screen presents one other at a time, so this alert has to be gone before the next title's
    // is presented.
    alert->button(0)->click();
    ASSERT_EQ(root->presentedScreen(), nullptr);
  }
}

// A screen that is being dismissed, animated, as the next thing is asked of its window.
class DismissalInFlightTest : public ScreenTest {
 protected:
  // Replaces the base SetUp, so animations stay on and a dismissal is still running when the next
  // call is made.
  void SetUp() override { Screen::setAnimationsEnabled(true); }
  // Presents `screen` from `presenter`, animated, and waits until it is up.
  static void presentAndWait(Screen* presenter, Screen* screen) {
    bool up = false;
    // A failed ASSERT returns from this helper alone, not from the test that called it.
    ASSERT_TRUE(presenter->present(screen, true, [&] { up = true; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return up; }, 5000));
  }
  // The sheet has no owner until it is presented; a caller whose presentation is refused must
  // delete it.
  static Screen* makeSheet() {
    auto* sheet = new Screen;
    sheet->setModalPresentationStyle(Screen::PresentationStyle::overFullScreen);
    sheet->setModalTransitionStyle(Screen::TransitionStyle::crossDissolve);
    return sheet;
  }
};

// Three requests fall into one running dismissal: a presentation that is accepted and held back,
// another that is refused, and a repeated dismissal that joins the first.
TEST_F(DismissalInFlightTest, APresentationAskedDuringTheDismissalFollowsIt) {
  uikit::Window window;
  auto* preview = new Screen;
  window.setRootScreen(new uikit::NavigationController(preview));
  window.show();
  auto* picker = new JournalScreen("picker", journal);
  presentAndWait(preview, picker);
  QPointer<Screen> weakPicker(picker);
  journal.clear();
  int dismissals = 0, sheetsUp = 0;
  picker->dismiss(true, [&] { ++dismissals; });
  auto* sheet = makeSheet();
  QPointer<Screen> weakSheet(sheet);
  // Accepted although the picker is still attached: a presenter whose presented screen is leaving
  // takes one follower.
  ASSERT_TRUE(preview->present(sheet, true, [&] { ++sheetsUp; }));
  // Taking the request must not cut the running dismissal short.
  EXPECT_TRUE(picker->isBeingDismissed());
  // One presentation at a time: a second one asked meanwhile is refused.
  auto* other = makeSheet();
  // Refused because the sheet already holds the place of the follower.
  EXPECT_FALSE(preview->present(other, true));
  delete other;
  // Asked again, the dismissal only adds its completion to the running one.
  picker->dismiss(true, [&] { ++dismissals; });

  ASSERT_TRUE(QTest::qWaitFor([&] { return sheetsUp > 0; }, 5000));
  EXPECT_EQ(dismissals, 2);
  EXPECT_EQ(preview->presentedScreen(), sheet);
  EXPECT_EQ(window.topScreen(), sheet);
  EXPECT_TRUE(sheet->view()->isVisible());
  // One pair of calls although the dismissal was asked for twice.
  EXPECT_EQ(journal, (std::vector<std::string>{"picker.willDisappear", "picker.didDisappear"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return weakPicker.isNull(); }, 5000));
  // Two more transition lengths give a completion that runs twice, or a late removal of the sheet,
  // time to show.
  QTest::qWait(2 * Screen::transitionMilliseconds());
  EXPECT_EQ(sheetsUp, 1);
  EXPECT_EQ(dismissals, 2);
  EXPECT_FALSE(weakSheet.isNull());
}

TEST_F(DismissalInFlightTest, APresentationAskedOfAScreenOnItsWayOutGoesToTheOneThatStays) {
  uikit::Window window;
  auto* live = new Screen;
  window.setRootScreen(live);
  window.show();
  std::vector<std::string> answers;
  auto* tracking = new uikit::AlertController(QString("Tracking"), std::nullopt,
                                              uikit::AlertController::Style::alert);
  tracking->addAction({QString("Allow"), uikit::AlertController::Action::Style::defaultStyle,
                       [&] { answers.push_back("tracking"); }});
  presentAndWait(live, tracking);
  // The click starts the animated dismissal and returns while the alert is still fading.
  tracking->button(0)->click();
  // Fading out, the alert is still what the window shows on top.
  ASSERT_EQ(window.topScreen(), tracking);
  auto* microphone = new uikit::AlertController(QString("Microphone"), std::nullopt,
                                                uikit::AlertController::Style::alert);
  microphone->addAction({QString("Allow"), uikit::AlertController::Action::Style::defaultStyle,
                         [&] { answers.push_back("microphone"); }});
  QPointer<uikit::AlertController> weakMicrophone(microphone);
  // The request goes to the leaving alert, as it would from code that asks the window for its top
  // screen. It must be passed on to "live", or the new alert would go away with the old one.
  ASSERT_TRUE(window.topScreen()->present(microphone, true));

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The weak pointer is tested first, since the new alert might have been destroyed along
        // with the one it was asked of.
        return weakMicrophone && weakMicrophone->presentingScreen() == live &&
               weakMicrophone->appearance() == Screen::Appearance::appeared;
      },
      5000));
  EXPECT_TRUE(microphone->view()->isVisible());
  EXPECT_EQ(window.topScreen(), microphone);
  microphone->button(0)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return live->presentedScreen() == nullptr; }, 5000));
  EXPECT_EQ(answers, (std::vector<std::string>{"tracking", "microphone"}));
}

TEST_F(DismissalInFlightTest, ADismissalAskedWhileThePresentationRunsEndsIt) {
  // The running presentation is animated in both rounds; only the dismissal that ends it differs.
  for (bool animated : {true, false}) {
    SCOPED_TRACE(animated ? "animated" : "not animated");
    journal.clear();
    uikit::Window window;
    auto* root = new JournalScreen("root", journal);
    window.setRootScreen(root);
    window.show();
    auto* modal = new JournalScreen("modal", journal);
    QPointer<Screen> weakModal(modal);
    // Counters rather than flags, so that a completion run twice fails as well as one not run at
    // all.
    int presented = 0, dismissed = 0;
    ASSERT_TRUE(root->present(modal, true, [&] { ++presented; }));
    // No turn of the event loop lies between the two calls, so the presentation cannot have ended
    // yet.
    modal->dismiss(animated, [&] { ++dismissed; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return weakModal.isNull(); }, 5000));
    QTest::qWait(2 * Screen::transitionMilliseconds());
    // A presentation that is cut off still reports its completion, exactly once.
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(root->presentedScreen(), nullptr);
    EXPECT_TRUE(root->view()->isVisible());
    EXPECT_EQ(root->appearance(), Screen::Appearance::appeared);
    EXPECT_EQ(journal.back(), "root.didAppear");
  }
}

// A tab tapped while the tabs themselves are being uncovered or covered is shown once that has
// ended, with its own appearance calls, and the tab it replaces ends as gone: neither is left
// half way (a tab that never hears it has appeared starts nothing).
TEST_F(DismissalInFlightTest, ATabTappedWhileTheTabsAreCoveredOrUncoveredFollowsThat) {
  struct Case {
    const char* name;
    bool uncovering;  // else covering
    std::vector<std::string> expected;
    // New screens put away the shown one before the next one loads.
    std::vector<std::string> expectedWithNewScreens;
  };
  // When uncovering, "a" completes its appearance before it is replaced. When covering, "a" has
  // already disappeared under the cover, so only "b" has calls left and both kinds of change give
  // the same list.
  const Case cases[] = {
      {"uncovering",
       true,
       {"a.willAppear", "a.didAppear", "b.load", "a.willDisappear", "b.willAppear",
        "a.didDisappear", "b.didAppear"},
       {"a.willAppear", "a.didAppear", "a.willDisappear", "a.didDisappear", "b.load",
        "b.willAppear", "b.didAppear"}},
      {"covering",
       false,
       {"a.willDisappear", "a.didDisappear", "b.load", "b.willAppear", "b.didAppear"},
       {"a.willDisappear", "a.didDisappear", "b.load", "b.willAppear", "b.didAppear"}},
  };
  // A tap on the second tab, or new screens with "b" first: either way "b" takes the place of "a".
  enum class Change { tap, newScreens };
  for (const auto& c : cases) {
    for (Change change : {Change::tap, Change::newScreens}) {
      SCOPED_TRACE(std::string(c.name) + (change == Change::tap ? ", a tap" : ", new screens"));
      journal.clear();
      uikit::Window window;
      auto* tabs = new uikit::TabBarController;
      auto* a = new JournalScreen("a", journal);
      auto* b = new JournalScreen("b", journal);
      tabs->setScreens({a, b});
      window.setRootScreen(tabs);
      window.show();
      auto* cover = new Screen;
      QPointer<Screen> weakCover(cover);
      // Uncovering needs a cover that is fully up; covering starts from tabs that are in plain
      // view.
      if (c.uncovering) presentAndWait(tabs, cover);
      journal.clear();
      if (c.uncovering)
        cover->dismiss(true);
      else
        ASSERT_TRUE(tabs->present(cover, true));
      // Makes sure the change below falls inside the transition; otherwise it would test an
      // ordinary tab switch.
      ASSERT_NE(tabs->appearance(), Screen::Appearance::appeared);
      if (change == Change::tap)
        tabs->tabBar()->button(1)->click();
      else
        tabs->setScreens({b, a});
      // While covered, the new tab cannot appear. The cover has to finish arriving and be
      // dismissed before "b" gets its appearance calls.
      if (!c.uncovering) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return cover->appearance() == Screen::Appearance::appeared; }, 5000));
        cover->dismiss(true);
      }
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return !weakCover && tabs->appearance() == Screen::Appearance::appeared; }, 5000));
      EXPECT_EQ(tabs->selectedScreen(), b);
      // A tap picks the second of {a, b}, index 1; the new list {b, a} has "b" at index 0.
      EXPECT_EQ(tabs->selectedIndex(), change == Change::tap ? 1 : 0);
      EXPECT_EQ(a->appearance(), Screen::Appearance::disappeared);
      EXPECT_EQ(b->appearance(), Screen::Appearance::appeared);
      EXPECT_TRUE(b->view()->isVisible());
      EXPECT_FALSE(a->view()->isVisible());
      EXPECT_EQ(journal, change == Change::tap ? c.expected : c.expectedWithNewScreens);
    }
  }
}

TEST_F(DismissalInFlightTest, TheStackBelowChangesOnceTheDismissalHasEnded) {
  struct Case {
    const char* name;
    bool pops;  // else pushes "faces" over "preview"
    std::vector<std::string> expected;
  };
  // Both lists open with preview's own appearance calls: the dismissal is played to its end before
  // the stack change starts.
  const Case cases[] = {
      {"push",
       false,
       {"preview.willAppear", "preview.didAppear", "faces.load", "preview.willDisappear",
        "faces.willAppear", "preview.didDisappear", "faces.didAppear"}},
      {"pop",
       true,
       {"preview.willAppear", "preview.didAppear", "preview.willDisappear", "list.willAppear",
        "preview.didDisappear", "list.didAppear"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    uikit::Window window;
    auto* list = new JournalScreen("list", journal);
    auto* nav = new uikit::NavigationController(list);
    window.setRootScreen(nav);
    window.show();
    auto* preview = new JournalScreen("preview", journal);
    QPointer<Screen> weakPreview(preview);  // a popped screen goes with its pop
    nav->push(preview, false);
    // The cover is a plain Screen, so its own calls do not enter the journal.
    presentAndWait(preview, new Screen);
    journal.clear();
    preview->presentedScreen()->dismiss(true);
    // The screen expected on top at the end: "list" after the pop, "faces" after the push.
    Screen* shown = list;
    if (c.pops) {
      nav->pop(true);
    } else {
      shown = new JournalScreen("faces", journal);
      nav->push(shown, true);
    }
    // Waits for both sides of the change. After a pop the preview may already be destroyed, which
    // counts as gone.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return shown->appearance() == Screen::Appearance::appeared &&
                 (!weakPreview || weakPreview->appearance() == Screen::Appearance::disappeared);
        },
        5000));
    EXPECT_EQ(nav->topScreen(), shown);
    // The window's top screen is the navigation controller, not the screen inside it; that one is
    // asked of the controller.
    EXPECT_EQ(window.topScreen(), nav);
    EXPECT_EQ(journal, c.expected);
  }
}

TEST(MainQueueTest, MainQueueWorkRunsOnQtsLoop) {
  uikit::runMainQueueOnQt();
  std::vector<int> order;
  std::thread worker([&] {
    dispatch::DispatchQueue::main().async([&] { order.push_back(1); });
    dispatch::DispatchQueue::main().async([&] { order.push_back(2); });
  });
  worker.join();
  // The worker has ended and both items are queued, but none may run until the main thread enters
  // Qt's loop. They then run there in the order they were queued.
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 5000));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // An empty executor puts the main queue back on the pumpable loop for the tests that follow.
  dispatch::MainLoop::setExecutor({});
}

// Workers keep queueing main-queue work while the queue's owner goes (as at the app's exit): each
// item is run by Qt or dropped, none is handed to the receiver while it is being destroyed.
TEST(MainQueueTest, WorkQueuedWhileTheOwnerGoesNeverReachesAGoneReceiver) {
  // Whether an item is queued just as the owner goes is a matter of timing, so the race is tried
  // twenty times.
  for (int round = 0; round < 20; ++round) {
    auto* owner = new QObject;
    uikit::runMainQueueOnQt(*owner);
    // Each queued item holds its own share of the counter, so it stays valid however late the item
    // runs or is dropped.
    auto ran = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> stop = false;
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
      workers.emplace_back([&stop, ran] {
        while (!stop) dispatch::DispatchQueue::main().async([ran] { ++*ran; });
      });
    }
    // The owner goes only after an item has run, which shows that work was really reaching Qt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return *ran > 0; }, 5000));
    // Deleted while the three workers are still queueing; stopping them first would remove the
    // very overlap under test.
    delete owner;
    stop = true;
    for (auto& worker : workers) worker.join();
    // Back on the pumpable loop: what was queued after the owner went runs when pumped.
    const int before = *ran;
    dispatch::DispatchQueue::main().async([ran] { ++*ran; });
    dispatch::MainLoop::pump();
    // Greater, not exactly one more: items the workers queued after the owner went may run in the
    // same pump.
    EXPECT_GT(*ran, before);
  }
}

// The main thread waiting outside Qt's loop (the program on its way out waits for a worker) runs
// the main-queue work handed to Qt, and only that: a worker waiting for it gets on, and the
// window's other events are left for the loop.
TEST(MainQueueTest, WorkHandedToQtRunsWhileTheMainThreadWaitsOutsideTheLoop) {
  uikit::runMainQueueOnQt();
  std::atomic<bool> workerDone = false;
  bool otherEvent = false;
  QObject other;
  // A queued call to an unrelated object stands for the window's other events. It is posted before
  // the drain begins, so a drain that took too much would run it.
  QMetaObject::invokeMethod(
      &other, [&] { otherEvent = true; }, Qt::QueuedConnection);
  std::thread worker([&] {
    // sync holds the worker until the main thread has run the item, so workerDone can only be set
    // if the drain works.
    dispatch::DispatchQueue::main().sync([] {});
    workerDone = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The time limit turns a drain that does nothing into a failed check instead of an endless loop.
  while (!workerDone && std::chrono::steady_clock::now() < deadline) {
    dispatch::runMainQueueItems();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(workerDone) << "the worker still waits for the main queue";
  EXPECT_FALSE(otherEvent);
  // Not left waiting if the drain failed.
  if (!workerDone) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return workerDone.load(); }, 5000));
  }
  worker.join();
  // Now the loop's events are processed, which shows that the other event was held back and not
  // lost.
  QCoreApplication::processEvents();
  EXPECT_TRUE(otherEvent);
  dispatch::MainLoop::setExecutor({});
}

}  // namespace
