#pragma once
// A press-and-hold on a widget, in the manner of the phone's long-press recogniser: it begins
// once the press has lasted the minimum duration without moving more than the allowed distance,
// reports moves while held, and ends on release. A press that moves too far early, or ends too
// soon, fails without telling the handler.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace live {

class LongPressGesture : public QObject {
  Q_OBJECT
 public:
  enum class State { possible, began, changed, ended, cancelled };
  using Handler = std::function<void(State state, QPointF globalPosition)>;

  // Watches `widget` (it does not take its events away from it).
  LongPressGesture(QWidget* widget, Handler handler, QObject* parent = nullptr);
  int minimumPressMilliseconds = 300;
  double allowableMovement = 10;
  State state() const { return state_; }
  // Ends a running press as cancelled (the widget went away or hid).
  void cancel();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void begin();
  QPointer<QWidget> widget_;
  Handler handler_;
  QTimer timer_;
  State state_ = State::possible;
  bool pressed_ = false;
  QPointF pressGlobal_, lastGlobal_;
};

}  // namespace live
