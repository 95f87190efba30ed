#pragma once
// Drives the running app the way a person does: it looks at what the window shows, clicks
// buttons, types, and waits (with a time-out) for the next thing to appear. Every step can keep a
// picture of the window. A failed wait ends the journey with a message and a picture.

#include <QAbstractButton>
#include <QDir>
#include <QString>
#include <functional>
#include <string>

#include "platform/ui/Screen.h"

namespace apptest {

class Driver {
 public:
  Driver(uikit::Window& window, QString shotsFolder);

  uikit::Window& window() { return window_; }

  // Waits on the event loop until `done` holds; false (and the failure recorded, with a picture)
  // after `milliseconds`.
  bool waitFor(const std::function<bool()>& done, const std::string& what,
               int milliseconds = 20000);
  // The screen a person sees: the top presented screen, through navigation stacks and tab bars.
  uikit::Screen* visibleScreen() const;
  // Waits until that screen is a T that has come fully into view (its transition over).
  template <class T>
  T* waitForScreen(const std::string& what, int milliseconds = 20000) {
    T* found = nullptr;
    waitFor(
        [&] {
          found = qobject_cast<T*>(visibleScreen());
          return found && found->isViewLoaded() && found->view()->isVisible() &&
                 found->appearance() == uikit::Screen::Appearance::appeared;
        },
        what, milliseconds);
    return found;
  }
  // A visible, enabled button of the window whose text is `text`; none when there is none.
  QAbstractButton* visibleButton(const QString& text) const;
  // Clicks the middle of a visible widget with the mouse (false when it is not visible).
  bool click(QWidget* widget, const std::string& what);
  // Clicks `point` of a visible widget (its own coordinates).
  bool clickAt(QWidget* widget, QPoint point, const std::string& what);
  bool clickButton(const QString& text);
  // Answers every permission question the app asks from now on.
  void answerPermissionQuestions(bool allow);

  void shot(const QString& name);
  // Keeps a copy of a file the journey made (a film) beside the pictures.
  void keep(const QString& file, const QString& name);
  bool failed() const { return failed_; }
  void fail(const std::string& message);

 private:
  uikit::Window& window_;
  QDir shots_;
  bool failed_ = false;
  int shotNumber_ = 0;
};

}  // namespace apptest
