// The songs room: a view model over the catalogue, built from a fake and driven through the
// main queue as the screens will drive theirs.
#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/FakeServices.h"

namespace {

// Subscribes in its constructor and republishes the tab titles. The member order matters: titles
// is declared before subscription_, so it exists before the sink can run and is destroyed after
// the subscription has gone.
class TabTitlesModel {
 public:
  explicit TabTitlesModel(services::Catalogue& catalogue)
      : catalogue_(catalogue),
        subscription_(catalogue.tabsChanges()
                          .receiveOn(dispatch::DispatchQueue::main())
                          .sink([this](const std::vector<content::SingleTagCollection>& tabs) {
                            // Collected in a local list and assigned once, so observers of titles
                            // get one change with the full list and not one per tab. The local
                            // hides the member, hence this->titles below.
                            std::vector<std::string> titles;
                            for (const auto& tab : tabs) titles.push_back(tab.tag.title);
                            this->titles = titles;
                          })) {}
  reactive::Published<std::vector<std::string>> titles{{}};
  bool tapFavorite(const std::string& song) { return catalogue_.toggleFavorite(song); }

 private:
  services::Catalogue& catalogue_;
  reactive::Subscription subscription_;
};

TEST(SongsRoom, ModelFollowsTheCatalogueOnTheMainQueue) {
  fakes::Catalogue catalogue;
  TabTitlesModel model(catalogue);
  catalogue.setTabs({{{"hits", "Hits"}, {}}, {{"raps", "Raps"}, {}}});
  // setTabs has already published, but receiveOn leaves the delivery waiting in the main queue
  // until pump() runs it.
  EXPECT_TRUE(model.titles.get().empty()) << "delivered before the main queue ran";
  dispatch::MainLoop::pump();
  EXPECT_EQ(model.titles.get(), (std::vector<std::string>{"Hits", "Raps"}));

  // The result is the state after the toggle: true when the song has become a favourite, false
  // when the second tap removes it.
  EXPECT_TRUE(model.tapFavorite("wassup"));
  EXPECT_TRUE(catalogue.isFavorite("wassup"));
  EXPECT_FALSE(model.tapFavorite("wassup"));
  EXPECT_FALSE(catalogue.isFavorite("wassup"));
}

}  // namespace
