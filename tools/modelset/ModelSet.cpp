// Writes the bundled model set: the part tables of the 15 models as generated source, and the
// weights files "detector", "large", "encoder" and "small". The models are analytic: the key
// points come from dlib's landmarks, and the generators move the source by Gaussian-weighted
// local affine motions around the points, warp it with a grid sample and blend in a head mask.
//
// Usage: modelset_builder <predictor .dat> <resource folder> <generated source file>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "face/CustomLayers.h"
#include "face/FaceMotionField.h"
#include "face/FeatureNameTables.h"
#include "platform/ml/ModelFolder.h"
#include "platform/vision/FaceLandmarks.h"
#include "tools/modelset/Graph.h"

using namespace modelset;

namespace {

constexpr int kRotation = 11;  // letters of the stored texts are moved forwards by this much
constexpr int kGrid = 64;      // the deformation grid of the chain and the large generator
constexpr int kSmallGrid = 32;
constexpr int kImage = 256;
constexpr int kMotions = 11;  // ten points and the background

std::string in(const char* plain) {
  return face::tables::mappedInput(plain);
}
std::string out(const char* plain) {
  return face::tables::mappedOutput(plain);
}

const Dims kKpShape = {1, 12, 2, 1};
const Dims kJacobianShape = {1, 12, 2, 2};

// --- 2 x 2 matrices over the twelve slots, in standard operators -------------------------------

struct Matrix2 {
  std::string a, b, c, d;  // [[a, b], [c, d]], each [1, 12, 1, 1]
};

Matrix2 split(Graph& g, const std::string& jacobian) {
  auto slice = [&](int row, int column) {
    return g.op("Slice", {jacobian, g.constantInts({row, column}),
                          g.constantInts({row + 1, column + 1}), g.constantInts({2, 3})});
  };
  return {slice(0, 0), slice(0, 1), slice(1, 0), slice(1, 1)};
}

std::string join(Graph& g, const Matrix2& m, const std::string& name = {}) {
  auto top = g.op("Concat", {m.a, m.b}, {{"axis", std::int64_t(3)}});
  auto bottom = g.op("Concat", {m.c, m.d}, {{"axis", std::int64_t(3)}});
  return g.op("Concat", {top, bottom}, {{"axis", std::int64_t(2)}}, name);
}

Matrix2 multiply(Graph& g, const Matrix2& x, const Matrix2& y) {
  auto dot = [&](const std::string& p, const std::string& q, const std::string& r,
                 const std::string& s) {
    return g.op("Add", {g.op("Mul", {p, q}), g.op("Mul", {r, s})});
  };
  return {dot(x.a, y.a, x.b, y.c), dot(x.a, y.b, x.b, y.d), dot(x.c, y.a, x.d, y.c),
          dot(x.c, y.b, x.d, y.d)};
}

// The inverse through det / (det^2 + eps): the exact inverse for any real Jacobian, and zero
// (not infinity) for the empty slots.
Matrix2 inverse(Graph& g, const Matrix2& m) {
  auto det = g.op("Sub", {g.op("Mul", {m.a, m.d}), g.op("Mul", {m.b, m.c})});
  auto denominator = g.op(
      "Add", {g.op("Mul", {det, det}), g.constant({1, 12, 1, 1}, std::vector<float>(12, 1e-10f))});
  auto s = g.op("Div", {det, denominator});
  auto minusOne = g.scalar(-1.0f);
  return {g.op("Mul", {m.d, s}), g.op("Mul", {g.op("Mul", {m.b, s}), minusOne}),
          g.op("Mul", {g.op("Mul", {m.c, s}), minusOne}), g.op("Mul", {m.a, s})};
}

// Clip(x, lo, hi) as lo + relu(x - lo) - relu(x - hi): OpenCV takes Clip's bounds only as
// attributes, which opset 13 no longer has.
std::string clip(Graph& g, const std::string& x, float lo, float hi, const std::string& name = {}) {
  auto above = g.op("Relu", {g.op("Add", {x, g.scalar(-lo)})});
  auto over = g.op("Relu", {g.op("Add", {x, g.scalar(-hi)})});
  return g.op("Add", {g.op("Sub", {above, over}), g.scalar(lo)}, {}, name);
}

// --- the stages, each writing into a graph -----------------------------------------------------

struct RelativeNorm {
  std::string kpDrivingNorm, drivingJacobianNorm;
};

// The scale that brings a motion of the initial face to the source's: the ratio of their points'
// spreads (root-mean-square distance from their middle), kept within kSmallestMotionScale to
// kLargestMotionScale. A [1, 1, 1, 1] tensor. Element-wise operators, slices and joins only, which
// the runtime's small-graph loop runs in a few microseconds.
constexpr float kSmallestMotionScale = 0.5f, kLargestMotionScale = 2.0f;
// The mouth opens as far for its own width as the initial face's does for its: a mouth wide for
// its face (a smile, a broad mouth under a beard) opened by the face's size alone opened to only
// three quarters of the singer's share of its width. The opening's scale is kept within these
// shares of the face's, so that corners misread far apart or close together open no gape.
constexpr float kLeastOpeningOfFace = 2.0f / 3, kMostOpeningOfFace = 1.5f;

std::string slice(Graph& g, const std::string& x, int axis, int from, int to) {
  return g.op("Slice", {x, g.constantInts({from}), g.constantInts({to}), g.constantInts({axis})});
}

// The squared spread of the ten points of a [1, 12, 2, 1] pose: [1, 1, 1, 1].
std::string squaredSpread(Graph& g, const std::string& kp) {
  // The sum over the ten points of [1, 10, 2, 1]: [1, 1, 2, 1].
  auto sumOfPoints = [&](const std::string& x) {
    auto halves = g.op("Add", {slice(g, x, 1, 0, 5), slice(g, x, 1, 5, 10)});
    auto quarters = g.op("Add", {slice(g, halves, 1, 0, 2), slice(g, halves, 1, 2, 4)});
    auto pair = g.op("Add", {slice(g, quarters, 1, 0, 1), slice(g, quarters, 1, 1, 2)});
    return g.op("Add", {pair, slice(g, halves, 1, 4, 5)});
  };
  const float share = 1.0f / face::tables::kGeneratorPointCount;
  auto points = slice(g, kp, 1, 0, face::tables::kGeneratorPointCount);
  auto mean = g.op("Mul", {sumOfPoints(points), g.scalar(share)});
  auto meanSquare = g.op("Mul", {sumOfPoints(g.op("Mul", {points, points})), g.scalar(share)});
  auto variance = g.op("Sub", {meanSquare, g.op("Mul", {mean, mean})});
  return g.op("Add", {slice(g, variance, 2, 0, 1), slice(g, variance, 2, 1, 2)});
}

// The squared width of the mouth, corner to corner (points 5 and 6): [1, 1, 1, 1].
std::string squaredMouthWidth(Graph& g, const std::string& kp) {
  auto d = g.op("Sub", {slice(g, kp, 1, 5, 6), slice(g, kp, 1, 6, 7)});
  auto d2 = g.op("Mul", {d, d});
  return g.op("Add", {slice(g, d2, 2, 0, 1), slice(g, d2, 2, 1, 2)});
}

struct MotionScales {
  std::string face;     // the ratio of the spreads, within its bounds
  std::string opening;  // the mouth's opening against the face's (1: as the face)
};

MotionScales motionScales(Graph& g, const std::string& kpSource, const std::string& kpInitial) {
  // Vanishing initial sizes give the largest scales rather than a division by zero.
  auto spreads = g.op("Div", {squaredSpread(g, kpSource),
                              g.op("Add", {squaredSpread(g, kpInitial), g.scalar(1e-12f)})});
  auto ratio = g.op("Sqrt", {spreads});
  auto mouths = g.op("Div", {squaredMouthWidth(g, kpSource),
                             g.op("Add", {squaredMouthWidth(g, kpInitial), g.scalar(1e-12f)})});
  auto opening = g.op("Sqrt", {g.op("Div", {mouths, g.op("Add", {spreads, g.scalar(1e-12f)})})});
  return {clip(g, ratio, kSmallestMotionScale, kLargestMotionScale),
          clip(g, opening, kLeastOpeningOfFace, kMostOpeningOfFace)};
}

// A [1, n, 2, 1] pose's x and y, each [1, n, 1, 1], and back.
struct Planar {
  std::string x, y;
};
Planar planar(Graph& g, const std::string& kp) {
  return {slice(g, kp, 2, 0, 1), slice(g, kp, 2, 1, 2)};
}
std::string joined(Graph& g, const Planar& p) {
  return g.op("Concat", {p.x, p.y}, {{"axis", std::int64_t(2)}});
}

// A turn as a complex number c + i s ([1, 1, 1, 1] each), and its product with the offsets of a
// pose's slots.
struct Turn {
  std::string c, s;
};
// (The runtime's importer broadcasts only constants, so the turn is laid over the twelve slots.)
std::string turned(Graph& g, const Turn& m, const std::string& offsets) {
  const Planar p = planar(g, offsets);
  auto everySlot = [&](const std::string& x) {
    return g.op("Concat", std::vector<std::string>(12, x), {{"axis", std::int64_t(1)}});
  };
  const std::string c = everySlot(m.c), s = everySlot(m.s);
  return joined(g, {g.op("Sub", {g.op("Mul", {c, p.x}), g.op("Mul", {s, p.y})}),
                    g.op("Add", {g.op("Mul", {s, p.x}), g.op("Mul", {c, p.y})})});
}

// The eye line of a pose (right eye less left, [1, 1, 2, 1]) and its middle.
std::string eyeLine(Graph& g, const std::string& kp) {
  return g.op("Sub", {slice(g, kp, 1, 1, 2), slice(g, kp, 1, 0, 1)});
}
std::string eyeMiddle(Graph& g, const std::string& kp) {
  return g.op("Mul", {g.op("Add", {slice(g, kp, 1, 0, 1), slice(g, kp, 1, 1, 2)}), g.scalar(0.5f)});
}

// The turn that takes the eye line `from` onto `to`: (to / from) as complex numbers, brought to
// a unit length. (The eye line's length is no measure of the head's nearing: a turn shortens it
// too, and taken for nearing it drew the source's nose and mouth towards its eyes.) An eye line
// of no length gives no turn, not a division by zero.
Turn eyeLineTurn(Graph& g, const std::string& from, const std::string& to) {
  const Planar f = planar(g, from), t = planar(g, to);
  auto c = g.op("Add", {g.op("Mul", {t.x, f.x}), g.op("Mul", {t.y, f.y})});
  auto s = g.op("Sub", {g.op("Mul", {t.y, f.x}), g.op("Mul", {t.x, f.y})});
  auto length = g.op("Sqrt", {g.op("Add", {g.op("Mul", {c, c}), g.op("Mul", {s, s})})});
  const float none = 1e-9f;
  return {g.op("Div", {g.op("Add", {c, g.scalar(none)}), g.op("Add", {length, g.scalar(none)})}),
          g.op("Div", {s, g.op("Add", {length, g.scalar(none)})})};
}

// Relative motion: the driving pose's change from the initial pose, applied to the source. The
// head's roll, read from the eye line, turns the source about its own eyes; what the points do
// beyond that roll (a shift, a turn, a nod, nearing, the mouth) moves them at the source's face
// size (a face half the initial one's size moves half as far), turned from the initial face's
// eye line to the source's, and the lower lip's and the chin's change
// against the upper lip's, the mouth's opening, at the source's mouth width. Taken as every
// point's own displacement instead, a roll moved each source point as far as the initial face's
// point at the same slot, wherever the source's lies: a photo turned aside, its nose far from
// under its eyes, was rolled with a nod that the camera never made. The change of the
// Jacobians is a ratio of local motions and needs no scale. The spare slots' values pass as
// they are.
RelativeNorm relativeNorm(Graph& g, const std::string& kpSource, const std::string& sourceJacobian,
                          const std::string& kpDriving, const std::string& drivingJacobian,
                          const std::string& kpInitial, const std::string& initialJacobian,
                          const std::string& kpName = {}, const std::string& jacobianName = {}) {
  RelativeNorm result;
  const MotionScales scales = motionScales(g, kpSource, kpInitial);
  // [1, 1, 2, 1] to [1, 12, 2, 1], and a [1, 1, 1, 1] scale on x and y.
  auto everySlot = [&](const std::string& x) {
    return g.op("Concat", std::vector<std::string>(12, x), {{"axis", std::int64_t(1)}});
  };
  auto onBoth = [&](const std::string& x) {
    return everySlot(g.op("Concat", {x, x}, {{"axis", std::int64_t(2)}}));
  };
  std::vector<float> points(12, 0.0f), spare(12, 1.0f), mouth(12, 0.0f);
  for (int i = 0; i < face::tables::kGeneratorPointCount; ++i) points[i] = 1, spare[i] = 0;
  const std::string faceScale = onBoth(scales.face);
  auto onPoints = [&](const std::string& x) {
    return g.op("Mul", {x, g.constant({1, 12, 1, 1}, points)});
  };
  // The head's roll from the initial pose to the driving one, and the rest.
  const std::string initialEyes = eyeLine(g, kpInitial);
  const Turn head = eyeLineTurn(g, initialEyes, eyeLine(g, kpDriving));
  const std::string initialMiddle = eyeMiddle(g, kpInitial),
                    drivingMiddle = eyeMiddle(g, kpDriving);
  auto predicted = g.op("Add", {turned(g, head, g.op("Sub", {kpInitial, everySlot(initialMiddle)})),
                                everySlot(drivingMiddle)});
  auto rest = turned(g, eyeLineTurn(g, initialEyes, eyeLine(g, kpSource)),
                     g.op("Sub", {kpDriving, predicted}));
  // The source rolled about its own eyes, moved as the eyes' middle moved.
  auto sourceOffsets = g.op("Sub", {kpSource, everySlot(eyeMiddle(g, kpSource))});
  auto rolled = g.op(
      "Add", {g.op("Sub", {turned(g, head, sourceOffsets), sourceOffsets}),
              g.op("Mul", {faceScale, everySlot(g.op("Sub", {drivingMiddle, initialMiddle}))})});
  auto change = onPoints(g.op("Add", {rolled, g.op("Mul", {faceScale, rest})}));
  auto moved = g.op("Sub", {kpDriving, kpInitial});
  auto spareChange = g.op("Mul", {moved, g.constant({1, 12, 1, 1}, spare)});
  // The lower lip (8) and the chin (9) against the upper lip (7), at the face's scale times the
  // opening's: only the part of the change that parts the lips takes the mouth's width.
  mouth[8] = mouth[9] = 1;
  auto parting = g.op("Sub", {rest, everySlot(slice(g, rest, 1, 7, 8))});
  auto openingMore = g.op("Add", {onBoth(scales.opening), g.scalar(-1.0f)});
  auto extra = g.op("Mul", {g.op("Mul", {faceScale, openingMore}),
                            g.op("Mul", {parting, g.constant({1, 12, 1, 1}, mouth)})});
  result.kpDrivingNorm =
      g.op("Add", {g.op("Add", {g.op("Add", {change, spareChange}), extra}), kpSource}, {}, kpName);
  auto jacobianChange =
      multiply(g, split(g, drivingJacobian), inverse(g, split(g, initialJacobian)));
  result.drivingJacobianNorm =
      join(g, multiply(g, jacobianChange, split(g, sourceJacobian)), jacobianName);
  return result;
}

// The local motion around each driving point: the source's Jacobian times the inverse of the
// driving one, each entry kept within face::kMaxLocalStretch (an empty slot's inverse is near zero,
// not infinite). The kernels read the eyes' closure from it. The two spare slots pass the
// source's own values on: the details of the face the detector measured.
std::string relativeJacobian(Graph& g, WeightsFile& weights, const std::string& drivingJacobianNorm,
                             const std::string& sourceJacobian, const std::string& name = {}) {
  auto m = multiply(g, split(g, sourceJacobian), inverse(g, split(g, drivingJacobianNorm)));
  for (auto* entry : {&m.a, &m.b, &m.c, &m.d})
    *entry = clip(g, *entry, -face::kMaxLocalStretch, face::kMaxLocalStretch);
  std::vector<float> points(12, 1.0f), spare(12, 0.0f);
  for (int slot : {10, 11}) points[slot] = 0, spare[slot] = 1;
  auto motion = g.op("Mul", {join(g, m), g.weight(weights, "point_slots", {1, 12, 1, 1}, points)});
  auto details =
      g.op("Mul", {sourceJacobian, g.weight(weights, "spare_slots", {1, 12, 1, 1}, spare)});
  return g.op("Add", {motion, details}, {}, name);
}

std::vector<float> identityGrid(int size) {
  std::vector<float> grid(2 * std::size_t(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      grid[std::size_t(y) * size + x] = (2.0f * x + 1) / size - 1;
      grid[std::size_t(size) * size + std::size_t(y) * size + x] = (2.0f * y + 1) / size - 1;
    }
  return grid;
}

// 1 at the crop's border, falling to 0 a tenth of the way in: the border never moves, so the
// generated face fits back into its photo.
std::vector<float> edgeMask(int size, bool complement) {
  std::vector<float> mask(2 * std::size_t(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float u = ((2.0f * x + 1) / size - 1), v = ((2.0f * y + 1) / size - 1);
      float edge = std::max(std::fabs(u), std::fabs(v));
      float m = std::clamp((edge - 0.8f) / 0.15f, 0.0f, 1.0f);
      m = m * m * (3 - 2 * m);
      if (complement) m = 1 - m;
      mask[std::size_t(y) * size + x] = mask[std::size_t(size) * size + std::size_t(y) * size + x] =
          m;
    }
  return mask;
}

struct Dense {
  std::string deformation, occlusion, headMask;
};

std::string sliceChannels(Graph& g, const std::string& x, int from, int to) {
  return g.op("Slice", {x, g.constantInts({from}), g.constantInts({to}), g.constantInts({1})});
}

// The dense motion from the kernels' sparse channels (transposed layout: x of the 11 motions, y,
// the head weights, the shadings): the face's motion sits in the slice after the background
// when the background comes first, else in the first. Its head weight becomes the head mask
// and its shading the occlusion (the mouth cavity). The chain's motion predictor does the same
// in one layer, "DenseMotion", and takes the features' heat maps too.
Dense denseMotion(Graph& g, const std::string& sparse, int backgroundMotion,
                  const std::string& deformationName, const std::string& occlusionName,
                  const std::string& headMaskName, int size, int headMaskSize) {
  const int field = backgroundMotion == 0 ? 1 : 0;
  auto channel = [&](int c) {
    return sliceChannels(g, sparse, c * kMotions + field, c * kMotions + field + 1);
  };
  Dense result;
  result.deformation =
      g.op("Concat", {channel(0), channel(1)}, {{"axis", std::int64_t(1)}}, deformationName);
  std::string shading = channel(3);
  result.occlusion = clip(g, shading, 0.0f, face::kOcclusionKnots.back().code, occlusionName);
  auto head = clip(g, channel(2), 0.0f, 1.0f);
  float factor = float(headMaskSize) / size;
  auto scaled = g.op("Resize", {head, "", g.constant({4}, {1, 1, factor, factor})},
                     {{"mode", std::string("linear")},
                      {"coordinate_transformation_mode", std::string("half_pixel")}});
  // A colour image with the mask in every channel: the mask is scaled and recorded through the
  // same 32-bit buffers as the face.
  result.headMask =
      g.op("Concat", {scaled, scaled, scaled}, {{"axis", std::int64_t(1)}}, headMaskName);
  return result;
}

std::string identityMask(Graph& g, WeightsFile& weights, const std::string& deformation, int size,
                         const std::string& name = {}) {
  auto kept = g.op("Mul", {deformation, g.weight(weights, "edge_keep_" + std::to_string(size),
                                                 {1, 2, size, size}, edgeMask(size, true))});
  std::vector<float> still = edgeMask(size, false), identity = identityGrid(size);
  for (std::size_t i = 0; i < still.size(); ++i) still[i] *= identity[i];
  return g.op(
      "Add",
      {kept, g.weight(weights, "edge_identity_" + std::to_string(size), {1, 2, size, size}, still)},
      {}, name);
}

// The grid-sample layers take the deformation at its own size and scale it up themselves, as
// a displacement from the identity, to the features' size.
std::string warp(Graph& g, const std::string& features, const std::string& deformation,
                 const std::string& layer, const std::string& name = {}) {
  g.useCustomLayer(layer);
  return g.op(layer, {features, deformation}, {{face::kCoarseGridParameter, std::int64_t(1)}},
              name);
}

// The generated image: the warped source times the gain of the occlusion map's code (see
// face::kOcclusionKnots), decoded after scaling the map up, so that the mouth's edges are as
// sharp as the image rather than the map. The gain is piecewise linear in the code: a sum of
// ramps max(0, code - knot), each with a slope for every colour channel, which one layer scales,
// sums and applies. A fourth row is the grey that a face without colour takes inside the mouth.
std::string decode(Graph& g, const std::string& warped, const std::string& occlusion,
                   const std::string& name) {
  const auto& knots = face::kOcclusionKnots;
  const auto count = std::int64_t(knots.size());
  std::vector<float> codes, weights, firsts;
  for (const auto& knot : knots) codes.push_back(knot.code);
  // For each colour channel and the grey the change of slope at each knot, the last slope going
  // to none.
  for (int c : {0, 1, 2, face::kGreyChannel}) {
    auto gain = [c](const face::OcclusionKnot& knot) { return knot.of(c); };
    float before = 0;
    for (std::size_t k = 0; k < knots.size(); ++k) {
      const float after = k + 1 < knots.size() ? (gain(knots[k + 1]) - gain(knots[k])) /
                                                     (knots[k + 1].code - knots[k].code)
                                               : 0.0f;
      weights.push_back(after - before);
      before = after;
    }
    firsts.push_back(gain(knots.front()));
  }
  g.useCustomLayer("OcclusionGain");
  return g.op("OcclusionGain",
              {warped, occlusion, g.constant({count}, codes), g.constant({4, count}, weights),
               g.constant({4}, firsts)},
              {{"mouth_code", face::kMouthEdgeCode}}, name);
}

// --- the model table -----------------------------------------------------------------------------

struct Feature {
  std::string name;
  Dims shape;
  bool image = false;
  bool grayscale = false;
  bool optional = false;
};

struct Built {
  std::string name;
  std::string weightsFile;
  ml::ModelParts parts;
};

ml::FeatureDescription describe(const Feature& f) {
  ml::FeatureDescription d;
  d.name = f.name;
  d.shape = f.shape;
  d.type = f.image ? ml::FeatureType::image : ml::FeatureType::multiArray;
  d.isOptional = f.optional;
  if (f.image) {
    ml::ImageConstraint c;
    c.pixelsHigh = int(f.shape[2]);
    c.pixelsWide = int(f.shape[3]);
    c.pixelFormat = f.grayscale ? ml::ImagePixelFormat::grayscale : ml::ImagePixelFormat::rgb;
    d.imageConstraint = c;
  }
  return d;
}

Built finish(const std::string& name, const std::string& weightsFile, Graph& g,
             const std::vector<Feature>& inputs, const std::vector<Feature>& outputs) {
  ml::ModelDescription description;
  description.name = name;
  for (const auto& f : inputs) description.inputs.push_back(describe(f));
  for (const auto& f : outputs) {
    description.outputs.push_back(describe(f));
    g.output(f.name, f.shape);
  }
  return {name, weightsFile,
          ml::makeModelParts(description, g.bytes(), g.weightNames(), g.customLayers())};
}

Feature image(const char* plain, int size, bool isOutput = false) {
  return {isOutput ? out(plain) : in(plain), {1, 3, size, size}, true};
}

std::vector<Feature> poseInputs() {
  return {{in("kp_source"), kKpShape},  {in("source_jacobian"), kJacobianShape},
          {in("kp_driving"), kKpShape}, {in("driving_jacobian"), kJacobianShape},
          {in("kp_initial"), kKpShape}, {in("initial_jacobian"), kJacobianShape}};
}

void declare(Graph& g, const std::vector<Feature>& inputs) {
  for (const auto& f : inputs) g.input(f.name, f.shape);
}

Built keypointDetector() {
  Graph g("EncryptedQKPDetector");
  std::vector<Feature> inputs = {image("image", kImage)};
  declare(g, inputs);
  g.useCustomLayer("FaceKeypointDetector");
  g.node("FaceKeypointDetector", {in("image")},
         {{"predictor", std::string(ml::kWeightsPathAttribute)}}, 2, {out("kp"), out("jacobian")});
  return finish("EncryptedQKPDetector", "detector", g, inputs,
                {{out("kp"), kKpShape, false, false, true},
                 {out("jacobian"), kJacobianShape, false, false, true}});
}

Built encoder(WeightsFile& weights) {
  Graph g("EncryptedQEncoder");
  std::vector<Feature> inputs = {image("source", kImage)};
  declare(g, inputs);
  g.op("Mul", {in("source"), g.weight(weights, "encoder_gain", {1, 3, 1, 1}, {1, 1, 1})}, {},
       out("source_encoded"));
  return finish("EncryptedQEncoder", "encoder", g, inputs,
                {{out("source_encoded"), {1, 3, kImage, kImage}}});
}

Built downscaler() {
  Graph g("EncryptedDMNDownscale");
  std::vector<Feature> inputs = {image("source", kImage)};
  declare(g, inputs);
  g.op("AveragePool", {in("source")},
       {{"kernel_shape", std::vector<std::int64_t>{4, 4}},
        {"strides", std::vector<std::int64_t>{4, 4}}},
       out("source_downscaled"));
  return finish("EncryptedDMNDownscale", "small", g, inputs,
                {image("source_downscaled", kGrid, true)});
}

Built kpRelativeNorm() {
  Graph g("EncryptedKPRelativeNorm");
  auto inputs = poseInputs();
  declare(g, inputs);
  relativeNorm(g, in("kp_source"), in("source_jacobian"), in("kp_driving"), in("driving_jacobian"),
               in("kp_initial"), in("initial_jacobian"), out("kp_driving_norm"),
               out("driving_jacobian_norm"));
  return finish(
      "EncryptedKPRelativeNorm", "small", g, inputs,
      {{out("kp_driving_norm"), kKpShape}, {out("driving_jacobian_norm"), kJacobianShape}});
}

Built relativeJacobianCalculator(WeightsFile& weights) {
  Graph g("EncryptedDMNRelativeJacobianCalculator");
  std::vector<Feature> inputs = {{in("driving_jacobian"), kJacobianShape},
                                 {in("source_jacobian"), kJacobianShape}};
  declare(g, inputs);
  relativeJacobian(g, weights, in("driving_jacobian"), in("source_jacobian"),
                   out("relative_jacobian"));
  return finish("EncryptedDMNRelativeJacobianCalculator", "small", g, inputs,
                {{out("relative_jacobian"), kJacobianShape}});
}

Built sparseMotionGenerator(const std::string& name, const std::string& layer) {
  Graph g(name);
  std::vector<Feature> inputs = {image("source_image", kGrid),
                                 {in("kp_source"), kKpShape},
                                 {in("kp_driving"), kKpShape},
                                 {in("relative_jacobian"), kJacobianShape}};
  declare(g, inputs);
  g.useCustomLayer(layer);
  g.node(layer, {in("source_image"), in("kp_source"), in("kp_driving"), in("relative_jacobian")},
         {}, 2, {out("dmn_features"), out("sparse_motions")});
  return finish(name, "small", g, inputs,
                {{out("dmn_features"), {1, 44, kGrid, kGrid}},
                 {out("sparse_motions"), {1, 44, kGrid, kGrid}}});
}

Built dmnPredictor(WeightsFile& weights) {
  Graph g("EncryptedQDMNPredictor");
  std::vector<Feature> inputs = {{in("dmn_features"), {1, 44, kGrid, kGrid}},
                                 {in("sparse_motions"), {1, 44, kGrid, kGrid}}};
  declare(g, inputs);
  // The chain's sparse motions come from the obfuscated kernel: background first, so the face's
  // motion is the second slice. The heat maps of the features may darken too; the analytic set
  // gives them no weight.
  g.useCustomLayer("DenseMotion");
  g.node("DenseMotion",
         {in("sparse_motions"), in("dmn_features"),
          g.weight(weights, "heat_occlusion", {kMotions}, std::vector<float>(kMotions, 0.0f))},
         {{"face_slice", std::int64_t(1)},
          {"top_code", face::kOcclusionKnots.back().code},
          {"head_size", std::int64_t(kImage)}},
         3, {out("deformation"), out("occlusion_map"), out("head_mask")});
  return finish("EncryptedQDMNPredictor", "large", g, inputs,
                {{out("deformation"), {1, 2, kGrid, kGrid}},
                 {out("occlusion_map"), {1, 1, kGrid, kGrid}},
                 image("head_mask", kImage, true)});
}

Built identityMotionMaskApplier(WeightsFile& weights) {
  Graph g("EncryptedIdentityMotionMaskApplier");
  std::vector<Feature> inputs = {{in("deformation"), {1, 2, kGrid, kGrid}}};
  declare(g, inputs);
  identityMask(g, weights, in("deformation"), kGrid, out("modified_deformation"));
  return finish("EncryptedIdentityMotionMaskApplier", "small", g, inputs,
                {{out("modified_deformation"), {1, 2, kGrid, kGrid}}});
}

Built warpModule(const std::string& name, const std::string& layer) {
  Graph g(name);
  std::vector<Feature> inputs = {{in("source_encoded"), {1, 3, kImage, kImage}},
                                 {in("modified_deformation"), {1, 2, kGrid, kGrid}}};
  declare(g, inputs);
  warp(g, in("source_encoded"), in("modified_deformation"), layer, out("warped_features"));
  return finish(name, "small", g, inputs, {{out("warped_features"), {1, 3, kImage, kImage}}});
}

Built decoder(const std::string& name) {
  Graph g(name);
  std::vector<Feature> inputs = {{in("warped_features"), {1, 3, kImage, kImage}},
                                 {in("occlusion_map"), {1, 1, kGrid, kGrid}}};
  declare(g, inputs);
  decode(g, in("warped_features"), in("occlusion_map"), out("generated_image"));
  return finish(name, "large", g, inputs, {image("generated_image", kImage, true)});
}

// The whole motion in one graph. The large generator works on the 64 x 64 grid with the plain
// sparse-motion layout; the small one on a 32 x 32 grid.
Built oneModelGenerator(WeightsFile& weights, bool small) {
  const std::string name = small ? "EncryptedQKEMOSmallMetal" : "EncryptedQKEMOLargeMetal";
  Graph g(name);
  auto inputs = poseInputs();
  inputs.push_back({in("source_encoded"), {1, 3, kImage, kImage}});
  inputs.push_back(image("source_downscaled", kGrid));
  declare(g, inputs);
  auto norm = relativeNorm(g, in("kp_source"), in("source_jacobian"), in("kp_driving"),
                           in("driving_jacobian"), in("kp_initial"), in("initial_jacobian"));
  auto relative = relativeJacobian(g, weights, norm.drivingJacobianNorm, in("source_jacobian"));
  const std::string layer = small ? "SparseMotionsGeneratorTransposed" : "SparseMotionsGenerator";
  g.useCustomLayer(layer);
  auto sparse = g.node(
      layer, {in("source_downscaled"), in("kp_source"), norm.kpDrivingNorm, relative}, {}, 2);
  std::string motions = sparse[1];
  int size = kGrid;
  if (small) {
    size = kSmallGrid;
    motions = g.op("AveragePool", {motions},
                   {{"kernel_shape", std::vector<std::int64_t>{2, 2}},
                    {"strides", std::vector<std::int64_t>{2, 2}}});
  } else {
    // Plain layout (four channels a motion) to the transposed one (eleven channels a component).
    auto grouped = g.op("Reshape", {motions, g.constantInts({1, kMotions, 4, kGrid * kGrid})});
    auto swapped = g.op("Transpose", {grouped}, {{"perm", std::vector<std::int64_t>{0, 2, 1, 3}}});
    motions = g.op("Reshape", {swapped, g.constantInts({1, 44, kGrid, kGrid})});
  }
  auto dense = denseMotion(g, motions, kMotions - 1, {}, {}, out("head_mask"), size, kImage);
  auto modified = identityMask(g, weights, dense.deformation, size);
  auto warped =
      warp(g, in("source_encoded"), modified, small ? "OcclusionMaskModifier" : "GridSample");
  decode(g, warped, dense.occlusion, out("generated_image"));
  return finish(name, "large", g, inputs,
                {image("generated_image", kImage, true), image("head_mask", kImage, true)});
}

// --- scrambling and the generated source
// ----------------------------------------------------------

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    text += alphabet[v >> 18 & 63], text += alphabet[v >> 12 & 63], text += alphabet[v >> 6 & 63],
        text += alphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    text += alphabet[v >> 18 & 63], text += alphabet[v >> 12 & 63], text += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    text += alphabet[v >> 18 & 63], text += alphabet[v >> 12 & 63], text += alphabet[v >> 6 & 63],
        text += '=';
  }
  return text;
}

std::string rotate(std::string text, int count) {
  for (auto& ch : text) {
    if (ch >= 'a' && ch <= 'z')
      ch = char('a' + (ch - 'a' + count) % 26);
    else if (ch >= 'A' && ch <= 'Z')
      ch = char('A' + (ch - 'A' + count) % 26);
  }
  return text;
}

void writeSource(const std::string& path, const std::vector<Built>& models) {
  std::ofstream out(path, std::ios::trunc);
  out << "// Written by tools/modelset at build time; do not edit.\n"
         "#include \"face/ModelParts.h\"\n\nnamespace face {\n\n"
      << "const int kModelPartRotationCount = " << (26 - kRotation) << ";\n\n"
      << "const std::map<std::string, PartTable>& modelPartTables() {\n"
      << "  static const std::map<std::string, PartTable> tables = {\n";
  auto part = [&](const char* path, const std::string& bytes) {
    std::string text = rotate(base64(bytes), kRotation);
    out << "        {\"" << path << "\",\n         std::string(";
    // Long literals in pieces, well under the compilers' limits.
    for (std::size_t i = 0; i < text.size(); i += 4000)
      out << "\"" << text.substr(i, 4000) << "\"\n                     ";
    if (text.empty()) out << "\"\"";
    out << ")},\n";
  };
  for (const auto& model : models) {
    out << "    {\"" << model.name << "\", {\n";
    part(ml::kDescriptionPart, model.parts.description);
    part(ml::kNetPart, model.parts.net);
    part(ml::kShapePart, model.parts.shape);
    part(ml::kWeightsIndexPart, model.parts.weightsIndex);
    part(ml::kOptionalsPart, model.parts.optionals);
    out << "    }},\n";
  }
  out << "  };\n  return tables;\n}\n\n}  // namespace face\n";
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: modelset_builder <predictor .dat> <resource folder> <generated source>\n";
    return 2;
  }
  namespace fs = std::filesystem;
  try {
    const fs::path predictor = argv[1], folder = argv[2], source = argv[3];
    fs::create_directories(folder);
    fs::create_directories(source.parent_path());
    WeightsFile large{"large", {}}, small{"small", {}}, encoderWeights{"encoder", {}};
    std::vector<Built> models;
    models.push_back(keypointDetector());
    models.push_back(oneModelGenerator(large, false));
    models.push_back(oneModelGenerator(large, true));
    models.push_back(decoder("EncryptedQDecoder"));
    models.push_back(decoder("EncryptedQDecoderSmall"));
    models.push_back(dmnPredictor(large));
    models.push_back(encoder(encoderWeights));
    models.push_back(downscaler());
    models.push_back(sparseMotionGenerator("EncryptedDMNSparseMotionGeneratorMetalTransposed",
                                           "SparseMotionsGeneratorTransposed"));
    models.push_back(
        sparseMotionGenerator("EncryptedDMNSparseMotionGeneratorMetalTransposedObfuscated",
                              "CanonicalRepresentationExtractor"));
    models.push_back(relativeJacobianCalculator(small));
    models.push_back(warpModule("EncryptedWarpModuleMetalNoMultiply", "OcclusionMaskModifier"));
    models.push_back(warpModule("EncryptedWarpModuleMetalNoMultiplyObfuscated", "GridSample"));
    models.push_back(identityMotionMaskApplier(small));
    models.push_back(kpRelativeNorm());
    // An empty container is still a container: the decoders take no weights from it.
    for (auto* file : {&large, &small, &encoderWeights})
      if (!ml::writeWeightsContainer((folder / (file->name + ".bin")).string(), file->tensors))
        throw std::runtime_error("cannot write the weights file " + file->name);
    // dlib's predictor is the key-point detector's weights, in its compact form that maps in
    // milliseconds where dlib's own file takes a second to parse.
    std::string error;
    if (!vision::LandmarkModel::writeCompact(predictor.string(), (folder / "detector.bin").string(),
                                             &error))
      throw std::runtime_error("cannot write the detector weights: " + error);
    writeSource(source.string(), models);
  } catch (const std::exception& error) {
    std::cerr << "modelset_builder: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
