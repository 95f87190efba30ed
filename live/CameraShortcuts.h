#pragma once
// The cameras live mode switches between: the first camera facing a way, the focus point, and a
// camera facing the other way.

#include <QCamera>
#include <QCameraDevice>
#include <QPointF>
#include <QString>
#include <memory>
#include <optional>

namespace live {

enum class CameraPosition { front, back };

// The first camera at the position. Desktop cameras seldom say where they face: one that does not
// say counts as a front camera (it faces the user).
std::optional<QCameraDevice> firstCamera(CameraPosition position);
// The point is in 0...1 on both axes. Returns the error when the camera cannot take it.
std::optional<QString> setFocusAndExposurePoint(QCamera& camera, QPointF point);
struct CameraInput {
  std::unique_ptr<QCamera> camera;  // none on failure
  QString error;
};
// A new camera facing the other way from the given one's (front when it is at the back).
CameraInput oppositeCameraInput(const QCamera& current);

}  // namespace live
