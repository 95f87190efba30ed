#include "ui/KitClock.h"

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "platform/base/Fatal.h"
#include "platform/base/HeldInstance.h"
#include "platform/ui/Screen.h"

namespace ui {

namespace {

class QtTimerHandle : public Cancellable {
 public:
  explicit QtTimerHandle(QTimer* timer) : timer_(timer) {}
  void cancel() override {
    if (timer_) timer_->deleteLater();
    if (timer_) timer_->stop();
  }

 private:
  QPointer<QTimer> timer_;
};

class QtClock : public KitClock {
 public:
  std::shared_ptr<Cancellable> schedule(double seconds, std::function<void()> work) override {
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setInterval(int(std::lround(seconds * 1000)));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work] {
      timer->deleteLater();
      if (work) work();
    });
    timer->start();
    return std::make_shared<QtTimerHandle>(timer);
  }
};

}  // namespace

KitClock& KitClock::current() {
  auto* clock = base::HeldInstance<KitClock>::object().get();
  if (!clock) base::fatal("no program root holds the kit's clock");
  return *clock;
}

std::shared_ptr<KitClock> KitClock::qtTimers() {
  return std::make_shared<QtClock>();
}

QAbstractAnimation* animate(QObject* owner, double seconds, Easing easing,
                            std::function<void(double)> step, std::function<void()> done) {
  if (!easing) easing = linear();
  if (!uikit::Screen::areAnimationsEnabled() || seconds <= 0 || !owner) {
    if (step) step(easing(1));
    if (done) done();
    return nullptr;
  }
  auto* animation = new QVariantAnimation(owner);
  animation->setDuration(int(std::lround(seconds * 1000)));
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                   [step, easing](const QVariant& value) {
                     if (step) step(easing(value.toDouble()));
                   });
  QObject::connect(animation, &QVariantAnimation::finished, owner, [step, easing, done] {
    if (step) step(easing(1));
    if (done) done();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return animation;
}

Easing linear() {
  return [](double t) { return t; };
}

Easing easeOut() {
  return [](double t) { return 1 - (1 - t) * (1 - t); };
}

Easing easeInOut() {
  return [](double t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); };
}

Easing cubicBezier(double x1, double y1, double x2, double y2) {
  return [=](double x) {
    // Solve x(s) = x for the curve parameter by bisection, then read y(s).
    auto bez = [](double a, double b, double s) {
      return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s;
    };
    double lo = 0, hi = 1, s = x;
    for (int i = 0; i < 40; ++i) {
      s = (lo + hi) / 2;
      (bez(x1, x2, s) < x ? lo : hi) = s;
    }
    return bez(y1, y2, s);
  };
}

namespace {
// The position of a unit spring released from 0 towards 1, at time t (seconds).
double springAt(double t, double response, double zeta) {
  double omega = 2 * M_PI / response;
  if (zeta >= 1) return 1 - std::exp(-omega * t) * (1 + omega * t);
  double omegaD = omega * std::sqrt(1 - zeta * zeta);
  return 1 - std::exp(-zeta * omega * t) *
                 (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
}
}  // namespace

double springSeconds(double response, double dampingFraction, double speed) {
  double omega = 2 * M_PI / response;
  // Settled when the envelope is under 1 percent.
  double settle = std::log(100.0) / (std::max(0.05, dampingFraction) * omega);
  return settle / std::max(0.01, speed);
}

Easing spring(double response, double dampingFraction) {
  double total = springSeconds(response, dampingFraction, 1);
  return [=](double t) { return t >= 1 ? 1.0 : springAt(t * total, response, dampingFraction); };
}

}  // namespace ui
