#pragma once
// What the stores have to tell the user (a damaged file moved aside and a fresh one started) as
// alerts over the window's top screen: each message once, one alert at a time, in the order told.

#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>

namespace uikit {
class Window;
}

namespace shell {

class UserNotices : public QObject {
  Q_OBJECT
 public:
  // Becomes the process's teller (messages told before are shown first); made on the main
  // thread once the window shows its first screen. Destroying it removes it as the teller.
  explicit UserNotices(uikit::Window& window);
  ~UserNotices() override;

  // The messages not shown yet, the one on the screen first.
  const std::deque<QString>& waiting() const { return waiting_; }

 private:
  void add(const QString& message);
  void showNext();

  QPointer<uikit::Window> window_;
  std::deque<QString> waiting_;
  bool showing_ = false;
};

}  // namespace shell
