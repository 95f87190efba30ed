// A film judged against the film that drove it, on measures whose answers are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/facejudge/Reference.h"

namespace {

using facejudge::FilmMeasure;
using facejudge::FrameMeasure;

// Frames with a face: the lips `gap` apart, both eyes `eye` open, looking `look` shut.
FilmMeasure film(const std::vector<double>& gaps, const std::vector<double>& eyes,
                 const std::vector<double>& looks = {}) {
  FilmMeasure measure;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    FrameMeasure frame;
    frame.found = true;
    frame.lipGap = gaps[i];
    frame.leftEye = frame.rightEye = eyes[i];
    frame.eyeLook = i < looks.size() ? looks[i] : 1;
    measure.frames.push_back(frame);
  }
  return measure;
}

const facejudge::Check* check(const facejudge::Verdict& verdict, const std::string& start) {
  auto found = std::find_if(verdict.checks.begin(), verdict.checks.end(),
                            [&](const auto& c) { return c.name.rfind(start, 0) == 0; });
  return found == verdict.checks.end() ? nullptr : &*found;
}

TEST(FaceJudgeReference, TheMouthOpensAsFarFromItsOwnRestAsTheReferencesOpensFromItsRest) {
  const std::vector<double> open(8, 0.3);
  struct Case {
    std::vector<double> referenceGaps, filmGaps;
    double reach;
    const char* what;
  } cases[] = {
      // A reference that smiles with its lips apart, a film whose lips rest shut: each opens by
      // 0.3, though the film's widest gap is half the reference's.
      {{0.2, 0.2, 0.5, 0.5, 0.2, 0.5, 0.2, 0.2}, {0, 0, 0.3, 0.3, 0, 0.3, 0, 0}, 1, "same opening"},
      {{0, 0, 0.4, 0.4, 0, 0.4, 0, 0}, {0, 0, 0.2, 0.2, 0, 0.2, 0, 0}, 0.5, "half the opening"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto verdict =
        facejudge::judgeAgainstReference(film(c.filmGaps, open), film(c.referenceGaps, open));
    const auto* reach = check(verdict, "mouth: widest opening");
    ASSERT_TRUE(reach);
    EXPECT_NEAR(reach->value, c.reach, 1e-9);
    EXPECT_EQ(reach->passed, c.reach >= 0.7);
    ASSERT_TRUE(check(verdict, "mouth: correlation"));
    EXPECT_NEAR(check(verdict, "mouth: correlation")->value, 1, 1e-9);
  }
}

TEST(FaceJudgeReference, AReferencesBlinkMustNarrowTheFilmsEyesAndLookShut) {
  const std::vector<double> shut = {0.3, 0.3, 0.3, 0.1, 0.1, 0.1, 0.3, 0.3, 0.3, 0.3, 0.3};
  const std::vector<double> rest(shut.size(), 0.0);
  struct Case {
    std::vector<double> filmEyes, looks;
    bool narrowed, looksShut;
    const char* what;
  } cases[] = {
      {shut, {1, 1, 1, 0.5, 0.5, 0.5, 1, 1, 1, 1, 1}, true, true, "a lid comes down"},
      {shut, {}, true, false, "narrowed, but the iris still shows"},
      {{0.3, 0.3, 0.3, 0.3, 0.1, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, {}, false, false, "one frame"},
  };
  // A camera's blink that dlib reads at two thirds of the open eye is asked for all the same.
  const std::vector<double> narrowed = {0.3, 0.3, 0.3, 0.2, 0.2, 0.2, 0.3, 0.3, 0.3, 0.3, 0.3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto* asked : {&shut, &narrowed}) {
      auto verdict =
          facejudge::judgeAgainstReference(film(rest, c.filmEyes, c.looks), film(rest, *asked));
      const auto* shutCheck = check(verdict, "blink: the reference's blinks shut");
      const auto* looked = check(verdict, "blink: the reference's blinks that look shut");
      ASSERT_TRUE(shutCheck && looked);
      EXPECT_EQ(shutCheck->bound, "= 1");  // the one blink asked
      EXPECT_EQ(shutCheck->passed, c.narrowed);
      EXPECT_EQ(looked->passed, c.looksShut);
    }
  }
}

// dlib reads a singing mouth as a turn too, by as much as the set's mouth moves the outline and
// the nose on each face; what a film's angle owes to its own mouth is not a turn.
TEST(FaceJudgeReference, HeadAnglesAreJudgedBesideWhatTheFilmsOwnMouthExplains) {
  const std::vector<double> gaps = {0, 0.4, 0, 0.3, 0.4, 0, 0.2, 0.4, 0, 0.1, 0.4, 0};
  const std::vector<double> eyes(gaps.size(), 0.3);
  std::vector<double> filmGaps, nod, otherNod, still(gaps.size(), 0.0);
  for (std::size_t i = 0; i < gaps.size(); ++i)
    filmGaps.push_back(gaps[i] / 2), nod.push_back(0.15 * std::sin(double(i) * 0.7)),
        otherNod.push_back(0.15 * std::cos(double(i) * 0.7));
  auto turned = [&](FilmMeasure m, const std::vector<double>& head, double leak) {
    for (std::size_t i = 0; i < m.frames.size(); ++i)
      m.frames[i].pitch = head[i] - leak * m.frames[i].lipGap;
    return m;
  };
  struct Case {
    std::vector<double> referenceHead, filmHead;
    bool judged, follows;
    const char* what;
  } cases[] = {
      {still, still, false, false, "a still head that sings: nothing to judge"},
      {nod, nod, true, true, "a nod followed"},
      {nod, otherNod, true, false, "a nod not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The reference's mouth tips its pitch reading by 0.4 of its gap, the film's by 0.1 of its
    // own, half as wide.
    auto verdict = facejudge::judgeAgainstReference(turned(film(filmGaps, eyes), c.filmHead, 0.1),
                                                    turned(film(gaps, eyes), c.referenceHead, 0.4));
    const auto* pitch = check(verdict, "head: pitch");
    ASSERT_EQ(pitch != nullptr, c.judged);
    if (pitch) {
      EXPECT_EQ(pitch->passed, c.follows) << pitch->value;
    }
  }
}

// A head that turns as its mouth opens ("whaaat?") and holds the turn after: the turn rises
// with the gap, so the line on the gap alone took most of the turn out with the mouth. The
// reference's yaw barely leans on its mouth, the film's by 0.3 of its gap, which opens in a
// pattern of its own.
TEST(FaceJudgeReference, ATurnMadeAsTheMouthOpensIsJudgedAsATurn) {
  const std::vector<double> gaps = {0, 0.4, 0, 0.3, 0.4, 0, 0.2, 0.4, 0, 0.1, 0.4, 0};
  const std::vector<double> filmGaps = {0, 0.2, 0, 0.1, 0.2, 0.05, 0.2, 0.1, 0, 0.1, 0.2, 0};
  const std::vector<double> eyes(gaps.size(), 0.3);
  std::vector<double> turn, other;
  for (std::size_t i = 0; i < gaps.size(); ++i)
    turn.push_back(0.5 * gaps[i] + (i >= 6 ? 0.15 : 0)),
        other.push_back(0.15 * std::cos(double(i) * 0.7));
  auto turned = [&](FilmMeasure m, const std::vector<double>& head, double leak) {
    for (std::size_t i = 0; i < m.frames.size(); ++i)
      m.frames[i].yaw = head[i] - leak * m.frames[i].lipGap;
    return m;
  };
  struct Case {
    std::vector<double> filmHead;
    bool follows;
    const char* what;
  } cases[] = {
      {turn, true, "the turn followed"},
      {other, false, "the turn not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto verdict = facejudge::judgeAgainstReference(turned(film(filmGaps, eyes), c.filmHead, 0.3),
                                                    turned(film(gaps, eyes), turn, 0.05));
    const auto* yaw = check(verdict, "head: yaw");
    ASSERT_NE(yaw, nullptr);
    EXPECT_EQ(yaw->passed, c.follows) << yaw->value;
  }
}

}  // namespace
