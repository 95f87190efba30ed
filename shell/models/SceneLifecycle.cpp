/*
 * Turns window events into lifecycle steps. SceneLifecycle keeps the state and lets an event act
 * only from the states it fits, passing through the steps between, so hiding an active window
 * first resigns and then enters the background. Each step sets the state, calls SceneDelegate and
 * then posts a notification. SceneDelegate hands activation and background work to SceneUniversal,
 * and links and activities to the app's delegate or its clients. The providers are asked at each
 * use, and an absent delegate or service just skips its part.
 */
#include "shell/models/SceneLifecycle.h"

#include <cstdio>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/system/URLOpener.h"
#include "shell/models/ATTManager.h"
#include "shell/models/AppDelegate.h"
#include "shell/models/RemoteNotification.h"
#include "shell/models/ViAnalytics.h"

namespace shell {

SceneUniversal::SceneUniversal(std::function<AppDelegate*()> appDelegate,
                               std::shared_ptr<PhoneOnlyServices> phone,
                               std::function<std::shared_ptr<RemoteNotification>()> notification,
                               std::function<std::shared_ptr<ATTManager>()> tracking)
    : appDelegate_(std::move(appDelegate)),
      phone_(std::move(phone)),
      notification_(std::move(notification)),
      tracking_(std::move(tracking)) {}

void SceneUniversal::didBecomeActive() {
  std::printf("AppDelegate --sceneDidBecomeActive\n");
  // The provider is tested before it is called, since calling an empty std::function throws.
  if (auto notification = notification_ ? notification_() : nullptr)
    notification->requestNotificationSettings();
  if (auto tracking = tracking_ ? tracking_() : nullptr) tracking->reportTrackingStatus();
  auto* app = appDelegate_ ? appDelegate_() : nullptr;
  // The services given to the constructor win; the app's environment is asked only without them,
  // and with neither the badge is left alone.
  auto phone = phone_ ? phone_ : (app ? app->environment().phone : nullptr);
  if (phone) phone->setApplicationIconBadgeNumber(0);
}

void SceneUniversal::didEnterBackground() {
  std::printf("AppDelegate --sceneDidEnterBackground\n");
  ViAnalytics::log(AmplitudeEvent::app_close);
  if (auto* app = appDelegate_ ? appDelegate_() : nullptr) app->saveContext();
}

SceneDelegate::SceneDelegate(std::shared_ptr<SceneUniversal> universal,
                             std::function<AppDelegate*()> appDelegate)
    : universal_(std::move(universal)), appDelegate_(std::move(appDelegate)) {}

void SceneDelegate::sceneDidBecomeActive() {
  if (universal_) universal_->didBecomeActive();
}

void SceneDelegate::sceneWillResignActive() {
  std::printf("AppDelegate --sceneWillResignActive\n");
}

void SceneDelegate::sceneWillEnterForeground() {
  std::printf("AppDelegate --sceneWillEnterForeground\n");
}

void SceneDelegate::sceneDidEnterBackground() {
  if (universal_) universal_->didEnterBackground();
}

void SceneDelegate::openURLContexts(const std::vector<URLContext>& contexts) {
  // front() on an empty vector is undefined, so an empty list must leave first.
  if (contexts.empty()) return;
  const auto& context = contexts.front();
  if (desktop::urlScheme(context.url) != appURLScheme) return;
  auto* app = appDelegate_ ? appDelegate_() : nullptr;
  if (!app) return;
  auto& clients = app->environment().clients;
  if (clients.attribution)
    clients.attribution->handleOpenURL(context.url, nlohmann::json::object());
  // The social SDK gets the annotation that came with the URL.
  if (clients.social) clients.social->openURL(context.url, std::nullopt, context.annotation);
}

void SceneDelegate::continueUserActivity(const nlohmann::json& activity) {
  if (auto* app = appDelegate_ ? appDelegate_() : nullptr) app->continueUserActivity(activity);
}

void SceneLifecycle::becomeActive() {
  // The state changes before the delegate and the observers are called, so code that reads state()
  // from them sees the new value.
  state_ = State::active;
  delegate_.sceneDidBecomeActive();
  if (auto center = dispatch::NotificationCenter::defaultCenter())
    center->post(didBecomeActiveNotification);
}

void SceneLifecycle::resignActive() {
  state_ = State::inactive;
  delegate_.sceneWillResignActive();
  if (auto center = dispatch::NotificationCenter::defaultCenter())
    center->post(willResignActiveNotification);
}

void SceneLifecycle::enterBackground() {
  state_ = State::background;
  delegate_.sceneDidEnterBackground();
  if (auto center = dispatch::NotificationCenter::defaultCenter())
    center->post(didEnterBackgroundNotification);
}

void SceneLifecycle::enterForeground() {
  // Only inactive: becomeActive must follow before the scene counts as active.
  state_ = State::inactive;
  delegate_.sceneWillEnterForeground();
  if (auto center = dispatch::NotificationCenter::defaultCenter())
    center->post(willEnterForegroundNotification);
}

void SceneLifecycle::handle(WindowEvent event) {
  if (state_ == State::ended) return;
  switch (event) {
    case WindowEvent::activated:
      // Two separate tests, not else-if: from background the first step leaves the state inactive,
      // and the second then makes it active. The event does nothing while already active.
      if (state_ == State::background) enterForeground();
      if (state_ == State::inactive) becomeActive();
      break;
    case WindowEvent::focusLost:
      if (state_ == State::active) resignActive();
      break;
    case WindowEvent::hidden:
      if (state_ == State::active) resignActive();
      if (state_ == State::inactive) enterBackground();
      break;
    case WindowEvent::shown:
      // Showing a window that is merely inactive changes nothing; it waits for activated.
      if (state_ == State::background) {
        enterForeground();
        becomeActive();
      }
      break;
    case WindowEvent::quit:
      // From active both steps run; from background neither does, so quitting does not repeat the
      // background work. The ended state comes last, and the test at the top then drops later
      // events.
      if (state_ == State::active) resignActive();
      if (state_ == State::inactive) enterBackground();
      state_ = State::ended;
      break;
  }
}

}  // namespace shell
