// The bundled model set's face motion on a drawn face whose points and answers are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "face/FaceMotionField.h"

namespace face {
namespace {

// Ten points in the generator's order, two spare slots; Jacobians 4 a slot.
struct Pose {
  std::array<float, 24> kp{};
  std::array<float, 48> jacobian{};
};

constexpr float kPoints[10][2] = {{-0.2f, -0.1f}, {0.2f, -0.1f},  {-0.2f, -0.25f}, {0.2f, -0.25f},
                                  {0, 0.1f},      {-0.14f, 0.3f}, {0.14f, 0.3f},   {0, 0.26f},
                                  {0, 0.36f},     {0, 0.6f}};

// `innerGap`: how far apart the source's inner lips are (a smile that shows its teeth).
Pose neutral(float innerGap = 0) {
  Pose pose;
  for (int k = 0; k < 10; ++k) {
    pose.kp[2 * k] = kPoints[k][0], pose.kp[2 * k + 1] = kPoints[k][1];
    pose.jacobian[4 * k] = pose.jacobian[4 * k + 3] = 1;
  }
  SourceFaceDetails details;
  details.partingX = 0, details.partingY = 0.31f, details.innerGap = innerGap;
  details.eyeOpening = {0.04f, 0.04f};
  details.eyeWidth = {0.12f, 0.12f};
  const auto packed = packSourceFaceDetails(details);
  std::copy(packed.begin(), packed.end(), pose.jacobian.begin() + 40);
  return pose;
}

FaceMotionField fieldOf(const Pose& source, const Pose& driving) {
  return FaceMotionField(source.kp.data(), driving.kp.data(), driving.jacobian.data());
}

// Where down the middle of the face the output shows the source's point (0, y), searched between
// y + `from` and y + `to`, over which the source positions rise with the output's.
float shownAt(const FaceMotionField& field, float y, float from, float to) {
  float lo = y + from, hi = y + to;
  for (int i = 0; i < 40; ++i) {
    const float mid = 0.5f * (lo + hi);
    (field.at(0, mid).y < y ? lo : hi) = mid;
  }
  return 0.5f * (lo + hi);
}

// The jaw dropped by `drop` (the lower lip and the chin move down together).
FaceMotionField jawDropped(float drop, const Pose& source = neutral()) {
  Pose driving = source;
  driving.kp[2 * 8 + 1] += drop, driving.kp[2 * 9 + 1] += drop;
  return fieldOf(source, driving);
}

TEST(FaceMotionField, NeutralPoseIsTheIdentity) {
  const Pose pose = neutral();
  const auto field = fieldOf(pose, pose);
  for (float y = -0.95f; y < 1; y += 0.1f)
    for (float x = -0.95f; x < 1; x += 0.1f) {
      const auto s = field.at(x, y);
      ASSERT_NEAR(s.x, x, 1e-5) << x << ", " << y;
      ASSERT_NEAR(s.y, y, 1e-5) << x << ", " << y;
      ASSERT_EQ(s.shading, 1);
    }
  EXPECT_GT(field.at(0, 0.1f).head, 0.99);
  EXPECT_EQ(field.at(-0.95f, -0.95f).head, 0);
}

TEST(FaceMotionField, NoFaceIsTheIdentity) {
  Pose source = neutral();
  source.kp[0] = NAN;
  const auto field = fieldOf(source, neutral());
  EXPECT_TRUE(field.isIdentity());
  const auto s = field.at(0.3f, -0.2f);
  EXPECT_EQ(s.x, 0.3f);
  EXPECT_EQ(s.y, -0.2f);
}

TEST(FaceMotionField, JawDropsBelowThePartingLineAndDarkensTheGap) {
  const Pose source = neutral();
  Pose driving = source;
  const float drop = 0.08f;
  driving.kp[2 * 8 + 1] += drop, driving.kp[2 * 9 + 1] += drop;
  const auto field = fieldOf(source, driving);
  EXPECT_NEAR(field.jawDrop(), drop / 0.4f, 1e-3);
  // The lower lip and the chin where they moved to show the source's lower lip and chin.
  for (int k : {8, 9}) {
    const auto s = field.at(kPoints[k][0], kPoints[k][1] + drop);
    EXPECT_NEAR(s.x, kPoints[k][0], 1e-3) << k;
    EXPECT_NEAR(s.y, kPoints[k][1], 2e-3) << k;
    EXPECT_EQ(occlusionGain(s.shading), 1) << k;
  }
  // The drop fades out just under the chin: a collar a third of the eyes' distance below the
  // chin stays where it was, not stretched down with the jaw.
  for (float x : {-0.1f, 0.0f, 0.1f}) {
    const auto collar = field.at(x, 0.6f + 0.4f / 3);
    EXPECT_EQ(collar.y, 0.6f + 0.4f / 3) << x;
  }
  // The upper lip and the nose stay.
  for (int k : {4, 7}) {
    const auto s = field.at(kPoints[k][0], kPoints[k][1]);
    EXPECT_NEAR(s.y, kPoints[k][1], 1e-4) << k;
  }
  // The middle of the gap is dark, darker than the tongue low in it; beside the corners it is
  // skin.
  const float middle = 0.31f + drop / 2, cell = 1.0f / 64;
  auto gain = [&](float x, float y) { return occlusionGain(field.at(x, y, cell).shading); };
  EXPECT_LT(gain(0, middle), 0.1);
  EXPECT_GT(gain(0, 0.31f + 0.9f * drop), 0.3);
  EXPECT_EQ(gain(0.2f, middle), 1);
  // Outside the cavity the map goes down monotonically through the mouth: no fold.
  float previous = -1;
  for (float y = 0.1f; y < 0.9f; y += 0.002f) {
    const auto s = field.at(0.02f, y);
    if (occlusionGain(s.shading) < 1) continue;
    EXPECT_GE(s.y, previous - 1e-5) << y;
    previous = s.y;
  }
}

// Lips a landmark's noise apart stay shut, a little more opens them by less, and an opening past
// three times the noise is drawn whole: the noise's allowance is not taken off every opening (in
// eye distances; the eyes 0.4 apart).
TEST(FaceMotionField, ANoisesOpeningStaysShutAndAWiderOneIsWhole) {
  struct Case {
    float driven, least, most;
  };
  for (const Case& c :
       {Case{0.01f, 0, 0}, Case{0.02f, 0, 0}, Case{0.03f, 0, 0.01f}, Case{0.045f, 0.02f, 0.04f},
        Case{0.06f, 0.06f, 0.06f}, Case{0.12f, 0.12f, 0.12f}, Case{0.4f, 0.4f, 0.4f}}) {
    const float drawn = jawDropped(c.driven * 0.4f).jawDrop();
    EXPECT_GE(drawn, c.least - 1e-4f) << c.driven;
    EXPECT_LE(drawn, c.most + 1e-4f) << c.driven;
  }
}

// The jaw opens by the lower lip's and the chin's drop from the upper lip, wherever the upper lip
// goes: a nod the head's fit leaves part of moves the whole lower face along it, and read from
// where the lower lip and the chin went alone, it opened the mouth with every nod.
TEST(FaceMotionField, TheJawOpensByTheLowerFacesDropFromTheUpperLip) {
  struct Case {
    float upperLip, lowerLipAndChin;  // moved down, in the models' units (eyes 0.4 apart)
    float jaw;                        // in eye distances
  };
  for (const Case& c : {Case{0.03f, 0.03f, 0}, Case{-0.02f, -0.02f, 0}, Case{-0.01f, 0.03f, 0.1f},
                        Case{0.01f, 0.06f, 0.125f}}) {
    const Pose source = neutral();
    Pose driving = source;
    driving.kp[2 * 7 + 1] += c.upperLip;
    driving.kp[2 * 8 + 1] += c.lowerLipAndChin, driving.kp[2 * 9 + 1] += c.lowerLipAndChin;
    EXPECT_NEAR(fieldOf(source, driving).jawDrop(), c.jaw, 2e-3)
        << c.upperLip << ", " << c.lowerLipAndChin;
  }
}

// The open mouth is rounded like a person's: the upper lip stays in the middle, the lower lip is
// lowest in the middle and rises towards the corners, and the corners go down by less than half
// the jaw's drop (dropped as far as the lower lip, they dragged the moustache down into a
// flat-bottomed arch). The skin beside the mouth and under it folds nowhere.
TEST(FaceMotionField, AnOpenMouthIsDeepestInTheMiddleWithItsCornersBarelyDropped) {
  const float drop = 0.08f, cell = 1.0f / 64;
  const auto field = jawDropped(drop);
  const float jaw = field.jawDrop() * 0.4f;  // in the models' units
  const float parting = 0.31f, halfWidth = 0.14f;
  struct Column {
    float top, bottom;
  };
  auto cavity = [&](float x) {
    Column c{NAN, NAN};
    for (float y = 0.2f; y < 0.5f; y += cell / 32) {
      const bool inside = field.at(x, y, cell).shading > 2;
      if (inside && std::isnan(c.top)) c.top = y;
      if (inside) c.bottom = y;
    }
    return c;
  };
  const Column middle = cavity(0), half = cavity(0.5f * halfWidth),
               near = cavity(0.85f * halfWidth);
  for (const Column& c : {middle, half, near}) ASSERT_FALSE(std::isnan(c.top));
  EXPECT_NEAR(middle.top, parting, 2e-3);
  EXPECT_NEAR(middle.bottom, parting + jaw, 3e-3);
  // The lower edge rises towards the corners.
  EXPECT_LT(half.bottom, middle.bottom - 0.1f * jaw);
  EXPECT_LT(near.bottom, half.bottom - 0.1f * jaw);
  // Near the corner the gap's middle lies less than half the jaw's drop below the parting line.
  EXPECT_LT((near.top + near.bottom) / 2, parting + 0.5f * jaw);
  // Beside the middle and the corners the map goes down monotonically: no fold.
  for (float x : {0.3f * halfWidth, 0.7f * halfWidth, 1.1f * halfWidth, 1.6f * halfWidth}) {
    float previous = -1;
    for (float y = 0.1f; y < 0.9f; y += 0.002f) {
      const auto s = field.at(x, y);
      if (occlusionGain(s.shading) < 1) continue;
      EXPECT_GE(s.y, previous - 1e-5) << x << ", " << y;
      previous = s.y;
    }
  }
}

// A smiling source shows its upper teeth between the inner lips: they stay with the upper lip
// as the jaw drops, and the cavity opens under them.
TEST(FaceMotionField, UpperTeethTheSourceShowsStayWithTheUpperLip) {
  const Pose source = neutral(0.05f);  // lips 0.05 apart
  Pose driving = source;
  driving.kp[2 * 8 + 1] += 0.08f, driving.kp[2 * 9 + 1] += 0.08f;
  const auto field = fieldOf(source, driving);
  // The teeth from under the upper lip (0.285) to near the lower lip (0.335).
  for (float y : {0.29f, 0.31f, 0.325f}) {
    const auto s = field.at(0, y, 1.0f / 64);
    EXPECT_NEAR(s.y, y, 1e-4) << y;
    EXPECT_EQ(occlusionGain(s.shading), 1) << y;
  }
  EXPECT_LT(occlusionGain(field.at(0, 0.335f + 0.04f, 1.0f / 64).shading), 0.5);
}

// Where the source shows its upper teeth, the open mouth shows lower ones too: a lit band on the
// lower lip that takes its colour from the upper teeth, mirrored (their edges towards the
// cavity). A source with shut lips has no teeth to show: the cavity reaches the lower lip.
TEST(FaceMotionField, LowerTeethStandOnTheLowerLipWhereTheSourceShowsTeeth) {
  for (float gap : {0.05f, 0.0f}) {
    SCOPED_TRACE(gap);
    const auto field = jawDropped(0.08f, neutral(gap));
    // The lower lip's inner edge, dropped with the jaw: the first lit point under the cavity.
    const float cell = 1.0f / 64;
    float lip = NAN;
    bool inside = false;
    for (float y = 0.3f; y < 0.5f && std::isnan(lip); y += cell / 32) {
      const bool dark = field.at(0, y, cell).shading > 2;
      if (inside && !dark) lip = y;
      inside = inside || dark;
    }
    ASSERT_FALSE(std::isnan(lip));
    // Its edge: the parting line (just above the inner lower lip where teeth show) dropped by
    // the jaw.
    const float lowerLip = 0.31f + 0.42f * gap + field.jawDrop() * 0.4f;
    if (gap == 0) {
      EXPECT_NEAR(lip, lowerLip, 2e-3);
      continue;
    }
    // The teeth: a band over the lower lip, lit, their colour from between the inner lips.
    EXPECT_LT(lip, lowerLip - 0.01f);
    float previous = 1;
    // The upper teeth shown reach from the inner upper lip to the parting line; their lowest
    // fifth is their tips, rounded and with the mouth's dark between them, which drawn along the
    // lower teeth's top edge made it ragged: the band's upper half is drawn from whole teeth.
    const float parting = 0.31f + 0.42f * gap, upperTeeth = parting - (0.31f - gap / 2);
    const float tips = parting - 0.2f * upperTeeth;
    for (float y = lip + 0.001f; y < lowerLip - 0.001f; y += 0.002f) {
      const auto s = field.at(0, y, cell);
      EXPECT_EQ(occlusionGain(s.shading), 1) << y;
      EXPECT_GT(s.y, 0.31f - gap / 2) << y;
      EXPECT_LT(s.y, 0.31f + gap / 2) << y;
      EXPECT_LT(s.y, previous) << y;  // mirrored: the teeth's edges at the top
      if (y < (lip + lowerLip) / 2) {
        EXPECT_LT(s.y, tips) << y;
      }
      previous = s.y;
    }
  }
}

// The decoders scale the grid's codes up linearly and then decode them: the cavity's edges must
// come out where the face's lips are, as sharp as the image, not drawn over the grid's cells.
TEST(FaceMotionField, CavityEdgesAreSharpAndInPlaceBetweenTheGridsSamples) {
  const Pose source = neutral();
  Pose driving = source;
  driving.kp[2 * 8 + 1] += 0.08f, driving.kp[2 * 9 + 1] += 0.08f;
  const auto field = fieldOf(source, driving);
  const float cell = 1.0f / 64, spacing = 2 * cell;  // the grid's half-width and its spacing
  for (float x : {0.0f, 0.03f, -0.07f}) {
    SCOPED_TRACE(x);
    // Where the cavity is, point by point: the code crosses 2 at its edges.
    float top = NAN, bottom = NAN;
    for (float y = 0.2f; y < 0.5f; y += cell / 32) {
      const bool inside = field.at(x, y).shading > 2;
      if (inside && std::isnan(top)) top = y;
      if (!inside && !std::isnan(top) && std::isnan(bottom)) bottom = y;
    }
    ASSERT_FALSE(std::isnan(top) || std::isnan(bottom));
    // The grid's samples, interpolated and decoded, a sixteenth of a cell apart.
    auto decoded = [&](float y) {
      const float k = std::floor((y + 1) / spacing - 0.5f);
      const float y0 = (k + 0.5f) * spacing - 1, t = (y - y0) / spacing;
      const float code =
          field.at(x, y0, cell).shading * (1 - t) + field.at(x, y0 + spacing, cell).shading * t;
      return occlusionGain(code);
    };
    std::vector<float> darkened, shadowed;  // where the gain passes 0.95 and 0.5
    float previous = decoded(0.2f);
    for (float y = 0.2f; y < 0.5f; y += cell / 16) {
      const float gain = decoded(y);
      for (auto [level, crossings] : {std::pair{0.95f, &darkened}, std::pair{0.5f, &shadowed}})
        if ((previous - level) * (gain - level) < 0) crossings->push_back(y);
      previous = gain;
    }
    ASSERT_EQ(darkened.size(), 2u);
    ASSERT_EQ(shadowed.size(), 2u);
    // In place within a quarter of a cell; from lip to shadow within half a cell.
    EXPECT_NEAR(darkened[0], top, cell / 2);
    EXPECT_NEAR(darkened[1], bottom, cell / 2);
    EXPECT_LT(shadowed[0] - darkened[0], cell);
    EXPECT_LT(darkened[1] - shadowed[1], cell);
  }
  // Far from the mouth the code leaves the colour as it is.
  EXPECT_EQ(occlusionGain(field.at(0.5f, -0.5f, cell).shading), 1);
}

// A mouth that only begins to open is at most a line of shadow between the lips, never a dark
// hole in part of it (a gap thinner than a grid cell would be drawn as dots where the grid's
// samples fall into it); the back darkens as the gap grows to a few grid cells.
TEST(FaceMotionField, ABarelyOpenMouthIsAShadowNotAHole) {
  const float cell = 1.0f / 64;
  auto darkest = [&](float drop) {
    const Pose source = neutral();
    Pose driving = source;
    driving.kp[2 * 8 + 1] += drop, driving.kp[2 * 9 + 1] += drop;
    const auto field = fieldOf(source, driving);
    float gain = 1;
    for (float x = -0.15f; x <= 0.15f; x += cell / 4)
      for (float y = 0.25f; y < 0.5f; y += cell / 16)
        gain = std::min(gain, occlusionGain(field.at(x, y, cell).shading));
    return gain;
  };
  for (float drop : {0.012f, 0.02f, 0.025f}) EXPECT_GT(darkest(drop), 0.5f) << drop;
  EXPECT_LT(darkest(0.08f), 0.1f);
}

// The open mouth's inside from the lower lip up: the tongue lies on the lower lip (a dark ring
// between them makes it a floating blob), the back above it is dark, and under the upper lip
// the shadow deepens without a step into the back, within a fifth of the gap (deepening over
// more, the lip's colour in shadow read as a thicker upper lip that shut part of the gap).
TEST(FaceMotionField, TheTongueLiesOnTheLowerLipUnderADarkBack) {
  const auto field = jawDropped(0.15f);
  const float cell = 1.0f / 64;
  for (float x : {0.0f, 0.04f}) {
    SCOPED_TRACE(x);
    std::vector<float> gains;  // inside the cavity, from the upper lip down
    for (float y = 0.2f; y < 0.6f; y += cell / 32) {
      const float code = field.at(x, y, cell).shading;
      if (code > 2) gains.push_back(occlusionGain(code));
    }
    ASSERT_GT(gains.size(), 64u);
    const std::size_t n = gains.size();
    // The lowest tenth, above the lower lip's rim: the tongue, lit throughout, in more than half
    // the lip's own light (darker, it read as a grey box on small faces); no higher (taller, it
    // read as a fat lower lip).
    for (std::size_t i = n - n / 10; i + n / 40 < n; ++i)
      EXPECT_GT(gains[i], 0.5f) << i << "/" << n;
    EXPECT_LT(gains[n - n / 4], 0.3f);
    // The back, between: dark.
    EXPECT_LT(*std::min_element(gains.begin() + n / 4, gains.end() - n / 4), 0.1f);
    // Under the upper lip: lit at the rim, then no step darker than a sixth on the way down,
    // and never lighter again (no light band of the tongue's under the upper lip).
    for (std::size_t i = n / 40; i < n / 4; ++i) {
      EXPECT_LT(gains[i - 1] - gains[i], 1.0f / 6) << i << "/" << n;
      EXPECT_LE(gains[i], gains[i - 1] + 1e-4f) << i << "/" << n;
    }
    EXPECT_LT(gains[n / 5], 0.1f);
  }
}

// On a turned face the lips' middle lies nearer one corner than the other: the mouth opens from
// corner to corner all the same, deepest at the lips' middle, and the cheek beyond either corner
// stays skin (opened as wide to either side of the middle, it ran past the nearer corner).
TEST(FaceMotionField, AMouthWhoseMiddleLiesNearerOneCornerOpensFromCornerToCorner) {
  Pose source = neutral();
  const float middle = 0.05f;  // the corners at -0.14 and 0.14
  source.jacobian[40] = middle;
  source.kp[2 * 7] = source.kp[2 * 8] = middle;
  const float cell = 1.0f / 64;
  Pose driving = source;
  driving.kp[2 * 8 + 1] += 0.08f, driving.kp[2 * 9 + 1] += 0.08f;
  const auto field = fieldOf(source, driving);
  auto height = [&](float x) {  // of the cavity in the column at x
    float inside = 0;
    for (float y = 0.2f; y < 0.5f; y += cell / 32) inside += field.at(x, y, cell).shading > 2;
    return inside * cell / 32;
  };
  const float deepest = height(middle);
  ASSERT_GT(deepest, 0.02f);
  struct Column {
    float x;
    float least, most;  // of the cavity's height, as shares of the deepest
  };
  for (const Column& c : {Column{-0.11f, 0.2f, 0.8f}, Column{-0.04f, 0.6f, 1.0f},
                          Column{0.12f, 0.2f, 0.8f}, Column{0.155f, 0, 0}, Column{-0.16f, 0, 0}}) {
    EXPECT_GE(height(c.x), c.least * deepest) << c.x;
    EXPECT_LE(height(c.x), c.most * deepest + 1e-6f) << c.x;
  }
}

// A wide-open mouth is darkest deep inside, in the middle between the lips and between the
// corners, and lighter towards its edges: not one flat colour.
TEST(FaceMotionField, AWideOpenMouthIsDarkestInItsMiddle) {
  const auto field = jawDropped(0.15f);
  const float cell = 1.0f / 64;
  auto gain = [&](float x, float y) { return occlusionGain(field.at(x, y, cell).shading); };
  float top = NAN, bottom = NAN, darkest = 1, deepest = NAN;
  for (float y = 0.25f; y < 0.6f; y += cell / 32) {
    const bool inside = field.at(0, y, cell).shading > 2;
    if (inside && std::isnan(top)) top = y;
    if (!inside && !std::isnan(top) && std::isnan(bottom)) bottom = y;
    if (inside && gain(0, y) < darkest) darkest = gain(0, y), deepest = y;
  }
  ASSERT_FALSE(std::isnan(bottom));
  const float t = (deepest - top) / (bottom - top);
  EXPECT_GT(t, 0.25f);
  EXPECT_LT(t, 0.6f);
  const float back = occlusionGain(kOcclusionKnots[6].code);  // the back's own gain
  EXPECT_LT(darkest, 0.6f * back);
  // Towards the corners, where the gap is lower, it is lighter even in its own middle.
  for (float x : {0.12f, -0.12f}) {
    float lightest = 0, inside = 0, from = NAN, to = NAN;
    for (float y = 0.25f; y < 0.6f; y += cell / 32)
      if (field.at(x, y, cell).shading > 2) (std::isnan(from) ? from : to) = y, ++inside;
    ASSERT_GT(inside, 0) << x;
    lightest = gain(x, (from + to) / 2);
    EXPECT_GT(lightest, 1.5f * darkest) << x;
  }
}

// The code's gain, piecewise linear through the knots in every channel: plain shading below 1,
// the face unchanged from 1 to 2, the cavity above, whose red keeps more light than green and
// blue (a black hole reads as a hole, not a mouth) yet stays dark at the back.
TEST(FaceMotionField, OcclusionGainsFollowTheKnots) {
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(occlusionGain(-1, c), 0);
    EXPECT_EQ(occlusionGain(0.3f, c), 0.3f);
    EXPECT_EQ(occlusionGain(1.5f, c), 1);
    for (std::size_t k = 1; k < kOcclusionKnots.size(); ++k) {
      const auto &a = kOcclusionKnots[k - 1], &b = kOcclusionKnots[k];
      EXPECT_LT(a.code, b.code);
      EXPECT_NEAR(occlusionGain(b.code, c), b.of(c), 1e-6);
      EXPECT_NEAR(occlusionGain((a.code + b.code) / 2, c), (a.of(c) + b.of(c)) / 2, 1e-6);
    }
    EXPECT_EQ(occlusionGain(100, c), kOcclusionKnots.back().of(c));
  }
  EXPECT_EQ(occlusionGain(0.3f), occlusionGain(0.3f, 2));
  for (float code = 2.1f; code < 2.5f; code += 0.05f) {
    SCOPED_TRACE(code);
    EXPECT_GT(occlusionGain(code, 0), 1.1f * occlusionGain(code, 1));
    EXPECT_EQ(occlusionGain(code, 1), occlusionGain(code, 2));
  }
  EXPECT_GT(occlusionGain(2.4f, 0), 1.5f * occlusionGain(2.4f, 1));
  EXPECT_LT(occlusionGain(2.4f, 0), 0.2f);
}

TEST(FaceMotionField, BlinkBringsALidOfSkinDownOverTheWholeEye) {
  const Pose source = neutral();
  Pose driving = source;
  // A shut eye: the local motion's vertical scale is the inverse of 0.15.
  driving.jacobian[3] = 1 / 0.15f, driving.jacobian[4 + 3] = 1 / 0.15f;
  const auto field = fieldOf(source, driving);
  EXPECT_NEAR(field.eyeClosure(0), 1, 1e-6);
  const float opening = 1.1f * 0.04f, lashes = -0.1f - opening / 2, lowerLid = -0.1f + opening / 2;
  for (int eye : {0, 1}) {
    const float x = kPoints[eye][0];
    // From the upper lashes to the lower lid the colour comes from the skin under the eye: no
    // iris, no white of the eye.
    for (float y = lashes + 0.002f; y <= lowerLid; y += 0.004f) {
      const auto s = field.at(x, y);
      EXPECT_GT(s.y, lowerLid) << eye << " at " << y;
      EXPECT_NEAR(s.x, x, 1e-5) << eye << " at " << y;
    }
    // The lid's fold above the lashes and the brow stay (a brow dragged down with the lid folds
    // into a V over the eye).
    for (float y : {lashes - 0.004f, -0.2f}) {
      const auto s = field.at(x, y);
      EXPECT_NEAR(s.y, y, 1e-6) << eye << " at " << y;
      EXPECT_EQ(s.shading, 1) << eye << " at " << y;
    }
  }
  // Below the eye and beside it nothing moves.
  EXPECT_NEAR(field.at(-0.2f, -0.05f).y, -0.05f, 1e-6);
  EXPECT_NEAR(field.at(0, -0.1f).y, -0.1f, 1e-6);
  // Half shut, the lid covers the upper part and the lower part of the eye stays.
  Pose half = source;
  half.jacobian[3] = 1 / 0.6f;
  const auto halfShut = fieldOf(source, half);
  ASSERT_GT(halfShut.eyeClosure(0), 0.2f);
  ASSERT_LT(halfShut.eyeClosure(0), 0.8f);
  EXPECT_GT(halfShut.at(kPoints[0][0], lashes + 0.004f).y, lowerLid);
  EXPECT_NEAR(halfShut.at(kPoints[0][0], lowerLid - 0.002f).y, lowerLid - 0.002f, 1e-6);
  // An open eye's local motion leaves the eye alone.
  EXPECT_EQ(fieldOf(source, source).eyeClosure(1), 0);
}

// Behind glasses the skin under the eye may give way, a little under it, to the lens's lit edge
// or the frame's rim, and the detector gives the stretch of skin the lid is to take instead (in
// the source's spare key points): a shut lid takes its skin from that stretch only, over the
// whole lid and in order down it. Without one it takes the skin as far down as ever.
TEST(FaceMotionField, AShutLidBehindGlassesTakesItsSkinFromTheStretchFound) {
  const float opening = 1.1f * 0.04f, eye = -0.1f;
  const float lashes = eye - opening / 2, edge = lashes + 1.3f * opening;
  const float lowerLid = eye + opening / 2;
  const struct { float from, to; } stretches[] = {{0, 0}, {0.8f, 1.3f}, {1.5f, 1.9f}};
  for (const auto& stretch : stretches) {
    SCOPED_TRACE(::testing::Message() << stretch.from << " to " << stretch.to);
    Pose source = neutral();
    for (int side : {0, 1})
      source.kp[20 + 2 * side] = stretch.from, source.kp[21 + 2 * side] = stretch.to;
    Pose driving = source;
    driving.jacobian[3] = 1 / 0.15f, driving.jacobian[4 + 3] = 1 / 0.15f;
    const auto field = fieldOf(source, driving);
    for (int side : {0, 1}) {
      const float x = kPoints[side][0];
      float nearest = 1, deepest = -1, previous = -1;
      for (float y = lashes + 0.001f; y <= edge; y += 0.001f) {
        const float from = field.at(x, y).y;
        EXPECT_GT(from, lowerLid) << side << " at " << y;
        EXPECT_GT(from, previous) << side << " at " << y;
        previous = from, nearest = std::min(nearest, from), deepest = std::max(deepest, from);
      }
      if (stretch.to > 0) {
        EXPECT_GT(nearest, eye + (stretch.from - 0.05f) * opening) << side;
        EXPECT_LT(deepest, eye + stretch.to * opening) << side;
        EXPECT_GT(deepest, eye + (stretch.to - 0.1f) * opening) << side;
      } else {
        EXPECT_GT(deepest, eye + 2.2f * opening) << side;
      }
    }
  }
}

// Expressions move points that are not the head's: the mouth's corners come in and go down
// with a vowel, the brows go up, a closing lid pulls the eye's point down. The head (forehead,
// brows, nose, the cheek's edge, an ear) stays as it is rather than growing, shrinking or
// nodding with every syllable and blink.
TEST(FaceMotionField, ExpressionsDoNotMoveTheHead) {
  struct Case {
    const char* name;
    void (*change)(Pose&);
  };
  const Case cases[] = {
      {"corners in and down",
       [](Pose& p) {
         p.kp[2 * 5] += 0.03f, p.kp[2 * 6] -= 0.03f;
         p.kp[2 * 5 + 1] += 0.02f, p.kp[2 * 6 + 1] += 0.02f;
       }},
      {"brows up", [](Pose& p) { p.kp[2 * 2 + 1] -= 0.04f, p.kp[2 * 3 + 1] -= 0.04f; }},
      {"upper lip up", [](Pose& p) { p.kp[2 * 7 + 1] -= 0.01f; }},
      {"eyes shut",
       [](Pose& p) {
         p.kp[1] += 0.01f, p.kp[2 + 1] += 0.01f;
         p.jacobian[3] = p.jacobian[4 + 3] = 1 / 0.15f;
       }},
  };
  for (const auto& c : cases) {
    const Pose source = neutral();
    Pose driving = source;
    c.change(driving);
    const auto field = fieldOf(source, driving);
    for (auto [x, y] : {std::pair{0.2f, -0.25f}, std::pair{0.0f, -0.5f}, std::pair{0.0f, 0.1f},
                        std::pair{0.42f, 0.1f}, std::pair{-0.42f, 0.0f}}) {
      const auto s = field.at(x, y);
      EXPECT_NEAR(s.x, x, 1e-4) << c.name << " at " << x << ", " << y;
      EXPECT_NEAR(s.y, y, 1e-4) << c.name << " at " << x << ", " << y;
    }
  }
}

// A shut eye as the warp draws it: the grid's samples interpolated down a column through the
// eye. Between the two samples around the upper lashes the interpolated map crosses the eye from
// the fold above it to the skin under it: what it shows of the eye must be a thin line there (a
// band a grid cell tall reads as an eye narrowed, not shut), wherever the lashes fall between
// the grid's rows, and nothing else of the eye shows down to the lower lid.
TEST(FaceMotionField, AShutLidShowsTheEyeOnlyAsAThinLineAtTheLashes) {
  const float cell = 1.0f / 64, spacing = 2 * cell;
  struct Case {
    float shift;     // of the whole face, in grid spacings: the lashes against the grid's rows
    float drop = 0;  // of the eyes' corners below the middle of the lids
  };
  for (const Case& c :
       {Case{0}, Case{0.25f}, Case{0.5f}, Case{0.75f}, Case{0.1f, 0.015f}, Case{0.6f, -0.015f}}) {
    SCOPED_TRACE(::testing::Message() << "shift " << c.shift << " drop " << c.drop);
    Pose source = neutral();
    const float o = c.shift * spacing;
    for (int k = 0; k < 10; ++k) source.kp[2 * k + 1] += o;
    source.jacobian[40 + 1] += o;  // the parting line
    source.jacobian[40 + 3] = c.drop;
    Pose driving = source;
    driving.jacobian[3] = 1 / 0.15f, driving.jacobian[4 + 3] = 1 / 0.15f;
    const auto field = fieldOf(source, driving);
    // The eye's point is the mean of its outline: corners lower than the lids' middle put the
    // lids higher than it.
    const float x = kPoints[0][0], eye = -0.1f + o - c.drop / 3, opening = 1.1f * 0.04f;
    auto interpolated = [&](float y) {
      const float k = std::floor((y + 1) / spacing - 0.5f);
      const float y0 = (k + 0.5f) * spacing - 1, t = (y - y0) / spacing;
      return field.at(x, y0, cell).y * (1 - t) + field.at(x, y0 + spacing, cell).y * t;
    };
    float first = NAN, last = NAN;
    for (float y = eye - 0.1f; y < eye + 0.1f; y += cell / 64) {
      if (std::fabs(interpolated(y) - eye) >= opening / 2) continue;
      if (std::isnan(first)) first = y;
      last = y;
    }
    ASSERT_FALSE(std::isnan(first));
    EXPECT_LT(last - first, 0.6f * spacing);
    EXPECT_NEAR((first + last) / 2, eye - opening / 2, spacing);
  }
}

TEST(FaceMotionField, HeadTurnMovesTheNoseMoreThanTheOutline) {
  const Pose source = neutral();
  Pose driving = source;
  // The points of a turn to the right: the nose, nearest the camera, moves most.
  for (int k = 0; k < 10; ++k) driving.kp[2 * k] += k == 4 ? 0.08f : 0.05f;
  const auto field = fieldOf(source, driving);
  const auto nose = field.at(0.08f, 0.1f);
  // (but for the parallax's dead zone)
  EXPECT_NEAR(nose.x, 0, 8e-3);
  EXPECT_NEAR(nose.y, 0.1f, 2e-3);
  // At the cheek's edge the face moves less than at the eyes: the pixel 0.05 right of the
  // source's outline shows a point right of it.
  const float outline = 0.42f;
  EXPECT_GT(field.at(outline + 0.05f, 0.1f).x, outline + 0.002f);
  // Far background stays.
  EXPECT_EQ(field.at(0.95f, -0.95f).x, 0.95f);
}

// A strong turn or nod as a head turning about a pivot behind it shows it: every point moves
// along (dx, dy) by (depth + pivot) * `amount`, the nose (in front) most, the brows (up on the
// generic face's curve) least, the chin as far as the eyes, and the face is
// foreshortened that way about the eyes (`amount` over the eye distance is the turn's sine).
Pose turned(float dx, float dy, float amount, float pivot = 1.8f, float noseDepth = 0.45f) {
  Pose pose = neutral();
  const float eyeDistance = 0.4f, eyesY = -0.1f;
  const float shortening = std::sqrt(1 - (amount / eyeDistance) * (amount / eyeDistance));
  for (int k = 0; k < 10; ++k) {
    // The nose in front, the lips a little in front of the eyes, the brows behind them.
    const float depth = k == 4             ? noseDepth
                        : k == 7 || k == 8 ? 0.13f
                        : k == 2 || k == 3 ? -0.055f
                                           : 0;
    const float x = pose.kp[2 * k], y = pose.kp[2 * k + 1] - eyesY;
    const float along = x * dx + y * dy;
    pose.kp[2 * k] += dx * ((depth + pivot) * amount - (1 - shortening) * along);
    pose.kp[2 * k + 1] += dy * ((depth + pivot) * amount - (1 - shortening) * along);
  }
  return pose;
}

// Along a line across the face in the direction it turns, the source positions the output
// takes its colours from must go one way only: where they step back, a part of the face (the
// cheek's edge, an ear) is drawn twice, a doubled edge beside the real one.
TEST(FaceMotionField, ATurnedHeadShowsEachPartOfTheFaceOnce) {
  struct Case {
    const char* name;
    float dx, dy, pivot;
  };
  const Case cases[] = {{"turn right", 1, 0, 0.2f},
                        {"turn left", -1, 0, 0.2f},
                        {"turn about the neck", 1, 0, 1.8f},
                        {"nod down", 0, 1, 0.2f},
                        {"nod up", 0, -1, 0.2f}};
  for (const auto& c : cases) {
    const auto field = fieldOf(neutral(), turned(c.dx, c.dy, 0.14f, c.pivot));
    // Rows through the eyes, the nose and the mouth; columns through the cheeks (the points do
    // not drop the chin as a nod of a face with depth would, so the jaw opens in the middle).
    const auto lines =
        c.dx != 0 ? std::vector<float>{-0.1f, 0.1f, 0.3f} : std::vector<float>{-0.35f, 0.35f};
    for (float across : lines) {
      float previous = -10;
      for (float along = -0.9f; along < 0.9f; along += 0.002f) {
        const float x = c.dx != 0 ? along : across, y = c.dx != 0 ? across : along;
        const auto s = field.at(x, y);
        const float source = c.dx != 0 ? s.x : s.y;
        ASSERT_GT(source, previous - 1e-3f) << c.name << " at " << x << ", " << y;
        previous = source;
      }
    }
  }
}

// A strong turn or nod foreshortens the face as it moves its front: the nose, seen back
// through the field where the driving points put it, is the source's nose, the eyes the
// source's eyes. Foreshortened by the first fit's turn and fitted once more, the nose fell a
// fifth of its parallax short on turns past 20 degrees.
TEST(FaceMotionField, AStrongTurnOrNodPutsTheNoseWhereTheDrivingPointsSay) {
  struct Case {
    const char* name;
    float dx, dy, amount;
  };
  const Case cases[] = {{"nod down", 0, 1, 0.14f},
                        {"nod up", 0, -1, 0.14f},
                        {"turn right", 1, 0, 0.14f},
                        {"turn left", -1, 0, 0.12f},
                        {"slight nod", 0, 1, 0.05f}};
  const Pose source = neutral();
  for (const auto& c : cases) {
    const Pose driving = turned(c.dx, c.dy, c.amount, 0.2f);
    const auto field = fieldOf(source, driving);
    for (int k : {4, 0, 1}) {
      const auto s = field.at(driving.kp[2 * k], driving.kp[2 * k + 1]);
      EXPECT_NEAR(s.x, source.kp[2 * k], 3e-3) << c.name << ", point " << k;
      EXPECT_NEAR(s.y, source.kp[2 * k + 1], 3e-3) << c.name << ", point " << k;
    }
  }
}

// A person's chin lies about as far forward as the eyes (the driving points of `turned` move
// it so): turned or nodded, the chin seen where the driving chin is must be the source's chin.
// On a face whose chin lies well behind the eyes a turn moves it less than the nose and the eyes
// (on the old dome it fell short by over half the eye's move), and the chin slid sideways off
// the nose's line.
TEST(FaceMotionField, ATurnOrNodMovesTheChinAsFarAsTheEyes) {
  struct Case {
    const char* name;
    float dx, dy, amount, pivot;
  };
  const Case cases[] = {{"turn right", 1, 0, 0.1f, 0.2f},
                        {"turn left", -1, 0, 0.1f, 0.2f},
                        {"turn about the neck", 1, 0, 0.05f, 1.8f},
                        {"nod down", 0, 1, 0.08f, 0.2f},
                        {"nod up", 0, -1, 0.08f, 0.2f}};
  const Pose source = neutral();
  for (const auto& c : cases) {
    const Pose driving = turned(c.dx, c.dy, c.amount, c.pivot);
    const auto field = fieldOf(source, driving);
    EXPECT_LT(field.jawDrop(), 0.01f) << c.name;
    const auto chin = field.at(driving.kp[2 * 9], driving.kp[2 * 9 + 1]);
    // Along the face a nod foreshortens the face by as much as the upper lip shows past what a
    // smile moves it, so the chin may lie off by the smile's leeway there.
    EXPECT_NEAR(chin.x, source.kp[2 * 9], 4e-3) << c.name;
    EXPECT_NEAR(chin.y, source.kp[2 * 9 + 1], c.dy != 0 ? 0.025f : 4e-3f) << c.name;
  }
}

// An open mouth moves down the face as one piece with the chin and carries the chin's depth: a
// turn moves the dropped chin as far as the closed one, under the nose. Seen at the depth of the
// face over which it is drawn (the dome falls away steeply below the chin), a chin dropped by a
// fifth of the eyes' distance lagged a turn by more than the eyes' whole move (0.029 against
// 0.02), and the jaw slid off the nose's line as the mouth opened.
TEST(FaceMotionField, AnOpenJawTurnsWithTheChinUnderTheNose) {
  struct Case {
    const char* name;
    float dx, amount, pivot;
  };
  const Case cases[] = {{"turn right", 1, 0.1f, 0.2f},
                        {"turn left", -1, 0.1f, 0.2f},
                        {"turn about the neck", 1, 0.05f, 1.8f}};
  const Pose source = neutral();
  for (const auto& c : cases)
    for (float drop : {0.04f, 0.08f, 0.12f}) {
      Pose driving = turned(c.dx, 0, c.amount, c.pivot);
      driving.kp[2 * 8 + 1] += drop, driving.kp[2 * 9 + 1] += drop;
      const auto field = fieldOf(source, driving);
      EXPECT_NEAR(field.jawDrop(), drop / 0.4f, 0.02f) << c.name << ", drop " << drop;
      // The lower lip and the chin seen where the driving points put them are the source's.
      for (int k : {8, 9}) {
        const auto s = field.at(driving.kp[2 * k], driving.kp[2 * k + 1]);
        EXPECT_NEAR(s.x, source.kp[2 * k], 3e-3) << c.name << ", drop " << drop << ", point " << k;
        EXPECT_NEAR(s.y, source.kp[2 * k + 1], 3e-3)
            << c.name << ", drop " << drop << ", point " << k;
      }
    }
}

// A nod of a face whose nose stands further out than the generic face's: its parallax alone
// says little of how far the face is foreshortened along, which the upper lip tells. Taken from
// the nose's parallax, the foreshortening ran on to twice the nod, the lower face was drawn up
// past the driving one and the shut mouth opened with every nod.
TEST(FaceMotionField, ANodWithTheLipsShutKeepsTheMouthShutAndTheLowerFaceInPlace) {
  for (float amount : {0.1f, 0.14f, -0.1f, -0.14f}) {
    const Pose driving = turned(0, 1, amount, 0.2f, 0.55f);
    const auto field = fieldOf(neutral(), driving);
    EXPECT_LT(field.jawDrop(), 0.01f) << amount;
    for (int k : {7, 9}) {
      const auto s = field.at(driving.kp[2 * k], driving.kp[2 * k + 1]);
      // (within the smile's leeway at the lip, carried down to the chin; taken from the nose's
      // parallax the chin was seen 0.15 to 0.26 off)
      EXPECT_NEAR(s.y, kPoints[k][1], 0.035f) << amount << ", point " << k;
    }
  }
}

// A nod with the mouth open: the output opens the mouth as far as the driving points do, the
// lower lip and the chin where they are, whichever way the head nods. Read back at the depth of
// the neck it dropped over, the chin took the neck's parallax: the mouth opened wider with every
// nod down and less with every nod up (on a film, 0.40 and 0.24 eye distances for one opening).
TEST(FaceMotionField, AnOpenMouthNoddingOpensAsFarAsTheDrivingPointsSay) {
  const float drop = 0.08f;
  for (float pivot : {0.2f, 1.3f})
    for (float amount : {0.0f, 0.08f, -0.08f}) {
      SCOPED_TRACE(testing::Message() << "nod " << amount << " about " << pivot);
      Pose driving = turned(0, 1, amount, pivot);
      const float shortening = std::sqrt(1 - (amount / 0.4f) * (amount / 0.4f));
      driving.kp[2 * 8 + 1] += drop * shortening, driving.kp[2 * 9 + 1] += drop * shortening;
      const auto field = fieldOf(neutral(), driving);
      auto shown = [&](int k) { return shownAt(field, kPoints[k][1], -0.3f, 0.3f); };
      const float lips = driving.kp[2 * 8 + 1] - driving.kp[2 * 7 + 1];
      EXPECT_NEAR(shown(8) - shown(7), lips, 0.05f * lips);
      EXPECT_NEAR(shown(9) - shown(7), driving.kp[2 * 9 + 1] - driving.kp[2 * 7 + 1], 0.05f * lips);
    }
}

// An opening mouth lifts the upper lip a little: the head must not nod with it. Read as a nod
// it foreshortened the face on every open syllable, the nose and the upper lip drawn up.
TEST(FaceMotionField, AnOpeningMouthThatLiftsTheUpperLipDoesNotNodTheHead) {
  Pose driving = neutral();
  driving.kp[2 * 8 + 1] += 0.1f, driving.kp[2 * 9 + 1] += 0.1f;
  driving.kp[2 * 7 + 1] -= 0.02f;  // half an eye distance's parting, the lip up by a tenth of it
  const auto field = fieldOf(neutral(), driving);
  EXPECT_GT(field.jawDrop(), 0.2f);
  for (auto [x, y] : {std::pair{0.0f, 0.1f}, std::pair{0.3f, 0.1f}, std::pair{-0.3f, 0.05f}}) {
    const auto s = field.at(x, y);
    EXPECT_NEAR(s.x, x, 1e-3) << x << ", " << y;
    EXPECT_NEAR(s.y, y, 1e-3) << x << ", " << y;
  }
}

// A nod made smaller, as a driving face's motion is when scaled to a smaller face in the photo,
// is answered smaller in proportion: the nose's move against the eyes' at 0.6 of the nod is 0.6
// of the whole nod's. Where the noise's allowance on the parallax faded out slowly past it, it
// took ever more of a nod the smaller it was: a scaled nod came out at 0.27 to 0.55 of the whole.
TEST(FaceMotionField, ANodMadeSmallerIsAnsweredSmallerInProportion) {
  struct Case {
    float amount, pivot;
  };
  const Pose source = neutral();
  auto scaledBy = [&](const Pose& driving, float s) {
    Pose pose = driving;
    for (int i = 0; i < 20; ++i) pose.kp[i] = source.kp[i] + s * (driving.kp[i] - source.kp[i]);
    return pose;
  };
  // How far the output shows the source's nose moved against its eyes along the face.
  auto nodOf = [&](const Pose& driving) {
    const auto field = fieldOf(source, driving);
    auto moved = [&](float y) { return shownAt(field, y, -0.3f, 0.3f) - y; };
    return moved(kPoints[4][1]) - moved(kPoints[0][1]);
  };
  for (const Case& c : {Case{0.03f, 0.2f}, Case{0.05f, 0.2f}, Case{0.08f, 0.2f}, Case{-0.05f, 0.2f},
                        Case{0.05f, 1.3f}, Case{-0.05f, 1.3f}, Case{0.1f, 1.3f}}) {
    const Pose driving = turned(0, 1, c.amount, c.pivot);
    const float whole = nodOf(driving), scaled = nodOf(scaledBy(driving, 0.6f));
    ASSERT_GT(std::fabs(whole), 0.005f) << c.amount << ", " << c.pivot;
    EXPECT_NEAR(scaled / whole, 0.6f, 0.1f) << c.amount << ", " << c.pivot;
  }
}

// Where the output shows the source's point (x, y), found by stepping from it against the map's
// own displacement (which changes slowly over the face).
std::array<float, 2> shownWhere(const FaceMotionField& field, float x, float y) {
  float qx = x, qy = y;
  for (int i = 0; i < 40; ++i) {
    const auto s = field.at(qx, qy);
    qx += x - s.x, qy += y - s.y;
  }
  return {qx, qy};
}

// A nod down and the same nod up are answered alike: the face's sides beside the eyes, behind
// them, move against the eyes as far either way. The nod foreshortens the face along, which draws
// the nose towards the eyes whichever way the head goes; left unshortened where the upper lip lay
// within a word's leeway, the head's fit read that pull as parallax, and answered a 14-degree nod
// down by a quarter less than the same nod up.
TEST(FaceMotionField, ANodDownAndTheSameNodUpAreAnsweredAlike) {
  const Pose source = neutral();
  // How far the output moves the side of the face beside the eye against the eye, along the face.
  auto sideAgainstTheEye = [&](const Pose& driving, float side) {
    const auto field = fieldOf(source, driving);
    const auto eye = shownWhere(field, 0.5f * side, kPoints[0][1]);
    const auto cheek = shownWhere(field, side, kPoints[0][1]);
    return (cheek[1] - kPoints[0][1]) - (eye[1] - kPoints[0][1]);
  };
  for (float amount : {0.1f, 0.14f})
    for (float pivot : {0.2f, 1.3f})
      for (float side : {-0.4f, 0.4f}) {
        const float down = sideAgainstTheEye(turned(0, 1, amount, pivot), side);
        const float up = sideAgainstTheEye(turned(0, -1, amount, pivot), side);
        ASSERT_LT(down, -0.01f) << amount << ", " << pivot << ", " << side;
        EXPECT_NEAR(-up / down, 1, 0.1f) << amount << ", " << pivot << ", " << side;
      }
}

// A head turning about its neck: the eyes move a long way, the hair around the ears, near the
// pivot's depth, hardly; pulled along with the face, it was stretched into streaks over the
// background where the head gives way to it.
TEST(FaceMotionField, HairBesideATurningHeadStaysNearlyInPlace) {
  const auto field = fieldOf(neutral(), turned(1, 0, 0.05f));
  const float eyes = field.at(0.09f, -0.1f).x - 0.09f;
  ASSERT_LT(eyes, -0.08f);  // the eye seen there is the source's eye
  for (float x : {0.64f, 0.68f, -0.64f, -0.68f}) {
    const auto s = field.at(x, -0.1f);
    EXPECT_LT(std::fabs(s.x - x), 0.2f * std::fabs(eyes)) << x;
  }
}

// A face turned one way in the photo, driven far the other way: the head moves a long way off the
// hair and the beard past its outline on one side and onto them on the other. Where its motion
// fades out there, each of the grid's steps takes a good share of a step from the source and the
// map stays ordered. Faded out over a fixed length, the map stood nearly still over several
// samples on the side the head moved off (the hair and the beard drawn out into streaks) and
// turned over at the temples.
TEST(FaceMotionField, PastTheOutlineOfAFarMovingHeadTheHairIsNeitherStreakedNorFolded) {
  const float step = 2.0f / 64, cell = 1.0f / 64;
  for (auto [from, to] :
       {std::pair{0.0f, 0.14f}, std::pair{-0.04f, 0.11f}, std::pair{0.04f, -0.11f},
        std::pair{-0.08f, 0.14f}, std::pair{0.08f, -0.14f}}) {
    SCOPED_TRACE(testing::Message() << from << " to " << to);
    const auto field = fieldOf(turned(1, 0, from), turned(1, 0, to));
    float shortest = 10, least = 10;
    // From over the hair down to the mouth's corners (the neck under the jaw fades on its own).
    for (float y = -0.9f; y < 0.3f; y += 0.01f)
      for (float x = -0.9f; x < 0.9f; x += 0.01f) {
        const auto s = field.at(x, y, cell), right = field.at(x + step, y, cell),
                   down = field.at(x, y + step, cell);
        auto fading = [](const FaceMotionField::Sample& a) { return a.head > 0 && a.head < 1; };
        if (!fading(s) && !fading(right) && !fading(down)) continue;
        const float xx = (right.x - s.x) / step, yx = (right.y - s.y) / step;
        const float xy = (down.x - s.x) / step, yy = (down.y - s.y) / step;
        shortest = std::min({shortest, std::hypot(xx, yx), std::hypot(xy, yy)});
        least = std::min(least, xx * yy - xy * yx);
      }
    EXPECT_GT(shortest, 0.4f);
    EXPECT_GT(least, 0.3f);
  }
}

// A nod about the neck, deep behind the eyes: a person's forehead stands nearly as far forward as
// the eyes and only recedes towards the hairline, so the forehead moves nearly as far as the eyes
// and the hairline over half as far. On a forehead that fell back like the top of a ball they
// moved 0.66 and 0.41 of the eyes' way: the face slid down under a still hairline.
TEST(FaceMotionField, ANodMovesTheForeheadAndItsHairlineWithTheEyes) {
  for (float amount : {0.06f, 0.1f}) {
    const Pose driving = turned(0, 1, amount, 1.3f);
    const auto field = fieldOf(neutral(), driving);
    const float eyes = driving.kp[1] - kPoints[0][1];
    ASSERT_GT(eyes, 0.05f);
    const float eyesY = kPoints[0][1], eyeDistance = 0.4f;
    const float forehead = eyesY - 1.0f * eyeDistance, hairline = eyesY - 1.3f * eyeDistance;
    EXPECT_GT(shownAt(field, forehead, -0.1f, 0.3f) - forehead, 0.75f * eyes) << amount;
    EXPECT_GT(shownAt(field, hairline, -0.1f, 0.3f) - hairline, 0.5f * eyes) << amount;
  }
}

// A blink in the middle of a nod: the shutting lids pull the eyes' points down, so the fit
// leaves them out along the face; the head must nod on as it did, not lose its depth (the nose
// moving no more than the forehead) for the length of the blink.
TEST(FaceMotionField, ANodKeepsItsDepthThroughABlink) {
  const Pose nod = turned(0, 1, 0.06f, 0.2f);
  Pose blinking = nod;
  blinking.kp[1] += 0.01f, blinking.kp[2 + 1] += 0.01f;
  blinking.jacobian[3] = blinking.jacobian[4 + 3] = 1 / 0.15f;
  const auto nodding = fieldOf(neutral(), nod), shut = fieldOf(neutral(), blinking);
  for (auto [x, y] : {std::pair{0.0f, 0.1f}, std::pair{0.0f, -0.45f}, std::pair{0.35f, 0.0f},
                      std::pair{-0.35f, 0.0f}}) {
    EXPECT_NEAR(shut.at(x, y).y, nodding.at(x, y).y, 2e-3) << x << ", " << y;
    EXPECT_NEAR(shut.at(x, y).x, nodding.at(x, y).x, 2e-3) << x << ", " << y;
  }
}

// While the eyes shut the brows hold the head along the face; brows raised or lowered with the
// blink (surprise, a squeeze) are an expression, and the head must not jump with them.
TEST(FaceMotionField, BrowsMovingThroughABlinkHardlyMoveTheHead) {
  for (float browsUp : {0.06f, 0.03f, -0.03f}) {
    const Pose source = neutral();
    Pose driving = source;
    driving.kp[1] += 0.01f, driving.kp[2 + 1] += 0.01f;
    driving.jacobian[3] = driving.jacobian[4 + 3] = 1 / 0.15f;
    driving.kp[2 * 2 + 1] -= browsUp, driving.kp[2 * 3 + 1] -= browsUp;
    const auto field = fieldOf(source, driving);
    for (auto [x, y] : {std::pair{0.0f, -0.5f}, std::pair{0.0f, 0.1f}, std::pair{0.42f, 0.1f},
                        std::pair{-0.42f, 0.0f}}) {
      const auto s = field.at(x, y);
      EXPECT_NEAR(s.x, x, 1e-4) << browsUp << " at " << x << ", " << y;
      // Under 0.6 of the eye's opening (0.04); taken whole the brows moved it by 0.04 to 0.15.
      // (The brows lie nearly as deep as the eyes: the part of their move that the fit keeps
      // reads partly as a nod against the nose, which moves the outline, the deepest, most.)
      EXPECT_NEAR(s.y, y, 0.024f) << browsUp << " at " << x << ", " << y;
    }
  }
}

// The head rolled by `angle` about its chin (point 9), as a tilt of the head to one side is.
Pose rolled(float angle) {
  Pose pose = neutral();
  const float cx = kPoints[9][0], cy = kPoints[9][1], c = std::cos(angle), s = std::sin(angle);
  for (int k = 0; k < 10; ++k) {
    const float x = pose.kp[2 * k] - cx, y = pose.kp[2 * k + 1] - cy;
    pose.kp[2 * k] = cx + c * x - s * y, pose.kp[2 * k + 1] = cy + s * x + c * y;
  }
  return pose;
}

// The neck, the collar close under the jaw and the shoulders beside it belong to the body: they
// stay while the head turns, nods and rolls, and the neck between gives way without folding.
// Taken along with the head, a collar under the jaw bent along it with every turn and a rolled
// head pulled the shoulder beside it up.
TEST(FaceMotionField, CollarAndShouldersUnderTheJawStayWhileTheHeadMoves) {
  struct Case {
    const char* name;
    Pose driving;
  };
  const Case cases[] = {{"turn about the neck", turned(1, 0, 0.1f)},
                        {"turn the other way", turned(-1, 0, 0.1f)},
                        {"nod down", turned(0, 1, 0.08f, 0.2f)},
                        {"roll", rolled(0.15f)},
                        {"roll the other way", rolled(-0.15f)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto field = fieldOf(neutral(), c.driving);
    // The face moves: the upper lip seen where the driving points put it is the source's.
    const auto lip = field.at(c.driving.kp[2 * 7], c.driving.kp[2 * 7 + 1]);
    EXPECT_NEAR(lip.x, kPoints[7][0], 0.01f);
    EXPECT_NEAR(lip.y, kPoints[7][1], 0.01f);
    // The collar under the chin and further down under the jaw's sides (the jaw's edge at 0.54
    // there), and the shoulders.
    for (auto [x, y] : {std::pair{0.0f, 0.8f}, std::pair{0.2f, 0.8f}, std::pair{-0.2f, 0.8f},
                        std::pair{0.45f, 0.62f}, std::pair{-0.45f, 0.62f}}) {
      const auto s = field.at(x, y);
      EXPECT_NEAR(s.x, x, 1e-3) << x << ", " << y;
      EXPECT_NEAR(s.y, y, 1e-3) << x << ", " << y;
    }
    // Close under the jaw's sides the collar goes a little way with the jaw above it. The chin
    // stands as far forward as the eyes and swings across the neck with a turn: a collar held
    // where it was right under the jaw would be torn from the chin's outline there. It moves with
    // the chin's swing, by less than the chin itself, and never against it.
    const float chinX = c.driving.kp[2 * 9] - kPoints[9][0];
    const float chinY = c.driving.kp[2 * 9 + 1] - kPoints[9][1];
    for (float x : {0.2f, -0.2f}) {
      const auto s = field.at(x, 0.7f);
      const float movedX = x - s.x, movedY = 0.7f - s.y;
      EXPECT_LE(std::hypot(movedX, movedY), std::hypot(chinX, chinY) + 1e-3f) << x;
      EXPECT_GE(movedX * chinX + movedY * chinY, -1e-6f) << x;
    }
    // Down the neck from under the mouth, and across it, the source positions go one way only.
    for (float x : {-0.2f, 0.0f, 0.2f}) {
      float previous = -10;
      for (float y = 0.45f; y < 0.95f; y += 0.002f) {
        const float source = field.at(x, y).y;
        ASSERT_GT(source, previous) << x << ", " << y;
        previous = source;
      }
    }
    for (float y : {0.5f, 0.58f, 0.66f}) {
      float previous = -10;
      for (float x = -0.8f; x < 0.8f; x += 0.002f) {
        const float source = field.at(x, y).x;
        ASSERT_GT(source, previous) << x << ", " << y;
        previous = source;
      }
    }
  }
}

// A face turned one way in the photo, driven to turn the other way: the chin swings furthest
// across the neck. Under and beside the jaw, where the head's motion fades out down the neck, the
// map is ordered (its Jacobian's determinant positive: no part of the collar drawn twice, none
// turned over) and between two of the grid's samples it takes no long stride over the source
// (where the fade jumped from the chin to the collar, the lapel was drawn up along the jaw in
// steps).
TEST(FaceMotionField, TheNeckUnderATurningJawStaysOrderedAndUnstretched) {
  const float step = 2.0f / 64, cell = 1.0f / 64;
  for (auto [from, to] : {std::pair{-0.04f, 0.11f}, std::pair{0.04f, -0.11f}}) {
    SCOPED_TRACE(testing::Message() << from << " to " << to);
    const auto field = fieldOf(turned(1, 0, from), turned(1, 0, to));
    float longest = 0, least = 10;
    for (float y = 0.55f; y < 0.9f; y += 0.005f)
      for (float x = -0.35f; x < 0.35f; x += 0.005f) {
        const auto s = field.at(x, y, cell), right = field.at(x + step, y, cell),
                   down = field.at(x, y + step, cell);
        if (occlusionGain(s.shading) < 1 || occlusionGain(right.shading) < 1 ||
            occlusionGain(down.shading) < 1)
          continue;
        const float xx = (right.x - s.x) / step, yx = (right.y - s.y) / step;
        const float xy = (down.x - s.x) / step, yy = (down.y - s.y) / step;
        longest = std::max({longest, std::hypot(xx, yx), std::hypot(xy, yy)});
        least = std::min(least, xx * yy - xy * yx);
      }
    EXPECT_LT(longest, 5);
    EXPECT_GT(least, 0);
  }
}

// The dropped chin overhangs the neck, and the collar under it stays: between the two the neck
// gives way. Sampled on the models' grid, the map across the chin's edge and that stretch of
// neck stays ordered, no sample's step reaches far into the source, and the step changes
// little from one grid step to the next. Where the neck gave way at once under the edge, within
// less than a grid step, the chin's edge was drawn in the grid's steps over the collar; where a
// turned head's motion under the dropped chin was faded out from the undropped edge, it was
// gone at once under the chin and the map folded there.
TEST(FaceMotionField, TheNeckUnderAnOpeningJawStaysOrderedAndUnstretched) {
  const float step = 2.0f / 64, cell = 1.0f / 64;
  struct Case {
    float drop, from, to;  // the jaw's drop, the source's and the driving turn
  };
  for (const Case& c : {Case{0.04f, 0, 0}, Case{0.08f, 0, 0}, Case{0.12f, 0, 0},
                        Case{0.12f, -0.04f, 0}, Case{0.12f, 0.04f, 0}}) {
    SCOPED_TRACE(testing::Message() << "drop " << c.drop << ", " << c.from << " to " << c.to);
    Pose driving = turned(1, 0, c.to);
    driving.kp[2 * 8 + 1] += c.drop, driving.kp[2 * 9 + 1] += c.drop;
    const auto field = fieldOf(turned(1, 0, c.from), driving);
    float longest = 0, least = 10, bend = 0;
    for (float y = 0.4f; y < 0.95f; y += 0.005f)
      for (float x = -0.2f; x < 0.2f; x += 0.005f) {
        const auto s = field.at(x, y, cell), right = field.at(x + step, y, cell),
                   down = field.at(x, y + step, cell), below = field.at(x, y + 2 * step, cell);
        if (occlusionGain(s.shading) < 1 || occlusionGain(right.shading) < 1 ||
            occlusionGain(down.shading) < 1 || occlusionGain(below.shading) < 1)
          continue;
        const float xx = (right.x - s.x) / step, yx = (right.y - s.y) / step;
        const float xy = (down.x - s.x) / step, yy = (down.y - s.y) / step;
        longest = std::max({longest, std::hypot(xx, yx), std::hypot(xy, yy)});
        least = std::min(least, xx * yy - xy * yx);
        // How much the step into the source changes from one of the grid's steps to the next.
        bend = std::max(bend, std::fabs((below.y - down.y) / step - yy));
      }
    EXPECT_LT(longest, 5);
    EXPECT_LT(bend, 2.5);
    EXPECT_GT(least, 0);
  }
}

// Where along the row `y` the output shows the source's point (x, y), searched within 0.3 either
// side, over which the source positions rise with the output's.
float shownAcross(const FaceMotionField& field, float x, float y) {
  float lo = x - 0.3f, hi = x + 0.3f;
  for (int i = 0; i < 40; ++i) {
    const float mid = 0.5f * (lo + hi);
    (field.at(mid, y).x < x ? lo : hi) = mid;
  }
  return 0.5f * (lo + hi);
}

// A person's face at its outline beside the eyes (the temples and the cheeks at their edge) lies
// about an eye distance behind the eyes: a turn moves it that much less far than the eyes, and
// the nose passes in front of it. Measured as the depth the turn shows it at (its move against
// the eyes', less the foreshortening, over the turn's move of a unit of depth), the two sides
// together. Where the generic face's edge fell away at one slope from the dome's, the outline
// lay 0.64 eye distances behind the eyes and went along with them: a turn read from the outline
// and the nose, as a landmark detector reads it, fell short of the turn asked.
TEST(FaceMotionField, ATurnMovesTheOutlineBesideTheEyesAsAPersonsWhichLiesFarBehindThem) {
  struct Case {
    float dx, amount, pivot;
  };
  const Case cases[] = {{1, 0.03f, 1.8f}, {1, 0.08f, 1.8f},  {-1, 0.08f, 1.8f},
                        {1, 0.06f, 0.2f}, {-1, 0.03f, 0.2f}, {-1, 0.08f, 0.2f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << " by " << c.amount << " about " << c.pivot);
    const auto field = fieldOf(neutral(), turned(c.dx, 0, c.amount, c.pivot));
    const float shortening = std::sqrt(1 - (c.amount / 0.4f) * (c.amount / 0.4f));
    float depth = 0;
    for (float side : {-1.0f, 1.0f}) {
      const float eye = 0.2f * side, outline = 0.42f * side, y = -0.1f;
      const float eyeMove = shownAcross(field, eye, y) - eye;
      const float outlineMove = shownAcross(field, outline, y) - outline;
      depth +=
          0.5f * ((outlineMove - eyeMove) * c.dx + (1 - shortening) * (outline - eye)) / c.amount;
    }
    EXPECT_LT(depth, -0.75f);
    EXPECT_GT(depth, -1.1f);
  }
}

}  // namespace
}  // namespace face
