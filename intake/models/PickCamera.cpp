/*
 * Prepares a shot's picture and turns accelerometer samples into orientation changes. The free
 * functions keep no state and work on their arguments alone. The helper counts its users, starts
 * the source for the first and stops it with the last. Samples go through
 * orientationForAcceleration, and a changed result is stored first and then sent to the action on
 * the main queue. The mutex guards the action and the count, while the current orientation is
 * atomic and read without it.
 */
#include "intake/models/PickCamera.h"

#include <algorithm>
#include <cmath>

#include "foundation/ImageUtils.h"
#include "platform/base/HeldInstance.h"

namespace intake {

graphics::Image fixedOrientation(const graphics::Image& image) {
  if (image.imageOrientation() == graphics::ImageOrientation::up) return image;
  if (!image.cgImage()) return image;
  return image.upright();
}

graphics::Image downscaledToMaximumSide(const graphics::Image& image,
                                        const PickImageSize& targetImageSize) {
  if (targetImageSize.kind != PickImageSize::Kind::cappedTo) return image;
  auto size = image.size();
  double side = targetImageSize.cappedTo;
  double width = size.width, height = size.height;
  // The long side is capped and the short side follows by the ratio: with a cap of 1000, 3000 x
  // 4000 gives height 1000 and width 3000 / 4000 * 1000 = 750.
  if (width < height) {
    height = std::min(side, size.height);
    width = size.width / size.height * height;
  } else if (width > height) {
    width = std::min(side, size.width);
    height = size.height / size.width * width;
  } else {
    width = height = std::min(side, size.width);
  }
  if (width == size.width && height == size.height) return image;
  auto scaled =
      foundation::resized(image, graphics::Size{double(width), double(height)}, image.scale());
  // When resizing fails the uncapped picture goes on, so the caller still has a shot.
  return scaled ? *scaled : image;
}

std::optional<graphics::Image> cropToSquare(const graphics::Image& image) {
  const auto& bitmap = image.cgImage();
  if (!bitmap) return std::nullopt;
  int width = bitmap->width(), height = bitmap->height();
  int side = std::min(width, height);
  // 4000 x 3000 gives side 3000 at x = 500, y = 0. The halving is in whole pixels, so an odd
  // leftover pixel is cut from the right or the bottom.
  cv::Rect square(width >= height ? (width - side) / 2 : 0,
                  width >= height ? 0 : (height - side) / 2, side, side);
  // The selected region still shares the source's buffer; the clone gives the square pixels of its
  // own.
  cv::Mat pixels = bitmap->pixels()(square).clone();
  auto cut = bitmap->colorSpace() == graphics::ColorSpace::deviceGray
                 ? graphics::Bitmap::makeGray(pixels)
                 : graphics::Bitmap::makeBGRA(pixels, bitmap->hasAlpha());
  if (!cut) return std::nullopt;
  // The cut is made in stored pixel order, so the orientation must go along for the square to be
  // shown the right way up.
  return graphics::Image(cut, 1.0, image.imageOrientation());
}

PickFlashMode nextFlashMode(PickFlashMode mode) {
  switch (mode) {
    case PickFlashMode::off:
      return PickFlashMode::autoFlash;
    case PickFlashMode::autoFlash:
      return PickFlashMode::on;
    case PickFlashMode::on:
      return PickFlashMode::off;
  }
  return PickFlashMode::off;
}

double clampedZoomFactor(double initialFactor, double scale, double deviceMinimum,
                         double deviceMaximum, double configuredMaximum) {
  double upper = std::min(deviceMaximum, configuredMaximum);
  double wanted = initialFactor * scale;
  // The lower bound is applied last and wins if the upper one lies below it. Initial 2 x scale 3
  // with limits 1, 10 and 5 wants 6 and gets 5.
  return std::max(deviceMinimum, std::min(wanted, upper));
}

std::optional<DeviceOrientation> orientationForAcceleration(double x, double y, double limit) {
  // x is tested before y, so a diagonal tilt of x = 0.7, y = -0.7 counts as landscape right at the
  // limit 0.6.
  if (x >= limit) return DeviceOrientation::landscapeRight;
  if (x <= -limit) return DeviceOrientation::landscapeLeft;
  if (y <= -limit) return DeviceOrientation::portrait;
  if (y >= limit) return DeviceOrientation::portraitUpsideDown;
  return std::nullopt;
}

VideoOrientation videoOrientationFor(DeviceOrientation orientation) {
  // The raw values 2, 3 and 4 carry over: landscape left of the device is landscape right of
  // the video, and the other way round.
  switch (orientation) {
    case DeviceOrientation::portraitUpsideDown:
      return VideoOrientation::portraitUpsideDown;
    case DeviceOrientation::landscapeLeft:
      return VideoOrientation::landscapeRight;
    case DeviceOrientation::landscapeRight:
      return VideoOrientation::landscapeLeft;
    // Unknown, face up and face down have no video counterpart and are taken as portrait.
    default:
      return VideoOrientation::portrait;
  }
}

PickDeviceOrientationHelper& PickDeviceOrientationHelper::shared() {
  return base::HeldInstance<PickDeviceOrientationHelper>::held();
}

PickDeviceOrientationHelper::PickDeviceOrientationHelper(
    std::shared_ptr<desktop::AccelerometerSource> source)
    : source_(std::move(source)), queue_("PickDeviceOrientationHelper") {}

PickDeviceOrientationHelper::~PickDeviceOrientationHelper() {
  queue_.sync([] {});
}

void PickDeviceOrientationHelper::startDeviceOrientationNotifier(
    std::function<void(DeviceOrientation)> action) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
    // Later starts replace the action but leave the running source alone.
    first = users_++ == 0;
  }
  if (first && source_)
    source_->startAccelerometerUpdates(
        dispatch::Seconds(updateInterval), queue_,
        [this](desktop::Acceleration acceleration) { handleAcceleration(acceleration); });
}

void PickDeviceOrientationHelper::stopDeviceOrientationNotifier() {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    // A surplus stop is ignored; a count of -1 would keep the next start from being the first.
    if (users_ == 0) return;
    last = --users_ == 0;
  }
  if (last && source_) source_->stopAccelerometerUpdates();
}

int PickDeviceOrientationHelper::users() const {
  std::lock_guard lock(mutex_);
  return users_;
}

void PickDeviceOrientationHelper::handleAcceleration(const desktop::Acceleration& acceleration) {
  auto orientation = orientationForAcceleration(acceleration.x, acceleration.y, motionLimit);
  // A sample between the limits keeps the last orientation. As the initial value is portrait, a
  // first portrait sample triggers no action.
  if (!orientation || *orientation == current_.load()) return;
  current_.store(*orientation);
  std::function<void(DeviceOrientation)> action;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock because a start may replace it meanwhile; it then runs without the
    // lock, so it may itself start or stop the notifier.
    action = action_;
  }
  if (action)
    dispatch::DispatchQueue::main().async([action, value = *orientation] { action(value); });
}

}  // namespace intake
