#pragma once
// Time for the kit's delayed work and animations. Delays (a snackbar's 3 seconds, the bar's 2) run
// on the current clock: Qt's timers in the app, a clock of its own in a test. Animations run on
// Qt's animation framework, or finish at once while animations are off (uikit::Screen).

#include <QAbstractAnimation>
#include <QObject>
#include <functional>
#include <memory>

namespace ui {

class Cancellable {
 public:
  virtual ~Cancellable() = default;
  virtual void cancel() = 0;
};

class KitClock {
 public:
  virtual ~KitClock() = default;
  // Runs `work` on the main thread after `seconds`, unless cancelled first.
  virtual std::shared_ptr<Cancellable> schedule(double seconds, std::function<void()> work) = 0;

  // The main thread's run loop, whose timers the kit's delays run on: the clock the program's
  // root holds in a base::HeldInstance<KitClock> (a test's own clock is one the test holds).
  // Asking while none is held ends the program.
  static KitClock& current();
  // A new clock on Qt's timers: the one the app holds.
  static std::shared_ptr<KitClock> qtTimers();
};

// Maps the elapsed fraction (0...1) to the progress (0 at the start, 1 at rest; springs overshoot).
using Easing = std::function<double(double)>;
Easing linear();
Easing easeOut();
Easing easeInOut();
// A cubic Bézier timing curve from (0, 0) to (1, 1) through the two control points.
Easing cubicBezier(double x1, double y1, double x2, double y2);
// A damped spring of the given response (seconds for one swing) and damping fraction, over the
// time it takes to settle (springSeconds).
Easing spring(double response, double dampingFraction);
double springSeconds(double response, double dampingFraction, double speed = 1);

// Drives `step` with the eased progress over `seconds`, then runs `done`; both only while `owner`
// lives. Returns the running animation (owned by `owner`, gone once it stops). With animations
// off, `step(1)` and `done` run at once and nothing is returned.
QAbstractAnimation* animate(QObject* owner, double seconds, Easing easing,
                            std::function<void(double)> step, std::function<void()> done = {});

}  // namespace ui
