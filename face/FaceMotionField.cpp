#include "face/FaceMotionField.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

namespace face {

namespace {

constexpr int kSpare = 10;  // the first generator slot that no point uses
// Below these the motion is taken for the noise of detected landmarks (in the models' units a
// unit of depth, and in eye distances).
constexpr float kParallaxDeadZone = 0.006f;
// While the eyes shut the brows hold the head along the face, and a brow lowered or raised with
// the blink reads as a parallax against the nose: the dead zone grows by this much then.
constexpr float kShutParallaxDeadZone = 0.012f;
constexpr float kJawDeadZone = 0.02f;
// How far the upper lip may move along the face with a smile or a word before the head's fit
// takes it for a nod (eye distances).
constexpr float kNodLipDeadZone = 0.03f;
// The nod's foreshortening along the face, as its parallax gives it, is kept within the lip's
// reading of it: no further than this share of the leeway short of the reading (taken up to the
// reading itself, a nose standing further out than the generic one foreshortened a strong nod
// down past the lip, and the lower face seen back through it opened the mouth).
constexpr float kNodLipReadingMargin = 0.25f;
// An opening mouth lifts the upper lip too, by up to this share of the lips' parting: it is
// no nod either.
constexpr float kLipRiseOfOpening = 0.2f;
// The head's fit is repeated until its foreshortening changes by less than kHeadFitSettled.
constexpr int kHeadFitPasses = 8;
constexpr float kHeadFitSettled = 1e-4f;
// The generic face's depth lies between these (in eye distances in front of the eyes' plane).
constexpr float kNearestDepth = 0.46f;
// What lies beyond the face (ears, hair) is at least as deep as the face's outline and at most
// this deep.
constexpr float kDeepestFloor = -1.9f;
// The face's outline in its depth: an ellipse in eye distances, its middle below the eyes.
constexpr float kOutlineAcross = 1.1f, kOutlineAlong = 1.45f, kOutlineMiddle = 0.35f;
// Above the eyes the face curves back less than below them: from the eyes up over this length
// the outline's height is stretched by ever more, to kForeheadStretch past it. A forehead as
// round as the lower face fell back like the top of a ball (more than half an eye distance
// behind the eyes an eye distance above them): a nod moved it and the hairline far less than the
// eyes, so the face slid down under a still hairline and the forehead grew tall.
constexpr float kForeheadEase = 0.4f, kForeheadStretch = 1.4f;
// Across, the brows and the forehead over them curve back less than the eyes' line: their outline
// is this much wider, easing in over the same length. On the eyes' curve the brows' outer ends lay
// 0.4 eye distances behind the eyes, so a deep nod left them a seventh of an eye distance behind
// the inner ends and bent the brows into a V, where a person's brows go down as far as the eyes
// (the driving brows do).
constexpr float kBrowsWider = 1.4f;
// The chin stands out of the outline's dome: its lowest point lies as far forward as the eyes,
// the lips a little in front of them, and the jaw recedes from the chin towards the ears. On
// the dome alone the chin lay more than half an eye distance behind the eyes, so a turn moved it
// less than the nose and it slid sideways off the nose's line.
constexpr float kChinDepth = 0.0f;
// How far across the face the raise reaches (its standard deviation, in eye distances): at the
// mouth's corners, which lie behind the lips, hardly; at the chin as far as its sides.
constexpr float kMouthRaiseWidth = 0.2f, kChinRaiseWidth = 0.45f;
// Under the chin the chin's depth gives way to the neck's, over this length (eye distances)
// past the chin's round and the jaw's drop.
constexpr float kUnderChin = 0.25f;
// The chin's front reaches a little past its lowest point: where the neck's depth began at once,
// the chin was an edge so sharp that a nod's search for the nearest point passed over it.
constexpr float kChinRound = 0.1f;
// How far a shut lid may pull the eye's point down, and how far a nod may move a brow from its
// eye, in openings of the eye.
constexpr float kLidPull = 0.4f, kBrowNodLeeway = 0.1f;
// A shut lid reaches this far past the lower lid, in openings of the eye, so that none of the
// opening shows under it; its skin comes from this far down, from just under the lower lid's rim.
constexpr float kLidPastLowerLid = 0.3f, kLidSkinFrom = 1.5f;
// The mouth: lips parted by more than this share of the mouth's width show teeth; the parting
// line then lies this share of the inner gap below its middle.
constexpr float kShownTeethGap = 0.08f;
constexpr float kPartingLowering = 0.42f;
constexpr float kCavityTopSource = 0.01f;  // above the parting line
// Either side of the mouth reaches at least this share of the mouth's half-width from the lips'
// middle (the rest of the width lies on the other side).
constexpr float kMouthSideLeast = 0.5f;
// The open mouth's corners drop by this share of the jaw's drop; the lower lip rounds from them
// to its middle, and under it the drop evens out towards the chin over this share of the chin's
// distance below the parting line. With the corners dropping as far as the lower lip, the open
// mouth was a flat-bottomed arch with drooping corners, which bent the moustache down with them.
constexpr float kCornerDrop = 0.4f, kLipRounding = 0.5f;
// The upper lip's shadow darkens the open mouth down to its back over this share of the gap.
// Over a quarter of it, the lip's own colour in shadow read as a thicker upper lip, to a person
// and to landmark detectors alike, most of all under a moustache over a thin lip.
constexpr float kUpperLipShadowOfGap = 0.1f;
// The tongue's height over the open mouth's gap, at most.
constexpr float kTongueOfGap = 0.15f;
// An open mouth whose source shows its upper teeth shows its lower ones along the lower lip, up
// to this share of the gap, and no taller than this share of the upper teeth.
constexpr float kLowerTeethOfGap = 0.25f, kLowerTeethOfUpper = 0.45f;
// Under the jaw's edge (past this margin, in eye distances) the head's motion fades out over at
// least the shortest of these and at most the longest.
constexpr float kNeckMargin = 0.04f, kShortestNeck = 0.25f, kLongestNeck = 0.8f;
constexpr float kNeckAcross = 5;        // the fades' reach to either side, in mouth half-widths
constexpr float kNeckFadeEase = 0.05f;  // eye distances a fade sample
// The stretch of neck the dropped chin overhangs gives way over at least this many grid steps.
constexpr float kNeckGivingWaySteps = 3;
// Past the face's outline the head's motion fades out, from an ellipse about the face's middle
// (kHeadFaded of its radius) to at least kHeadGone of it, and further where the head moves far
// across the fade: the fade is at least kHeadFadeOfMotion times as long as that motion, but
// reaches no further than kHeadGoneFarthest. Faded out over a fixed length, a head moving by
// more than a third of it drew the hair and the beard past its outline into streaks on the
// side it moved away from (the map stood nearly still over several of the grid's samples) and
// turned the map over at the temples.
constexpr float kHeadFaded = 0.8f, kHeadGone = 1.15f, kHeadGoneFarthest = 2.2f;
constexpr float kHeadFadeOfMotion = 3;
constexpr float kHeadFadeEase = 0.05f;  // radii a fade sample

inline float smoothstep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Solves the n x n system m x = r in place (Gaussian elimination with partial pivoting).
template <int N>
bool solve(double (&m)[N][N], double (&r)[N]) {
  for (int col = 0; col < N; ++col) {
    int pivot = col;
    for (int row = col + 1; row < N; ++row)
      if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
    if (std::fabs(m[pivot][col]) < 1e-12) return false;
    std::swap(m[col], m[pivot]);
    std::swap(r[col], r[pivot]);
    for (int row = col + 1; row < N; ++row) {
      const double f = m[row][col] / m[col][col];
      for (int k = col; k < N; ++k) m[row][k] -= f * m[col][k];
      r[row] -= f * r[col];
    }
  }
  for (int col = N - 1; col >= 0; --col) {
    for (int k = col + 1; k < N; ++k) r[col] -= m[col][k] * r[k];
    r[col] /= m[col][col];
  }
  return true;
}

// The face's depth at a squared radius r2 of its outline's ellipse: a dome to where it falls
// away at kEdgeSlope, then on at that slope past the face's outline (the ears, the hair around
// it), easing into `floor`, the depth of what lies beyond. A dome falls away ever more steeply
// towards its rim: turned, its rim was stretched without bound on the side coming into view and
// folded over on the other. Along the face's sides (see depth) the edge falls faster between the
// dome and the outline, so that the outline lies kOutlineEdgeDepth deep there, as a person's
// temples and cheeks at their outline lie nearly an eye distance behind the eyes: fallen away at
// kEdgeSlope alone, the outline beside the eyes lay 0.64 eye distances behind them, and a turn
// moved it nearly as far as the eyes, where a person's stays nearly in place while the eyes and
// the nose pass in front of it.
constexpr float kDome = 1.15f, kDomeBase = 0.87f;
constexpr float kEdgeSlope = 2.0f;  // depth per unit of radius
// Where the dome's slope reaches kEdgeSlope and its depth there.
constexpr float kEdgeStart = 0.866906f, kEdgeStartDepth = -0.427258f;
// (A person's lies a little deeper still, about 1.1 eye distances; deeper than this, the nod that
// the head's fit keeps of a brow's move through a blink moved the outline by more than 0.6 of
// the eye's opening.)
constexpr float kOutlineEdgeDepth = -0.85f;
constexpr float kRim = 1 - kEdgeStart;  // from the dome's edge to the outline, in radii
// How much faster the edge falls there at most, half way (a sine's square over the rim): at the
// outline and past it the edge falls at kEdgeSlope again, so that the hair beside a turned head
// is stretched no more than before.
constexpr float kEdgeBend = 2 * (kEdgeStartDepth - kEdgeSlope * kRim - kOutlineEdgeDepth) / kRim;
// The sides' bend reaches from the temples (this far above the eyes, in eye distances, easing in
// over kSideEase) down to the cheeks beside the nose, and gives way to the jaw's recess between
// kSideFrom and kSideTo below the eyes.
constexpr float kSideTop = -0.4f, kSideEase = 0.3f, kSideFrom = 0.5f, kSideTo = 1.1f;
constexpr float kEase = 0.06f;  // the easing into the floor starts this short of it
constexpr float kOutlineDepth = -kDome * kDomeBase;  // the dome's rim

// The edge past kEdgeStart, `x` radii past it, bending down by `bend`: its depth and its slope
// (falling).
float edgeDepth(float x, float bend) {
  constexpr float pi = std::numbers::pi_v<float>;
  const float bent = x < kRim ? x / 2 - kRim / (4 * pi) * std::sin(2 * pi * x / kRim) : kRim / 2;
  return kEdgeStartDepth - kEdgeSlope * x - bend * bent;
}
float edgeSlope(float x, float bend) {
  if (x >= kRim) return kEdgeSlope;
  const float s = std::sin(std::numbers::pi_v<float> * x / kRim);
  return kEdgeSlope + bend * s * s;
}

// The easing into the floor: from `start` (radii past kEdgeStart, at the edge's depth and slope)
// a parabola that meets the floor level at `end`.
struct FloorEase {
  float start, end, depth, slope;
};
FloorEase floorEase(float floor, float bend) {
  const float drop = kEdgeStartDepth - floor;
  // Where the edge reaches the floor (past the outline: the floor lies deeper).
  const float reach = kRim + (drop - kEdgeSlope * kRim - bend * kRim / 2) / kEdgeSlope;
  const float start = std::max(0.0f, reach - kEase);
  const float depth = edgeDepth(start, bend), slope = edgeSlope(start, bend);
  return {start, start + 2 * (depth - floor) / slope, depth, slope};
}

// Where the profile reaches its floor, in units of the outline's radius, wherever it bends.
float profileEnd(float floor) {
  return kEdgeStart + floorEase(floor, 0).end;
}

// A distance `w` along the face from the eyes as the outline's ellipse measures it: unchanged
// below the eyes, shortened above them by a share easing in over kForeheadEase.
float upward(float w) {
  if (w >= 0) return w;
  const float y = -w, keep = 1 / kForeheadStretch, t = std::min(1.0f, y / kForeheadEase);
  // (the integral of the shortening's smoothstep from the eyes up)
  const float eased =
      y < kForeheadEase ? kForeheadEase * t * t * t * (1 - t / 2) : y - kForeheadEase / 2;
  return w + (1 - keep) * eased;
}

// `side` is how far the outline's bend applies there (see depth).
float faceProfile(float r2, float floor, float side) {
  if (r2 <= kEdgeStart * kEdgeStart) return kDome * (std::sqrt(1 - r2) - kDomeBase);
  const float x = std::sqrt(r2) - kEdgeStart, bend = side * kEdgeBend;
  const FloorEase ease = floorEase(floor, bend);
  if (x < ease.start) return edgeDepth(x, bend);
  if (x < ease.end) {
    const float left = ease.end - x;
    return floor + ease.slope * left * left / (2 * (ease.end - ease.start));
  }
  return floor;
}

}  // namespace

// Its vertical scale against its horizontal one.
float eyeClosureOf(const float* j) {
  const bool finite = std::isfinite(j[0]) && std::isfinite(j[3]);
  const float opening = finite && std::fabs(j[0]) > 1e-4f ? std::fabs(j[0] / j[3]) : 1;
  return std::isfinite(opening) ? smoothstep(0, 1, (0.9f - opening) / 0.6f) : 0;
}

// The generators' local motion of the eye is the reference's Jacobian times the inverse of the
// driving one (the source's own cancels out), each entry kept within the graph's bound.
float drivenEyeClosure(const float* ji, const float* jd) {
  const double det = double(jd[0]) * jd[3] - double(jd[1]) * jd[2];
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return 0;
  const double inv[4] = {jd[3] / det, -jd[1] / det, -jd[2] / det, jd[0] / det};
  float m[4];
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      m[2 * r + c] = std::clamp(float(ji[2 * r] * inv[c] + ji[2 * r + 1] * inv[2 + c]),
                                -kMaxLocalStretch, kMaxLocalStretch);
  return eyeClosureOf(m);
}

float occlusionGain(float code, int channel) {
  const auto& k = kOcclusionKnots;
  auto gain = [channel](const OcclusionKnot& knot) { return knot.of(channel); };
  if (!(code > k.front().code)) return gain(k.front());
  for (std::size_t i = 1; i < k.size(); ++i)
    if (code <= k[i].code)
      return gain(k[i - 1]) +
             (code - k[i - 1].code) / (k[i].code - k[i - 1].code) * (gain(k[i]) - gain(k[i - 1]));
  return gain(k.back());
}

std::array<float, 8> packSourceFaceDetails(const SourceFaceDetails& d) {
  return {d.partingX,      d.partingY,      d.innerGap,    d.eyeCornerDrop,
          d.eyeOpening[0], d.eyeOpening[1], d.eyeWidth[0], d.eyeWidth[1]};
}

SourceFaceDetails unpackSourceFaceDetails(const float* s) {
  SourceFaceDetails d;
  d.partingX = s[0], d.partingY = s[1], d.innerGap = s[2], d.eyeCornerDrop = s[3];
  d.eyeOpening = {s[4], s[5]};
  d.eyeWidth = {s[6], s[7]};
  return d;
}

FaceMotionField::FaceMotionField(const float* ks, const float* kd, const float* jacobians) {
  for (int i = 0; i < 2 * kSpare; ++i)
    if (!std::isfinite(ks[i]) || !std::isfinite(kd[i])) return;
  auto point = [](const float* p, int k) { return Vec{p[2 * k], p[2 * k + 1]}; };
  const Vec leftEye = point(ks, 0), rightEye = point(ks, 1);
  eyes_ = {(leftEye.x + rightEye.x) / 2, (leftEye.y + rightEye.y) / 2};
  scale_ = std::hypot(rightEye.x - leftEye.x, rightEye.y - leftEye.y);
  if (scale_ < 1e-3f) return;
  ex_ = {(rightEye.x - leftEye.x) / scale_, (rightEye.y - leftEye.y) / scale_};
  ey_ = {-ex_.y, ex_.x};
  auto face = [&](Vec p) {  // face coordinates in eye distances
    const float dx = p.x - eyes_.x, dy = p.y - eyes_.y;
    return Vec{(dx * ex_.x + dy * ex_.y) / scale_, (dx * ey_.x + dy * ey_.y) / scale_};
  };
  nose_ = face(point(ks, 4));
  if (nose_.y < 0.2f) nose_.y = 0.6f;
  identity_ = false;
  // The chin's raise out of the dome, to a person's depth where the source's chin is.
  chin_ = face(point(ks, 9));
  if (chin_.y > nose_.y + 0.3f) chinRaise_ = std::max(0.0f, kChinDepth - depth(point(ks, 9)));

  const SourceFaceDetails details = unpackSourceFaceDetails(jacobians + 4 * kSpare);
  for (int eye = 0; eye < 2; ++eye) {
    const float from = ks[2 * (kSpare + eye)], to = ks[2 * (kSpare + eye) + 1];
    if (std::isfinite(from) && std::isfinite(to) && from > 0 && to > from)
      lidSkin_[eye] = {from, to};
    const float measured = details.eyeOpening[eye];
    eyeOpening_[eye] = std::isfinite(measured) && measured > 0 ? measured : 0.12f * scale_;
  }
  fitHead(ks, kd, jacobians);

  // The lips' parting line and the jaw's drop: the lower lip and the chin against the upper lip,
  // each taken back through the head's motion. Against the upper lip wherever it went: a nod
  // that the head's fit leaves a little of moves the whole lower face along it, and the lower lip
  // and the chin alone opened the mouth with every nod.
  const Vec upper = point(ks, 7), lower = point(ks, 8);
  const bool known = std::isfinite(details.partingX) && std::isfinite(details.partingY) &&
                     (details.partingX != 0 || details.partingY != 0);
  parting_ =
      known ? Vec{details.partingX, details.partingY}
            : Vec{upper.x + 0.45f * (lower.x - upper.x), upper.y + 0.45f * (lower.y - upper.y)};
  const Vec cornerL = point(ks, 5), cornerR = point(ks, 6);
  mouthHalfWidth_ =
      std::max(0.15f, std::hypot(cornerR.x - cornerL.x, cornerR.y - cornerL.y) / 2 / scale_);
  // A source whose lips are apart shows its teeth (dlib's inner lips enclose them): the parting
  // line goes down to just above the lower lip so that the upper teeth stay with the upper lip.
  const float innerGap = std::isfinite(details.innerGap) ? std::max(0.0f, details.innerGap) : 0;
  const bool showsTeeth = innerGap > kShownTeethGap * 2 * mouthHalfWidth_ * scale_;
  const float lowered = showsTeeth ? kPartingLowering * innerGap : 0;
  parting_ = {parting_.x + lowered * ey_.x, parting_.y + lowered * ey_.y};
  // Each side of the mouth reaches from the lips' middle to its own corner: on a turned face the
  // middle lies nearer one corner, and a mouth opened as wide to either side ran past the nearer
  // corner into the cheek.
  for (int side = 0; side < 2; ++side) {
    const Vec corner = side == 0 ? cornerL : cornerR;
    const float reach =
        ((corner.x - parting_.x) * ex_.x + (corner.y - parting_.y) * ex_.y) / scale_;
    mouthHalf_[side] = std::clamp(side == 0 ? -reach : reach, kMouthSideLeast * mouthHalfWidth_,
                                  (2 - kMouthSideLeast) * mouthHalfWidth_);
  }
  auto along = [&](Vec p, Vec from) {
    return ((p.x - from.x) * ey_.x + (p.y - from.y) * ey_.y) / scale_;
  };
  cornerDrop_ = along({(cornerL.x + cornerR.x) / 2, (cornerL.y + cornerR.y) / 2}, parting_);
  chinDrop_ = std::max(0.3f, along(point(ks, 9), parting_));
  lipMiddle_ =
      std::max(0.0f, 0.5f * ((0.5f * innerGap - lowered) / scale_ + along(lower, parting_)));
  upperTeeth_ = showsTeeth ? (0.5f * innerGap + lowered) / scale_ : 0;
  // Each point is read back at its own depth: the lips and the chin move down the face, not into
  // it. Read back at the depth of the face where it now lies, the chin dropped over the neck took
  // the neck's depth, some 0.4 behind its own, and its parallax opened the mouth with every nod
  // down and shut it with every nod up (0.40 and 0.24 eye distances for one driving opening).
  auto drop = [&](int k) {
    Vec from, way;
    headLine(point(kd, k), from, way);
    const float z = depth(point(ks, k));
    return along({from.x - z * way.x, from.y - z * way.y}, point(ks, k));
  };
  const float jaw = 0.5f * (drop(8) + drop(9)) - drop(7);
  // Lips a landmark's noise apart stay shut; from there the drop eases in to the whole of the
  // jaw's at three times that. Taken off every opening, the dead zone left each one short by it,
  // a tenth of a syllable's.
  const float opened = jaw * smoothstep(kJawDeadZone, 3 * kJawDeadZone, jaw);
  jaw_ = std::isfinite(jaw) ? std::clamp(opened, 0.0f, 0.9f) : 0;
  fitOutline();
  fitNeck();

  // Blinks: the eye's vertical scale against its horizontal one in the local motion.
  if (std::isfinite(details.eyeCornerDrop)) eyeCornerDrop_ = details.eyeCornerDrop;
  for (int eye = 0; eye < 2; ++eye) {
    const float* j = jacobians + 4 * eye;
    eyeCentre_[eye] = point(ks, eye);
    closure_[eye] = eyeClosureOf(j);
    const float width = details.eyeWidth[eye];
    eyeHalfWidth_[eye] = (std::isfinite(width) && width > 0 ? width : 0.5f * scale_) * 0.55f;
  }
}

// A driving brow as it may hold the head along the face while its eye shuts. The head moves the
// brow as it moves the eye's point (a nod differs between the two by little), and a shutting
// lid pulls the eye's point down by a part of its opening: so the brow is kept within that
// reach of where the eye's point says the head is. Raised, knit or lowered past it, the brow
// makes an expression of its own; taken whole, the head jumped with it for every blink.
FaceMotionField::Vec FaceMotionField::browBesideTheEye(int side, const float* ks, const float* kd,
                                                       double closure) const {
  auto point = [](const float* p, int k) { return Vec{p[2 * k], p[2 * k + 1]}; };
  auto along = [&](Vec from, Vec to) { return (to.x - from.x) * ey_.x + (to.y - from.y) * ey_.y; };
  const Vec brow = point(kd, 2 + side);
  const float eyeMoved = along(point(ks, side), point(kd, side));
  const float browMoved = along(point(ks, 2 + side), brow);
  const float pull = kLidPull * float(closure) * eyeOpening_[side];
  const float nod = kBrowNodLeeway * eyeOpening_[side];
  const float held = std::clamp(browMoved, eyeMoved - pull - nod, eyeMoved + nod);
  return {brow.x + (held - browMoved) * ey_.x, brow.y + (held - browMoved) * ey_.y};
}

// The head: a similarity of the face plane and a parallax by depth, fitted to what expressions
// leave in place: eyes and nose fully, across the face the brows and the middle of the mouth's
// corners (smiles and vowels move the corners in and out) a little; along the face only the nose
// and the eyes, and the eyes less as they shut (a closing lid pulls the eye's point down), the
// brows taking their place. Brows and mouth corners go up and down with the words: fitted along
// the face with open eyes, they made the whole head nod and breathe with every syllable.
void FaceMotionField::fitHead(const float* ks, const float* kd, const float* jacobians) {
  auto point = [](const float* p, int k) { return Vec{p[2 * k], p[2 * k + 1]}; };
  auto middle = [](Vec a, Vec b) { return Vec{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  struct Fitted {
    Vec source, driving;
    double across, along;  // the weights of the two directions
  };
  // While the eyes shut, the brows hold the head along the face in their place: with the nose
  // alone there, a nod's parallax was lost for the length of every blink.
  const double shutLeft = eyeClosureOf(jacobians), shutRight = eyeClosureOf(jacobians + 4);
  const double shut = std::max(shutLeft, shutRight), browsAlong = 0.5 * shut;
  const Fitted fitted[] = {
      {point(ks, 0), point(kd, 0), 1, 1 - shutLeft},
      {point(ks, 1), point(kd, 1), 1, 1 - shutRight},
      {point(ks, 4), point(kd, 4), 1, 1},
      {point(ks, 2), browBesideTheEye(0, ks, kd, shutLeft), 0.2, browsAlong},
      {point(ks, 3), browBesideTheEye(1, ks, kd, shutRight), 0.2, browsAlong},
      {middle(point(ks, 5), point(ks, 6)), middle(point(kd, 5), point(kd, 6)), 0.5, 0},
  };
  // The corners' middle moves as deep as the corners lie, behind the lips' middle.
  const float depths[] = {
      depth(fitted[0].source), depth(fitted[1].source),
      depth(fitted[2].source), depth(fitted[3].source),
      depth(fitted[4].source), 0.5f * (depth(point(ks, 5)) + depth(point(ks, 6)))};
  // A turn foreshortens the face across, a nod along it; fitted as a similarity alone, a turn
  // shrank the whole face, so that the lower lip seen back through it dropped and the mouth
  // opened. So the fit is made again of the source foreshortened as the last fit's parallax says
  // the head has turned, until the foreshortening settles: the parallax and the foreshortening
  // pull the nose opposite ways along a nod, and two fits left it a fifth short of where the
  // driving nose is on strong nods.
  const Vec upperLip = point(ks, 7), drivingLip = point(kd, 7);
  const float lipDepth = depth(upperLip);
  const float parted =
      std::hypot(kd[16] - kd[14], kd[17] - kd[15]) - std::hypot(ks[16] - ks[14], ks[17] - ks[15]);
  const float lipLeeway = kNodLipDeadZone + kLipRiseOfOpening * std::max(0.0f, parted) / scale_;
  float lastChange = 1;
  for (int pass = 0; pass < kHeadFitPasses; ++pass) {
    const Vec before = shortening_;
    double m[6][6] = {}, r[6] = {};
    for (int k = 0; k < int(std::size(fitted)); ++k) {
      const Fitted& f = fitted[k];
      const Vec o = foreshortened({f.source.x - eyes_.x, f.source.y - eyes_.y});
      const double px = o.x, py = o.y, z = depths[k];
      const double qx = f.driving.x - eyes_.x, qy = f.driving.y - eyes_.y;
      for (auto [d, weight] : {std::pair{ex_, f.across}, std::pair{ey_, f.along}}) {
        if (weight <= 0) continue;
        // d . (A F (p - E) + t + z v) = d . (q - E), A = [[a, -b], [b, a]].
        const double row[6] = {
            d.x * px + d.y * py, d.y * px - d.x * py, d.x, d.y, d.x * z, d.y * z};
        const double target = d.x * qx + d.y * qy;
        for (int i = 0; i < 6; ++i) {
          r[i] += weight * row[i] * target;
          for (int j = 0; j < 6; ++j) m[i][j] += weight * row[i] * row[j];
        }
      }
    }
    // A little pull of the parallax towards none keeps the fit sound for flat point sets.
    m[4][4] += 1e-4, m[5][5] += 1e-4;
    if (!solve(m, r) || std::hypot(r[0], r[1]) <= 0.2) return;
    a_ = float(r[0]), b_ = float(r[1]);
    t_ = {float(r[2]), float(r[3])};
    // Detection noise on the nose alone must not swing the outline: small parallaxes count for
    // nothing. Past twice the dead zone a parallax is kept whole: a loss that faded only slowly
    // beyond it took ever more of a nod the smaller it was, so that a nod made smaller (a
    // driving face's motion brought to a smaller face) was answered by a third to a half of its
    // share.
    const float parallax = std::hypot(float(r[4]), float(r[5]));
    const float zone = kParallaxDeadZone + kShutParallaxDeadZone * float(shut);
    const float kept = smoothstep(zone, 2 * zone, parallax);
    v_ = {float(r[4]) * kept, float(r[5]) * kept};
    // The turn's and the nod's sines: a point a unit of depth in front moves this far, in units
    // of the head's size.
    const float size = std::hypot(a_, b_) * scale_;
    auto cosine = [&](Vec axis) {
      const float sine = std::min(0.9f, std::fabs(v_.x * axis.x + v_.y * axis.y) / size);
      return std::sqrt(1 - sine * sine);
    };
    // Along the face the nose alone cannot tell a nod: its parallax and the foreshortening pull
    // it opposite ways, and any nod from a little past the true one moves it about as far, so
    // a foreshortening taken from the parallax alone ran on to nods twice the true one and
    // brought the lower face up past the driving one, which the jaw then took for an opening
    // mouth. The upper lip, which words and smiles move little, tells how far the face is
    // foreshortened along, within `lipLeeway`: where it lies further than that short of where the
    // unshortened head puts it, the foreshortening takes it there, and within that reach the
    // nod's own foreshortening holds. Left unshortened wherever the lip lay within its leeway
    // (nods up to about 15 degrees), the foreshortening that draws the nose towards the eyes
    // either way was read as parallax: a nod down was answered by a quarter less than the same
    // nod up.
    float shortened = cosine(ey_);
    const float lipFrom = (upperLip.x - eyes_.x) * ey_.x + (upperLip.y - eyes_.y) * ey_.y;
    if (lipFrom > 0.3f * scale_) {
      const Vec o = foreshortened({upperLip.x - eyes_.x, upperLip.y - eyes_.y});
      const Vec shown{eyes_.x + a_ * o.x - b_ * o.y + t_.x + lipDepth * v_.x,
                      eyes_.y + b_ * o.x + a_ * o.y + t_.y + lipDepth * v_.y};
      // How far the lip lies off where the unshortened head shows it (in the output).
      const float length = std::hypot(a_, b_) * lipFrom;
      const float lip = (drivingLip.x - shown.x) * ey_.x + (drivingLip.y - shown.y) * ey_.y +
                        (before.y - 1) * length;
      auto reading = [&](float off) { return std::clamp(1 + off / length, 0.5f, 1.0f); };
      shortened = std::clamp(shortened, reading(lip + kNodLipReadingMargin * lipLeeway * size),
                             reading(std::min(0.0f, lip + lipLeeway * size)));
    }
    shortening_ = {cosine(ex_), shortened};
    // Past about 35 degrees each fit foreshortens more than the one before: no settling there.
    const float change = std::fabs(shortening_.x - before.x) + std::fabs(shortening_.y - before.y);
    if (pass > 0 && (change < kHeadFitSettled || change > lastChange)) break;
    lastChange = change;
  }
  // Ears and hair lie behind the face, as deep as the turn's pivot (the depth that moves least)
  // but not deeper than a head is: so the background around the head is hardly pulled along.
  floor_ = kOutlineDepth;
  const float moved2 = v_.x * v_.x + v_.y * v_.y;
  if (moved2 > 1e-10f)
    floor_ = std::clamp(-(t_.x * v_.x + t_.y * v_.y) / moved2, kDeepestFloor, kOutlineDepth);
}

// An offset from the eyes in the source as the turned head shows it (foreshortened across and
// along the face), or, `back`, the source's offset of a foreshortened one.
FaceMotionField::Vec FaceMotionField::foreshortened(Vec o, bool back) const {
  const float u = o.x * ex_.x + o.y * ex_.y, w = o.x * ey_.x + o.y * ey_.y;
  const float su = back ? 1 / shortening_.x : shortening_.x;
  const float sw = back ? 1 / shortening_.y : shortening_.y;
  return {su * u * ex_.x + sw * w * ey_.x, su * u * ex_.y + sw * w * ey_.y};
}

float FaceMotionField::depth(Vec p) const {
  const float dx = p.x - eyes_.x, dy = p.y - eyes_.y;
  const float u = (dx * ex_.x + dy * ex_.y) / scale_, w = (dx * ey_.x + dy * ey_.y) / scale_;
  const float wider = 1 + (kBrowsWider - 1) * smoothstep(0, kForeheadEase, -w);
  const float ru = u / (kOutlineAcross * wider), rw = (upward(w) - kOutlineMiddle) / kOutlineAlong;
  // Along the face's sides, from the temples down to the cheeks beside the nose, the edge bends
  // down to the outline's depth (see faceProfile); over the forehead and round the jaw, which
  // recedes less towards the chin in front, it does not.
  const float r2 = ru * ru + rw * rw;
  const float side = r2 > 0 ? ru * ru / r2 * smoothstep(kSideTop, kSideTop + kSideEase, w) *
                                  (1 - smoothstep(kSideFrom, kSideTo, w))
                            : 0;
  float z = faceProfile(r2, floor_, side);
  // The chin and the jaw: raised from the nose's tip down to the chin, across as far as the jaw
  // recedes.
  if (chinRaise_ > 0 && w > nose_.y) {
    // (rising ever faster as the dome falls away towards its rim)
    const float t = std::min(1.0f, (w - nose_.y) / (chin_.y - nose_.y)), down = t * t;
    const float under = chin_.y + kChinRound;
    const float along = down * (1 - smoothstep(under, under + kUnderChin, w));
    const float across =
        (u - chin_.x) / (kMouthRaiseWidth + down * (kChinRaiseWidth - kMouthRaiseWidth));
    z += chinRaise_ * along * std::exp(-0.5f * across * across);
  }
  // The nose's ridge from between the eyes to its tip.
  const float t = w / nose_.y;
  const float du = u - nose_.x * std::clamp(t, 0.0f, 1.0f);
  if (t <= 0.1f || du * du > 0.25f) return z;  // (a ridge of under 1e-5)
  const float ridge = t <= 1 ? smoothstep(0.1f, 1.0f, t)
                             : std::exp(-0.5f * ((w - nose_.y) / 0.12f) * ((w - nose_.y) / 0.12f));
  return z + 0.3f * ridge * std::exp(-du * du / (2 * 0.1f * 0.1f));
}

// The line of source positions p0 - s w (s their depth) the turned head shows at q.
void FaceMotionField::headLine(Vec q, Vec& p0, Vec& w) const {
  const float det = a_ * a_ + b_ * b_;
  auto source = [&](float ux, float uy) {
    return foreshortened({(a_ * ux + b_ * uy) / det, (-b_ * ux + a_ * uy) / det}, true);
  };
  const Vec o = source(q.x - eyes_.x - t_.x, q.y - eyes_.y - t_.y);
  p0 = {eyes_.x + o.x, eyes_.y + o.y};
  w = source(v_.x, v_.y);
}

// The depth of what the turned head shows at p before the jaw's drop: the depth of the source
// point the open mouth draws there (on a grid of cells `cell` wide, see at), so that the dropped
// lower lip, chin and jaw keep their own.
float FaceMotionField::shownDepth(Vec p, float cell) const {
  float shading;
  if (jaw_ > 1e-4f) jawInverse(p, shading, cell);
  return depth(p);
}

// The output position q shows the source point p with q = E + A F (p - E) + t + depth(p) v. All
// points seen at q lie on one line in the source, p(s) = p0 - s w (w = (A F)^-1 v), at the depth
// s = depth(p(s)) (under the open mouth the depth of the source point drawn there: see
// shownDepth). Where the face turns away the map folds over (the cheek passes in front of
// its own edge and the ear) and q sees several of them: the nearest, the largest s, is the one
// in view. Where the face turns towards the camera its edge is stretched and a fixed-point
// search overshoots there, so the depth is found by bracketing along the line from the front.
FaceMotionField::Vec FaceMotionField::headInverse(Vec q, float cell) const {
  Vec p0, w;
  headLine(q, p0, w);
  auto at = [&](float s) { return Vec{p0.x - s * w.x, p0.y - s * w.y}; };
  auto face = [&](Vec p) {  // face coordinates in eye distances
    const float dx = p.x - eyes_.x, dy = p.y - eyes_.y;
    return Vec{(dx * ex_.x + dy * ex_.y) / scale_, (dx * ey_.x + dy * ey_.y) / scale_};
  };
  const float reach = std::hypot(w.x, w.y) / scale_;  // eye distances a unit of depth moves
  if (reach < 1e-6f) return p0;
  const float farthest = floor_ - 1e-3f;
  // Past the generic face's outline (the hair, the background) the depth is the same all along
  // the line: the nearest point of the line to the face's middle tells (measured against the
  // outline at its tallest and widest, so that no line is taken for outside that reaches the
  // forehead).
  {
    constexpr float along = kOutlineAlong * kForeheadStretch, across = kOutlineAcross * kBrowsWider;
    const Vec from = face({p0.x - kNearestDepth * w.x, p0.y - kNearestDepth * w.y});
    const Vec to = face({p0.x - farthest * w.x, p0.y - farthest * w.y});
    const Vec d{(to.x - from.x) / across, (to.y - from.y) / along};
    const Vec f{from.x / across, (from.y - kOutlineMiddle) / along};
    const float length2 = d.x * d.x + d.y * d.y;
    const float t = length2 > 0 ? std::clamp(-(f.x * d.x + f.y * d.y) / length2, 0.0f, 1.0f) : 0;
    const float nearest2 = (f.x + t * d.x) * (f.x + t * d.x) + (f.y + t * d.y) * (f.y + t * d.y);
    const float end = profileEnd(floor_);
    if (nearest2 >= end * end) return at(shownDepth(at(farthest), cell));
  }
  // Steps along the line short enough not to pass over the nose's ridge.
  const float step = std::min(0.25f, 0.05f / reach);
  float hi = kNearestDepth, gapHi = shownDepth(at(hi), cell) - hi;  // gap <= 0 in front of the face
  float lo = hi, gapLo = gapHi;
  while (lo > farthest) {
    lo = std::max(farthest, hi - step);
    gapLo = shownDepth(at(lo), cell) - lo;
    if (gapLo >= 0) break;
    hi = lo, gapHi = gapLo;
  }
  if (gapLo < 0) return at(lo);
  // Regula falsi (Illinois) between the bracket's ends.
  float s = lo;
  // Good to a thousandth of an eye distance.
  for (int iteration = 0, kept = 0; iteration < 8 && (hi - lo) * reach > 1e-3f; ++iteration) {
    s = gapLo - gapHi > 1e-12f ? lo + (hi - lo) * gapLo / (gapLo - gapHi) : 0.5f * (lo + hi);
    const float gap = shownDepth(at(s), cell) - s;
    if (gap >= 0) {
      lo = s, gapLo = gap;
      if (kept == -1) gapHi *= 0.5f;
      kept = -1;
    } else {
      hi = s, gapHi = gap;
      if (kept == 1) gapLo *= 0.5f;
      kept = 1;
    }
  }
  return at(s);
}

// How far the head's motion reaches past the outline in each direction (see kHeadGone).
void FaceMotionField::fitOutline() {
  std::array<float, kOutlineFades> gone{};
  for (int i = 0; i < kOutlineFades; ++i) {
    const float turn = 2 * std::numbers::pi_v<float> * ((i + 0.5f) / kOutlineFades - 0.5f);
    const float cu = std::cos(turn), cw = std::sin(turn), along = cw < 0 ? 2.1f : 2.0f;
    // The fade's direction (the radius's gradient) and a radius's length along it, in the
    // models' units: the motion across the fade stretches or squeezes it, the motion along the
    // ellipses only shears it.
    const float nu = cu / 1.6f, nw = cw / along, gradient = std::hypot(nu, nw);
    const Vec n{(nu * ex_.x + nw * ey_.x) / gradient, (nu * ex_.y + nw * ey_.y) / gradient};
    const float length = scale_ / gradient;
    auto motion = [&](float radius) {
      const float u = 1.6f * radius * cu, w = 0.35f + along * radius * cw;
      const Vec p{eyes_.x + scale_ * (u * ex_.x + w * ey_.x),
                  eyes_.y + scale_ * (u * ex_.y + w * ey_.y)};
      const Vec q = headForward(p);
      return std::fabs((q.x - p.x) * n.x + (q.y - p.y) * n.y);
    };
    // The fade's length depends on the motion over it, which depends on how far it reaches.
    float end = kHeadGone;
    for (int pass = 0; pass < 3; ++pass) {
      float most = 0;
      for (int k = 0; k <= 8; ++k)
        most = std::max(most, motion(kHeadFaded + (end - kHeadFaded) * float(k) / 8));
      end =
          std::clamp(kHeadFaded + kHeadFadeOfMotion * most / length, kHeadGone, kHeadGoneFarthest);
    }
    gone[i] = end;
  }
  // Round the face the fade's reach changes slowly, shortening by at most kHeadFadeEase a sample:
  // changing at once, it moved the head's motion along the ellipses as steeply as across them.
  for (int i = 0; i < kOutlineFades; ++i) {
    float most = 0;
    for (int j = 0; j < kOutlineFades; ++j) {
      const int apart = std::min(std::abs(i - j), kOutlineFades - std::abs(i - j));
      most = std::max(most, gone[j] - kHeadFadeEase * float(apart));
    }
    outlineFade_[i] = std::max(most, kHeadGone);
    outlineReach_ = std::max(outlineReach_, outlineFade_[i]);
  }
}

float FaceMotionField::headWeight(Vec p) const {
  const float dx = p.x - eyes_.x, dy = p.y - eyes_.y;
  const float u = (dx * ex_.x + dy * ex_.y) / scale_, w = (dx * ey_.x + dy * ey_.y) / scale_;
  const float ru = u / 1.6f, rw = (w - 0.35f) / (w < 0.35f ? 2.1f : 2.0f);
  const float radius = std::sqrt(ru * ru + rw * rw);
  if (radius <= kHeadFaded) return 1;
  if (radius >= outlineReach_) return 0;
  // Between the two fades' directions either side, counted in turns from straight left.
  constexpr float kWholeTurn = 2 * std::numbers::pi_v<float>;
  const float at = (std::atan2(rw, ru) / kWholeTurn + 0.5f) * kOutlineFades - 0.5f;
  const int i = int(std::floor(at));
  const float f = at - float(i);
  const float from = outlineFade_[(i + kOutlineFades) % kOutlineFades];
  const float to = outlineFade_[(i + 1) % kOutlineFades];
  return 1 - smoothstep(kHeadFaded, from + f * (to - from), radius);
}

FaceMotionField::Vec FaceMotionField::headForward(Vec p) const {
  const Vec o = foreshortened({p.x - eyes_.x, p.y - eyes_.y});
  const float z = depth(p);
  return {eyes_.x + a_ * o.x - b_ * o.y + t_.x + z * v_.x,
          eyes_.y + b_ * o.x + a_ * o.y + t_.y + z * v_.y};
}

// Eye distances `u` across the face from the lips' middle in mouth half-widths of that side.
float FaceMotionField::mouthAcross(float u) const {
  return u / mouthHalf_[u < 0 ? 0 : 1];
}

// The jaw's edge under the lips' parting line (eye distances, below the line's own curve) at
// `across` mouth half-widths from its middle: the chin, rising towards the ears.
float FaceMotionField::jawEdge(float across) const {
  return std::max(jawRise(across, false), jawRise(across, true));
}

// The jaw's edge as it rises from the chin, or as it runs on flat towards the ears, had it no bend.
float FaceMotionField::jawRise(float across, bool flat) const {
  return (chinDrop_ + 0.03f) * (flat ? 0.15f : 1 - (across / 2.8f) * (across / 2.8f));
}

// The neck, the collar and the shoulders under the jaw belong to the body, which stays: the
// head's motion fades out under the jaw's edge. Taken along with the head as far as the head's
// outline reaches, a collar close under the jaw bent along it with every turn, and a roll of
// the head pulled the shoulders up beside it. The neck under the edge takes on the edge's own
// motion as it fades, not the head's motion of its own points: the chin, standing as far
// forward as the eyes, swings further on a turn than the neck behind it, so the head's motion
// below the jaw passes the chin in front of the neck, and a fade of that motion jumped from the
// chin to the collar between two of the grid's samples (the lapel drawn up along the jaw in
// steps). The fade is measured along the edge's normal: measured straight down it was thinner by
// the normal's slope where the jaw rises steeply towards the ears, just where a turn moves the
// jaw across it. Where the jaw moves onto the neck, the neck between gives way, as short as it
// may be; where the jaw moves away from it, the neck is stretched over the way the jaw went, and
// the fade must be long enough for the map not to fold over: twice that way.
void FaceMotionField::fitNeck() {
  std::array<float, kNeckFades> away{};
  for (int i = 0; i < kNeckFades; ++i) {
    const float a = kNeckAcross * (2.0f * i / (kNeckFades - 1) - 1);
    auto edge = [&](float at) { return cornerDrop_ * std::min(at * at, 1.0f) + jawEdge(at); };
    // The edge's normal, out of the face, in the face's axes.
    const float half = mouthHalf_[a < 0 ? 0 : 1];
    const float da = 0.01f, tu = da * half, tw = edge(a + da) - edge(a);
    const float length = std::hypot(tu, tw), nu = -tw / length, nw = tu / length;
    const Vec n{nu * ex_.x + nw * ey_.x, nu * ex_.y + nw * ey_.y};
    for (int piece = 0; piece < 2; ++piece) {
      auto along = [&](float at) {
        return cornerDrop_ * std::min(at * at, 1.0f) + jawRise(at, piece == 1);
      };
      const float rise = along(a + da) - along(a);
      neckSlope_[i][piece] = tu / std::hypot(tu, rise);
    }
    const float u = a * half * scale_, w = (edge(a) + kNeckMargin) * scale_;
    const Vec p{parting_.x + u * ex_.x + w * ey_.x, parting_.y + u * ex_.y + w * ey_.y};
    const Vec q = headForward(p);
    const float weight = headWeight(p);
    neckMotion_[i] = {(q.x - p.x) * weight, (q.y - p.y) * weight};
    away[i] = -(neckMotion_[i].x * n.x + neckMotion_[i].y * n.y) / scale_;
  }
  // The fade's length changes slowly along the edge: it keeps its length for a few samples to
  // either side and shortens by at most kNeckFadeEase a sample past them. Where the jaw's steep
  // rise meets its flat run the way the edge moves across itself changes at once, and a fade
  // shortened there at once folded the map over along the edge.
  for (int i = 0; i < kNeckFades; ++i) {
    float most = 0;
    for (int j = 0; j < kNeckFades; ++j)
      most = std::max(most, 2 * away[j] - kNeckFadeEase * float(std::max(0, std::abs(i - j) - 3)));
    neckFade_[i] = std::clamp(most, kShortestNeck, kLongestNeck);
  }
}

// The fades' index (fractional) of a source position, and its distance below the jaw's edge past
// the margin (eye distances, along the edge's normal).
float FaceMotionField::neckAt(Vec p, float& below) const {
  const float dx = p.x - parting_.x, dy = p.y - parting_.y;
  const float a = mouthAcross((dx * ex_.x + dy * ex_.y) / scale_);
  const float at =
      std::clamp((a / kNeckAcross + 1) * 0.5f * (kNeckFades - 1), 0.0f, float(kNeckFades - 1));
  const int i = std::min(int(at), kNeckFades - 2);
  const float f = at - i;
  const float down =
      (dx * ey_.x + dy * ey_.y) / scale_ - cornerDrop_ * std::min(a * a, 1.0f) - kNeckMargin;
  // Below the nearer of the jaw's rise and its flat run, each measured along its own normal:
  // with one normal taken across the bend between them, the distance below the steep rise grew
  // faster than the distance itself there, and the fade folded the map over.
  below = std::numeric_limits<float>::max();
  for (int piece = 0; piece < 2; ++piece) {
    const float slope =
        neckSlope_[i][piece] + f * (neckSlope_[i + 1][piece] - neckSlope_[i][piece]);
    below = std::min(below, (down - jawRise(a, piece == 1)) * slope);
  }
  return at;
}

float FaceMotionField::neckWeight(Vec p) const {
  float below;
  const float at = neckAt(p, below);
  if (below <= 0) return 1;
  const int i = std::min(int(at), kNeckFades - 2);
  const float fade = neckFade_[i] + (at - i) * (neckFade_[i + 1] - neckFade_[i]);
  return 1 - smoothstep(0, fade, below);
}

FaceMotionField::Vec FaceMotionField::neckMotion(Vec p) const {
  float below;
  const float at = neckAt(p, below);
  const int i = std::min(int(at), kNeckFades - 2);
  const float f = at - i;
  return {neckMotion_[i].x + f * (neckMotion_[i + 1].x - neckMotion_[i].x),
          neckMotion_[i].y + f * (neckMotion_[i + 1].y - neckMotion_[i].y)};
}

// The lid comes down over the eye from the upper lashes until it reaches just past the lower
// lid, covering the whole opening with skin; the eye's lower part, not yet covered, stays where it
// is, and the lid's fold and the brow above stay. Across the eye the lid follows the eye's
// outline, so the corners do not move. A photo never shows the skin of a shut lid, and of the
// upper lid it shows little: on most faces a few of the models' pixels between the lashes and the
// brow, in the brow's shadow, lashes and brow hairs through them (stretched over the eye, they
// drew a dark, streaked band that read as an eye still open). The shut lid therefore takes the
// skin just under the lower lid, moved up by a little more than the eye's opening: lit skin of
// the lid's own colour on any face. Where it meets the lashes above, the map jumps from above the
// eye to below it between two of the grid's samples, so the interpolated map crosses the eye in
// a fraction of a cell: a thin dark line where the lids meet.
bool FaceMotionField::eyeInverse(int eye, Vec& p) const {
  const float c = closure_[eye];
  if (c <= 0) return false;
  const Vec centre = eyeCentre_[eye];
  const float dx = p.x - centre.x, dy = p.y - centre.y;
  const float a = (dx * ex_.x + dy * ex_.y) / eyeHalfWidth_[eye];
  if (std::fabs(a) >= 1) return false;
  const float b = dx * ey_.x + dy * ey_.y;
  const float profile = std::sqrt(1 - a * a);
  const float h = (eyeOpening_[eye] + 0.01f * scale_) * profile;  // the opening here
  // The lids' middle: the eye's point is the mean of its outline's six landmarks, the corners
  // lower or higher than the lids' middle.
  const float drop = std::clamp(eyeCornerDrop_, -0.6f * eyeOpening_[eye], 0.6f * eyeOpening_[eye]);
  const float lashes = drop * (2.0f / 3 - profile) - h / 2;
  const float edge = lashes + c * (1 + kLidPastLowerLid) * h;  // where the lid's edge is now
  if (b <= lashes || b > edge) return false;
  const float shift = kLidSkinFrom * h;
  float moved = shift;
  // Behind glasses the skin further down may be the lens's lit edge or the frame's rim, which
  // came up with the lid as a pale ring: the lid then takes its skin from the stretch the
  // detector found like skin, the whole shut lid from all of it.
  const Vec skin = lidSkin_[eye];
  if (skin.y > skin.x)
    moved = (skin.x + (b - lashes) / ((1 + kLidPastLowerLid) * h) * (skin.y - skin.x)) * h - b;
  p = {p.x + moved * ey_.x, p.y + moved * ey_.y};
  return true;
}

bool FaceMotionField::jawInverse(Vec& p, float& shading, float cell) const {
  if (jaw_ <= 1e-4f) return false;
  const float dx = p.x - parting_.x, dy = p.y - parting_.y;
  const float a = mouthAcross((dx * ex_.x + dy * ex_.y) / scale_);
  const float lateral = 1 - smoothstep(1.2f, 2.6f, std::fabs(a));
  if (lateral <= 0) return false;
  const float b = (dx * ey_.x + dy * ey_.y) / scale_;
  const float line = cornerDrop_ * std::min(a * a, 1.0f);
  const float below = b - line;  // under the parting line, in eye distances
  // The gap is a lens between the corners.
  const float root = std::sqrt(std::max(0.0f, 1 - a * a));
  const float side = 1 - root;
  const float jd = jaw_;
  // The mouth's corners go down by a part of the jaw's drop and the lower lip rounds under the
  // gap, lowest in the middle; further down the chin and the jaw drop by the whole of it.
  const float corner = kCornerDrop, lip = corner + (1 - corner) * root;
  const float top = jd * lateral * corner * side, bottom = jd * lateral * lip;
  // The drop a point at `beta` of the source makes, above and below the line.
  auto above = [&](float beta) {
    return lateral * corner * side * (1 - smoothstep(0, 0.5f, -beta));
  };
  const float rounding = std::min(kLipRounding * chinDrop_, 0.8f * jawEdge(a));
  auto under = [&](float beta) {
    return lateral * (lip + (1 - lip) * smoothstep(0, rounding, beta));
  };
  // beta + jd * weight(beta) = below, increasing in beta: bisection.
  auto invert = [&](auto weight, float lo, float hi) {
    for (int step = 0; step < 14; ++step) {
      const float mid = 0.5f * (lo + hi);
      (mid + jd * weight(mid) < below ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
  };
  // Where the source shows its upper teeth, the lower ones stand on the lower lip, under the
  // cavity.
  const float teeth = lowerTeethHeight(bottom - top), back = bottom - teeth;
  float beta;
  if (below <= top) {
    if (below < -0.5f - jd) return false;
    beta = invert(above, below - jd, std::min(below, 0.0f));
  } else if (below < back) {
    // The cavity takes its colour from the upper lip's inner edge at the top to the lower
    // lip's middle at the bottom (or to the lower teeth's edge), so that the colours across its
    // edges meet those outside; its occlusion code draws the inside of the mouth.
    const float t = std::clamp((below - top) / (back - top), 0.0f, 1.0f);
    const float end = teeth > 0 ? lowerTeethSource(teeth, teeth) : lipMiddle_;
    beta = -kCavityTopSource + t * (end + kCavityTopSource);
  } else if (below < bottom) {
    beta = lowerTeethSource(bottom - below, teeth);
  } else {
    // Below the gap the lower lip, the chin and the jaw move down as one piece, as far as the
    // jaw's edge (rising from the chin towards the ears); under it the drop fades out over a
    // short stretch of the neck, which the dropped chin overhangs, and the collar stays. The
    // neck gives way smoothly, from none at the chin's edge to none at the collar, over at least
    // three of the grid's steps: given way at once under the edge, within a step, the map bent
    // between two of the grid's samples, and the chin's edge interpolated between them was drawn
    // in the grid's steps over the collar.
    const float drop = jd * lateral;
    const float edge = jawEdge(a);
    const float neck = std::max(0.15f * drop + 0.04f, kNeckGivingWaySteps * 2 * cell / scale_);
    if (below - drop <= edge) {
      beta = below - drop >= rounding ? below - drop : invert(under, below - drop, below - bottom);
    } else if (below - edge - drop < neck) {
      const float t = below - edge - drop;
      beta = edge + t + drop * smoothstep(0, neck, t);
    } else {
      return false;
    }
  }
  shading = cavityCode(a, below, top, back, cell);
  const float shift = (beta - below) * scale_;
  p = {p.x + shift * ey_.x, p.y + shift * ey_.y};
  return true;
}

// How tall the lower teeth show over a gap `gap` tall (eye distances): none where the source
// shows no upper teeth, whose colour they take.
float FaceMotionField::lowerTeethHeight(float gap) const {
  return std::min(kLowerTeethOfGap * std::max(0.0f, gap), kLowerTeethOfUpper * upperTeeth_);
}

// Where the lower teeth, `height` tall, take their colour `fromLowerLip` above the lower lip
// (below the parting line, in eye distances): the upper teeth mirrored, their edges towards the
// cavity and the lower teeth's roots, at the lower lip, from higher on the upper ones (not from
// the upper lip). The edges come from whole teeth a quarter of the way up: the upper teeth's
// tips, rounded and with the mouth's dark between them, made the lower teeth's top ragged.
float FaceMotionField::lowerTeethSource(float fromLowerLip, float height) const {
  const float t = height > 0 ? std::clamp(fromLowerLip / height, 0.0f, 1.0f) : 0;
  const float edge = 0.25f * upperTeeth_, root = 0.65f * upperTeeth_;
  return -(root + t * (edge - root));
}

// The inside of the open mouth as an occlusion code (see kOcclusionKnots), from the distances
// below the upper lip and above the lower one: at each lip its lit inner rim, then the dark
// back, reached over a little of the gap from the upper lip (its shadow) and at once from the
// lower one; once the mouth is open enough, the tongue lies on the lower lip, highest in the
// middle, and the back begins above it. Outside, the code rises from 1 to 2 over a few grid
// cells towards the edge at the slope it keeps across the rim, so that the map interpolated
// between the grid's samples crosses the edge where it lies.
float FaceMotionField::cavityCode(float a, float below, float top, float bottom, float cell) const {
  const float height = bottom - top;
  if (height <= 0) return 1;
  const float ramp = std::max(3 * cell, 1e-3f) / scale_;
  // Distances across the edges: vertical ones, shortened where the upper edge climbs steeply
  // towards a corner, and the lower edge where it rises towards one.
  const float steepness = jaw_ * std::fabs(a) /
                          std::max(1e-3f, std::sqrt(std::max(0.0f, 1 - a * a))) /
                          mouthHalf_[a < 0 ? 0 : 1];
  const float slope = std::min(4.0f, kCornerDrop * steepness);
  const float lowerSlope = std::min(4.0f, (1 - kCornerDrop) * steepness);
  const float fromTop = (below - top) / std::sqrt(1 + slope * slope);
  const float fromBottom = (bottom - below) / std::sqrt(1 + lowerSlope * lowerSlope);
  const float inside = std::min(fromTop, fromBottom);
  if (inside <= 0) return std::max(1.0f, 2 + inside / ramp);
  // Each side's way from its edge through the rim (at the edge's slope) to the back; the code is
  // the lower of the two, so it is continuous however thin the gap. The tongue's codes lie
  // between the rim's and the back's: from the lower lip the code stays at the tongue's over
  // its height, from the upper one it passes them within the lit rim.
  // Past the back's start the code goes on into the deepest of the mouth, the throat, over a
  // eighth of the gap: darkest in the middle of a wide-open mouth, not one flat colour.
  constexpr float kRim = 2.1f, kTongue = 2.2f, kBack = 2.4f, kDeep = kOcclusionKnots.back().code;
  const float rim = (kRim - 2) * ramp, deep = std::max(0.3f * ramp, 0.12f * height);
  auto darkening = [&](float from, float d, float dark) {
    if (d < dark) return from + (kBack - from) * d / dark;
    return kBack + (kDeep - kBack) * std::min(1.0f, (d - dark) / deep);
  };
  auto side = [&](float d, float from, float held, float dark) {
    if (d <= rim) return 2 + d / ramp;
    if (d <= rim + held) return from;
    return darkening(from, d - rim - held, dark);
  };
  // From the upper lip the code runs on through the tongue's (as light as the rim) at the
  // rim's own pace and only then darkens into the back, which the upper lip shades.
  auto underUpperLip = [&](float d, float dark) {
    if (d <= 2 * rim) return 2 + d / ramp;
    return darkening(kTongue, d - 2 * rim, dark);
  };
  // The tongue: a low band on the lower lip, lower towards the corners. Taller (two fifths of
  // the gap), lit in the lower lip's colour, it read as a fat lower lip that shut half the gap.
  const float tongue = upperTeeth_ > 0 ? 0
                                       : smoothstep(2 * ramp, 4 * ramp, height) *
                                             std::sqrt(std::max(0.0f, 1 - a * a));
  const float code =
      std::min(underUpperLip(fromTop, std::max(0.3f * ramp, kUpperLipShadowOfGap * height)),
               side(fromBottom, kRim + (kTongue - kRim) * tongue, kTongueOfGap * height * tongue,
                    0.15f * ramp + tongue * (0.1f * height - 0.15f * ramp)));
  // A gap thinner than a grid cell would be drawn as dots where the grid's samples fall into it:
  // it fades in as it grows (at the corners too).
  const float shown = smoothstep(0.4f * ramp, 1.2f * ramp, height);
  return 2 + shown * (code - 2);
}

FaceMotionField::Sample FaceMotionField::at(float x, float y, float cell) const {
  Sample sample{x, y, 0, 1};
  if (identity_) return sample;
  const Vec turned = headInverse({x, y}, cell);
  if (headWeight(turned) <= 0) return sample;
  Vec p = turned;
  if (!eyeInverse(0, p) && !eyeInverse(1, p)) jawInverse(p, sample.shading, cell);
  float head = headWeight(p);
  if (neckWeight(p) >= 1) {
    sample.x = x + head * (p.x - x);
    sample.y = y + head * (p.y - y);
    sample.head = head;
    sample.shading = 1 + head * (sample.shading - 1);
    return sample;
  }
  // Under the jaw the neck takes on the jaw's edge's motion and fades it out: the neck's point
  // seen here as it would be moved along with the edge above it, found by a few steps (the
  // edge's motion changes slowly along it). The jaw's own drop fades out down the neck by
  // itself, and the edge's motion fades by the distance below the edge of the source point the
  // neck's point is drawn from, as above the edge: taken where the neck's point would lie had
  // the jaw not dropped, it was already a drop further down the fade, and a turned head's motion
  // ended at once under the dropped chin.
  Vec moved = {x, y};
  for (int step = 0; step < 4; ++step) {
    const Vec m = neckMotion(moved);
    moved = {x - m.x, y - m.y};
  }
  Vec q = moved;
  sample.shading = 1;
  if (!eyeInverse(0, q) && !eyeInverse(1, q)) jawInverse(q, sample.shading, cell);
  head = headWeight(q);
  const float neck = neckWeight(q);
  sample.x = x + head * (neck * (moved.x - x) + q.x - moved.x);
  sample.y = y + head * (neck * (moved.y - y) + q.y - moved.y);
  sample.head = head * neck;
  sample.shading = 1 + head * (sample.shading - 1);
  return sample;
}

}  // namespace face
