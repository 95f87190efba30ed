// The share sheet over its transparent host: what it offers, what it logs at its end, and the
// saved alert after a copy into the photo library.
#include <gtest/gtest.h>

#include <QTest>

#include "foundation/Print.h"
#include "platform/ui/AlertController.h"
#include "sharing/ShareSheet.h"
#include "ui/KitResources.h"

namespace {

using uikit::AlertController;

class ShareSheetScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::Screen::setAnimationsEnabled(false);
    root = new uikit::Screen;
    window.setRootScreen(root);
    window.show();
  }
  void TearDown() override {
    uikit::Screen::setAnimationsEnabled(true);
    sharing::setAnalyticsLog({});
    foundation::setPrintSink({});
  }
  uikit::Window window;
  uikit::Screen* root = nullptr;
};

// The share sheet on top of the transparent host.
sharing::ShareSheetController* shownSheet(uikit::Screen* root) {
  auto* host = root->presentedScreen();
  return host ? qobject_cast<sharing::ShareSheetController*>(host->presentedScreen()) : nullptr;
}

TEST_F(ShareSheetScreenTest, SharingLogsItsEndWithStatusAndType) {
  struct Case {
    std::optional<QString> type;
    bool completed;
    bool hasShareType;
  };
  const Case cases[] = {{std::nullopt, false, false},
                        {sharing::ActivityType::open, true, true},
                        {sharing::ActivityType::showInFileManager, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.value_or("cancel").toStdString());
    std::vector<nlohmann::json> logged;
    sharing::setAnalyticsLog([&](const std::string& event, const nlohmann::json& p) {
      EXPECT_EQ(event, "end_sharing");
      logged.push_back(p);
    });
    sharing::shareURL(*root, "/tmp/result.mp4", {{"item", "song"}});
    auto* sheet = shownSheet(root);
    ASSERT_NE(sheet, nullptr);
    auto offered = sheet->activityTypes();
    for (const auto& excluded :
         {sharing::ActivityType::copyToPasteboard, sharing::ActivityType::addToReadingList})
      EXPECT_EQ(std::find(offered.begin(), offered.end(), excluded), offered.end());
    sheet->finish(c.type, c.completed);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["item"], "song");
    EXPECT_EQ(logged[0]["status"], c.completed);
    EXPECT_EQ(logged[0].contains("shareType"), c.hasShareType);
    if (c.hasShareType) {
      EXPECT_EQ(logged[0]["shareType"], c.type->toStdString());
    }
    EXPECT_EQ(root->presentedScreen(), nullptr);
  }
}

TEST_F(ShareSheetScreenTest, SavingToThePhotoLibraryShowsTheSavedAlertEvenWhenNotCompleted) {
  std::vector<std::string> printed;
  foundation::setPrintSink([&](const std::string& line) { printed.push_back(line); });
  sharing::shareURL(*root, "/tmp/result.mp4", nlohmann::json::object());
  auto* sheet = shownSheet(root);
  ASSERT_NE(sheet, nullptr);
  sheet->finish(sharing::ActivityType::saveToCameraRoll, false);
  auto* alert = qobject_cast<AlertController*>(root->presentedScreen());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), ui::localized("savedToCamera"));
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0].title, QString("Ok"));
  EXPECT_EQ(printed, std::vector<std::string>{"Dismiss"});
}

}  // namespace
