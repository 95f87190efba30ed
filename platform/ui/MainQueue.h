#pragma once
// The app's main queue is Qt's event loop: every item queued on dispatch's main queue runs on the
// GUI thread as a queued call, in order, interleaved with the window's events.

class QObject;

namespace uikit {

// Requires: a QCoreApplication exists; called on the GUI thread. Ensures: main-queue work (also
// what was queued before) runs on Qt's loop, or outside it through dispatch::runMainQueueItems;
// when the application object goes away the main queue returns to the pumpable loop.
void runMainQueueOnQt();

// As above, with the queue's receiver owned by `owner` (a GUI-thread object): when `owner` goes,
// the main queue returns to the pumpable loop. Work queued from any thread while it goes is either
// handed to Qt before it is gone or dropped, never handed to a destroyed receiver.
void runMainQueueOnQt(QObject& owner);

}  // namespace uikit
