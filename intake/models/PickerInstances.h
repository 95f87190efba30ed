#pragma once
// The image picker's shared instances the system names: while a PickerInstances lives,
// ImagePickerConfiguration::shared() is its configuration (the default preset until a picker is
// made) and PickDeviceOrientationHelper::shared() its orientation watcher, over the computer's
// fixed portrait source. A program that opens pickers makes one and keeps it until its last
// picker screen has gone; one at a time.

#include <memory>

#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/PickCamera.h"
#include "platform/base/HeldInstance.h"
#include "platform/system/MotionSource.h"

namespace intake {

class PickerInstances {
 public:
  PickerInstances() = default;
  PickerInstances(const PickerInstances&) = delete;
  PickerInstances& operator=(const PickerInstances&) = delete;

 private:
  base::HeldInstance<ImagePickerConfiguration> configuration_{
      std::make_shared<ImagePickerConfiguration>(ImagePickerConfiguration::defaultPreset())};
  base::HeldInstance<PickDeviceOrientationHelper> orientation_{
      std::make_shared<PickDeviceOrientationHelper>(
          std::make_shared<desktop::FixedPortraitAccelerometer>())};
};

}  // namespace intake
