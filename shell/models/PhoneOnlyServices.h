#pragma once
// What the phone offers the app and a desktop does not: the idle timer, the audio session and the
// icon badge. Each call says once that there is nothing to do here; the audio session reports
// success, since the desktop's sound needs no set-up (a test makes it fail).

#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace shell {

class PhoneOnlyServices {
 public:
  virtual ~PhoneOnlyServices() = default;
  virtual void setIdleTimerDisabled(bool disabled);
  // The category with its option bits; the error text on failure.
  virtual std::optional<std::string> setAudioSessionCategory(int options);
  virtual std::optional<std::string> activateAudioSession();
  virtual void setApplicationIconBadgeNumber(int number);

 private:
  void sayOnce(const std::string& what);
  std::mutex mutex_;
  std::set<std::string> said_;
};

}  // namespace shell
