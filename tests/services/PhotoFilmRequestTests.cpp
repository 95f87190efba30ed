// The request of a catalogue item's films over a photo and the faces chosen in it, which the
// preview, the face step and the render tool all make: who performs which film, what is left
// out, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "planning/VEPlot.h"
#include "platform/graphics/ImageContext.h"
#include "services/PhotoFilm.h"

namespace {

// The frame count is the performer's mark: the frames themselves stay default, and the tests tell
// who landed in a scene by the size of drivingFramesInfo.
face::StickerModelInfo performer(int frames) {
  face::StickerModelInfo info;
  info.drivingFramesInfo.resize(static_cast<std::size_t>(frames));
  return info;
}

content::ParsedStickerCreationUnit solo(int frames, bool plot = false) {
  content::ParsedStickerCreationUnit unit{
      face::StickerPerformanceType::single(performer(frames)), "/songs/solo.m4a", {}, {}};
  if (plot) unit.plot = planning::VEPlot{};
  return unit;
}

// The two performers differ by one frame, 40 and 41, so a swapped or repeated performer shows.
// Unlike a solo, the unit carries a cover image, which the request is expected to hand on.
content::ParsedStickerCreationUnit duet() {
  return {face::StickerPerformanceType::duet(performer(40), performer(41)),
          "/songs/duet.m4a",
          {},
          graphics::ImageContext::make({4, 4}, 1, false)->makeImage()};
}

// The rotate point is the middle of the 0.2 by 0.2 frame: for x = 0.4 it is (0.5, 0.2). Crops made
// with different x differ in both fields.
foundation::CropInfo crop(double x) {
  foundation::CropInfo info;
  info.frame = graphics::Rect{{x, 0.1}, {0.2, 0.2}};
  info.rotatePoint = {x + 0.1, 0.2};
  return info;
}

// There are three crops whatever is chosen, so the usable indexes are 0 to 2. The single index
// before the list is the first choice, or 0 for an empty list, where front() must not be called.
content::ImageCropInfo chosen(std::vector<int> indexes) {
  return {{},
          "ID-1",
          indexes.empty() ? 0 : indexes.front(),
          indexes,
          {crop(0.1), crop(0.4), crop(0.7)}};
}

const graphics::Image& photo() {
  static const auto image = graphics::ImageContext::make({64, 48}, 1, false)->makeImage();
  return image;
}

std::vector<int> facesOf(const planning::Scene& scene) {
  std::vector<int> indexes;
  for (const auto& face : scene.faces) indexes.push_back(face.faceIndex);
  return indexes;
}

TEST(PhotoFilmRequest, SolosTakeEveryChosenFaceAndADuetTheFirstTwo) {
  content::ParsedStickerModel item;
  item.films = {solo(30), duet(), solo(60, true)};
  item.otherFilmsCovers = {photo()};
  // The order is deliberately not ascending: a request that sorted the faces would give {0, 2} and
  // fail below.
  const auto faces = chosen({2, 0});
  auto made = services::photoFilmRequest(photo(), item, faces, {{"gif_id", std::string("x")}});
  ASSERT_TRUE(made) << made.error();
  const auto& request = made.value();
  const auto& films = request.processOperationType.films;
  ASSERT_EQ(films.size(), 3u);
  ASSERT_EQ(films[0].scenes.size(), 1u);
  EXPECT_EQ(facesOf(films[0].scenes[0]), (std::vector<int>{2, 0}));
  // Face 2 takes the third crop, the one at x = 0.7: the index points into the crops, not into the
  // list of choices.
  EXPECT_EQ(films[0].scenes[0].faces[0].cropInfo, crop(0.7));
  EXPECT_EQ(films[0].scenes[0].soundURL, std::filesystem::path("/songs/solo.m4a"));
  EXPECT_FALSE(films[0].plot);
  ASSERT_EQ(films[1].scenes.size(),
            2u);  // the first performer the first choice, the second the next
  EXPECT_EQ(facesOf(films[1].scenes[0]), (std::vector<int>{2}));
  EXPECT_EQ(facesOf(films[1].scenes[1]), (std::vector<int>{0}));
  EXPECT_EQ(films[1].scenes[1].stickerInfo.drivingFramesInfo.size(), 41u);
  EXPECT_TRUE(films[1].cover);
  EXPECT_TRUE(films[2].plot);
  EXPECT_EQ(films[2].scenes[0].stickerInfo.drivingFramesInfo.size(), 60u);
  EXPECT_EQ(films[2].scenes[0].fullImage.size(), photo().size());
  EXPECT_EQ(request.processOperationType.otherCovers.size(), 1u);
  EXPECT_EQ(request.facesInfo, faces);
  EXPECT_EQ(request.delayInSeconds, 0);
  EXPECT_FALSE(request.coverInfo);
  EXPECT_FALSE(request.hdQualitySelected);
  EXPECT_EQ(std::any_cast<std::string>(request.sharingAnalytics.at("gif_id")), "x");
}

TEST(PhotoFilmRequest, WhatCannotBePerformedIsLeftOutOrRefused) {
  content::ParsedStickerModel mixed;
  mixed.films = {duet(), solo(30)};
  content::ParsedStickerModel duets;
  duets.films = {duet(), duet()};
  struct Case {
    const char* name;
    // A reference is enough even for the row built from a temporary: brace initialisation of the
    // aggregate keeps that temporary alive as long as the array.
    const content::ParsedStickerModel& item;
    std::vector<int> faces;
    std::size_t films;  // 0: refused
    const char* reason;
  } cases[] = {
      {"a duet with one face is left out", mixed, {1}, 1, ""},
      {"duets only, one face", duets, {1}, 0, "no film for one face"},
      {"a face beyond the crops", mixed, {0, 3}, 0, "face 3 is not among the 3 faces"},
      {"a negative face", mixed, {-1}, 0, "face -1 is not among"},
      {"no face chosen", mixed, {}, 0, "no face of the photo is chosen"},
      {"an item without films", content::ParsedStickerModel{}, {0}, 0, "no film"},
  };
  // One bad index refuses the whole request: {0, 3} fails although face 0 has a crop. A duet short
  // of a face is only dropped, and the request fails when no film remains, as with the item of two
  // duets. The reason is matched as a part of the error, so the wording around it may change.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto made = services::photoFilmRequest(photo(), row.item, chosen(row.faces));
    if (row.films == 0) {
      ASSERT_FALSE(made);
      EXPECT_NE(made.error().find(row.reason), std::string::npos) << made.error();
    } else {
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(made.value().processOperationType.films.size(), row.films);
    }
  }
}

}  // namespace
