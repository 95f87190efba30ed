/*
 * Checks that a face layer turned by one composing step can be reused by another without changing
 * a pixel. Steps announce their faces to a table; a layer given for a face and a frame time is
 * kept for another step with the same film and crop, and leaves the table when it is taken or when
 * the step it waits for ends. The first test follows single layers through announce, give and take
 * and watches keptBytes. The second composes whole frames with and without the table and compares
 * their bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "compositing/CompositingResources.h"
#include "compositing/CompoundVideoCreationOperation.h"
#include "compositing/TurnedFaceLayers.h"
#include "tests/compositing/PixelFixtures.h"

using namespace compositing;

namespace {

// Turns about the centre of the square. The unit is the caller's: pixels in the first test,
// fractions of the picture in the second.
foundation::CropInfo turnedCrop(double x, double y, double side, double degree) {
  foundation::CropInfo crop;
  crop.frame = graphics::Rect(x, y, side, side);
  crop.rotatePoint = {x + side / 2, y + side / 2};
  crop.degree = degree;
  return crop;
}

// A picture that differs from pixel to pixel and from one seed to another.
graphics::PixelBufferRef pattern(int side, int seed) {
  auto buffer = graphics::PixelBuffer::create(side, side, graphics::kPixelFormat32ARGB);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      auto* p = buffer->row(y) + x * 4;
      // The first byte is alpha and stays between 128 and 255, so no pixel is transparent. The
      // other channels may pass 255 and wrap, which is still the same for the same seed.
      p[0] = std::uint8_t(128 + (x * seed) % 128);
      p[1] = std::uint8_t(x * 7 + seed * 40);
      p[2] = std::uint8_t(y * 5 + seed * 90);
      p[3] = std::uint8_t((x ^ y) * seed);
    }
  return buffer;
}

// Copies width times 4 bytes of each row and leaves out padding at its end, whose content could
// differ between equal pictures.
std::vector<std::uint8_t> bytesOf(const graphics::PixelBuffer& buffer) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < buffer.height(); ++y)
    bytes.insert(bytes.end(), buffer.row(y), buffer.row(y) + buffer.width() * 4);
  return bytes;
}

// A face layer turned from a pattern, as a step makes it.
std::unique_ptr<FaceLayer> turnedLayer(const foundation::CropInfo& crop, int seed) {
  auto layer = std::make_unique<FaceLayer>(crop, namedImage("picMask"));
  auto face = pattern(40, seed);
  // The 40 pixel pattern is scaled to 37, the side of the crop used here. Masking comes before
  // turning, so the mask turns with the face.
  if (!layer->scaleFace(imaging::view(*face), 37, 37)) return nullptr;
  layer->applyMask();
  if (!layer->rotateFace()) return nullptr;
  return layer;
}

bool sameTurn(const FaceLayer& a, const FaceLayer& b) {
  const auto &x = a.rotatedFace(), &y = b.rotatedFace();
  // A layer without data equals nothing, so two layers that were never turned do not pass as the
  // same.
  if (!x.data || !y.data || x.width != y.width || x.height != y.height) return false;
  for (int row = 0; row < x.height; ++row)
    if (std::memcmp(static_cast<const std::uint8_t*>(x.data) + std::size_t(row) * x.rowBytes,
                    static_cast<const std::uint8_t*>(y.data) + std::size_t(row) * y.rowBytes,
                    std::size_t(x.width) * 4) != 0)
      return false;
  return true;
}

}  // namespace

// A layer goes only to another step that announced the same face, once, for the same frame;
// it is not kept for nobody, past the table's room, or for a step that has ended.
TEST(TurnedFaceLayers, ALayerGoesOnceToEachOtherStepOfTheSameFace) {
  const auto crop = turnedCrop(10, 12, 37, 9);
  const TurnedFaceLayers::Face face{"gif_0.mov", crop, "picMask", {}};
  const TurnedFaceLayers::Face otherFilm{"gif_1.mov", crop, "picMask", {}};
  const TurnedFaceLayers::Face otherCrop{"gif_0.mov", turnedCrop(10, 12, 37, 8), "picMask", {}};
  auto made = turnedLayer(crop, 1);
  ASSERT_TRUE(made);
  const auto t0 = media::MediaTime::make(0, 30), t1 = media::MediaTime::make(1, 30);

  TurnedFaceLayers table;
  auto maker = table.announce({face});
  // Nobody else turns the face: nothing is kept.
  table.give(*maker, 0, t0, *made);
  EXPECT_EQ(table.keptBytes(), 0u);

  auto taker = table.announce({otherFilm, face});
  auto stranger = table.announce({otherFilm, otherCrop});
  table.give(*maker, 0, t0, *made);
  EXPECT_GT(table.keptBytes(), 0u);
  FaceLayer into(crop, namedImage("picMask"));
  // The index counts in the step's own announced list: the face is 0 for the maker and 1 for the
  // taker. The refused takes must leave the kept layer alone, as the successful one below still
  // needs it.
  EXPECT_FALSE(table.take(*maker, 0, t0, into)) << "the maker takes its own layer";
  EXPECT_FALSE(table.take(*stranger, 0, t0, into)) << "another film";
  EXPECT_FALSE(table.take(*stranger, 1, t0, into)) << "another crop";
  EXPECT_FALSE(table.take(*taker, 1, t1, into)) << "another frame";
  EXPECT_FALSE(table.take(*taker, 0, t0, into)) << "the face is the taker's second";
  ASSERT_TRUE(table.take(*taker, 1, t0, into));
  EXPECT_TRUE(sameTurn(into, *made));
  EXPECT_FALSE(table.take(*taker, 1, t0, into)) << "taken twice";
  EXPECT_EQ(table.keptBytes(), 0u);

  // Layers kept for a step that ends go with it.
  table.give(*maker, 0, t1, *made);
  EXPECT_GT(table.keptBytes(), 0u);
  // Dropping the handle ends the step. The maker is still there, so it is the taker's end that
  // frees the layer.
  taker.reset();
  EXPECT_EQ(table.keptBytes(), 0u);

  // No more than the table's room is kept.
  const auto& turned = made->rotatedFace();
  // Room for one layer of width * height * 4 bytes and one byte more. The second layer does not
  // fit and is dropped, while the one kept earlier stays.
  TurnedFaceLayers small(std::size_t(turned.width) * std::size_t(turned.height) * 4 + 1);
  auto first = small.announce({face}), second = small.announce({face});
  small.give(*first, 0, t0, *made);
  small.give(*first, 0, t1, *made);
  EXPECT_TRUE(small.take(*second, 0, t0, into));
  EXPECT_FALSE(small.take(*second, 0, t1, into));
}

// The steps of two and of three overlapping, turned heads compose their frames each with the
// layers the other turned for the faces they share, in either order: every frame is byte for
// byte the frame the step composes alone.
TEST(TurnedFaceLayers, FramesComposedWithAnotherStepsLayersAreTheFramesComposedAlone) {
  // The squares overlap sideways: 0.15 to 0.55, 0.35 to 0.75 and 0.5 to 0.9. A step of two uses
  // the first two, so those are the faces it shares with the step of three.
  const std::vector<foundation::CropInfo> crops = {turnedCrop(0.15, 0.2, 0.4, 6),
                                                   turnedCrop(0.35, 0.25, 0.4, -4),
                                                   turnedCrop(0.5, 0.3, 0.4, 10)};
  auto step = [&](std::size_t faces) {
    std::vector<FaceVideoInfo> infos;
    for (std::size_t i = 0; i < faces; ++i)
      infos.push_back(
          {"gif_" + std::to_string(i) + ".mov", "alpha_" + std::to_string(i) + ".mov", crops[i]});
    auto operation = std::make_shared<CompoundVideoCreationOperation>(
        infos, RecordSettings::fullbody(120, 100),
        compositingtest::solidImage(240, 200, graphics::Color{0.2, 0.4, 0.9, 1}),
        SharingAnalytics{}, 0.1);
    operation->prepareMergers();
    return operation;
  };
  auto two = step(2), three = step(3);
  ASSERT_FALSE(three->groups().empty());
  // Frame k of face i, colour and alpha.
  auto color = [](std::size_t k, std::size_t i) { return pattern(48, int(1 + k * 3 + i)); };
  // Seeds do not repeat: colours use 1 to 3 for frame 0 and 4 to 6 for frame 1, alphas 20 to 22
  // and 23 to 25. A layer from the wrong face or frame should therefore show in the bytes.
  auto alpha = [](std::size_t k, std::size_t i) { return pattern(32, int(20 + k * 3 + i)); };
  auto inputs = [&](std::size_t k, std::size_t faces) {
    std::pair<std::vector<graphics::PixelBufferRef>, std::vector<graphics::PixelBufferRef>> in;
    for (std::size_t i = 0; i < faces; ++i) {
      in.first.push_back(color(k, i));
      in.second.push_back(alpha(k, i));
    }
    return in;
  };
  auto alone = [&](CompoundVideoCreationOperation& operation, std::size_t k, std::size_t faces) {
    auto [rgbs, alphas] = inputs(k, faces);
    auto frame = operation.composeCompoundFrame(rgbs, alphas);
    return frame ? bytesOf(*frame) : std::vector<std::uint8_t>{};
  };
  const std::vector<std::uint8_t> twoAlone[] = {alone(*two, 0, 2), alone(*two, 1, 2)};
  const std::vector<std::uint8_t> threeAlone[] = {alone(*three, 0, 3), alone(*three, 1, 3)};
  ASSERT_FALSE(twoAlone[0].empty());
  ASSERT_FALSE(threeAlone[0].empty());
  ASSERT_NE(threeAlone[0], threeAlone[1]);

  struct Order {
    const char* name;
    bool twoFirst;
  } orders[] = {{"two heads first", true}, {"three heads first", false}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    TurnedFaceLayers table;
    // Both steps announce before either composes, since a layer is kept only if another step has
    // already announced its face.
    auto twoStep = table.announce(two->turnedFaces());
    auto threeStep = table.announce(three->turnedFaces());
    auto shared = [&](CompoundVideoCreationOperation& operation, TurnedFaceLayers::Step& at,
                      std::size_t k, std::size_t faces) {
      CompoundVideoCreationOperation::SharedTurns turns{&table, &at, {}};
      // One time for each turned face, all k / 30 s; the second step finds a layer by giving the
      // same time.
      turns.times.assign(operation.turnedFaces().size(),
                         media::MediaTime::make(std::int64_t(k), 30));
      auto [rgbs, alphas] = inputs(k, faces);
      auto frame = operation.composeCompoundFrame(rgbs, alphas, turns);
      return frame ? bytesOf(*frame) : std::vector<std::uint8_t>{};
    };
    // The first step turns both frames before the second composes them, the later frame first.
    auto& first = order.twoFirst ? *two : *three;
    auto& second = order.twoFirst ? *three : *two;
    auto& firstStep = order.twoFirst ? *twoStep : *threeStep;
    auto& secondStep = order.twoFirst ? *threeStep : *twoStep;
    const std::size_t firstFaces = order.twoFirst ? 2 : 3, secondFaces = 5 - firstFaces;
    const auto* firstAlone = order.twoFirst ? twoAlone : threeAlone;
    const auto* secondAlone = order.twoFirst ? threeAlone : twoAlone;
    for (std::size_t k : {0, 1}) EXPECT_EQ(shared(first, firstStep, k, firstFaces), firstAlone[k]);
    // Otherwise the second step would turn everything itself and the comparison would pass without
    // any sharing.
    EXPECT_GT(table.keptBytes(), 0u);
    for (std::size_t k : {1, 0})
      EXPECT_EQ(shared(second, secondStep, k, secondFaces), secondAlone[k]) << "frame " << k;
    // With three heads first this also shows that the third face, which the other step does not
    // have, was not kept.
    EXPECT_EQ(table.keptBytes(), 0u) << "every layer kept for the second step was taken";
  }
}
