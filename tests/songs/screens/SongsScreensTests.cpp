// The songs screen, its cells and headers offscreen, over fake services and previews.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <functional>

#include "foundation/Print.h"
#include "platform/ui/NavigationController.h"
#include "songs/SearchStateCells.h"
#include "songs/SectionHeaders.h"
#include "songs/SongVideoCell.h"
#include "songs/SongsViewController.h"
#include "tests/songs/screens/SongsScreenFixture.h"
#include "tests/support/StandardDefaults.h"
#include "ui/CollectionSupplementaryViews.h"
#include "ui/KitResources.h"
#include "ui/SnackbarController.h"

namespace {

using songs::SongCollection;
using songs::SongItem;
using songs::SongsViewController;
using songs::SongVideoCell;
using songstest::settle;
using PlayStatus = SongVideoCell::PlayStatus;
using Kind = SongCollection::SectionType::Kind;

class SongsScreen : public songstest::SongsScreenTest {
 protected:
  // The main screen over the given server sections (the favourites come first, as published).
  SongsViewController* showMain(std::vector<SongCollection> sections) {
    auto model = songs::SongsViewModel::make(
        services(), SongCollection::SectionType::songSection(""), std::nullopt);
    // Stored by name, so a song standing in two sections has one entry, the last copy winning.
    // This has to come before the move below, which empties the sections.
    for (const auto& section : sections)
      for (const auto& entry : section.items)
        model->serverDictionary[entry.model->name] = *entry.model;
    model->serverCollections = std::move(sections);
    return show(model);
  }
  // One song's list at the root of a navigation stack, where a tap pushes its preview.
  std::pair<SongsViewController*, uikit::NavigationController*> showInNavigation(
      const content::StickerModel& song) {
    auto* screen = new SongsViewController(
        songs::SongsViewModel::make(services(), SongCollection::SectionType::songSection("Mine"),
                                    std::vector<SongItem>{SongItem::song(song)}),
        screenServices);
    auto* navigation = new uikit::NavigationController(screen);
    window.setRootScreen(navigation);
    window.resize(390, 844);
    window.show();
    // Unlike show(), this does not advance the clock: the tests select row 0 straight away, so a
    // screen given its own songs must have them without publish().
    settle();
    return {screen, navigation};
  }
  SongsViewController* show(std::shared_ptr<songs::SongsViewModel> model) {
    auto* screen = new SongsViewController(std::move(model), screenServices);
    window.setRootScreen(screen);
    window.resize(390, 844);
    window.show();
    publish(*screen);
    return screen;
  }
  // Lets the search hub publish what the model handed it; with `shown`, until the screen shows
  // what it asks for (a change made on a worker reaches the model some turns later).
  void publish(SongsViewController& screen, const std::function<bool()>& shown = {}) {
    // Each round moves the fake clock by 0.31 s and grants 10 ms of real time, since delays on the
    // clock and work on other threads each need their own. After 40 rounds, 12.4 fake seconds, it
    // gives up without failing, so the checks that follow must catch a screen that never got
    // there.
    for (int i = 0; i < 40; ++i) {
      clock->advance(dispatch::Seconds(0.31));
      settle(10);
      screen.collectionView().layoutIfNeeded();
      // Being equal is not enough: before the first publish both sides can be equally empty, and
      // the loop would end too early.
      if (screen.collections == screen.viewModel().filteredSongCollections.get() &&
          !screen.collections.empty() && (!shown || shown()))
        break;
    }
    screen.collectionView().layoutIfNeeded();
  }
  // Finds the song's cells among the visible items only. A song standing in several sections gives
  // one cell for each, and one scrolled out of view gives none, so callers check the count before
  // they rely on it.
  std::vector<SongVideoCell*> cellsOf(SongsViewController& screen, const std::string& name) {
    std::vector<SongVideoCell*> found;
    auto& list = screen.collectionView();
    for (auto path : list.indexPathsForVisibleItems())
      if (auto* cell = dynamic_cast<SongVideoCell*>(list.cellForItem(path)))
        if (cell->item() && cell->item()->name == name) found.push_back(cell);
    return found;
  }
  bool showsHeart(SongVideoCell* cell, const char* image) {
    return cell->favoriteButton()->image(uikit::ControlState::normal) == ui::image(image);
  }

