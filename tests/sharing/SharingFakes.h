/*
 * Puts in-memory fakes behind the desktop sharing interfaces, so a test can choose an outcome and
 * then read what was asked for. Both directions run through public fields: `installed`, `error` or
 * `opensSucceed` is set before a call, and the recorded arguments are read after it. The snap fake
 * completes inside the call, while the short video fake holds its completion until the test
 * answers. The URL opener and the clock hand out lambdas that point back to their owner, so the
 * owner must stay in place and outlive their users.
 */
#pragma once
// Fakes of the services the result screen's models and the sharers take, each recording what it
// was asked.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/system/ShareClients.h"
#include "sharing/models/ShareServices.h"
#include "tests/support/FakeServices.h"

namespace sharingfakes {

// The desktop's URL opener over a recorded launcher and handler table.
struct URLOpener {
  std::set<std::string> handled;  // schemes the desktop has an application for
  bool opensSucceed = true;
  std::vector<std::string> asked;   // schemes asked about
  std::vector<std::string> opened;  // URLs handed to the opener program
  // Both lambdas capture `this`, so a copy of the struct would still record into the original.
  desktop::URLOpener opener{
      {"instagram", "instagram-stories", "snapchat", "nothing"},
      [this](const std::vector<std::string>& arguments) {
        // `at` throws when a launch carries fewer than two arguments, where `[]` would read past
        // the end.
        opened.push_back(arguments.at(1));
        return opensSucceed;
      },
      [this](const std::vector<std::string>& arguments) -> std::optional<std::string> {
        // The prefix is cut by its length, 17 characters, without being compared:
        // `x-scheme-handler/snapchat` leaves `snapchat`.
        std::string scheme = arguments.back().substr(std::string("x-scheme-handler/").size());
        asked.push_back(scheme);
        if (handled.count(scheme)) return std::string("some-app.desktop\n");
        return std::nullopt;
      }};
  operator desktop::URLOpener&() { return opener; }
};

// The properties of every event of that name, in order.
inline std::vector<nlohmann::json> eventsNamed(const fakes::Analytics& analytics,
                                               const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& [event, properties] : analytics.events)
    if (event == name) out.push_back(properties);
  return out;
}

// `any_cast` converts nothing, so `T` must be exactly the stored type; a stored `const char*` read
// as `std::string` throws, as does a missing key.
template <class T>
T property(const sharing::SharingAnalytics& properties, const std::string& key) {
  auto found = properties.find(key);
  if (found == properties.end()) throw std::runtime_error("no property " + key);
  return std::any_cast<T>(found->second);
}

class Pasteboard : public desktop::ItemPasteboard {
 public:
  void setItems(std::vector<desktop::PasteboardItem> newItems,
                std::optional<desktop::PasteboardDate> expirationDate) override {
    // Each write replaces the earlier items, so only `writes` shows that there was more than one.
    items = std::move(newItems);
    expiration = expirationDate;
    ++writes;
  }
  std::vector<desktop::PasteboardItem> items;
  std::optional<desktop::PasteboardDate> expiration;
  int writes = 0;
};

// A clock that stands still until moved.
struct ManualClock {
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  sharing::Clock clock() {
    // The lambda reads `now` at every call, so moving it also moves clocks handed out earlier.
    return [this] { return now; };
  }
};

class ShortVideoSharing : public desktop::ShortVideoSharing {
 public:
  bool isAppInstalled() const override { return installed; }
  void send(const desktop::ShortVideoShareRequest& request,
            std::function<void(desktop::ShortVideoShareResponse)> completion) override {
    requests.push_back(request);
    // A second send before the answer drops the first completion uncalled, though both requests
    // stay recorded.
    pending = std::move(completion);
  }
  void setLogReceiver(std::function<void(const std::string&)> receiver) override {
    logReceiver = std::move(receiver);
  }
  // The app's answer, later.
  void answer(desktop::ShortVideoShareResponse::Status status) {
    // `pending` is emptied before the call, so a second answer does nothing and a completion may
    // send again without losing its new callback.
    if (auto completion = std::exchange(pending, nullptr)) completion({status, {}});
  }
  bool installed = false;
  std::vector<desktop::ShortVideoShareRequest> requests;
  std::function<void(desktop::ShortVideoShareResponse)> pending;
  std::function<void(const std::string&)> logReceiver;
};

class SnapSharing : public desktop::SnapSharing {
 public:
  void startSending(const std::filesystem::path& video,
                    std::function<void(std::optional<std::string>)> completion) override {
    sent.push_back(video);
    completion(error);
  }
  std::optional<std::string> error;
  std::vector<std::filesystem::path> sent;
};

class SocialSharing : public desktop::SocialSharing {
 public:
  class Dialog : public desktop::SocialShareDialog {
   public:
    Dialog(SocialSharing& owner) : owner_(owner) {}
    // Read from the owner at call time, so a test can still set the error after the dialog was
    // made.
    std::optional<std::string> validate() const override { return owner_.validationError; }
    void show() override { ++owner_.shown; }

   private:
    SocialSharing& owner_;
  };
  std::unique_ptr<desktop::SocialShareDialog> makeDialog(
      std::any, desktop::SocialVideoContent content,
      std::weak_ptr<desktop::SocialShareDialogDelegate> newDelegate) override {
    contents.push_back(content);
    // Held weakly: the fake does not keep the delegate alive, so a test must lock it and may find
    // it gone.
    delegate = newDelegate;
    return std::make_unique<Dialog>(*this);
  }
  std::optional<std::string> validationError;
  int shown = 0;
  std::vector<desktop::SocialVideoContent> contents;
  std::weak_ptr<desktop::SocialShareDialogDelegate> delegate;
};

}  // namespace sharingfakes
