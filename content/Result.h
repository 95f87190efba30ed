#pragma once
// A value or the error that prevented it, as the catalogue's sources hand results to their
// completions.

#include "foundation/AsyncOperation.h"
#include "platform/base/Result.h"

namespace content {

template <class T>
using Result = base::Result<T, foundation::Error>;

}  // namespace content
