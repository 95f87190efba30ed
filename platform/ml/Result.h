#pragma once
// The runtime's errors and results. Platform code returns errors instead of ending the program;
// the system decides what an error means.

#include <string>

#include "platform/base/Result.h"

namespace ml {

struct Error {
  std::string message;
  // The error's text as the runtime reports it.
  const std::string& localizedDescription() const { return message; }
};

// A value or an error (the runtime's, unless told).
template <typename T, typename E = Error>
using Result = base::Result<T, E>;

}  // namespace ml
