/*
 * Turns left-button mouse events on one widget into the stages of a hold, using an event filter
 * and a single-shot timer. A press arms the timer, whose timeout calls begin(); from then on moves
 * and the release are passed to the handler. pressed_ says whether the current press still counts
 * and state_ how far it has got; a press that is over leaves pressed_ false and state_ back at
 * possible. The handler is called synchronously from the filter, the timer or cancel().
 */
#include "live/LongPressGesture.h"

#include <QEvent>
#include <QLineF>
#include <QMouseEvent>

namespace live {

LongPressGesture::LongPressGesture(QWidget* widget, Handler handler, QObject* parent)
    : QObject(parent), widget_(widget), handler_(std::move(handler)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { begin(); });
  if (widget) widget->installEventFilter(this);
}

void LongPressGesture::begin() {
  if (!pressed_) return;
  state_ = State::began;
  if (handler_) handler_(State::began, lastGlobal_);
}

void LongPressGesture::cancel() {
  // A press still waiting for the timer is dropped here without a word to the handler, which hears
  // cancelled only after began.
  timer_.stop();
  pressed_ = false;
  if (state_ == State::began || state_ == State::changed) {
    state_ = State::cancelled;
    if (handler_) handler_(State::cancelled, lastGlobal_);
  }
  state_ = State::possible;
}

bool LongPressGesture::eventFilter(QObject* watched, QEvent* event) {
  if (watched != widget_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      pressed_ = true;
      state_ = State::possible;
      pressGlobal_ = lastGlobal_ = mouse->globalPosition();
      timer_.start(minimumPressMilliseconds);
      break;
    }
    case QEvent::MouseMove: {
      if (!pressed_) break;
      lastGlobal_ = static_cast<QMouseEvent*>(event)->globalPosition();
      if (state_ == State::possible) {
        // Moving too far before the hold is complete makes it some other gesture.
        if (QLineF(pressGlobal_, lastGlobal_).length() > allowableMovement) {
          timer_.stop();
          // The later moves and the release of this press are now ignored, until a new left press.
          pressed_ = false;
        }
      } else {
        state_ = State::changed;
        if (handler_) handler_(State::changed, lastGlobal_);
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !pressed_) break;
      timer_.stop();
      pressed_ = false;
      lastGlobal_ = mouse->globalPosition();
      if (state_ == State::began || state_ == State::changed) {
        state_ = State::ended;
        if (handler_) handler_(State::ended, lastGlobal_);
      }
      state_ = State::possible;
      break;
    }
    case QEvent::Hide:
      cancel();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace live
