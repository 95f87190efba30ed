#pragma once
// Errors of reading motion data, and the result type the readers return.

#include <string>

#include "platform/base/Result.h"

namespace face {

struct MotionError {
  enum class Kind {
    unreadableDocument,  // not MessagePack or JSON, or beyond the reading limits
    listTooShort,        // a pose list holds fewer values than its points need
    plotUnreadable,      // the effect plot's reader failed; `message` is its error
    decodingFailed,      // JSON: a required key is missing or has the wrong type
    wrongPoseLength,     // a pose array cannot become a model input
    badNumber,           // not a number where one is meant, or one no face can use
  };
  Kind kind;
  std::string message;
};

// The value, or the error that prevented it.
template <class T>
using MotionResult = base::Result<T, MotionError>;

}  // namespace face
