#pragma once
// The bundled model set's motion of a face, as its sparse-motion kernels compute it: from the
// ten source points, the driving points and the local Jacobians, a backward map (where each
// output pixel takes its colour in the source), a head weight and a shading.
//
// The head turns as a generic face depth fitted to the points would: a similarity of the eye
// line plus a parallax in proportion to each pixel's depth (the nose moves most, the outline
// least). The jaw drops below the lips' parting line, the upper lip stays, and the gap between
// them is a mouth cavity shaded from the lips' colour. A blink brings a lid of the skin under the
// eye down over it from the upper lashes. Hair and background outside the head stay.
//
// All positions are in the models' [-1, 1] coordinates (x right, y down).

#include <array>

namespace face {

// The occlusion map's values, a code that the decoders turn into a gain on the warped colour:
// below 1 a plain shading (the gain is the value), from 1 to 2 the face unchanged (the value
// rises to 2 towards the mouth cavity's edge so that the edge lies where the interpolated map
// crosses 2, sharp and between the grid's samples), from 2 the inside of the open mouth: the
// lips' lit inner rim, the tongue and the dark back, in the order the map interpolated from
// either lip into the back and on into the throat passes them. Piecewise linear between the knots,
// constant after the last. Inside the mouth the red channel keeps more of its light than green and
// blue: the mouth's flesh in shadow is a dark red-brown, not black, and the tongue is redder than
// the lip. A face without colour (a black-and-white photo) takes the grey of those gains in every
// channel: its mouth is as dark, and grey.
inline constexpr int kGreyChannel = 3;
struct OcclusionKnot {
  float code, gain, red;  // `gain` for green and blue
  // 0 red, 1 green, 2 blue, kGreyChannel the grey (the gains' brightness).
  float of(int channel) const {
    return channel == 0 ? red : channel == kGreyChannel ? 0.299f * red + 0.701f * gain : gain;
  }
};
inline constexpr std::array<OcclusionKnot, 8> kOcclusionKnots = {{
    {0, 0, 0},
    {1, 1, 1},
    {2, 1, 1},             // the lips' edge
    {2.1f, 0.58f, 0.64f},  // the lips' inner rim, lit
    {2.2f, 0.58f, 0.7f},   // the tongue, no lighter than the rim the upper lip passes to the back
    {2.3f, 0.2f, 0.34f},
    {2.4f, 0.07f, 0.17f},   // the back of the mouth
    {2.5f, 0.025f, 0.07f},  // the throat, the deepest of it
}};
// Above this code the map draws the inside of the open mouth.
inline constexpr float kMouthEdgeCode = kOcclusionKnots[2].code;
// The gain of one colour channel (0 red, 1 green, 2 blue, kGreyChannel the grey).
float occlusionGain(float code, int channel = 1);

// What the key-point detector measures on a source beyond its ten points, carried in the two
// generator slots that no point uses (10 and 11) of the source Jacobians; zeros where unknown.
struct SourceFaceDetails {
  float partingX = 0, partingY = 0;               // the middle of the lips' parting line
  float innerGap = 0;                             // the inner lips' opening
  std::array<float, 2> eyeOpening{}, eyeWidth{};  // left and right eye, as the viewer sees
  float eyeCornerDrop = 0;  // how far the eyes' corners lie below the middle of their lids
};
// The eight floats of the two spare Jacobian slots and back.
std::array<float, 8> packSourceFaceDetails(const SourceFaceDetails& details);
SourceFaceDetails unpackSourceFaceDetails(const float* spareJacobians);

// The largest entry of a local motion's Jacobian, as the model set's graph keeps it (the
// source's Jacobian times the inverse of the driving one): a shut eye's vertical scale of about
// 0.15 inverts to 6.7.
constexpr float kMaxLocalStretch = 10.0f;

// How far an eye has shut (0 open, 1 shut) by the local motion about its point: `relative` is
// the slot's 2 x 2 Jacobian of that motion, output to source (row by row).
float eyeClosureOf(const float* relative);
// The same from the reference pose's Jacobian of the eye and the driving pose's (row by row): how
// far the driving pose shuts the eye against the reference, as the generators see it.
float drivenEyeClosure(const float* initialJacobian, const float* drivingJacobian);

class FaceMotionField {
 public:
  // Requires: 12 source and driving points (x, y a slot) and 12 Jacobians (4 a slot), in the
  // generator's slot order (points 0 to 9, the spare slots 10 and 11 of the relative
  // Jacobians holding the source's details, the source's key points of slots 10 and 11 where
  // either eye's shut lid takes its skin from, zeros for as ever: see lidSkin). Non-finite points
  // give the identity.
  FaceMotionField(const float* sourcePoints, const float* drivingPoints,
                  const float* relativeJacobians);

