#include "platform/ui/MainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <memory>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainQueueDrain.h"

namespace uikit {

namespace {

// The receiver as workers see it. Workers hand work over under the lock; the GUI thread clears the
// receiver under the same lock as soon as it starts going, so no hand-over can overlap its end.
struct Receiver {
  std::mutex mutex;
  QObject* object = nullptr;
};

}  // namespace

void runMainQueueOnQt(QObject& owner) {
  dispatch::MainLoop::adoptCurrentThread();
  // The receiver lives in the GUI thread, so a queued call on it runs there.
  auto* object = new QObject(&owner);
  auto receiver = std::make_shared<Receiver>();
  receiver->object = object;
  QObject::connect(object, &QObject::destroyed, [receiver] {
    {
      std::lock_guard lock(receiver->mutex);
      receiver->object = nullptr;
    }
    dispatch::MainLoop::setExecutor({});
    dispatch::setMainExecutorDrain({});
  });
  dispatch::MainLoop::setExecutor([receiver](dispatch::Work work) {
    std::lock_guard lock(receiver->mutex);
    if (!receiver->object) return;
    QMetaObject::invokeMethod(receiver->object, std::move(work), Qt::QueuedConnection);
  });
  // The items are queued calls on the receiver: delivered alone, without the window's events.
  dispatch::setMainExecutorDrain([receiver] {
    QObject* target = nullptr;
    {
      std::lock_guard lock(receiver->mutex);
      target = receiver->object;
    }
    if (target) QCoreApplication::sendPostedEvents(target, QEvent::MetaCall);
  });
}

void runMainQueueOnQt() {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  runMainQueueOnQt(*app);
}

}  // namespace uikit
