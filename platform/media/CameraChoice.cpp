#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/media/CaptureDevice.h"
#include "platform/media/FileCamera.h"

namespace media {

namespace {

std::mutex& lookupMutex() {
  static std::mutex mutex;
  return mutex;
}

CameraLookup& realCameraLookup() {
  static CameraLookup lookup;
  return lookup;
}

}  // namespace

void installRealCameraLookup(CameraLookup lookup) {
  std::lock_guard lock(lookupMutex());
  realCameraLookup() = std::move(lookup);
}

std::optional<std::filesystem::path> chosenCameraFile(const std::string& cameraFileSetting) {
  if (const char* file = std::getenv("VIVICANTO_CAMERA_FILE"); file && *file)
    return std::filesystem::path(file);
  if (!cameraFileSetting.empty()) return std::filesystem::path(cameraFileSetting);
  return std::nullopt;
}

CameraLookup chosenCameraLookup(const std::string& cameraFileSetting) {
  if (auto movie = chosenCameraFile(cameraFileSetting)) {
    FileCameraOptions options;
    const char* loop = std::getenv("VIVICANTO_CAMERA_FILE_LOOP");
    options.loops = !(loop && std::string(loop) == "0");
    // A movie plays as the one camera, whichever way it is asked to face.
    return [movie = *movie, options](CameraPosition) -> std::shared_ptr<CaptureDevice> {
      return std::make_shared<FileCamera>(movie, options);
    };
  }
  std::lock_guard lock(lookupMutex());
  if (auto lookup = realCameraLookup()) return lookup;
  return [](CameraPosition) -> std::shared_ptr<CaptureDevice> { return nullptr; };
}

}  // namespace media
