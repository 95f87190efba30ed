// The share sheet over its transparent host: what it offers, what it logs at its end, and the
// saved alert after a copy into the photo library.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "foundation/Print.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "sharing/ShareSheet.h"
#include "ui/KitResources.h"
#include "ui/SnackbarController.h"

namespace {

using uikit::AlertController;

// Every test presents from one root screen inside a real window. The animation switch, the
// analytics log and the print sink are static or free functions, so what a test sets there
// outlives it, and TearDown puts them back.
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
    // The log and print callbacks installed by the tests capture local vectors by reference. Left
    // in place, they would write into destroyed vectors when a later test shares something.
    sharing::setAnalyticsLog({});
    foundation::setPrintSink({});
  }
  uikit::Window window;
  uikit::Screen* root = nullptr;
};

// The share sheet on top of the transparent host.
sharing::ShareSheetController* shownSheet(uikit::Screen* root) {
  // Two levels are walked: root presents the host, and the host presents the sheet. The result is
  // null when nothing is presented, and also when the host carries something other than a share
  // sheet.
  auto* host = root->presentedScreen();
  return host ? qobject_cast<sharing::ShareSheetController*>(host->presentedScreen()) : nullptr;
}

TEST_F(ShareSheetScreenTest, SharingLogsItsEndWithStatusAndType) {
  struct Case {
    std::optional<QString> type;
    bool completed;
    bool hasShareType;
  };
  // A share type is expected only for a completed activity. Cancelling has no type at all, while
  // saveACopy has one but did not complete, so its record must carry status false and no
  // shareType.
  const Case cases[] = {{std::nullopt, false, false},
                        {sharing::ActivityType::open, true, true},
                        {sharing::ActivityType::saveACopy, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.value_or("cancel").toStdString());
    std::vector<nlohmann::json> logged;
    sharing::setAnalyticsLog([&](const std::string& event, const nlohmann::json& p) {
      EXPECT_EQ(event, "end_sharing");
      logged.push_back(p);
    });
    // The extra entries passed here must come back in the logged record, which is what the check
    // on "item" proves.
    sharing::shareURL(*root, "/tmp/result.mp4", {{"item", "song"}});
    auto* sheet = shownSheet(root);
    ASSERT_NE(sheet, nullptr);
    auto offered = sheet->activityTypes();
    for (const auto& excluded :
         {sharing::ActivityType::copyToPasteboard, sharing::ActivityType::addToReadingList})
      EXPECT_EQ(std::find(offered.begin(), offered.end(), excluded), offered.end());
    // Calling finish directly takes the place of a user's choice. The record is checked straight
    // afterwards without running the event loop, so it has to be logged before finish returns.
    sheet->finish(c.type, c.completed);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["item"], "song");
    EXPECT_EQ(logged[0]["status"], c.completed);
    EXPECT_EQ(logged[0].contains("shareType"), c.hasShareType);
    if (c.hasShareType) {
      EXPECT_EQ(logged[0]["shareType"], c.type->toStdString());
    }
    // Nothing may stay on root, because the next pass presents a new host from it.
    EXPECT_EQ(root->presentedScreen(), nullptr);
  }
}

// "Saved" only after a save that worked; a failed one says so.
TEST_F(ShareSheetScreenTest, SavingToThePhotoLibraryTellsWhetherItWorked) {
  const struct {
    bool completed;
    const char* title;
  } cases[] = {{true, "savedToCamera"}, {false, "shareSaveFailed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> printed;
    foundation::setPrintSink([&](const std::string& line) { printed.push_back(line); });
    sharing::shareURL(*root, "/tmp/result.mp4", nlohmann::json::object());
    auto* sheet = shownSheet(root);
    ASSERT_NE(sheet, nullptr);
    sheet->finish(sharing::ActivityType::saveToCameraRoll, c.completed);
    // The alert is looked up directly on root, so the host and its sheet must already have given
    // way to it.
    auto* alert = qobject_cast<AlertController*>(root->presentedScreen());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), ui::localized(c.title));
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0].title, QString("Ok"));
    // The line is expected before the alert's button is triggered, so it belongs to the end of the
    // sheet and not to the alert.
    EXPECT_EQ(printed, std::vector<std::string>{"Dismiss"});
    alert->trigger(0);
    // Running the event loop briefly lets the alert go away before the next pass presents from
    // root again.
    QTest::qWait(20);
  }
}

// The header names what the sheet does, never the cache file's name; a film or folder the
// desktop did not open is offered to copy by its path.
TEST_F(ShareSheetScreenTest, TheHeaderIsPlainAndWhatCannotOpenOffersItsPath) {
  sharing::shareURL(*root, "/tmp/gif_0.mp4", nlohmann::json::object());
  auto* sheet = shownSheet(root);
  ASSERT_NE(sheet, nullptr);
  auto* header = sheet->view()->findChild<QLabel*>("shareTitle");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->text(), "Share your video");
  const struct {
    QString type;
    const char* title;
  } cases[] = {{sharing::ActivityType::open, "openFailedFileTitle"},
               {sharing::ActivityType::showInFileManager, "openFailedFolderTitle"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The first pass uses the sheet opened for the header check. Finishing it replaces it with an
    // alert, so the second pass has to open its own.
    if (!shownSheet(root)) sharing::shareURL(*root, "/tmp/gif_0.mp4", nlohmann::json::object());
    ASSERT_TRUE(shownSheet(root));
    shownSheet(root)->finish(c.type, false);
    auto* alert = qobject_cast<AlertController*>(root->presentedScreen());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), ui::localized(c.title));
    EXPECT_TRUE(alert->message().value_or("").contains("/tmp/gif_0.mp4"));
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0].title, QString("Copy path"));
    alert->trigger(0);
    EXPECT_EQ(desktop::Pasteboard::string(), "/tmp/gif_0.mp4");
    QTest::qWait(20);
    EXPECT_FALSE(root->presentedScreen());
    // The copy says so where the alert was.
    auto* snack = ui::SnackbarController::shared().snackbarContainer();
    ASSERT_TRUE(snack);
    // The snackbar must hang on root's view, since the sheet and the alert that led to it are gone
    // by now.
    EXPECT_EQ(snack->parentWidget(), root->view());
    EXPECT_TRUE(snack->isVisible());
    EXPECT_EQ(snack->snackbar()->titleLabel()->text(), "Copied");
  }
}

}  // namespace
