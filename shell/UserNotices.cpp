#include "shell/UserNotices.h"

#include <QTimer>

#include "platform/base/DamagedFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"

namespace shell {

namespace {
// The one instance, touched on the main thread only.
UserNotices* current = nullptr;

// The message with a place to break the line after every "/", "." and "-": a kept file's path
// is one long word that the alert would otherwise cut at its edges.
QString breakable(const QString& message) {
  QString text;
  for (QChar c : message) {
    text += c;
    if (c == '/' || c == '.' || c == '-') text += QChar(0x200B);
  }
  return text;
}
}  // namespace

UserNotices::UserNotices(uikit::Window& window) : QObject(&window), window_(&window) {
  current = this;
  // Told on any thread; shown on the main one, as long as this instance lives.
  base::setUserTeller([](const std::string& message) {
    dispatch::DispatchQueue::main().async([text = QString::fromStdString(message)] {
      if (current) current->add(text);
    });
  });
}

UserNotices::~UserNotices() {
  base::setUserTeller({});
  if (current == this) current = nullptr;
}

void UserNotices::add(const QString& message) {
  waiting_.push_back(message);
  if (!showing_) showNext();
}

void UserNotices::showNext() {
  if (waiting_.empty() || !window_) return;
  uikit::Screen* top = window_->topScreen();
  auto* alert =
      new uikit::AlertController(QStringLiteral("Some of your data could not be read"),
                                 breakable(waiting_.front()), uikit::AlertController::Style::alert);
  QPointer<UserNotices> self(this);
  alert->addAction(
      {QStringLiteral("OK"), uikit::AlertController::Action::Style::defaultStyle, [self] {
         if (!self) return;
         self->showing_ = false;
         if (!self->waiting_.empty()) self->waiting_.pop_front();
         // After the alert's own dismissal has begun.
         QTimer::singleShot(0, self, [self] { self->showNext(); });
       }});
  // A screen that is busy presenting or going lets the alert wait for the next moment.
  if (!top || !top->present(alert, true)) {
    delete alert;
    QTimer::singleShot(500, this, [this] { showNext(); });
    return;
  }
  showing_ = true;
}

}  // namespace shell
