// The navigation bar's search modes and the song-request e-mail, without a window.
#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "songs/models/SearchModes.h"
#include "songs/models/SongRequest.h"
#include "tests/songs/ManualClock.h"

namespace {

using songs::SearchModes;
using Left = SearchModes::Left;
using Right = SearchModes::Right;

// Drives SearchModes through its output callbacks and writes each call into one list of strings,
// so a test can check which outputs fired, how often and in what order. A trailing "~" marks an
// animated change of the left side.
class SearchModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the test's thread the main loop's thread, so that pump() in pass() can run the delayed
    // work here.
    dispatch::MainLoop::adoptCurrentThread();
    SearchModes::Outputs outputs;
    outputs.didStartSearch = [this] { said.push_back("start"); };
    outputs.didEndSearch = [this] { said.push_back("end"); };
    outputs.setLeft = [this](Left, bool animated) { said.push_back(animated ? "left~" : "left"); };
    // Changes of the right side leave no entry in the list, so the expected lists name left
    // changes alone and the tests read right() for the other side.
    outputs.setRight = [this](Right, bool) {};
    outputs.focusTextField = [this] { said.push_back("focus"); };
    outputs.enableCancelButton = [this] { said.push_back("cancel on"); };
    modes = std::make_unique<SearchModes>(clock, outputs);
    modes->load();
    // Drops whatever load() reported, so a test's list starts with its own first action.
    said.clear();
  }
  // Takes two steps: advance() merely hands the due work to its queue, and pump() then runs it.
  // Without the pump, a delayed output would still be waiting when the test looks at the list.
  void pass(double seconds) {
    clock->advance(dispatch::Seconds(seconds));
    dispatch::MainLoop::pump();
  }
  std::shared_ptr<songstest::ManualClock> clock = std::make_shared<songstest::ManualClock>();
  std::unique_ptr<SearchModes> modes;
  std::vector<std::string> said;
};

TEST_F(SearchModesTest, TheButtonOpensTheSearchAndFocusesTheFieldALittleLater) {
  modes->showSearch(true);
  EXPECT_EQ(modes->left(), Left::searchBar);
  EXPECT_EQ(modes->right(), Right::none);
  EXPECT_EQ(said, (std::vector<std::string>{"start", "left~"}));
  // The two passes bracket the focus delay: at 0.29 s the list still has its two entries, and at
  // 0.31 s the focus has arrived.
  pass(0.29);
  EXPECT_EQ(said.size(), 2u);
  pass(0.02);
  EXPECT_EQ(said.back(), "focus");
  // Without animation there is nothing to wait for.
  said.clear();
  modes->showSearch(false);
  pass(1);
  EXPECT_EQ(said, (std::vector<std::string>{"start", "left"}));
}

TEST_F(SearchModesTest, AnEmptyFieldClosesTheSearchUnlessItWasClosedMeanwhile) {
  modes->showSearch(false);
  said.clear();
  // An empty string starts a delayed close, which has not happened at 0.09 s and has happened at
  // 0.11 s. The close is animated, hence "left~", although the search was opened without
  // animation.
  modes->textFieldDidEndEditing(std::string());
  pass(0.09);
  EXPECT_TRUE(said.empty());
  pass(0.02);
  EXPECT_EQ(said, (std::vector<std::string>{"end", "left~"}));
  EXPECT_EQ(modes->left(), Left::titleView);
  EXPECT_EQ(modes->right(), Right::searchButton);

  // Closed by the cancel button before the delay ends: the delayed step does nothing.
  modes->showSearch(false);
  modes->textFieldDidEndEditing(std::string());
  modes->showNormal(true);
  // Cleared after showNormal, so its own outputs are gone and any entry found later could come
  // only from the delayed step.
  said.clear();
  pass(0.2);
  EXPECT_TRUE(said.empty());

  // A text keeps the search open and its cancel button usable; no text object does nothing.
  modes->showSearch(false);
  said.clear();
  // Both calls run before time moves, and the 0.2 s pass goes well beyond the closing delay. The
  // single "cancel on" therefore comes from "pop", and neither call has scheduled a close.
  modes->textFieldDidEndEditing(std::string("pop"));
  modes->textFieldDidEndEditing(std::nullopt);
  pass(0.2);
  EXPECT_EQ(said, (std::vector<std::string>{"cancel on"}));
  EXPECT_EQ(modes->left(), Left::searchBar);
}

TEST_F(SearchModesTest, TabSwitchesFollowTheSearchText) {
  struct Case {
    const char* name;
    bool songsTab;
    std::optional<std::string> text;
    std::vector<std::string> said;
    Left left;
    Right right;
  };
  // On the songs tab, a missing text and an empty one differ: std::nullopt leaves the open search
  // untouched with no output, while an empty string closes it. Leaving for another tab closes it
  // even with "pop" typed, and shows no search button.
  const Case cases[] = {
      {"another tab", false, std::string("pop"), {"end", "left"}, Left::titleView, Right::none},
      {"songs, no text object", true, std::nullopt, {}, Left::searchBar, Right::none},
      {"songs, empty", true, std::string(), {"end", "left"}, Left::titleView, Right::searchButton},
      {"songs, a text", true, std::string("pop"), {"start", "left"}, Left::searchBar, Right::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reopens the search for each row, since an earlier row may have closed it; the clear then
    // removes the outputs of this reopening.
    modes->showSearch(false);
    said.clear();
    // There is no pass() after this call, so the expected outputs have to come at once and not
    // through the clock.
    modes->tabWillBeSelected(c.songsTab, c.text);
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(modes->left(), c.left);
    EXPECT_EQ(modes->right(), c.right);
  }
}

TEST(SongRequest, SubjectAndBodyTravelAsWholeQueryValues) {
  struct Case {
    std::string subject, body, locale;
    std::string url;
  };
  // The subject is the given text, a space and the locale, so three empty inputs still give
  // "subject=%20". Characters with a meaning in a query are escaped: "1+1;" becomes "1%2B1%3B",
  // and "&" becomes "%26", which keeps it from starting a new field.
  const Case cases[] = {
      {"Song request", "Hello!\nAdd it", "en_US",
       "mailto:a@b.c?subject=Song%20request%20en_US&body=Hello%21%0AAdd%20it"},
      {"Песня", "Tom & Jerry = 1+1;", "ru_RU",
       "mailto:a@b.c?subject=%D0%9F%D0%B5%D1%81%D0%BD%D1%8F%20ru_RU"
       "&body=Tom%20%26%20Jerry%20%3D%201%2B1%3B"},
      {"", "", "", "mailto:a@b.c?subject=%20&body="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(songs::makeSongRequestURL(c.subject, c.body, c.locale, "a@b.c"), c.url);
  }
  // Each of these addresses gives no URL: two have no "@", and the others hold a "?", "&", space
  // or "/", which could end the address or add fields such as cc to the mail.
  for (const char* address : {"", "nobody", "a@b.c?cc=x", "a@b.c&body=x", "a b@c.d", "a@b/c"})
    EXPECT_FALSE(songs::makeSongRequestURL("s", "b", "en", address)) << address;
}

}  // namespace