  // A member of the derived fixture, so it is destroyed before the base's services and counters,
  // which the screens' callbacks refer to.
  uikit::Window window;
};

TEST_F(SongsScreen, EachSectionKindGetsItsLayout) {
  auto model = songs::SongsViewModel::make(services(), SongCollection::SectionType::songSection(""),
                                           std::nullopt);
  SongsViewController screen(model, screenServices);
  auto rap = [](SongCollection::RapSectionType type) {
    return SongCollection{SongCollection::SectionType::rap(type), {}};
  };
  auto songsSection = songstest::section("Popular", {item("a")});
  auto empty =
      SongCollection{SongCollection::SectionType::emptySearch(), {SongItem::bigStartSearchCell()}};
  // Set by hand on the screen and the model alike, as this screen is never shown and nothing
  // publishes. The same song section stands at 2 and 3, so the difference between their headers
  // (120 and 24 high) comes from the position, not from the content.
  screen.collections = {rap(SongCollection::RapSectionType::empty),
                        rap(SongCollection::RapSectionType::prompts), songsSection, songsSection,
                        empty};
  model->filteredSongCollections = screen.collections;
  struct Case {
    int section;
    bool withServerCatalogue;
    const char* header;  // none: no header
    double headerHeight;
    uikit::OrthogonalScrolling scrolling;
    uikit::LayoutDimension::Kind groupWidth;
  };
  using Scroll = uikit::OrthogonalScrolling;
  using Width = uikit::LayoutDimension::Kind;
  const Case cases[] = {
      {0, true, "SongMetaSupplementaryReusableView", 76, Scroll::none, Width::fractionalWidth},
      {1, true, "SongMetaSupplementaryReusableView", 76, Scroll::continuous, Width::estimated},
      {2, true, "SongCombinedSupplementaryReusableView", 120, Scroll::continuous, Width::absolute},
      {3, true, "SongSupplementaryReusableView", 24, Scroll::continuous, Width::absolute},
      // Without a server catalogue every song section is the two-column list.
      {2, false, nullptr, 0, Scroll::none, Width::fractionalWidth},
      {3, false, nullptr, 0, Scroll::none, Width::fractionalWidth},
      {4, true, nullptr, 0, Scroll::none, Width::fractionalWidth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("section " + std::to_string(c.section) + " server " +
                 std::to_string(c.withServerCatalogue));
    // Changed before each call, because sectionLayout has to follow the catalogue as it is at that
    // moment: sections 2 and 3 are asked for in both states.
    model->serverCollections = c.withServerCatalogue ? std::vector<SongCollection>{songsSection}
                                                     : std::vector<SongCollection>{};
    auto layout = screen.sectionLayout(c.section);
    EXPECT_EQ(layout.orthogonalScrollingBehavior, c.scrolling);
    EXPECT_EQ(layout.group.size.width.kind, c.groupWidth);
    // No header has to mean no boundary item at all, not one of height 0.
    if (!c.header) {
      EXPECT_TRUE(layout.boundarySupplementaryItems.empty());
      continue;
    }
    // Fatal on failure, since the next lines read element 0.
    ASSERT_EQ(layout.boundarySupplementaryItems.size(), 1u);
    EXPECT_EQ(layout.boundarySupplementaryItems[0].elementKind, QString(c.header));
    EXPECT_EQ(layout.boundarySupplementaryItems[0].size.height.value, c.headerHeight);
  }
  // A search with text is flat too, whatever the catalogue.
  model->serverCollections = {songsSection};
  // Section 3 had a header with this same catalogue in the table above, so its absence now is the
  // work of the text alone.
  model->searchSongsHub->searchText = std::string("pop");
  EXPECT_TRUE(screen.sectionLayout(3).boundarySupplementaryItems.empty());
}

TEST_F(SongsScreen, HeadersStandAtTheirHeightsAndTheCombinedOneKeepsItsGap) {
  auto* screen = showMain({songstest::section("Popular", {item("a"), item("b")}),
                           songstest::section("Greetings", {item("c")})});
  auto& list = screen->collectionView();
  // With no favourites, Popular is section 0 and gets the combined header, while Greetings is
  // section 1 and gets the plain one.
  auto combined = list.frameForSupplementary("SongCombinedSupplementaryReusableView", {0, 0});
  auto simple = list.frameForSupplementary("SongSupplementaryReusableView", {1, 0});
  ASSERT_TRUE(combined && simple);
  EXPECT_EQ(combined->height(), 120);
  EXPECT_EQ(simple->height(), 24);

  songs::SongCombinedSupplementaryReusableView header;
  header.resize(358, 120);
  header.show();
  auto* line = header.supplementaryView();
  auto* meta = header.metaSupplementaryView();
  // The parts add up to the whole: 76 for a meta block as high as the rap sections' header, a gap
  // of 20 and a line of 24 make 120.
  EXPECT_EQ(line->y() - (meta->y() + meta->height()), 20);
  EXPECT_EQ(line->height(), 24);
  EXPECT_LT(meta->y(), line->y());
  // A plain header is 24 high whatever it is given.
  songs::SongSupplementaryReusableView tall;
  tall.resize(358, 60);
  tall.show();
  EXPECT_EQ(tall.supplementaryView()->label()->height(), 24);

  songs::SongMetaSupplementaryReusableView rap;
  rap.resize(358, 76);
  rap.show();
  // QRect::bottom() is y + height - 1, so 1 is added to get the lower edge that must meet the
  // header's 76.
  EXPECT_EQ(rap.supplementaryView()->subTitleLabel()->geometry().bottom() + 1, 76)
      << "the title block sits at the bottom";
}

TEST_F(SongsScreen, TheHeaderButtonFollowsItsTextAndEveryTapRunsTheAction) {
  songs::SongSupplementaryView header;
  header.resize(358, 24);
  // Shown first, because isVisible() is false for any child of a hidden widget and the checks on
  // the button would prove nothing.
  header.show();
  int taps = 0;
  // A tap without an action has to pass quietly; calling an empty std::function would throw.
  QTest::mouseClick(header.label(), Qt::LeftButton);
  EXPECT_EQ(taps, 0) << "no action set";
  header.tapCompletion = [&taps] { ++taps; };
  EXPECT_FALSE(header.button()->isVisible());
  header.setButtonText(QString("12"));
  EXPECT_TRUE(header.button()->isVisible());
  EXPECT_EQ(header.button()->title(), "12");
  QTest::mouseClick(header.button(), Qt::LeftButton);
  QTest::mouseClick(header.label(), Qt::LeftButton);
  // One click on the button and one on the label. Exactly 2 also means that a click on the button
  // is not counted a second time by the header around it.
  EXPECT_EQ(taps, 2);
  header.setButtonText(std::nullopt);
  EXPECT_FALSE(header.button()->isVisible());
}

TEST_F(SongsScreen, AFavouriteReloadsEveryCopyOfItsNameAndShowsTheUndoSnackbar) {
  // One model goes into two sections, so a reload that looked for just the first match of the name
  // would leave the other heart unfilled.
  auto shared = item("shared");
  auto* screen = showMain({songstest::section("Popular", {shared, item("other")}),
                           songstest::section("Greetings", {shared})});
  auto copies = cellsOf(*screen, "shared");
  ASSERT_EQ(copies.size(), 2u);
  for (auto* cell : copies) EXPECT_TRUE(showsHeart(cell, "picHeart"));

  screen->didTapFavorite(shared);
  settle();
  EXPECT_TRUE(catalogue.isFavorite("shared"));
  // Waits for the third cell, because the screen and the model already agree on the old two
  // sections and publish() could otherwise stop before the favourites section comes in.
  publish(*screen, [&] { return cellsOf(*screen, "shared").size() == 3; });
  // Looked up again, since after a reload the earlier pointers may belong to cells that show other
  // songs.
  copies = cellsOf(*screen, "shared");
  // Its own two sections and, published again, the favourites section first.
  ASSERT_EQ(copies.size(), 3u);
  for (auto* cell : copies) EXPECT_TRUE(showsHeart(cell, "picHeartFill")) << cell->item()->name;
  EXPECT_TRUE(showsHeart(cellsOf(*screen, "other").front(), "picHeart"));
  auto* snackbar = ui::SnackbarController::shared().snackbarContainer();
  ASSERT_NE(snackbar, nullptr);
  EXPECT_EQ(snackbar->snackbar()->titleLabel()->text(), ui::localized("giftAddedToFavorite"));

  // Undo: the favourite goes again and the snackbar with it.
  snackbar->snackbar()->button()->click();
  settle();
  publish(*screen, [&] { return cellsOf(*screen, "shared").size() == 2; });
  EXPECT_FALSE(catalogue.isFavorite("shared"));
  for (auto* cell : cellsOf(*screen, "shared")) EXPECT_TRUE(showsHeart(cell, "picHeart"));
  // Real time for the snackbar to leave; the fake clock is not moved here.
  settle(400);
  // Gone can mean two things: the controller holds no container any more, or it still holds one
  // that has been taken off its parent.
  EXPECT_TRUE(!ui::SnackbarController::shared().snackbarContainer() ||
              !ui::SnackbarController::shared().snackbarContainer()->parentWidget());
}

TEST_F(SongsScreen, ASectionListLetsItsParentRepublishButNotItself) {
  auto a = item("a");
  auto* parent = showMain({songstest::section("Popular", {a, item("b")})});
  auto child =
      songs::SongsViewModel::make(services(), SongCollection::SectionType::songSection("Popular"),
                                  std::vector<SongItem>{SongItem::song(a)});
  auto* list = new SongsViewController(child, screenServices);
  list->parrent = parent;
  // No window shows this list, so its view has to be loaded by hand before it can be given a size.
  list->loadViewIfNeeded();
  list->view()->resize(390, 800);
  settle();
  int parentPublished = 0, childPublished = 0;
  auto parentWatch = parent->viewModel().searchSongsHub->songCollections.publisher().sink(
      [&](const auto&) { ++parentPublished; });
  auto childWatch =
      child->filteredSongCollections.publisher().sink([&](const auto&) { ++childPublished; });
  // Subscribing may itself deliver the current value, so the counts start again here and cover
  // only what follows the tap.
  parentPublished = childPublished = 0;
  list->didTapFavorite(a);
  settle();
  // The parent may publish more than once for a single tap, but the child must not publish at all:
  // the list the user is looking at stays as it is.
  EXPECT_GE(parentPublished, 1);
  EXPECT_EQ(childPublished, 0);
  // Nothing else took ownership of the list, so the test deletes it, while the parent it refers to
  // still exists.
  delete list;
}

TEST_F(SongsScreen, TheSpinnerWaitsOutLoadingShorterThan300Milliseconds) {
  auto* screen = showMain({songstest::section("Popular", {item("a")})});
  auto& loading = screen->viewModel().loading;
  // Moves the fake clock, then lets the loops run briefly, so the durations below are exact and do
  // not depend on the machine's speed.
  auto step = [&](double seconds) {
    clock->advance(dispatch::Seconds(seconds));
    settle(5);
  };
  loading = true;
  step(0.2);
  loading = false;
  // 0.6 s after loading began: the spinner's absence now shows that its start was called off, not
  // just that it was still to come.
  step(0.4);
  EXPECT_FALSE(screen->spinner) << "a short phase shows nothing";

  loading = true;
  // The two steps close in on the limit from both sides: nothing at 0.29 s, a spinner at 0.31 s.
  step(0.29);
  EXPECT_FALSE(screen->spinner);
  step(0.02);
  ASSERT_TRUE(screen->spinner);
  EXPECT_EQ(screen->spinner->parentScreen(), screen);
  loading = false;
  // Hiding is delayed in the same way. The spinner is still attached 0.29 s after loading ended
  // and is off at 0.31 s.
  step(0.29);
  EXPECT_TRUE(screen->spinner && screen->spinner->parentScreen());
  step(0.02);
  EXPECT_TRUE(!screen->spinner || !screen->spinner->parentScreen());
}

TEST_F(SongsScreen, CellsPlayWhenDisplayedAndStopWhenGoneOrCovered) {
  auto* screen = showMain({songstest::section("Popular", {item("early"), item("late")})});
  settle();
  auto* early = cellsOf(*screen, "early").front();
  auto* late = cellsOf(*screen, "late").front();
  // Both were displayed before their previews came: they wait to start.
  EXPECT_EQ(early->playStatus, PlayStatus::shouldStart);
  // The waiting status is what makes this answer start playback at once; a cell that nobody asked
  // to play keeps the URL and stays still.
  preview("early").deliver();
  EXPECT_EQ(early->playStatus, PlayStatus::isStarted);
  ASSERT_NE(early->vc().mainPlayer(), nullptr);
  EXPECT_EQ(early->vc().mainPlayer()->rate(), 1);

  // Gone from view: stopped; displayed again with its URL known: plays at once.
  auto& list = screen->collectionView();
  // Called by hand in place of scrolling. The player object outlives the stop and loses only its
  // current item, so the cell can start again without another request.
  screen->didEndDisplaying(list, early, {0, 0});
  EXPECT_EQ(early->playStatus, PlayStatus::notStarted);
  EXPECT_EQ(early->vc().mainPlayer()->currentItem(), nullptr);
  screen->willDisplay(list, early, {0, 0});
  EXPECT_EQ(early->playStatus, PlayStatus::isStarted);
  EXPECT_EQ(early->vc().mainPlayer()->rate(), 1);

  // Covered: nothing plays; back: the visible cells again, the late one once its URL comes.
  auto* cover = new uikit::Screen;
  ASSERT_TRUE(screen->present(cover, false));
  settle();
  EXPECT_EQ(early->playStatus, PlayStatus::notStarted);
  EXPECT_EQ(late->playStatus, PlayStatus::notStarted);
  cover->dismiss(false);
  settle();
  EXPECT_EQ(early->playStatus, PlayStatus::isStarted);
  EXPECT_EQ(late->playStatus, PlayStatus::shouldStart);
  // This preview was not answered before the cover came, so the return could only put the cell
  // back to waiting, and the answer starts it now.
  preview("late").deliver();
  EXPECT_EQ(late->playStatus, PlayStatus::isStarted);
  EXPECT_EQ(late->vc().mainPlayer()->rate(), 1);
  // Shown, covered, shown again: two starts with one stop between them.
  EXPECT_EQ(timerStarts, 2);
  EXPECT_EQ(timerStops, 1);
}

TEST_F(SongsScreen, OnlyAnOpenSearchIsLoggedAsCompleted) {
  auto* screen = showMain({songstest::section("Popular", {item("a")})});
  screen->didStartSearch();
  screen->searchBarTextDidChange("pop");
  screen->didEndSearch();
  auto completed = [this] {
    // Counts over the whole log at each call, so a second result of 1 means that the extra ends
    // added nothing.
    return std::count_if(analytics.events.begin(), analytics.events.end(),
                         [](const auto& event) { return event.first == "search_completed"; });
  };
  EXPECT_EQ(completed(), 1);
  // Tab switches end the search again and again; nothing was open.
  screen->didEndSearch();
  screen->didEndSearch();
  EXPECT_EQ(completed(), 1);
}

TEST_F(SongsScreen, ASongTapPushesThePreviewOfTheAssembledItem) {
  auto a = item("a");
  auto [screen, navigation] = showInNavigation(a);
  // The tap only starts an assembly. Nothing is pushed until the test finishes it, which is why
  // the preview is looked for after finish() and settle().
  screen->didSelectItem(screen->collectionView(), {0, 0});
  ASSERT_EQ(assemblies.size(), 1u);
  content::ParsedStickerModel parsed;
  // The id comes out again as the preview's stickerId, which ties the preview shown to the item
  // that was assembled.
  parsed.id = "a";
  assemblies[0]->finish(parsed);
  settle();
  ASSERT_EQ(shownPreviews.size(), 1u);
  EXPECT_EQ(shownPreviews[0]->stickerId, "a");
  // Filled in the same callback as shownPreviews, so the size check above covers this index too.
  ASSERT_TRUE(chosenItems[0]);
  EXPECT_EQ(chosenItems[0]->name, "a");
  // The list and one preview.
  EXPECT_EQ(navigation->screens().size(), 2u);
}

// Tapped again while its preview comes in, a song opens once: no second preview stands over the
// first, and the way back leads to the list.
TEST_F(SongsScreen, ASecondTapOnASlowSongOpensItOnce) {
  auto a = item("a");
  auto [screen, navigation] = showInNavigation(a);
  content::ParsedStickerModel parsed;
  parsed.id = "a";
  // The second tap lands as the first one's preview slides in over the list.
  for (size_t tap = 0; tap < 2; ++tap) {
    // Sent to the screen directly, as the list may already be covered by then. The second tap does
    // start an assembly of its own (the count goes from 1 to 2), so what must not happen twice is
    // the push.
    screen->didSelectItem(screen->collectionView(), {0, 0});
    ASSERT_EQ(assemblies.size(), tap + 1);
    assemblies[tap]->finish(parsed);
    settle();
  }
  EXPECT_EQ(navigation->screens().size(), 2u);
  // A single pop has to be enough: from 2 screens back to the list alone.
  navigation->pop(false);
  settle();
  EXPECT_EQ(navigation->screens().size(), 1u);
}

// --- the cell ---

class SongCell : public songstest::SongsScreenTest {
 protected:
  // Stands alone, with no list or screen around it, so the tests play the host: they set
  // playStatus and call play themselves.
  SongVideoCell cell;
  void SetUp() override {
    SongsScreenTest::SetUp();
    cell.resize(136, 192);
    cell.show();
  }
};

TEST_F(SongCell, ConfigureShowsTheItemsTagsHeartAndTexts) {
  struct Case {
    content::StickerModel::DataSourceType source;
    int units;
    content::PerformanceType performance;
    std::optional<std::string> subtitle;
    bool heart, random, duet;
  };
  using Source = content::StickerModel::DataSourceType;
  using Performance = content::PerformanceType;
  // The heart goes with server items, the random tag with a server item that has no creation
  // units, and the duet tag with the performance type, whether there are 1 or 2 units.
  const Case cases[] = {
      {Source::preset, 1, Performance::solo, std::nullopt, false, false, false},
      {Source::server, 0, Performance::solo, "Mixed Case ß", true, true, false},
      {Source::server, 2, Performance::duet, "duet", true, true, true},
      {Source::server, 1, Performance::duet, std::nullopt, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("units " + std::to_string(c.units));
    auto model = item("x");
    model.titleLabel = "Title in Mixed Case";
    model.sourceType = c.source;
    model.creationUnits.resize(c.units);
    model.performanceType = c.performance;
    model.subtitleLabel = c.subtitle;
    // The same cell serves all cases without prepareForReuse, so configure must also take things
    // back: the second case's random tag is gone in the third, and the third's subtitle in the
    // fourth.
    cell.configure(model, nullptr);
    // isHidden() reads the widget's own flag, where isVisible() would depend on its parents as
    // well.
    EXPECT_EQ(!cell.favoriteButton()->isHidden(), c.heart);
    EXPECT_EQ(!cell.randomTag()->isHidden(), c.random);
    EXPECT_EQ(!cell.duetTag()->isHidden(), c.duet);
    EXPECT_EQ(cell.songHeadingView()->titleLabel()->text(), "Title in Mixed Case");
    auto* subtitle = cell.songHeadingView()->subtitleLabel();
    EXPECT_EQ(subtitle->isHidden(), !c.subtitle);
    if (c.subtitle) {
      // Upper case by Qt's rules, which can change the length: "Mixed Case ß" becomes "MIXED CASE
      // SS". The title above keeps its case.
      EXPECT_EQ(subtitle->text(), QString::fromStdString(*c.subtitle).toUpper());
    }
  }
  // The literal is split before DUET because a hex escape takes in every hex digit that follows,
  // and D is one.
  EXPECT_EQ(cell.duetTag()->label()->text().toUtf8(),
            QByteArray("\xF0\x9F\x91\xAF\xE2\x99\x80\xEF\xB8\x8F"
                       "DUET"));
  EXPECT_EQ(cell.randomTag()->label()->text().toUtf8(), QByteArray("\xF0\x9F\x8E\xB2"));
}

TEST_F(SongCell, AReusedCellNeverPlaysItsPreviousItem) {
  auto first = item("first"), second = item("second");
  // Reuse after the answer: the old preview is stopped and forgotten.
  cell.configure(first, nullptr);
  cell.playStatus = PlayStatus::shouldStart;
  preview("first").deliver();
  ASSERT_EQ(cell.playStatus, PlayStatus::isStarted);
  cell.prepareForReuse();
  EXPECT_EQ(cell.playStatus, PlayStatus::notStarted);
  // The URL is held in two places, the cell and its video screen. If either kept it, the play()
  // call further down could start the first item's preview under the second one's heading.
  EXPECT_FALSE(cell.videoUrl);
  EXPECT_FALSE(cell.vc().mainURL);
  EXPECT_EQ(cell.vc().mainPlayer()->currentItem(), nullptr);
  cell.configure(second, nullptr);
  cell.vc().play();  // the host's play before the new answer: nothing to play
  EXPECT_EQ(cell.vc().mainPlayer()->currentItem(), nullptr);

  // Reuse before the answer: the late answer for the earlier item is dropped.
  cell.prepareForReuse();
  cell.configure(first, nullptr);
  cell.playStatus = PlayStatus::shouldStart;
  // The fake ignores cancel, so the outdated answer really arrives. It must change neither the URL
  // nor the waiting status, or the first item would not start when its own answer comes.
  preview("second").deliver();
  EXPECT_FALSE(cell.videoUrl);
  EXPECT_EQ(cell.playStatus, PlayStatus::shouldStart);
  // Works only if the cell has asked again for the first item: the earlier request was used up at
  // the top of the test, and deliver() fails on an empty queue.
  preview("first").deliver();
  EXPECT_EQ(cell.videoUrl, QUrl::fromLocalFile(QString::fromStdString(preview("first").file)));
}

TEST_F(SongCell, AnAnswerInsideConfigureUncoversButWaitsForTheHost) {
  // With true the answer comes inside fetchURL, before configure returns and so before any host
  // could ask the cell to play.
  auto local = item("local", std::make_shared<songstest::FakePreview>(folder / "local.mp4", true));
  cell.configure(local, nullptr);
  EXPECT_TRUE(cell.videoUrl);
  EXPECT_TRUE(cell.blackView()->isHidden());
  EXPECT_FALSE(cell.activityIndicator()->isAnimating());
  EXPECT_EQ(cell.playStatus, PlayStatus::notStarted);
  // No player is made for a cell that has its URL but has not been asked to start.
  EXPECT_EQ(cell.vc().mainPlayer(), nullptr);
}

TEST_F(SongCell, AFailedPreviewStopsTheSpinnerAndTheNextConfigureAsksAgain) {
  std::vector<std::string> lines;
  // The sink writes into a local vector, so it is removed right after the delivery, before that
  // vector can go out of scope.
  foundation::setPrintSink([&lines](const std::string& line) { lines.push_back(line); });
  auto broken = item("broken");
  cell.configure(broken, nullptr);
  cell.playStatus = PlayStatus::shouldStart;
  preview("broken").deliver(false);
  foundation::setPrintSink(nullptr);
  EXPECT_FALSE(cell.activityIndicator()->isAnimating());
  // The cover stays on, as there is no video to uncover.
  EXPECT_FALSE(cell.blackView()->isHidden());
  EXPECT_FALSE(cell.videoUrl);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("broken"), std::string::npos);
  cell.configure(broken, nullptr);
  // Configuring with the same item must not be skipped as unchanged: a failed preview is requested
  // a second time.
  EXPECT_EQ(preview("broken").fetches, 2);
  EXPECT_TRUE(cell.activityIndicator()->isAnimating());
}

TEST_F(SongCell, TheHeartReportsTheItemOnlyWhenThereIsOne) {
  struct Delegate : songs::SongVideoCellDelegate {
    std::vector<std::string> taps;
    void didTapFavorite(const content::StickerModel& item) override { taps.push_back(item.name); }
  } delegate;
  // The item is a temporary that ends with this statement, so the cell needs its own copy to
  // report on a later tap.
  cell.configure(item("x"), &delegate);
  cell.tapFavoriteButton();
  // The delegate stays set, so the second tap is silent for want of an item, not of a listener.
  cell.configure(std::nullopt, &delegate);
  cell.tapFavoriteButton();
  EXPECT_EQ(delegate.taps, std::vector<std::string>{"x"});
}

// --- the small views ---

TEST(SongsSmallViews, SearchCellsAndTheLoaderFooterKeepTheirPlaces) {
  songs::BeginSearchCell begin;
  begin.resize(390, 700);
  begin.show();
  EXPECT_EQ(begin.stackView()->y(), 80);
  EXPECT_EQ(begin.stackView()->x(), 10);
  // The width less the margin of 10 on both sides: 390 - 20 = 370.
  EXPECT_EQ(begin.stackView()->width(), 370);

  songs::EmptySearchCell empty;
  empty.resize(390, 700);
  empty.show();
  EXPECT_EQ(empty.encloseStackView()->y(), 50);
  EXPECT_EQ(empty.mainButton()->size(), QSize(150, 36));
  EXPECT_EQ(empty.icon()->size(), QSize(96, 96));
  EXPECT_EQ(empty.mainButton()->x(), (390 - 150) / 2);

  ui::LoaderSuplementaryView loader;
  EXPECT_EQ(loader.heightViewConstraint, 44);
  loader.showLoading(true);
  // The proposed height of 10 must not count: the footer answers 44 while loading and 0 otherwise,
  // so a hidden one takes no room in the list.
  EXPECT_EQ(loader.preferredLayoutSize({390, 10}, false, true).height(), 44);
  EXPECT_TRUE(loader.activityIndicatorView->isAnimating());
  loader.showLoading(false);
  EXPECT_EQ(loader.preferredLayoutSize({390, 10}, false, true).height(), 0);
  EXPECT_FALSE(loader.activityIndicatorView->isAnimating());
  EXPECT_TRUE(loader.isHidden());

  songs::SearchButtonView button;
  // Taken at the size it asks for itself, so the corner radius is checked at the button's natural
  // height.
  button.resize(button.sizeHint());
  button.show();
  EXPECT_EQ(button.cornerRadius(), 16);
  EXPECT_EQ(button.imageView()->size(), QSize(24, 24));
}

TEST(SongsSmallViews, TheSongRequestButtonOpensTheMailToTheSupportAddress) {
  testsupport::StandardDefaults standard;  // the support address's build mode
  std::vector<std::string> opened;
  // The opener is shared by the whole class and this one refers to a local vector, so it is taken
  // off again after the click.
  songs::EmptySearchCell::setURLOpen([&opened](const std::string& url) { opened.push_back(url); });
  songs::EmptySearchCell cell;
  cell.mainButton()->click();
  songs::EmptySearchCell::setURLOpen(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  // rfind with position 0 tests for a prefix, so the text of the subject is left open.
  EXPECT_EQ(opened[0].rfind("mailto:support@vivicanto.app?subject=", 0), 0u) << opened[0];
}

}  // namespace
