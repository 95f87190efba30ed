// The judge's measures on frames and motions whose answers are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face/KeypointSlots.h"
#include "tools/facejudge/Judge.h"

namespace {

using facejudge::Points68;

// The generic face turned by yaw and pitch, seen by a pinhole camera in a 544 x 544 frame.
Points68 projectedFace(double yaw, double pitch) {
  const auto& model = facejudge::genericFace();
  cv::Matx33d ry(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
  cv::Matx33d rx(1, 0, 0, 0, std::cos(pitch), std::sin(-pitch), 0, -std::sin(-pitch),
                 std::cos(pitch));
  cv::Matx33d r = ry * rx;
  Points68 points;
  const double width = 250, distance = 1500, focal = 544;
  for (int i = 0; i < 68; ++i) {
    cv::Vec3d p = r * cv::Vec3d(model[i].x, model[i].y, model[i].z) * width;
    p[2] += distance;
    points[i] = {272 + focal * p[0] / p[2], 272 + focal * p[1] / p[2]};
  }
  return points;
}

TEST(FaceJudgeMeasures, LipGapAndEyeAspectRatioOfKnownLandmarks) {
  Points68 p{};
  p[60] = {100, 200}, p[64] = {140, 200}, p[62] = {120, 195}, p[66] = {120, 211};
  EXPECT_DOUBLE_EQ(facejudge::innerLipGap(p), 16.0 / 40);
  // Left eye 30 wide, lids 6 and 9 apart; right eye shut.
  p[36] = {0, 0}, p[39] = {30, 0}, p[37] = {10, -3}, p[41] = {10, 3}, p[38] = {20, -4},
  p[40] = {20, 5};
  p[42] = {50, 0}, p[45] = {80, 0};
  for (int i : {43, 47}) p[i] = {60, 0};
  for (int i : {44, 46}) p[i] = {70, 0};
  EXPECT_DOUBLE_EQ(facejudge::eyeAspectRatio(p, true), (6.0 + 9.0) / 60);
  EXPECT_NEAR(facejudge::eyeAspectRatio(p, false), 0.0, 1e-12);
}

TEST(FaceJudgeMeasures, HeadAnglesOfATurnedGenericFace) {
  const struct {
    double yaw, pitch;
  } cases[] = {{0, 0}, {0.3, 0}, {-0.3, 0}, {0, 0.25}, {0, -0.25}, {0.2, -0.15}};
  const auto rest = facejudge::headAngles(projectedFace(0, 0), {544, 544});
  ASSERT_TRUE(rest);
  for (const auto& c : cases) {
    SCOPED_TRACE("yaw " + std::to_string(c.yaw) + " pitch " + std::to_string(c.pitch));
    auto angles = facejudge::headAngles(projectedFace(c.yaw, c.pitch), {544, 544});
    ASSERT_TRUE(angles);
    EXPECT_NEAR(angles->yaw - rest->yaw, c.yaw, 0.01);
    EXPECT_NEAR(angles->pitch - rest->pitch, c.pitch, 0.01);
  }
}

// An animated face is a picture moved over a still frame: one that slides sideways or up
// without turning looks as turned as before, wherever in the frame it is (read against the
// camera's axis, 120 pixels off the middle read as a turn of 0.2).
TEST(FaceJudgeMeasures, APictureSlidingAcrossTheFrameHasNotTurned) {
  for (auto [yaw, pitch] : {std::pair{0.0, 0.0}, std::pair{0.3, 0.0}, std::pair{0.0, -0.2}}) {
    const Points68 face = projectedFace(yaw, pitch);
    const auto there = facejudge::headAngles(face, {544, 544});
    ASSERT_TRUE(there);
    for (auto [dx, dy] : {std::pair{120.0, 0.0}, std::pair{-90.0, 70.0}, std::pair{0.0, -110.0}}) {
      SCOPED_TRACE("yaw " + std::to_string(yaw) + " pitch " + std::to_string(pitch) + " moved " +
                   std::to_string(dx) + ", " + std::to_string(dy));
      Points68 slid = face;
      for (auto& p : slid) p += cv::Point2d(dx, dy);
      const auto angles = facejudge::headAngles(slid, {544, 544});
      ASSERT_TRUE(angles);
      EXPECT_NEAR(angles->yaw, there->yaw, 0.02);
      EXPECT_NEAR(angles->pitch, there->pitch, 0.02);
    }
  }
}

// Jitter is read in pixels of the 544 face frame: the crop the app cuts around the face, not the
// photo's frame. A face twice as large in its photo, or rolled, covers the frame alike; read
// against the photo's width, a face in a photo twice its crop's size jittered half as much.
TEST(FaceJudgeMeasures, TheFaceFramesSideFollowsTheFaceNotThePhoto) {
  const Points68 face = projectedFace(0, 0);
  // The generic face's landmarks stand about 0.45 of its crop's side tall.
  double top = 1e9, bottom = -1e9;
  for (const auto& p : face) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  const double side = facejudge::generatedFrameSide(face);
  EXPECT_NEAR(side, (bottom - top) / 0.45, 1e-3 * side);
  auto transformed = [&](double scale, double roll) {
    Points68 q;
    for (int i = 0; i < 68; ++i) {
      const double dx = face[i].x - 272, dy = face[i].y - 272;
      q[i] = {900 + scale * (std::cos(roll) * dx - std::sin(roll) * dy),
              700 + scale * (std::sin(roll) * dx + std::cos(roll) * dy)};
    }
    return q;
  };
  EXPECT_NEAR(facejudge::generatedFrameSide(transformed(2, 0)), 2 * side, 1e-6);
  EXPECT_NEAR(facejudge::generatedFrameSide(transformed(1, 0.35)), side, 0.01 * side);
  EXPECT_NEAR(facejudge::generatedFrameSide(transformed(0.5, -0.2)), 0.5 * side, 0.01 * side);
}

TEST(FaceJudgeMeasures, LaplacianVarianceOfStripesAndOfAFlatImage) {
  cv::Mat stripes(40, 40, CV_8U);
  for (int x = 0; x < 40; ++x) stripes.col(x).setTo(x % 2 ? 100 : 0);
  cv::Mat mask = cv::Mat::zeros(40, 40, CV_8U);
  mask(cv::Rect(5, 5, 30, 30)).setTo(255);
  // Each pixel differs from both side neighbours by 100: the Laplacian is +-200.
  EXPECT_NEAR(facejudge::laplacianVariance(stripes, mask), 40000, 1e-6);
  EXPECT_EQ(facejudge::laplacianVariance(cv::Mat(40, 40, CV_8U, cv::Scalar(90)), mask), 0);
  EXPECT_EQ(facejudge::laplacianVariance(stripes, cv::Mat::zeros(40, 40, CV_8U)), 0);
}

TEST(FaceJudgeMeasures, CavityIsTheInnerLipsOverTheCheeks) {
  Points68 p = projectedFace(0, 0);
  // Open the inner lips: the lower ones 30 pixels down.
  for (int i : {65, 66, 67}) p[i].y += 30;
  cv::Mat gray(544, 544, CV_8U, cv::Scalar(200));
  std::vector<cv::Point> inner;
  for (int i = 60; i < 68; ++i)
    inner.emplace_back(int(std::lround(p[i].x)), int(std::lround(p[i].y)));
  cv::fillPoly(gray, std::vector<std::vector<cv::Point>>{inner}, 50);
  EXPECT_NEAR(facejudge::cavityBrightness(gray, p), 0.25, 0.02);
}

// A motion in the files' slot layout from ten points and Jacobians a frame.
struct MotionPose {
  std::array<cv::Point2d, 10> points;
  std::array<double, 10> eyeScale{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};
face::StickerModelInfo motionOf(const MotionPose& initial, const std::vector<MotionPose>& frames) {
  auto kp = [](const MotionPose& pose) {
    std::vector<float> v;
    for (const auto& p : pose.points) v.push_back(float(p.x)), v.push_back(float(p.y));
    return face::placeKeypointsInModelSlots(v, face::KeypointKind::keypoint);
  };
  auto jacobian = [](const MotionPose& pose) {
    std::vector<float> v;
    for (double s : pose.eyeScale) v.insert(v.end(), {1, 0, 0, float(s)});
    return face::placeKeypointsInModelSlots(v, face::KeypointKind::jacobian);
  };
  face::StickerModelInfo motion;
  motion.initialKp.array = kp(initial);
  motion.initialJacobian.array = jacobian(initial);
  for (const auto& f : frames) {
    face::DrivingFrameInfo info;
    info.drivingKp.array = kp(f);
    info.drivingJacobian.array = jacobian(f);
    motion.drivingFramesInfo.push_back(info);
  }
  return motion;
}

TEST(FaceJudgeMeasures, DrivenValuesComeFromTheMotionsKeyPoints) {
  MotionPose neutral;
  neutral.points = {{{-0.3, -0.2},
                     {0.3, -0.2},
                     {-0.3, -0.4},
                     {0.3, -0.4},
                     {0, 0.1},
                     {-0.2, 0.4},
                     {0.2, 0.4},
                     {0, 0.35},
                     {0, 0.45},
                     {0, 0.8}}};
  MotionPose open = neutral, blink = neutral;
  open.points[8].y += 0.1;  // a quarter of the 0.4 mouth width
  blink.eyeScale[0] = 0.5, blink.eyeScale[1] = 0.2;
  const auto driven = facejudge::drivenValues(motionOf(neutral, {neutral, neutral, open, blink}));
  ASSERT_EQ(driven.size(), 4u);
  EXPECT_NEAR(driven[0].mouthOpening, 0, 1e-6);
  EXPECT_NEAR(driven[0].yaw, 0, 1e-6);
  EXPECT_FALSE(driven[0].still);
  EXPECT_TRUE(driven[1].still);
  EXPECT_NEAR(driven[2].mouthOpening, 0.25, 1e-6);
  EXPECT_FALSE(driven[2].still);
  EXPECT_NEAR(driven[3].eyeOpening, 0.2, 1e-6);
}

TEST(FaceJudgeMeasures, DrivenTurnOfPointsMovedAsTheGenericFaceTurns) {
  // The five points the turn is read from, placed where the generic face's would be seen.
  const auto& generic = facejudge::genericMotionPoints();
  auto pose = [&](double yaw) {
    MotionPose m;
    for (int i = 0; i < 10; ++i) {
      const cv::Point3d g = generic[i];
      const double x = std::cos(yaw) * g.x + std::sin(yaw) * g.z;
      const double z = -std::sin(yaw) * g.x + std::cos(yaw) * g.z;
      m.points[i] = {0.6 * x / (1 + z / 5), 0.6 * g.y / (1 + z / 5)};
    }
    return m;
  };
  const auto driven = facejudge::drivenValues(motionOf(pose(0), {pose(0.25), pose(-0.2)}));
  ASSERT_EQ(driven.size(), 2u);
  EXPECT_NEAR(driven[0].yaw, 0.25, 0.03);
  EXPECT_NEAR(driven[1].yaw, -0.2, 0.03);
  EXPECT_NEAR(driven[0].pitch, 0, 0.03);
}

// The demo face at half size in the middle of a 544 x 544 frame, so that there is background
// around the head; empty when the photo cannot be read.
cv::Mat demoFaceInFrame() {
  cv::Mat photo = cv::imread("/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg");
  if (photo.empty()) return photo;
  cv::resize(photo, photo, {272, int(272.0 * photo.rows / photo.cols)});
  cv::Mat frame(544, 544, CV_8UC3, cv::Scalar(90, 120, 150));
  photo.copyTo(frame(cv::Rect(136, (544 - photo.rows) / 2, photo.cols, photo.rows)));
  return frame;
}

// A real face: a still film of it measures no motion; a black bar across it is a dark
// artefact, a grey shift of the background is background change.
TEST(FaceJudgeMeasures, FilmOfARealFace) {
  const cv::Mat photo = demoFaceInFrame();
  ASSERT_FALSE(photo.empty());
  const auto still = facejudge::measureFilm({photo, photo, photo}, photo);
  ASSERT_EQ(still.frames.size(), 3u);
  for (const auto& f : still.frames) {
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.darkFraction, 0);
    EXPECT_EQ(f.backgroundChange, 0);
    EXPECT_NEAR(f.yaw, 0, 1e-9);
  }
  EXPECT_EQ(still.frames[2].jitter, 0);
  EXPECT_NEAR(still.frames[0].faceSharpness / still.photoSharpness, 1, 0.05);
  // A photo with fine detail, larger than the film: the film that shows it as it is, shrunk,
  // keeps its sharpness (the film's own shrink and the judge's differ a little in scale).
  const cv::Mat larger = cv::imread("/usr/share/doc/libdlib19.1/examples/faces/bald_guys.jpg");
  ASSERT_FALSE(larger.empty());
  cv::Mat shown;
  cv::resize(larger, shown, {}, 0.5, 0.5, cv::INTER_AREA);
  const auto shrunk = facejudge::measureFilm({shown}, larger);
  ASSERT_TRUE(shrunk.frames[0].found);
  const double kept = shrunk.frames[0].faceSharpness / shrunk.photoSharpness;
  EXPECT_GT(kept, 0.9);
  EXPECT_LT(kept, 1.3);

  const auto& p = still.frames[0].points;
  cv::Mat barred = photo.clone(), shifted = photo.clone();
  // Across the cheeks and the nose, where nothing that dark could have moved to.
  cv::rectangle(barred, cv::Rect(int(p[2].x), int(p[30].y), int(p[14].x - p[2].x), 8),
                cv::Scalar(0, 0, 0), cv::FILLED);
  shifted += cv::Scalar(5, 5, 5);
  const auto film = facejudge::measureFilm({photo, barred, shifted});
  EXPECT_GT(film.frames[1].darkFraction, 0.005);
  EXPECT_NEAR(film.frames[2].backgroundChange, 5, 0.5);
  EXPECT_EQ(film.frames[2].darkFraction, 0);
}

// A frame whose face the detector does not find has no head to move the first frame onto: read
// against the first frame where it stood, a head that moved reads dark wherever hair or shadow
// came over skin. It is left out of the dark artefacts and named; a dark bar on a face that was
// found still fails, and the missing face still counts against the frames with a face.
TEST(FaceJudgeMeasures, AFrameWithoutAFaceIsLeftOutOfTheDarkArtefactsAndNamed) {
  const cv::Mat photo = demoFaceInFrame();
  ASSERT_FALSE(photo.empty());
  // Upside down the frontal detector finds no face, and the hair lies where the chin was.
  cv::Mat faceless;
  cv::rotate(photo, faceless, cv::ROTATE_180);
  const auto still = facejudge::measureFilm({photo});
  ASSERT_TRUE(still.frames[0].found);
  const auto& p = still.frames[0].points;
  cv::Mat barred = photo.clone();
  cv::rectangle(barred, cv::Rect(int(p[2].x), int(p[30].y), int(p[14].x - p[2].x), 8),
                cv::Scalar(0, 0, 0), cv::FILLED);
  struct Case {
    const char* what;
    std::vector<cv::Mat> frames;
    bool darkPasses;
    std::string leftOut;  // the note's end
  } cases[] = {
      {"faces missed in runs",
       {photo, faceless, faceless, photo, faceless},
       true,
       "3 of 5 frames, where no face was found to place the head on: 1-2, 4"},
      {"a dark bar beside a missed face",
       {photo, faceless, barred},
       false,
       "1 of 3 frames, where no face was found to place the head on: 1"},
      {"every face found", {photo, barred}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto film = facejudge::measureFilm(c.frames);
    const auto verdict = facejudge::judge(film, std::vector<facejudge::Driven>(c.frames.size()));
    auto check = [&](const std::string& name) {
      const auto k = std::find_if(verdict.checks.begin(), verdict.checks.end(),
                                  [&](const auto& x) { return x.name == name; });
      EXPECT_NE(k, verdict.checks.end()) << name;
      return k == verdict.checks.end() ? facejudge::Check{} : *k;
    };
    EXPECT_EQ(check("dark artefacts: largest share of the head").passed, c.darkPasses);
    EXPECT_EQ(check("frames with a face").passed, c.leftOut.empty());
    const std::string lead = "dark artefacts: not read on ";
    const auto note = std::find_if(verdict.notes.begin(), verdict.notes.end(),
                                   [&](const auto& n) { return n.rfind(lead, 0) == 0; });
    if (c.leftOut.empty()) {
      EXPECT_EQ(note, verdict.notes.end());
    } else {
      ASSERT_NE(note, verdict.notes.end());
      EXPECT_EQ(note->substr(lead.size()), c.leftOut);
    }
  }
}

// The shadow under the jaw's edge drops with an opening jaw onto skin the first frame showed lit:
// that band goes with the mouth. A dark blotch on the cheek, one just past the band and a streak
// beside a jaw that did not move still count.
TEST(FaceJudgeMeasures, DarkArtefactsLeaveOutTheBandAnOpeningJawSweeps) {
  const Points68 first = projectedFace(0, 0);
  Points68 dropped = first;
  for (int i = 3; i <= 13; ++i) dropped[i].y += 16 * std::exp(-std::pow((i - 8) / 3.0, 2));
  auto jawShadow = [](cv::Mat& picture, const Points68& p, double below) {
    for (int i = 3; i < 13; ++i)
      cv::line(picture, cv::Point(p[i] + cv::Point2d(0, below)),
               cv::Point(p[i + 1] + cv::Point2d(0, below)), cv::Scalar(50), 2);
  };
  cv::Mat firstFrame(544, 544, CV_8U, cv::Scalar(170));
  jawShadow(firstFrame, first, 0);
  const cv::Mat head = facejudge::headMask(firstFrame.size(), first);
  cv::Mat opened(firstFrame.size(), CV_8U, cv::Scalar(170));
  jawShadow(opened, dropped, 0);
  // Past the band: inside the face, above the jaw's first outline.
  const cv::Point2d cheek = (first[3] + first[31]) * 0.5, past = first[6] + cv::Point2d(3, -9);
  cv::Mat blotched = opened.clone(), beyond = opened.clone(), streaked = firstFrame.clone();
  cv::circle(blotched, cv::Point(cheek), 5, cv::Scalar(40), cv::FILLED);
  cv::circle(beyond, cv::Point(past), 3, cv::Scalar(40), cv::FILLED);
  jawShadow(streaked, first, -9);
  struct Case {
    const char* what;
    const cv::Mat& frame;
    const Points68& points;
    bool dark;
  } cases[] = {
      {"the jaw opened with its shadow", opened, dropped, false},
      {"a blotch on the cheek", blotched, dropped, true},
      {"a blotch just past the band", beyond, dropped, true},
      {"a streak beside a jaw that stayed", streaked, first, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat dark = facejudge::darkArtefacts(c.frame, firstFrame, first, c.points, head);
    EXPECT_EQ(cv::countNonZero(dark) > 0, c.dark) << cv::countNonZero(dark);
  }
}

// The photo's sharpness at the first frame's scale, on frames that are the photo resized. dlib
// reads the same face a tenth smaller or larger from one picture to the next, with the box its
// detector found: the pictures give the scale, not those landmarks, so the frame reads as sharp
// as the photo however its landmarks were read.
TEST(FaceJudgeMeasures, APhotoResizedIsAsSharpAsThePhotoHoweverItsLandmarksReadItsSize) {
  cv::Mat photo = cv::imread("/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg",
                             cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(photo.empty());
  const auto measured = facejudge::measureFilm({photo});
  ASSERT_TRUE(measured.frames[0].found);
  const Points68 onPhoto = measured.frames[0].points;
  struct Case {
    const char* name;
    double scale;    // of the frame to the photo
    double misread;  // the frame's landmarks about their middle
  };
  const std::vector<Case> cases = {{"enlarged, read as they are", 1.6, 1.0},
                                   {"enlarged, read small", 1.6, 0.88},
                                   {"enlarged, read large", 1.6, 1.12},
                                   {"shrunk, read small", 0.6, 0.88},
                                   {"shrunk, read large", 0.6, 1.12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat frame;
    cv::resize(photo, frame, {}, c.scale, c.scale, c.scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    cv::Point2d middle;
    for (const auto& p : onPhoto) middle += p * c.scale;
    middle *= 1.0 / 68;
    Points68 onFrame;
    for (int i = 0; i < 68; ++i) onFrame[i] = middle + (onPhoto[i] * c.scale - middle) * c.misread;
    const double kept =
        facejudge::laplacianVariance(frame, facejudge::faceMask(frame.size(), onFrame)) /
        facejudge::photoSharpnessAt(photo, onPhoto, frame, onFrame);
    EXPECT_NEAR(kept, 1, 0.08);
  }
}

// The softest frame with the blinks' eyes left out: a frame driven shut whose eyes alone are
// soft keeps the photo's sharpness over the rest of the face; a soft mouth and chin in that frame,
// or soft eyes in a frame driven open, still count.
TEST(FaceJudgeMeasures, TheSoftestFrameWithTheBlinksEyesLeftOutReadsTheRestOfTheFace) {
  cv::Mat photo = cv::imread("/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg");
  ASSERT_FALSE(photo.empty());
  const auto still = facejudge::measureFilm({photo});
  ASSERT_TRUE(still.frames[0].found);
  const Points68& p = still.frames[0].points;
  cv::Mat blurred;
  cv::GaussianBlur(photo, blurred, {0, 0}, 4);
  // Well inside what the eyes' ellipses leave out, wherever dlib reads them on the softened frame.
  cv::Mat eyes;
  cv::erode(facejudge::eyesMask(photo.size(), p), eyes,
            cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9}));
  const cv::Mat lowerFace = facejudge::lowerFaceMask(photo.size(), p);
  auto softened = [&](const cv::Mat& where) {
    cv::Mat out = photo.clone();
    blurred.copyTo(out, where);
    return out;
  };
  const cv::Mat softEyes = softened(eyes), softLowerFace = softened(lowerFace);
  struct Case {
    const char* what;
    const cv::Mat& frame;
    double drivenEye;
    bool keepsTheRest;  // the note reads the photo's own sharpness
  } cases[] = {
      {"soft eyes in a blink", softEyes, 0.1, true},
      {"a soft lower face in a blink", softLowerFace, 0.1, false},
      {"soft eyes driven open", softEyes, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto film = facejudge::measureFilm({photo, c.frame, photo}, photo);
    ASSERT_TRUE(film.frames[1].found);
    std::vector<facejudge::Driven> driven(3);
    driven[1].eyeOpening = c.drivenEye;
    const auto verdict = facejudge::judge(film, driven);
    const auto softest = std::find_if(
        verdict.checks.begin(), verdict.checks.end(),
        [](const auto& k) { return k.name == "sharpness: softest frame of the photo's"; });
    ASSERT_NE(softest, verdict.checks.end());
    EXPECT_LT(softest->value, 0.93);
    const std::string lead =
        "sharpness: softest frame of the photo's with the blinks' eyes left out ";
    const auto note = std::find_if(verdict.notes.begin(), verdict.notes.end(),
                                   [&](const auto& n) { return n.rfind(lead, 0) == 0; });
    if (c.drivenEye >= 0.9) {
      // Without a blink there is nothing to leave out.
      EXPECT_EQ(note, verdict.notes.end());
      continue;
    }
    ASSERT_NE(note, verdict.notes.end());
    const double kept = std::stod(note->substr(lead.size()));
    if (c.keepsTheRest) {
      EXPECT_GT(kept, 0.97);
    } else {
      // As soft as the whole face reads, or softer, the eyes' detail left out beside it.
      EXPECT_LT(kept, softest->value + 0.02);
    }
  }
}

// Eye readings of a blinking film, frame by frame, as dlib gives them: an open eye reads a tenth
// apart from frame to frame. A blink has opened again when the eye reads near its usual open
// size soon after, whatever the first frame happened to read; an eye left half shut has not.
TEST(FaceJudgeMeasures, ABlinkOpensAgainAgainstTheEyesUsualOpenReading) {
  struct Case {
    const char* name;
    double firstFrame;          // the first frame's reading of the open eye
    std::vector<double> after;  // readings after the blink, all driven open
    bool reopened;
  };
  const std::vector<Case> cases = {
      {"opens at once", 0.30, {0.30, 0.29, 0.31, 0.30, 0.30, 0.29, 0.30, 0.31}, true},
      {"first frame read high, opens",
       0.40,
       {0.27, 0.29, 0.28, 0.30, 0.27, 0.28, 0.29, 0.28},
       true},
      {"reads low a few frames, then opens",
       0.30,
       {0.22, 0.21, 0.24, 0.23, 0.25, 0.29, 0.30, 0.30},
       true},
      {"stays half shut", 0.30, {0.15, 0.16, 0.15, 0.14, 0.16, 0.15, 0.16, 0.15}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    facejudge::FilmMeasure film;
    std::vector<facejudge::Driven> driven;
    auto frame = [&](double eye, double opening) {
      facejudge::FrameMeasure f;
      f.found = true;
      f.leftEye = f.rightEye = eye;
      film.frames.push_back(f);
      facejudge::Driven d;
      d.eyeOpening = opening;
      driven.push_back(d);
    };
    frame(c.firstFrame, 1);
    for (double eye : {0.31, 0.29, 0.30, 0.28, 0.30, 0.31, 0.29, 0.30, 0.30}) frame(eye, 1);
    for (int i = 0; i < 3; ++i) frame(0.05, 0.1);
    for (double eye : c.after) frame(eye, 1);
    for (double eye : {0.31, 0.29, 0.30, 0.28, 0.30, 0.31, 0.29, 0.30, 0.30}) frame(eye, 1);
    const auto verdict = facejudge::judge(film, driven);
    const auto check =
        std::find_if(verdict.checks.begin(), verdict.checks.end(),
                     [](const auto& k) { return k.name == "blink: blinks that open again"; });
    ASSERT_NE(check, verdict.checks.end());
    EXPECT_EQ(check->passed, c.reopened);
  }
}

// A blink whose frames driven shut all lost the face has no eye to read: it is left out of the
// narrowing and the look and named, while a blink read open still fails, and a film whose every
// blink was lost reads none shut.
TEST(FaceJudgeMeasures, ABlinkWhoseShutFramesHaveNoFaceIsLeftOutAndNamed) {
  enum class Eye { shut, open, unseen };
  const std::string why =
      " blinks not read narrowed or shut, no face found in any frame driven shut: ";
  struct Case {
    const char* name;
    std::array<Eye, 2> blinks;
    bool passes;
    std::string bound, note;  // the checks' bound; the note naming the blinks left out
  };
  const std::vector<Case> cases = {
      {"both read shut", {Eye::shut, Eye::shut}, true, "= 2", ""},
      {"one shut, one unseen",
       {Eye::shut, Eye::unseen},
       true,
       "= 1",
       "blink: 1 of 2" + why + "23-25"},
      {"one open, one unseen",
       {Eye::open, Eye::unseen},
       false,
       "= 1",
       "blink: 1 of 2" + why + "23-25"},
      {"both unseen",
       {Eye::unseen, Eye::unseen},
       false,
       "= 0",
       "blink: 2 of 2" + why + "10-12, 23-25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    facejudge::FilmMeasure film;
    std::vector<facejudge::Driven> driven;
    auto frame = [&](double opening, Eye eye) {
      facejudge::FrameMeasure f;
      f.found = eye != Eye::unseen;
      f.leftEye = f.rightEye = eye == Eye::shut ? 0.05 : 0.3;
      f.eyeLook = eye == Eye::shut ? 0.5 : 1;
      film.frames.push_back(f);
      facejudge::Driven d;
      d.eyeOpening = opening;
      driven.push_back(d);
    };
    for (Eye blink : c.blinks) {
      for (int i = 0; i < 10; ++i) frame(1, Eye::open);
      for (int i = 0; i < 3; ++i) frame(0.1, blink);
    }
    for (int i = 0; i < 10; ++i) frame(1, Eye::open);
    const auto verdict = facejudge::judge(film, driven);
    for (const std::string name :
         {"blink: blinks read narrowed two frames or more", "blink: blinks that look shut"}) {
      const auto check = std::find_if(verdict.checks.begin(), verdict.checks.end(),
                                      [&](const auto& k) { return k.name == name; });
      ASSERT_NE(check, verdict.checks.end()) << name;
      EXPECT_EQ(check->passed, c.passes) << name;
      EXPECT_EQ(check->bound, c.bound) << name;
    }
    std::vector<std::string> notes;
    for (const auto& n : verdict.notes)
      if (n.find(why) != std::string::npos) notes.push_back(n);
    EXPECT_EQ(notes, c.note.empty() ? std::vector<std::string>{} : std::vector{c.note});
  }
}

// The chin's drift and the look of an eye on frames whose answers are known: lid-coloured skin
// over the eye reads shut, a dark band or the open eye moved along with the head does not.
TEST(FaceJudgeMeasures, ChinOffsetFromTheNoseLine) {
  Points68 p{};
  p[0] = {0, 100}, p[16] = {200, 100}, p[27] = {100, 80}, p[30] = {100, 140};
  for (auto [x, offset] : {std::pair{100.0, 0.0}, std::pair{120.0, 0.1}, std::pair{70.0, -0.15}}) {
    p[8] = {x, 220};
    EXPECT_NEAR(facejudge::chinOffset(p), offset, 1e-9) << "chin at " << x;
  }
}

// The demo photo and its landmarks, read once.
struct DemoFace {
  cv::Mat photo;
  Points68 points{};
};
const DemoFace& demoFace() {
  static const DemoFace demo = [] {
    DemoFace d;
    d.photo = cv::imread("/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg");
    if (d.photo.empty()) return d;
    const auto measured = facejudge::measureFilm({d.photo});
    if (measured.frames.empty() || !measured.frames[0].found)
      d.photo = cv::Mat();
    else
      d.points = measured.frames[0].points;
    return d;
  }();
  return demo;
}

// Both eyes' openings of `p` and their rims painted over with `colour`.
cv::Mat paintedEyes(const cv::Mat& photo, const Points68& p, cv::Scalar colour) {
  cv::Mat frame = photo.clone();
  for (int o : {36, 42}) {
    std::vector<cv::Point> eye;
    for (int i = o; i < o + 6; ++i) eye.emplace_back(int(p[i].x), int(p[i].y));
    cv::fillPoly(frame, std::vector<std::vector<cv::Point>>{eye}, colour);
    cv::polylines(frame, std::vector<std::vector<cv::Point>>{eye}, true, colour, 3);
  }
  return frame;
}

cv::Scalar skinUnder(const cv::Mat& photo, const Points68& p, int o) {
  const double width = cv::norm(p[o] - p[o + 3]);
  return cv::mean(photo(cv::Rect(int(p[o].x + 0.15 * width),
                                 int(std::max(p[o + 4].y, p[o + 5].y) + 0.25 * width),
                                 int(0.7 * width), int(0.25 * width))));
}

double eyeOpeningHeight(const Points68& p) {
  return (cv::norm(p[37] - p[41]) + cv::norm(p[38] - p[40]) + cv::norm(p[43] - p[47]) +
          cv::norm(p[44] - p[46])) /
         4;
}

// The eyes shut as a lid of skin does: the skin from under each eye brought up over its opening.
cv::Mat shutEyes(const cv::Mat& photo, const Points68& p, std::initializer_list<int> which) {
  cv::Mat frame = photo.clone(), raised;
  const double up = 1.5 * eyeOpeningHeight(p);
  cv::warpAffine(photo, raised, cv::Matx23d(1, 0, 0, 0, 1, -up), photo.size());
  for (int o : which) {
    std::vector<cv::Point> eye;
    for (int i = o; i < o + 6; ++i) eye.emplace_back(int(p[i].x), int(p[i].y));
    cv::Mat mask = cv::Mat::zeros(photo.size(), CV_8U);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{eye}, 255);
    raised.copyTo(frame, mask);
  }
  return frame;
}

// The look of an eye on frames whose answers are known. dlib lifts its whole set of landmarks,
// nose included, by about half an eye opening when the eyes shut, while the picture stays: the
// eye is placed by the picture's own motion of the nose and cheeks, not by those landmarks.
// Lid-coloured skin over the eye reads shut, a dark band or the open eye does not, wherever the
// landmarks were read.
TEST(FaceJudgeMeasures, AnEyeLooksShutUnderLidColouredSkinNotUnderADarkBand) {
  const auto& demo = demoFace();
  ASSERT_FALSE(demo.photo.empty());
  const cv::Mat& photo = demo.photo;
  const Points68& p = demo.points;
  const cv::Mat shut = shutEyes(photo, p, {36, 42});
  const cv::Mat painted = paintedEyes(photo, p, skinUnder(photo, p, 36));
  const cv::Mat band = paintedEyes(photo, p, cv::Scalar(30, 40, 60));
  const double lift = 0.5 * eyeOpeningHeight(p);
  struct Case {
    const char* name;
    cv::Mat frame;
    cv::Point2d pictureMoved;  // how the frame's picture moved from the photo
    cv::Point2d misread;       // how far the frame's landmarks lie off the picture's motion
    bool looksShut;
  };
  cv::Mat moved;
  cv::warpAffine(photo, moved, cv::Matx23d(1, 0, 7, 0, 1, -4), photo.size(), cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  const std::vector<Case> cases = {
      {"open, landmarks where they were", photo, {}, {}, false},
      {"open, landmarks lifted half an opening", photo, {}, {0, -lift}, false},
      {"open, the head moved", moved, {7, -4}, {}, false},
      {"open, the head moved, landmarks lifted", moved, {7, -4}, {0, -lift}, false},
      {"skin over the eyes", shut, {}, {}, true},
      {"skin over the eyes, landmarks lifted half an opening", shut, {}, {0, -lift}, true},
      {"lid-coloured paint over the eyes", painted, {}, {}, true},
      {"a dark band", band, {}, {}, false},
      {"a dark band, landmarks lifted half an opening", band, {}, {0, -lift}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Points68 q = p;
    for (auto& point : q) point += c.pictureMoved + c.misread;
    const auto placed = facejudge::placeEyes(c.frame, q, photo, p);
    EXPECT_TRUE(placed.byPicture);
    EXPECT_NEAR(placed.toFrame(0, 2), c.pictureMoved.x, 0.5);
    EXPECT_NEAR(placed.toFrame(1, 2), c.pictureMoved.y, 0.5);
    for (bool left : {true, false}) {
      SCOPED_TRACE(left ? "left eye" : "right eye");
      const double look = facejudge::eyeLook(c.frame, q, photo, p, left);
      if (c.looksShut)
        EXPECT_LE(look, 0.7);
      else
        EXPECT_GT(look, 0.85);
    }
  }
  // The fixture shows the fault: placed by the lifted landmarks, the shut eye reads open.
  for (bool left : {true, false})
    EXPECT_GT(facejudge::eyeLook(shut, cv::Matx23d(1, 0, 0, 0, 1, -lift), photo, p, left), 0.7);
  // A frame the first frame's face cannot be aligned with keeps the landmarks' placement.
  const cv::Mat flat(photo.size(), CV_8UC3, cv::Scalar(128, 128, 128));
  Points68 q = p;
  for (auto& point : q) point += cv::Point2d(0, -lift);
  const auto placed = facejudge::placeEyes(flat, q, photo, p);
  EXPECT_FALSE(placed.byPicture);
  EXPECT_NEAR(placed.toFrame(1, 2), -lift, 1e-3);
}

// An eye behind a dark lens is as dark as the skin under it, shut or open: it is left out, and
// the other eye decides whether the eyes look shut. With both left out, the look is not judged
// and the judge says so.
TEST(FaceJudgeMeasures, AnEyeBehindADarkLensIsLeftOutOfTheLook) {
  const auto& demo = demoFace();
  ASSERT_FALSE(demo.photo.empty());
  const Points68& p = demo.points;
  auto behindLenses = [&](const cv::Mat& image, std::initializer_list<int> which) {
    cv::Mat out = image.clone();
    for (int o : which) {
      const double width = cv::norm(p[o] - p[o + 3]);
      const cv::Point centre((p[o] + p[o + 3]) * 0.5);
      cv::Mat lens = cv::Mat::zeros(image.size(), CV_8U);
      cv::ellipse(lens, centre, cv::Size(int(0.8 * width), int(0.75 * width)), 0, 0, 360, 255,
                  cv::FILLED);
      cv::Mat tinted = out * 0.08 + cv::Scalar(40, 35, 30);
      tinted.copyTo(out, lens);
    }
    return out;
  };
  const cv::Mat lensed = behindLenses(demo.photo, {36});
  EXPECT_LT(facejudge::openEyeContrast(lensed, p, true), facejudge::kLeastEyeContrast);
  EXPECT_GE(facejudge::openEyeContrast(lensed, p, false), facejudge::kLeastEyeContrast);
  // The right eye shuts under skin; the left one stays behind its lens.
  const cv::Mat shut = shutEyes(lensed, p, {42});
  const auto film = facejudge::measureFilm({lensed, shut});
  ASSERT_EQ(film.frames.size(), 2u);
  ASSERT_TRUE(film.frames[1].found);
  EXPECT_TRUE(film.eyeLeftOut[0]);
  EXPECT_FALSE(film.eyeLeftOut[1]);
  EXPECT_LE(film.frames[1].eyeLook, 0.7);

  struct Case {
    const char* name;
    std::array<bool, 2> leftOut;
    bool judged;
    std::size_t notes;
  };
  const std::vector<Case> cases = {{"both eyes seen", {false, false}, true, 0},
                                   {"one behind a lens", {true, false}, true, 1},
                                   {"both behind lenses", {true, true}, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    facejudge::FilmMeasure blinking;
    blinking.eyeLeftOut = c.leftOut;
    std::vector<facejudge::Driven> driven;
    for (int i = 0; i < 12; ++i) {
      facejudge::FrameMeasure f;
      f.found = true;
      const bool closed = i >= 4 && i < 7;
      f.leftEye = f.rightEye = closed ? 0.05 : 0.3;
      f.eyeLook = closed ? 0.4 : 1;
      blinking.frames.push_back(f);
      facejudge::Driven d;
      d.eyeOpening = closed ? 0.1 : 1;
      driven.push_back(d);
    }
    const auto verdict = facejudge::judge(blinking, driven);
    const bool judged =
        std::any_of(verdict.checks.begin(), verdict.checks.end(),
                    [](const auto& k) { return k.name == "blink: blinks that look shut"; });
    EXPECT_EQ(judged, c.judged);
    EXPECT_EQ(verdict.notes.size(), c.notes);
  }
}

// The photo's face turned by `yaw` about an upright cylinder through its middle, or nodded by
// `pitch` about a level one: what a camera far off sees of a head that turns, drawn from one
// picture, so that the turn is the same however large the frame shows it.
cv::Mat turnedOnACylinder(const cv::Mat& photo, cv::Point2d centre, double radius, double yaw,
                          double pitch) {
  cv::Mat mapX(photo.size(), CV_32F), mapY(photo.size(), CV_32F);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x) {
      double sx = x, sy = y;
      auto unturn = [&](double at, double angle, double middle) {
        const double seen = (at - middle) / radius;
        if (std::fabs(seen) >= 1) return middle + 10 * radius;  // beyond the head: off the picture
        const double around = std::asin(seen) - angle;
        return std::fabs(around) < CV_PI / 2 ? middle + radius * std::sin(around)
                                             : middle + 10 * radius;
      };
      if (yaw != 0) sx = unturn(x, yaw, centre.x);
      if (pitch != 0) sy = unturn(y, pitch, centre.y);
      mapX.at<float>(y, x) = float(sx), mapY.at<float>(y, x) = float(sy);
    }
  cv::Mat turned;
  cv::remap(photo, turned, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  return turned;
}

// A face as small as live mode's 256-pixel squares show it (about 110 pixels across): the
// predictor, laid in boxes a pixel or three apart as the detector finds them on frames that
// differ by little more than their compression, reads the same picture as one head; and the
// turns and nods of a head drawn small read as the same head's drawn four times larger.
TEST(FaceJudgeMeasures, ASmallFaceReadsOneHeadWhereverTheBoxFallsAndTurnsAsTheSameFaceLarger) {
  const cv::Mat demo =
      cv::imread("/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg");
  ASSERT_FALSE(demo.empty());
  const auto model = vision::LandmarkModel::shared(vision::LandmarkModel::defaultPath());
  ASSERT_TRUE(model);
  const auto rest = facejudge::measureFilm({demo});
  ASSERT_TRUE(rest.frames[0].found);
  const auto& p = rest.frames[0].points;
  const double width = std::hypot(p[16].x - p[0].x, p[16].y - p[0].y);
  const double shrink = 110 / width;
  auto small = [&](const cv::Mat& frame) {
    cv::Mat s;
    cv::resize(frame, s, {}, shrink, shrink, cv::INTER_AREA);
    return s;
  };

  const cv::Mat still = small(demo);
  cv::Mat gray;
  cv::cvtColor(still, gray, cv::COLOR_BGR2GRAY);
  vision::FaceDetector detector;
  const auto boxes = detector.detect(gray, true);
  ASSERT_FALSE(boxes.empty());
  double yawLo = 1, yawHi = -1, pitchLo = 1, pitchHi = -1;
  for (int dx = -3; dx <= 3; ++dx)
    for (int dy = -3; dy <= 3; ++dy) {
      const auto angles = facejudge::headAngles(
          facejudge::landmarksAround(*model, gray, boxes[0] + cv::Point(dx, dy)), gray.size());
      ASSERT_TRUE(angles);
      yawLo = std::min(yawLo, angles->yaw), yawHi = std::max(yawHi, angles->yaw);
      pitchLo = std::min(pitchLo, angles->pitch), pitchHi = std::max(pitchHi, angles->pitch);
    }
  // Read from the single box, the spread was 0.012 in yaw and 0.039 in pitch.
  EXPECT_LT(yawHi - yawLo, 0.01);
  EXPECT_LT(pitchHi - pitchLo, 0.015);

  const cv::Point2d middle = (p[0] + p[16]) * 0.5;
  const struct {
    double yaw, pitch;
  } cases[] = {{0.3, 0}, {-0.15, 0}, {0, 0.25}, {0, -0.25}, {0.2, 0.2}};
  std::vector<cv::Mat> large = {demo}, shrunk = {still};
  for (const auto& c : cases) {
    large.push_back(turnedOnACylinder(demo, middle, 0.6 * width, c.yaw, c.pitch));
    shrunk.push_back(small(large.back()));
  }
  const auto big = facejudge::measureFilm(large), little = facejudge::measureFilm(shrunk);
  for (std::size_t i = 0; i < large.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(big.frames[i].found && little.frames[i].found);
    // Read from the single box, the small face's turns and nods were up to 0.038 off.
    EXPECT_NEAR(little.frames[i].yaw, big.frames[i].yaw, 0.02);
    EXPECT_NEAR(little.frames[i].pitch, big.frames[i].pitch, 0.02);
  }
}

}  // namespace
