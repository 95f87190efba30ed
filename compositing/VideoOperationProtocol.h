#pragma once
// The role of a movie-file source (a bundled file, a cloud object cached on the device, a file
// at a web address): it yields the local file of the movie once, or an error, and can be told
// to stop.

#include <filesystem>
#include <functional>

#include "foundation/AsyncOperation.h"
#include "platform/base/Result.h"

namespace compositing {

// The local file of a movie, or the error that prevented it.
using URLResult = base::Result<std::filesystem::path, foundation::Error>;

class VideoOperationProtocol {
 public:
  virtual ~VideoOperationProtocol() = default;
  // Calls `completion` exactly once, on the thread the source uses, with the file or the error.
  virtual void fetchURL(std::function<void(URLResult)> completion) = 0;
  // Stops a fetch that is still running; nothing is required of its completion afterwards.
  virtual void cancel() = 0;
};

}  // namespace compositing
