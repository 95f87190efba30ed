#pragma once
// The role of a sharer: it hands one finished video to one outside app. The share sheet builds the
// sharer for the tapped target, keeps it alive and waits for its end without knowing the app.

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace sharing {

// In this order (the order is the stored case index).
enum class ShareError { canceled, error, needAuth, assetDidntExist, unknown };

std::string shareErrorName(ShareError error);

// A failure that is not the sharers' own, passed on as it came (a video file that cannot be read).
struct PassedOnError {
  std::error_code code;
  std::string description;
  bool operator==(const PassedOnError&) const = default;
};

using ShareFailure = std::variant<ShareError, PassedOnError>;
// Nothing: the video was handed over. Runs once, on the main queue.
using ShareCompletion = std::function<void(std::optional<ShareFailure> failure)>;

class Shareable {
 public:
  virtual ~Shareable() = default;
  // May be called from any thread; the caller keeps the sharer alive until the completion ran.
  virtual void share(ShareCompletion completion) = 0;
};

}  // namespace sharing
