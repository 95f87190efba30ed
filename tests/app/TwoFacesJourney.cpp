// Two faces: a photo of two people opens the face selection; both are chosen, the film is made,
// and in the saved film both faces move.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>

#include "flow/PreviewViewController.h"
#include "flow/SelectFaceViewController.h"
#include "sharing/ShareViewController.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

// How much a region of the film changes: the mean difference (0 to 255 per channel) between the
// first frame and each later one, averaged over the frames; the region is a fraction of the
// frame's width.
struct Motion {
  double left = 0;
  double right = 0;
};

double difference(const QImage& a, const QImage& b, double from, double to) {
  const int x0 = static_cast<int>(from * a.width()), x1 = static_cast<int>(to * a.width());
  double sum = 0;
  long count = 0;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* one = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* two = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = x0; x < x1; ++x, ++count)
      sum += std::abs(qRed(one[x]) - qRed(two[x])) + std::abs(qGreen(one[x]) - qGreen(two[x])) +
             std::abs(qBlue(one[x]) - qBlue(two[x]));
  }
  return count ? sum / (3.0 * count) : 0;
}

// Decodes four frames a second with ffmpeg and measures each half of the picture; the halves
// are the two people of the photo (split where the left photo ends).
std::optional<Motion> measureMotion(const QString& film, double split) {
  QTemporaryDir frames;
  if (!frames.isValid()) return std::nullopt;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", film, "-vf", "fps=4,scale=256:-2", "-f", "image2",
                          frames.filePath("%03d.png")});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return std::nullopt;
  auto names = QDir(frames.path()).entryList({"*.png"}, QDir::Files, QDir::Name);
  if (names.size() < 4) return std::nullopt;
  QImage first = QImage(frames.filePath(names.front())).convertToFormat(QImage::Format_RGB32);
  Motion motion;
  for (int i = 1; i < names.size(); ++i) {
    QImage frame = QImage(frames.filePath(names[i])).convertToFormat(QImage::Format_RGB32);
    if (frame.size() != first.size()) return std::nullopt;
    motion.left += difference(first, frame, 0, split);
    motion.right += difference(first, frame, split, 1);
  }
  motion.left /= names.size() - 1;
  motion.right /= names.size() - 1;
  return motion;
}

void twoFaces(apptest::Driver& driver, const apptest::JourneyProfile& profile) {
  driver.answerPermissionQuestions(true);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview) return;
  const QString sound = apptest::songSoundFile(*preview);
  if (!apptest::pickLibraryPhoto(driver, *preview, "two_faces.jpg")) return;
  auto* faces =
      apptest::waitForFaceSelection(driver, "the face selection for the photo of two people");
  if (!faces || !apptest::chooseFaces(driver, *faces, 2)) return;
  auto* result = apptest::waitForResult(driver, *preview);
  if (!result) return;
  QString saved = apptest::saveResultToLibrary(driver, *result, profile.library, sound);
  if (saved.isEmpty()) return;
  // The photo of two is the one-face photo with another person's joined on its right.
  QImage both(profile.library + "/two_faces.jpg"), left(profile.library + "/one_face.jpg");
  if (both.isNull() || left.isNull()) return driver.fail("cannot read the library's photos");
  const double split = static_cast<double>(left.width()) / both.width();
  auto motion = measureMotion(saved, split);
  if (!motion) return driver.fail("cannot read the frames of the saved film");
  std::printf("the left face changes by %.2f, the right one by %.2f\n", motion->left,
              motion->right);
  if (motion->left < 2.0 || motion->right < 2.0)
    driver.fail("a face stays still in the film (left " + std::to_string(motion->left) +
                ", right " + std::to_string(motion->right) + ")");
}

const apptest::JourneyRegistration kTwoFaces{"two_faces", {true, twoFaces}};

}  // namespace
