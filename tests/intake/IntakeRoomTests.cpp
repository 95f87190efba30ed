// The intake room: a view model asking the photo source for a photo's faces, from a fake.
#include <gtest/gtest.h>

#include "tests/support/FakeServices.h"

namespace {

class FacesModel {
 public:
  // The source is kept as a reference, so it has to outlive the model.
  explicit FacesModel(services::PhotoSource& photos) : photos_(photos) {}
  void pick(const std::filesystem::path& photo) {
    auto result = photos_.faceCrops(photo);
    if (!result) {
      // A refusal also sets the count to 0, so the faces of the photo picked before do not stay on
      // show beside the message. A success clears the message in the same way.
      message = result.error().message;
      faceCount = 0;
      return;
    }
    message = std::nullopt;
    faceCount = static_cast<int>(result.value().crops.size());
  }
  reactive::Published<int> faceCount{0};
  reactive::Published<std::optional<std::string>> message{std::nullopt};

 private:
  services::PhotoSource& photos_;
};

TEST(IntakeRoom, ModelShowsTheFacesOrTheSourcesRefusal) {
  fakes::PhotoSource photos;
  face::PhotoFaces two{graphics::Image(graphics::Bitmap::makeBGRA(
                           cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(255)), false)),
                       {{}, {}},
                       {{}, {}}};
  // This is the one photo the fake knows. Any other path, such as the huge one below, is refused
  // with the unreadable-photo message.
  photos.faces.emplace("/photos/two.png", two);
  FacesModel model(photos);

  model.pick("/photos/two.png");
  EXPECT_EQ(model.faceCount.get(), 2);
  EXPECT_FALSE(model.message.get());

  model.pick("/photos/huge.png");
  EXPECT_EQ(model.faceCount.get(), 0);
  EXPECT_EQ(model.message.get(), face::unreadablePhotoMessage("/photos/huge.png"));
  // The refused question was recorded too, so the model did ask the source both times.
  EXPECT_EQ(photos.askedFaces.size(), 2u);
}

}  // namespace