  struct Sample {
    float x, y;         // the source position the output pixel takes its colour from
    float head;         // 1 on the head, 0 on the background
    float shading = 1;  // the occlusion code (see kOcclusionKnots); 1 leaves the colour
  };
  // `cell` is the half-width of the grid cell the sample stands for: around the mouth cavity
  // the code rises towards its edge over a few cells, so that the map interpolated between the
  // samples crosses the edge where it is (0: a point sample's width).
  Sample at(float x, float y, float cell = 0) const;

  bool isIdentity() const { return identity_; }
  float jawDrop() const { return jaw_; }
  float eyeClosure(int eye) const { return closure_[eye]; }

 private:
  struct Vec {
    float x = 0, y = 0;
  };
  void fitHead(const float* sourcePoints, const float* drivingPoints, const float* jacobians);
  Vec browBesideTheEye(int side, const float* sourcePoints, const float* drivingPoints,
                       double closure) const;
  float depth(Vec p) const;  // in eye distances, in front of the eyes' plane
  // The source positions the turned head shows at output position q: p0 - s w at depth s.
  void headLine(Vec q, Vec& p0, Vec& w) const;
  float shownDepth(Vec p, float cell) const;
  // Output position to source position of the turned head (`cell` as for at).
  Vec headInverse(Vec q, float cell = 0) const;
  Vec foreshortened(Vec offset, bool back = false) const;
  float headWeight(Vec p) const;  // of a source position
  void fitOutline();
  Vec headForward(Vec p) const;  // source position to output position of the turned head
  float mouthAcross(float u) const;
  float jawEdge(float across) const;
  float jawRise(float across, bool flat) const;
  void fitNeck();
  float neckWeight(Vec p) const;  // of a source position
  bool eyeInverse(int eye, Vec& p) const;
  bool jawInverse(Vec& p, float& shading, float cell) const;
  float cavityCode(float a, float below, float top, float bottom, float cell) const;
  float lowerTeethHeight(float gap) const;
  float lowerTeethSource(float fromLowerLip, float height) const;

  bool identity_ = true;
  Vec eyes_, ex_{1, 0}, ey_{0, 1};  // eye middle and the face's axes
  float scale_ = 1;                 // eye distance
  // Head: q = E + A F (p - E) + t + depth(p) v, A = [[a, -b], [b, a]], F the foreshortening
  // across and along the face.
  float a_ = 1, b_ = 0;
  Vec t_, v_, shortening_{1, 1};
  Vec nose_;             // the nose tip in face coordinates (eye distances)
  Vec chin_;             // the chin's lowest point in face coordinates
  float chinRaise_ = 0;  // how far the chin stands out of the outline's dome
  float floor_ = -1.0f;  // the depth of the ears and the hair beyond the face's outline
  // Past the face's outline the head's motion fades out between two ellipses about the face's
  // middle: the outer one's radius (in the inner one's) in each of these directions, evenly
  // round from straight left.
  static constexpr int kOutlineFades = 48;
  std::array<float, kOutlineFades> outlineFade_{};
  float outlineReach_ = 0;  // the farthest of them
  // Jaw.
  Vec parting_;
  float jaw_ = 0, mouthHalfWidth_ = 0.4f, cornerDrop_ = 0, chinDrop_ = 1;
  std::array<float, 2> mouthHalf_{0.4f, 0.4f};  // the lips' middle to either corner
  float lipMiddle_ = 0;                         // below the parting line, the cavity's colour
  float upperTeeth_ = 0;  // the upper teeth the source shows, tall (0: none shown)
  // Under the jaw's edge the head's motion fades out over these lengths, from one side of the
  // face to the other (evenly over kNeckAcross mouth half-widths either way).
  static constexpr int kNeckFades = 41;
  std::array<float, kNeckFades> neckFade_{};
  // and the head's motion of the jaw's edge there, which the neck under it takes on as it fades
  // (in the models' units), and how steeply the edge falls away (its normal's share down the face)
  // along the jaw's rise and along its flat run towards the ears.
  std::array<Vec, kNeckFades> neckMotion_{};
  std::array<std::array<float, 2>, kNeckFades> neckSlope_{};
  float neckAt(Vec p, float& below) const;  // the fades' index, and how far under the edge
  Vec neckMotion(Vec p) const;              // of a source position under the jaw
  // Eyes.
  std::array<Vec, 2> eyeCentre_{};
  std::array<float, 2> closure_{}, eyeOpening_{}, eyeHalfWidth_{};
  std::array<Vec, 2> lidSkin_{};  // from, to (x, y) in openings under the eye (0, 0: as ever)
  float eyeCornerDrop_ = 0;
};

}  // namespace face
