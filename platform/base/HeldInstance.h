#pragma once
// The process's one object of a kind whose name the system gives (`X.shared`), when the program's
// composition root makes and owns it: the root keeps a `HeldInstance<X>` for as long as the object
// is to be reached by that name, and `X::shared()` returns `HeldInstance<X>::object()` (or, where
// the name hands out a reference, `held()`). One holder of a kind at a time: making a second while
// one lives ends the program.

#include <atomic>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/base/Fatal.h"

namespace base {

template <class T>
class HeldInstance {
 public:
  explicit HeldInstance(std::shared_ptr<T> object) : object_(std::move(object)) {
    HeldInstance* none = nullptr;
    if (!holder().compare_exchange_strong(none, this))
      fatal(std::string("a second holder of the process's ") + typeid(T).name());
  }
  ~HeldInstance() { holder() = nullptr; }
  HeldInstance(const HeldInstance&) = delete;
  HeldInstance& operator=(const HeldInstance&) = delete;

  // The object of the living holder; none while no holder lives.
  static std::shared_ptr<T> object() {
    auto* held = holder().load();
    return held ? held->object_ : nullptr;
  }
  // The object of the living holder; reading it while none lives ends the program (the name was
  // read by a program that made no root, or after its root had gone).
  static T& held() {
    auto* living = holder().load();
    if (!living) fatal(std::string("no root holds the process's ") + typeid(T).name());
    return *living->object_;
  }

 private:
  static std::atomic<HeldInstance*>& holder() {
    static std::atomic<HeldInstance*> held{nullptr};
    return held;
  }

  std::shared_ptr<T> object_;
};

}  // namespace base
