// A film judged against the film that drove it, on measures whose answers are known.
#include <gtest/gtest.h>

#include <algorithm>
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto verdict =
        facejudge::judgeAgainstReference(film(rest, c.filmEyes, c.looks), film(rest, shut));
    const auto* narrowed = check(verdict, "blink: the reference's blinks shut");
    const auto* looked = check(verdict, "blink: the reference's blinks that look shut");
    ASSERT_TRUE(narrowed && looked);
    EXPECT_EQ(narrowed->passed, c.narrowed);
    EXPECT_EQ(looked->passed, c.looksShut);
  }
}

}  // namespace
