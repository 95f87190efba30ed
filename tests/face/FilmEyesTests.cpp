// The eyes' closures noted per face film and frame time, for the step that puts the film back
// into its photo.
#include <gtest/gtest.h>

#include "face/FilmEyes.h"

namespace {

const std::filesystem::path kFilm = std::filesystem::temp_directory_path() / "eyes_test/gif_0.mp4";

}  // namespace

TEST(FilmEyes, AFramesClosureIsFoundByItsTimeAndAFilmMadeAgainStartsOpen) {
  auto eyes = face::FilmEyes::begin(kFilm);
  // Noted out of order, as frames made several at once may be.
  eyes->note(0.2, {0.5f, 0.25f});
  eyes->note(0.0, {0, 0});
  eyes->note(0.1, {1, 0.9f});
  struct Case {
    double seconds;
    face::EyesShut shut;
  } cases[] = {{0.1, {1, 0.9f}}, {0.1004, {1, 0.9f}}, {0.0996, {1, 0.9f}}, {0.2, {0.5f, 0.25f}},
               {0.15, {0, 0}},   {0.102, {0, 0}},     {0.3, {0, 0}},       {-0.1, {0, 0}}};
  auto found = face::FilmEyes::of(kFilm.parent_path() / "." / kFilm.filename());
  ASSERT_EQ(found, eyes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(found->at(c.seconds), c.shut);
  }
  // A frame noted again keeps the last closure.
  eyes->note(0.1, {0.3f, 0.3f});
  EXPECT_EQ(found->at(0.1), (face::EyesShut{0.3f, 0.3f}));

  // The film written again has a record of its own; the old one is no longer found, and its
  // reader letting it go leaves the new one.
  auto again = face::FilmEyes::begin(kFilm);
  EXPECT_EQ(face::FilmEyes::of(kFilm)->at(0.1), (face::EyesShut{0, 0}));
  EXPECT_EQ(face::FilmEyes::of(kFilm), again);
  face::FilmEyes::forget(kFilm, found);
  EXPECT_EQ(face::FilmEyes::of(kFilm), again);
  face::FilmEyes::forget(kFilm, again);
  EXPECT_EQ(face::FilmEyes::of(kFilm), nullptr);
  face::FilmEyes::begin(kFilm);
  face::FilmEyes::forget(kFilm);
  EXPECT_EQ(face::FilmEyes::of(kFilm), nullptr);
  EXPECT_EQ(face::FilmEyes::of(kFilm.parent_path() / "gif_1.mp4"), nullptr);
}
