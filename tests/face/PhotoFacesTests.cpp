// Photo to face crops: every face of a real photo becomes a crop inside the photo, and a photo
// the decoder refuses (damaged, over its limits) or one without a face gets the one message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "face/PhotoFaces.h"
#include "foundation/ImageUtils.h"

namespace {

const vision::FaceLandmarkDetector& detector() {
  static auto loaded = vision::FaceLandmarkDetector::create();
  return *loaded;
}

std::vector<std::uint8_t> png(int width, int height) {
  std::vector<std::uint8_t> bytes;
  cv::imencode(".png", cv::Mat(height, width, CV_8UC3, cv::Scalar(200, 180, 160)), bytes);
  return bytes;
}

TEST(PhotoFaces, EveryFaceOfAGroupPhotoGetsACropInsideThePhoto) {
  auto result = face::photoFaceCrops(
      std::filesystem::path("/usr/share/doc/libdlib19.1/examples/faces/2008_002470.jpg"),
      detector());
  ASSERT_TRUE(result) << result.error().message;
  const auto& faces = result.value();
  ASSERT_GE(faces.crops.size(), 2u);
  ASSERT_EQ(faces.crops.size(), faces.faces.size());
  const auto size = faces.photo.size();
  for (std::size_t i = 0; i < faces.crops.size(); ++i) {
    const auto& frame = faces.crops[i].frame;
    SCOPED_TRACE(i);
    // Crops are normalised to the photo and hold the middle of the face they were made for.
    EXPECT_GT(frame.size.width, 0);
    EXPECT_LT(frame.size.width, 1);
    const auto bounds = faces.faces[i].landmarksBounds();
    const double middleX = (bounds.origin.x + bounds.size.width / 2) / size.width;
    const double middleY = (bounds.origin.y + bounds.size.height / 2) / size.height;
    EXPECT_LE(frame.origin.x, middleX);
    EXPECT_GE(frame.origin.x + frame.size.width, middleX);
    EXPECT_LE(frame.origin.y, middleY);
    EXPECT_GE(frame.origin.y + frame.size.height, middleY);
  }
  EXPECT_EQ(faces.crops[0], face::cropOfFace(faces.faces[0], size));
}

TEST(PhotoFaces, RefusalsCarryTheOneMessage) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    face::PhotoFacesError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"damaged",
       {0xff, 0xd8, 0xff, 0x00},
       face::PhotoFacesError::Kind::unreadablePhoto,
       face::unreadablePhotoMessage("x.jpg")},
      {"wider than the decoder allows", png(16385, 1), face::PhotoFacesError::Kind::unreadablePhoto,
       face::unreadablePhotoMessage("x.jpg")},
      {"empty",
       {},
       face::PhotoFacesError::Kind::unreadablePhoto,
       face::unreadablePhotoMessage("x.jpg")},
      {"no face", png(64, 64), face::PhotoFacesError::Kind::noFace, "no face in x.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = face::photoFaceCrops(c.data, detector(), "x.jpg");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// The face search reads the gray of the photo as drawn, whichever way the gray is taken: colour
// noise (so that a channel taken for another shows), opaque or not, gray, and a real photo.
TEST(PhotoFaces, TheSearchReadsTheGrayOfThePhotoAsDrawn) {
  auto encoded = [](int type) {
    cv::Mat pixels(37, 53, type);
    cv::randu(pixels, cv::Scalar::all(0), cv::Scalar::all(256));
    std::vector<std::uint8_t> bytes;
    cv::imencode(".png", pixels, bytes);
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"opaque colour", encoded(CV_8UC3)},
      {"colour with alpha", encoded(CV_8UC4)},
      {"gray", encoded(CV_8UC1)},
      {"photo",
       face::readPhotoFile("/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto photo = face::decodePhoto(c.data, c.what);
    ASSERT_TRUE(photo) << photo.error().message;
    auto drawn = foundation::pixelBuffer(photo.value());
    ASSERT_TRUE(drawn);
    const cv::Mat expected = vision::grayImage(*drawn), gray = face::searchedGray(photo.value());
    ASSERT_EQ(gray.type(), CV_8UC1);
    ASSERT_EQ(gray.size(), expected.size());
    EXPECT_EQ(cv::countNonZero(gray != expected), 0);
  }
}

// A photo file is read whole, byte for byte, whatever its length; so is one whose length is not
// known before it is read (a pipe); a missing file reads as nothing.
TEST(PhotoFaces, APhotoFileIsReadWhole) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("vivi-photo-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto bytesOf = [](std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = std::uint8_t((i * 2654435761u) >> 13);
    return bytes;
  };
  for (std::size_t length :
       {std::size_t(0), std::size_t(1), std::size_t(65537), (std::size_t(1) << 20) + 3}) {
    SCOPED_TRACE(length);
    const auto file = folder / "photo.bin";
    const auto bytes = bytesOf(length);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(length));
    EXPECT_EQ(face::readPhotoFile(file), bytes);
  }
  EXPECT_TRUE(face::readPhotoFile(folder / "no such photo.png").empty());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const auto piped = bytesOf(3000);
  ASSERT_EQ(::write(ends[1], piped.data(), piped.size()), ssize_t(piped.size()));
  ::close(ends[1]);
  EXPECT_EQ(face::readPhotoFile("/proc/self/fd/" + std::to_string(ends[0])), piped);
  ::close(ends[0]);
  std::filesystem::remove_all(folder);
}

}  // namespace
