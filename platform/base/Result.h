#pragma once
// A value or the error that prevented it. Each layer keeps its own error types and names its
// results after them (`ml::Result<T>`, `media::Expected<T>`, ...). Taking the value of an error,
// or the error of a value, is a fault of the caller and ends the program.

#include <utility>
#include <variant>

#include "platform/base/Fatal.h"

namespace base {

template <class T, class E>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  bool hasValue() const { return ok(); }
  explicit operator bool() const { return ok(); }

  // Requires: ok().
  T& value() & { return std::get<0>(checked(true)); }
  const T& value() const& { return std::get<0>(checked(true)); }
  T&& value() && { return std::get<0>(std::move(checked(true))); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Requires: !ok().
  const E& error() const { return std::get<1>(checked(false)); }

 private:
  std::variant<T, E>& checked(bool wantValue) {
    if (ok() != wantValue) fail(wantValue);
    return state_;
  }
  const std::variant<T, E>& checked(bool wantValue) const {
    if (ok() != wantValue) fail(wantValue);
    return state_;
  }
  [[noreturn]] static void fail(bool wantValue) {
    fatal(wantValue ? "the value of a result that holds an error was taken"
                    : "the error of a result that holds a value was taken");
  }

  std::variant<T, E> state_;
};

}  // namespace base
