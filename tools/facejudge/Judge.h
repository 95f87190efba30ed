#pragma once
// The measures of the face judge: what a person sees in an animated film, taken from dlib's 68
// landmarks on the output frames, and what the motion asked for, taken from the key points the
// motion file holds. Nothing here knows how a motion was authored.

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "face/StickerModelInfo.h"
#include "platform/vision/FaceLandmarks.h"

namespace facejudge {

using Points68 = std::array<cv::Point2d, 68>;

// dlib's 68 landmarks of the face in `box` (pixels of `gray`, 8-bit grey), as the mean of the
// predictor's readings from the box shifted over a grid of kBoxShiftStep of its width, up to
// kBoxShifts steps each way. The predictor starts from its mean shape laid in the box, and
// where the box falls a pixel or two apart, as the detector places it on frames that differ
// by little more than their compression, it puts a small face's outline and nose a few pixels
// apart: on a face of a hundred pixels that is as much as a tenth of a turn, and the reading of
// the same turns and nods shrunk to that size disagreed with the large one's by 0.03-0.05
// radians a frame. Read from every box about the found one, the box's place is averaged out.
constexpr int kBoxShifts = 2;
constexpr double kBoxShiftStep = 0.02;
Points68 landmarksAround(const vision::LandmarkModel& model, const cv::Mat& gray,
                         const cv::Rect& box);

// --- measures of one set of landmarks ------------------------------------------------------------

// The inner lips' gap (landmark 62 to 66) over the inner mouth width (60 to 64).
double innerLipGap(const Points68& p);
// (|p1 - p5| + |p2 - p4|) / (2 |p0 - p3|) over the six points of an eye; the viewer's left eye
// is landmarks 36 to 41, the right one 42 to 47.
double eyeAspectRatio(const Points68& p, bool leftEye);

struct HeadAngles {
  double yaw = 0;    // radians, positive when the nose turns to the image's left
  double pitch = 0;  // radians, positive when the nose goes down
};

// A generic face in three dimensions: dlib's mean shape for x and y with a depth for each
// landmark (nose tip in front, the outline behind), in units of the face's width.
const std::array<cv::Point3d, 68>& genericFace();
// The ten motion points of the same face (eye centres, brow middles, nose tip, mouth corners,
// lip middles, chin), in the motion files' point order.
const std::array<cv::Point3d, 10>& genericMotionPoints();
// The motion points of a set of landmarks: the means the key-point detector takes.
std::array<cv::Point2d, 10> motionPointsOf(const Points68& p);

// Head angles by solvePnP of the generic face onto image points (pixels), with a pinhole camera
// of focal length `focal` centred in the image, against the line of sight to the points (a
// picture that slides across the frame has not turned). Returns nothing when the fit fails.
std::optional<HeadAngles> headAngles(std::vector<cv::Point2d> image,
                                     const std::vector<cv::Point3d>& model, cv::Size imageSize,
                                     double focal);
std::optional<HeadAngles> headAngles(const Points68& p, cv::Size imageSize);

// Variance of the Laplacian of a grey image over a mask (nonzero pixels); 0 for an empty mask.
double laplacianVariance(const cv::Mat& gray, const cv::Mat& mask);

// --- regions -------------------------------------------------------------------------------------

cv::Mat polygonMask(cv::Size size, const std::vector<cv::Point2d>& polygon);
cv::Mat faceMask(cv::Size size, const Points68& p);       // hull of the outline and the brows
cv::Mat lowerFaceMask(cv::Size size, const Points68& p);  // below the nose, inside the jaw
// Each eye as an ellipse from corner to corner, tall enough for an open eye and its lashes
// whether the eye is open or shut.
cv::Mat eyesMask(cv::Size size, const Points68& p);
// An ellipse over face, hair and neck; `grow` widens it (1 is the head itself).
cv::Mat headMask(cv::Size size, const Points68& p, double grow = 1.0);

// The side, in the frame's pixels, of the square the animated face frame (544 x 544) covers: the
// crop the app cuts around a face, its landmarks' upright height grown to 0.6 of a 4 : 3 box.
// Used to read landmark movements as pixels of that 544 frame whatever the photo's size.
double generatedFrameSide(const Points68& p);

// The chin's (landmark 8) sideways distance from the line through the nose's bridge and tip
// (27, 30), over the face's width (0 to 16), positive to the image's right.
double chinOffset(const Points68& p);

// Where the first frame's face lies in a later frame, for reading its eyes: the picture's own
// motion of the nose and the cheeks under the eyes, which a blink leaves in place, found by
// aligning those pixels of the first frame (`reference`, landmarks `first`) with the frame
// (OpenCV's ECC, coarse to fine), started from the similarity of the landmarks a blink should
// not move (the nose, the eyes' corners). dlib does move them: it lifts its whole set, nose
// included, by about half an eye opening when the eyes shut, while the picture stays. Where the
// alignment does not converge, or lands implausibly far from that start, the landmarks' similarity
// is kept and `byPicture` says so.
struct EyePlacement {
  cv::Matx23d toFrame = cv::Matx23d(1, 0, 0, 0, 1, 0);  // the first frame's pixels to the frame's
  bool byPicture = false;
};
EyePlacement placeEyes(const cv::Mat& frame, const Points68& p, const cv::Mat& reference,
                       const Points68& first);

// The mean colour distance (CIE Lab) of the first frame's open eye (36-41 or 42-47) to its skin
// just under the eye. An eye that differs from that skin by less than kLeastEyeContrast (one seen
// through a dark lens, say) looks the same shut or open and is not judged by its look.
double openEyeContrast(const cv::Mat& reference, const Points68& first, bool leftEye);
constexpr double kLeastEyeContrast = 5;

// How shut an eye looks against `reference` (the first frame, with its landmarks `first`): the
// reference's eye opening moved onto `frame` by `toFrame` (see placeEyes), and the mean colour
// distance (Lab) of what the frame shows there to the reference's skin just under the eye, over
// the reference's own distance there. An open eye reads about 1; lid-coloured skin well under 1;
// an iris or a dark band over the eye stays high. Frames are 8-bit BGR.
double eyeLook(const cv::Mat& frame, const cv::Matx23d& toFrame, const cv::Mat& reference,
               const Points68& first, bool leftEye);
// The same with the eye placed by placeEyes from the frame's landmarks `p`.
double eyeLook(const cv::Mat& frame, const Points68& p, const cv::Mat& reference,
               const Points68& first, bool leftEye);

// The similarity (rotation, uniform scale, shift) that takes `from`'s landmarks that speech and
// blinks leave in place onto `to`'s; the identity when it cannot be fitted.
cv::Matx23d headSimilarity(const Points68& from, const Points68& to);

// Where `gray` is darker by more than 60 levels inside `head` than the first frame moved by the
// head's similarity onto the frame's landmarks `points`, but for the mouth, the eyes and the
// band the jaw swept as it opened (255 there). Without the frame's landmarks there is no head to
// move the first frame onto: a frame whose face was not found is not read.
cv::Mat darkArtefacts(const cv::Mat& gray, const cv::Mat& firstGray, const Points68& first,
                      const Points68& points, const cv::Mat& head);

// The photo's sharpness over the face as the film's first frame shows it: the photo brought to
// that frame's scale (shrunk by the pixels' areas, enlarged bicubically) and measured over the
// first frame's outline carried onto it. The scale and the outline's place come from the two
// pictures, aligned from the landmarks' similarity on: dlib reads the same face a tenth larger
// or smaller from one picture to the next with the box its detector found, and a tenth of scale
// moves the Laplacian's variance by a third. `outsideEyes`, when given, gets the same over the
// face without its eyes (eyesMask).
double photoSharpnessAt(const cv::Mat& photoGray, const Points68& photoPoints,
                        const cv::Mat& firstGray, const Points68& firstPoints,
                        double* outsideEyes = nullptr);

// Mean grey of the lower two thirds of the inner-lip polygon over the mean grey of two patches
// of cheek beside the mouth corners.
double cavityBrightness(const cv::Mat& gray, const Points68& p);

// --- the motion ----------------------------------------------------------------------------------

// What one frame of a motion asks for, relative to its initial pose.
struct Driven {
  double mouthOpening = 0;  // the lips' vertical distance gained, over the initial mouth width
  double eyeOpening = 1;    // the eyes' vertical scale over the initial one (the smaller eye)
  double yaw = 0, pitch = 0;
  bool still = false;  // the pose equals the previous frame's
};

std::vector<Driven> drivenValues(const face::StickerModelInfo& motion);

// --- the film ------------------------------------------------------------------------------------

struct FrameMeasure {
  bool found = false;
  Points68 points{};
  double lipGap = 0, leftEye = 0, rightEye = 0;
  double yaw = 0, pitch = 0;  // relative to the first frame
  double faceSharpness = 0, lowerFaceSharpness = 0;
  // The face's sharpness without the mouth's opening (the inner lips grown by 3 % of the face's
  // width): what the photo never showed left out.
  double faceSharpnessOutsideMouth = 0;
  // Nor the eyes (each an ellipse about its corners): an open eye's iris, white and lashes are
  // much of a face's fine detail, which a shut lid does not have.
  double faceSharpnessOutsideEyesAndMouth = 0;
  double faceSharpnessOutsideEyes = 0;  // the face without the eyes (eyesMask) only
  double cavity = 1;                    // cavityBrightness
  double chin = 0;                      // chinOffset
  double eyeLook = 1;  // the more open-looking judged eye's eyeLook; 1 when neither is judged
  bool eyesPlacedByPicture = true;  // placeEyes aligned the pictures (else: by the landmarks)
  cv::Matx23d eyesToFrame = cv::Matx23d(1, 0, 0, 0, 1, 0);  // placeEyes' placement
  double backgroundChange = 0;  // mean absolute change outside the grown head mask
  // Head pixels 60 levels darker than in the first frame (darkArtefacts); 0 where no face was
  // found, which is left out of the dark artefacts.
  double darkFraction = 0;
  double jitter = 0;  // mean landmark movement from the previous frame, in the 544 face frame
};

// Measures every frame (8-bit BGR or grey). The first frame is the reference for angles, the
// background and darkening. `photo`, when given, is the source photo for the sharpness ratio.
struct FilmMeasure {
  std::vector<FrameMeasure> frames;
  double photoSharpness = 0;             // photoSharpnessAt the first frame; 0 without a photo
  double photoSharpnessOutsideEyes = 0;  // the same without the eyes
  // Jitter of the same film's frames as they were before its encoder (a lossless dump), frame by
  // frame; empty when there is none, and the film's own is read.
  std::vector<double> losslessJitter;
  // The first frame's openEyeContrast of the left and the right eye, and which of them are left
  // out of the eyes' look for being too like the skin under them.
  std::array<double, 2> openEyeContrast{};
  std::array<bool, 2> eyeLeftOut{};
};
FilmMeasure measureFilm(const std::vector<cv::Mat>& frames, const cv::Mat& photo = {});
// The jitter of each frame (FrameMeasure::jitter) of a lossless dump of a film.
std::vector<double> measureJitter(const std::vector<cv::Mat>& frames);

// The bounds a film must hold, and what it measured against them.
struct Check {
  std::string name;
  double value = 0;
  std::string bound;
  bool passed = false;
};
struct Verdict {
  std::vector<Check> checks;
  std::vector<std::string> notes;  // what was not judged, and why
  bool passed() const;
};

// The mouth is judged when the motion opens it (to a tenth of the mouth width), blinks when it
// has some, turns and nods when it drives them over 0.1 radians.
Verdict judge(const FilmMeasure& film, const std::vector<Driven>& driven);

// Whether the film's eyes can be judged by their look: not both left out (FilmMeasure).
bool eyesLookJudged(const FilmMeasure& film);
// Notes on the eyes' look: an eye left out, none judged, or how many of the `shutFrames`
// frames driven shut had their eyes placed by the landmarks.
void noteEyeLook(const FilmMeasure& film, int shutFrames, int byLandmarks, Verdict& verdict);

double correlation(const std::vector<double>& a, const std::vector<double>& b);

// Ascending frame numbers as runs: "7, 36, 42-46".
std::string frameRanges(const std::vector<std::size_t>& frames);

// Frames of a film file (BGR) or of a folder of pictures (by name). Empty with an error text.
std::vector<cv::Mat> readFrames(const std::string& path, std::string& error);

}  // namespace facejudge
