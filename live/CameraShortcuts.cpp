/*
 * Finds a camera by the way it faces, points a camera's focus, and opens the camera facing the
 * other way, handing failures back as text instead of throwing.
 */
#include "live/CameraShortcuts.h"

#include <QMediaDevices>

namespace live {

namespace {
bool faces(const QCameraDevice& device, CameraPosition position) {
  switch (device.position()) {
    case QCameraDevice::FrontFace:
      return position == CameraPosition::front;
    case QCameraDevice::BackFace:
      return position == CameraPosition::back;
    // A camera that does not say where it faces, as with many webcams, counts as a front one.
    case QCameraDevice::UnspecifiedPosition:
      return position == CameraPosition::front;
  }
  return false;
}
}  // namespace

std::optional<QCameraDevice> firstCamera(CameraPosition position) {
  for (const auto& device : QMediaDevices::videoInputs())
    if (faces(device, position)) return device;
  return std::nullopt;
}

// An empty result means no error was found, not that the focus moved: unsupported modes are
// skipped silently.
std::optional<QString> setFocusAndExposurePoint(QCamera& camera, QPointF point) {
  if (!camera.isActive() && camera.error() != QCamera::NoError) return camera.errorString();
  if (camera.isFocusModeSupported(QCamera::FocusModeAuto)) {
    camera.setFocusMode(QCamera::FocusModeAuto);
    camera.setCustomFocusPoint(point);
  }
  // Qt's cameras expose no exposure point; continuous automatic exposure is what they offer.
  if (camera.isExposureModeSupported(QCamera::ExposureAuto))
    camera.setExposureMode(QCamera::ExposureAuto);
  return std::nullopt;
}

CameraInput oppositeCameraInput(const QCamera& current) {
  bool isFront = current.cameraDevice().position() == QCameraDevice::FrontFace;
  CameraPosition wanted = isFront ? CameraPosition::back : CameraPosition::front;
  // Matches faces(): an unspecified camera counts as front, so its opposite is back. With a single
  // such webcam no device is found, and the caller gets a null camera with a message.
  if (current.cameraDevice().position() == QCameraDevice::UnspecifiedPosition)
    wanted = CameraPosition::back;
  auto device = firstCamera(wanted);
  if (!device) return {nullptr, QStringLiteral("No camera faces the other way")};
  auto camera = std::make_unique<QCamera>(*device);
  if (camera->error() != QCamera::NoError) return {nullptr, camera->errorString()};
  return {std::move(camera), {}};
}

}  // namespace live
