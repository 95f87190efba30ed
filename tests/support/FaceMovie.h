#pragma once
// A face video with sound for live mode, made from a face photo: the face framed in a portrait
// 480 x 640 picture so that it fills the live mask (face contour 260 pixels wide, centred, eyes
// on the mask's eye line at y 286), still for `stillSeconds`, then moving sideways and nodding
// a little. Made by the ffmpeg command-line tool (tests, tools and benchmarks only).

#include <opencv2/imgcodecs.hpp>
#include <string>

#include "platform/vision/FaceLandmarks.h"
#include "tests/support/MovieFixtures.h"

namespace testsupport {

inline const char* kFaceVideoPhoto = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
inline const char* kLivePhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// `faceLeavesAt` (seconds, 0: never): from then on the picture is grey, as when the user walks
// away. The face is `faceWidth` pixels wide with its eyes `eyeY` down the 480 x 640 frame (by
// default the mask's width and eye line). Ensures: true and the movie written, or false (photo
// unreadable, no face, ffmpeg failed).
inline bool makeFaceMovie(const std::filesystem::path& movie, double seconds = 14,
                          double stillSeconds = 4, const std::string& photo = kFaceVideoPhoto,
                          const vision::FaceLandmarkDetector* detector = nullptr,
                          double faceLeavesAt = 0, double faceWidth = 260, double eyeY = 286) {
  cv::Mat gray = cv::imread(photo, cv::IMREAD_GRAYSCALE);
  if (gray.empty()) return false;
  std::unique_ptr<vision::FaceLandmarkDetector> own;
  if (!detector) {
    own = vision::FaceLandmarkDetector::create();
    detector = own.get();
  }
  if (!detector) return false;
  auto faces = detector->detectFaceLandmarks(gray);
  if (faces.empty()) return false;
  const auto& points = faces.front().imagePoints;
  double left = points[0].x, right = points[0].x, eyeAt = 0;
  for (int i = 0; i <= 16; ++i)
    left = std::min(left, points[i].x), right = std::max(right, points[i].x);
  for (int i = 36; i <= 47; ++i) eyeAt += points[i].y / 12;
  const double scale = faceWidth / (right - left);
  const int pad = 2000;
  const int x = int(std::lround((left + right) / 2 * scale - 240)) + pad;
  const int y = int(std::lround(eyeAt * scale - eyeY)) + pad;
  const std::string still = std::to_string(stillSeconds);
  const std::string moving = "if(gt(t," + still + "),";
  const std::string filter =
      "scale=iw*" + std::to_string(scale) + ":ih*" + std::to_string(scale) + ",pad=iw+" +
      std::to_string(2 * pad) + ":ih+" + std::to_string(2 * pad) + ":" + std::to_string(pad) + ":" +
      std::to_string(pad) + ":color=gray" + ",crop=w=480:h=640:x='" + std::to_string(x) + "+" +
      moving + "25*sin(2*PI*(t-" + still + ")/2.5),0)':y='" + std::to_string(y) + "+" + moving +
      "12*sin(2*PI*(t-" + still + ")/1.7),0)'" +
      (faceLeavesAt > 0
           ? ",drawbox=t=fill:color=gray:enable='gte(t," + std::to_string(faceLeavesAt) + ")'"
           : std::string()) +
      ",format=yuv420p";
  return runProgram({"ffmpeg",      "-y",
                     "-v",          "error",
                     "-loop",       "1",
                     "-framerate",  "30",
                     "-i",          photo,
                     "-f",          "lavfi",
                     "-i",          "sine=frequency=330:sample_rate=44100",
                     "-t",          std::to_string(seconds),
                     "-vf",         filter,
                     "-r",          "30",
                     "-c:v",        "libx264",
                     "-preset",     "ultrafast",
                     "-c:a",        "aac",
                     "-ac",         "2",
                     "-f",          "mov",
                     movie.string()})
      .has_value();
}

}  // namespace testsupport
