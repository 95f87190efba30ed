// The sharing room: a result-like view model saving through the sharing service, from a fake.
#include <gtest/gtest.h>

#include "tests/support/FakeServices.h"

namespace {

class SaveModel {
 public:
  explicit SaveModel(services::Sharing& sharing) : sharing_(sharing) {}
  void save(const std::filesystem::path& movie) {
    sharing_.saveVideo(movie, "Vivicanto",
                       [this](std::optional<std::string> id, std::string error) {
                         status = id ? "saved" : error;
                       });
  }
  reactive::Published<std::string> status{""};

 private:
  services::Sharing& sharing_;
};

TEST(SharingRoom, ModelReportsTheSaveOrItsError) {
  fakes::Sharing sharing;
  SaveModel model(sharing);
  model.save("/tmp/result.mp4");
  EXPECT_EQ(model.status.get(), "saved");
  // Without an identifier the fake fails its next save, and the model must replace its earlier
  // "saved" with the error text.
  sharing.identifier.reset();
  model.save("/tmp/result.mp4");
  EXPECT_EQ(model.status.get(), "the video could not be saved");
  // The failed attempt is recorded as well, hence two entries.
  ASSERT_EQ(sharing.saved.size(), 2u);
  EXPECT_EQ(sharing.saved[0].second, "Vivicanto");
}

}  // namespace
