#pragma once
// Keeping a finished video: saving it into the user's photo library.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace services {

class Sharing {
 public:
  virtual ~Sharing() = default;
  // Copies the movie into the library (into `album` when given) and calls `completion` on the
  // main queue with the new asset's identifier, or with nothing and the error text.
  virtual void saveVideo(
      const std::filesystem::path& movie, const std::optional<std::string>& album,
      std::function<void(std::optional<std::string> identifier, std::string error)> completion) = 0;
};

}  // namespace services
