/*
 * Runs the songs list screen: it turns the model's published state into sections, cells and
 * headers, and turns taps, scrolling and the search bar back into calls on the model. New lists
 * are kept in `collections` and reach the view as snapshots, while the layout reads the same
 * vector by section index, so the two must change together. A selected song goes to the model and
 * comes back as a segue that navigate opens. Visible previews start together when the screen
 * appears but are stopped one by one after it has gone, with stopRound_ telling a stale stopping
 * run to end.
 */
#include "songs/SongsViewController.h"

#include <QTimer>

#include "foundation/Fatal.h"
#include "foundation/Print.h"
#include "shell/Navigation.h"
#include "songs/SearchStateCells.h"
#include "songs/SectionHeaders.h"
#include "ui/KitResources.h"
#include "ui/LayoutFactories.h"
#include "ui/NavigationBarAppearance.h"
#include "ui/Palette.h"
#include "ui/Registration.h"
#include "ui/SnackbarController.h"
#include "ui/ViewHelpers.h"

namespace songs {

using Kind = SongCollection::SectionType::Kind;

// --- SongsViewController ---

SongsViewController::SongsViewController(std::shared_ptr<SongsViewModel> viewModel,
                                         std::shared_ptr<const SongsScreenServices> services,
                                         QObject* parent)
    : ui::BaseViewController(parent),
      viewModel_(std::move(viewModel)),
      services_(std::move(services)) {}

// The subscriptions are dropped first, so that no published value reaches a half-destroyed screen.
// The data source was built over the collection view and goes before the base class is torn down.
SongsViewController::~SongsViewController() {
  cancellable_.clear();
  dataSource_.reset();
  foundation::printLine("deinit SongsViewController");
}

// Valid only once viewDidLoad has made the view. Code that may run earlier tests collectionView_
// itself, as the handlers here do.
uikit::CollectionView& SongsViewController::collectionView() {
  if (!collectionView_) foundation::fatal("The songs screen has no collection view yet");
  return *collectionView_;
}

SongsViewController::DataSource& SongsViewController::dataSource() {
  if (!dataSource_) foundation::fatal("The songs screen has no data source yet");
  return *dataSource_;
}

// Null when there is no tab bar or when it is of another type. The callers then leave out the
// search part, so the screen also works without it.
SearchTabBarController* SongsViewController::searchTabBarController() const {
  return dynamic_cast<SearchTabBarController*>(tabBarController());
}

shell::DefaultTabBarController* SongsViewController::defaultTabBarController() const {
  return dynamic_cast<shell::DefaultTabBarController*>(tabBarController());
}

void SongsViewController::loadView() {
  auto* view = new uikit::View;
  setView(view);
}

// The order matters: the cell and header types are registered before the data source can ask for
// them, and subscribe comes last, because its handlers use the collection view and the data
// source.
void SongsViewController::viewDidLoad() {
  ui::BaseViewController::viewDidLoad();
  if (services_->requestTracking) services_->requestTracking();
  static_cast<uikit::View*>(view())->setBackgroundColor(ui::namedColor("black"));
  if (auto* tabs = searchTabBarController()) {
    // The screen is passed twice, as the delegate and as the object whose life is watched, so the
    // search bar reports no delegate once the screen is gone.
    tabs->searchBar()->setDelegate(this, this);
    tabs->setSearchDelegate(this, this);
  }
  QPointer<SongsViewController> weak(this);
  // The layout, the cell maker and the header maker hold the screen weakly. If one is called after
  // the screen's end it returns an empty section or null instead of using a dead pointer.
  uikit::CompositionalLayout layout([weak](int section, QSizeF) {
    return weak ? weak->sectionLayout(section) : uikit::LayoutSection{};
  });
  collectionView_ = new uikit::CollectionView(std::move(layout), view());
  ui::pinToSuperviewEdges(collectionView_);
  collectionView_->setDelegate(this);
  ui::registerTypes<SongVideoCell, EmptySearchCell, BeginSearchCell>(*collectionView_);
  ui::registerTypes<SongSupplementaryReusableView, SongMetaSupplementaryReusableView,
                    SongCombinedSupplementaryReusableView>(*collectionView_);
  // The list's background is "black" under the cells, whose own backgrounds stay clear.
  QPalette palette = collectionView_->viewport()->palette();
  palette.setColor(QPalette::Window, ui::namedColor("black"));
  collectionView_->viewport()->setPalette(palette);
  collectionView_->viewport()->setAutoFillBackground(true);
  collectionView_->show();
  dataSource_ =
      std::make_unique<DataSource>(*collectionView_,
                                   [weak](uikit::CollectionView& view, uikit::IndexPath path,
                                          const SongItem& item) -> uikit::CollectionViewCell* {
                                     return weak ? weak->makeCell(view, path, item) : nullptr;
                                   });
  dataSource_->supplementaryViewProvider =
      [weak](uikit::CollectionView& view, const QString& kind,
             uikit::IndexPath path) -> uikit::CollectionReusableView* {
    return weak ? weak->makeHeader(view, kind, path) : nullptr;
  };
  subscribe();
}

// The index is looked up in `collections`, not in the data source. A layout request for a section
// that the vector does not have ends the program, so the vector is replaced before its snapshot is
// applied.
uikit::LayoutSection SongsViewController::sectionLayout(int section) const {
  if (section < 0 || section >= int(collections.size()))
    foundation::fatal("The songs list has no section " + std::to_string(section));
  const auto& type = collections[section].section;
  switch (type.kind) {
    case Kind::rap:
      return ui::CollectionLayouts::songsRow(type.rapSectionType ==
                                             SongCollection::RapSectionType::empty);
    case Kind::songSection:
      // The flat list is one two-column section and gets no header here. Otherwise only the first
      // song section has the combined header with the large title, and the later ones have just
      // the title line.
      if (viewModel_->usesFlatLayout()) return ui::CollectionLayouts::twoColumnList();
      return ui::CollectionLayouts::collectionsRow(
          {viewModel_->isFirstSongSection(section) ? ui::CollectionLayouts::songCombinedHeader()
                                                   : ui::CollectionLayouts::songHeader()});
    case Kind::emptySearch:
      return ui::CollectionLayouts::fullPage();
  }
  return ui::CollectionLayouts::fullPage();
}

// Each kind of item has a cell type of its own. The two search placeholders need no filling, while
// a song cell is configured and gets its heart here.
uikit::CollectionViewCell* SongsViewController::makeCell(uikit::CollectionView& view,
                                                         uikit::IndexPath indexPath,
                                                         const SongItem& item) {
  switch (item.kind) {
    case SongItem::Kind::bigEmptySearchCell:
      return dequeueEmptySearchCell(view, indexPath);
    case SongItem::Kind::bigStartSearchCell:
      return dequeueBeginSearchCell(view, indexPath);
    case SongItem::Kind::song: {
      auto* cell = dequeueSongVideoCell(view, indexPath);
      cell->configure(item.model, this);
      // The heart is decided by asking the catalogue for the item's name each time a cell is made,
      // not by the item itself. That is why a reload of the cell is enough to update it after a
      // toggle.
      bool isFavorite = item.model && services_->catalogue.isFavorite(item.model->name);
      cell->favoriteButton()->setImage(ui::image(isFavorite ? "picHeartFill" : "picHeart"),
                                       uikit::ControlState::normal);
      return cell;
    }
  }
  return nullptr;
}

uikit::CollectionReusableView* SongsViewController::makeHeader(uikit::CollectionView& view,
                                                               const QString& kind,
                                                               uikit::IndexPath indexPath) {
  // Title, button text and action are all written on each fill, also when the count is missing,
  // because a reused header may still carry those of another section.
  auto fill = [](SongSupplementaryView* header, const SongsViewModel::SectionHeader& description) {
    header->label()->setText(QString::fromStdString(description.title));
    header->setButtonText(description.count
                              ? std::optional(QString::fromStdString(*description.count))
                              : std::nullopt);
    header->tapCompletion = description.action;
  };
  // The kind is the reuse identifier of a header type, so comparing it tells which class to
  // dequeue.
  if (kind == ui::reuseIdentifier<SongSupplementaryReusableView>()) {
    auto description = viewModel_->sectionHeader(indexPath.section);
    // Asked before the dequeue, so a section without a description takes no header from the
    // collection view.
    if (!description) return nullptr;
    auto* header = dequeueSongSupplementaryView(view, kind, indexPath);
    fill(header->supplementaryView(), *description);
    return header;
  }
  if (kind == ui::reuseIdentifier<SongMetaSupplementaryReusableView>()) {
    // This header does not depend on the section: its style and both texts are fixed.
    auto* header = dequeueSongMetaSupplementaryView(view, kind, indexPath);
    auto* meta = header->supplementaryView();
    meta->titleLabel()->applyStyle(ui::TitleView::Style::sectionRap);
    meta->titleLabel()->titleLabel()->setText(ui::localized("mainRapTitle"));
    meta->subTitleLabel()->setText(ui::localized("mainRapSubtitle"));
    return header;
  }
  if (kind == ui::reuseIdentifier<SongCombinedSupplementaryReusableView>()) {
    auto description = viewModel_->sectionHeader(indexPath.section);
    if (!description) return nullptr;
    auto* header = dequeueSongCombinedSupplementaryView(view, kind, indexPath);
    fill(header->supplementaryView(), *description);
    auto* meta = header->metaSupplementaryView();
    meta->titleLabel()->applyStyle(ui::TitleView::Style::sectionVivicanto);
    meta->titleLabel()->titleLabel()->setText(ui::localized("mainSongTitle"));
    meta->subTitleLabel()->setText(ui::localized("mainSongSubtitle"));
    return header;
  }
  return nullptr;
}

// Handlers capture the screen weakly, and their subscriptions live in cancellable_ until the
// destructor. Those with receiveOn run through the main queue; the title, loading and favourites
// handlers run where the value is published.
void SongsViewController::subscribe() {
  QPointer<SongsViewController> weak(this);
  auto main = dispatch::DispatchQueue::main();
  auto& model = *viewModel_;

  // The empty value is a state of the publisher, not a destination, so it is filtered out and
  // navigate can rely on having a segue.
  model.segueType.publisher()
      .filter(
          [](const std::optional<SongsViewModel::SegueType>& segue) { return segue.has_value(); })
      .receiveOn(main)
      .sink([weak](const std::optional<SongsViewModel::SegueType>& segue) {
        if (weak) weak->navigate(*segue);
      })
      .store(cancellable_);
  // Unlike the segue, an empty value is let through here: it tells favoriteDidChange to take the
  // snackbar away.
  model.lastItemAddedToFavorite.publisher()
      .receiveOn(main)
      .sink([weak](const std::optional<content::StickerModel>& item) {
        if (weak) weak->favoriteDidChange(item);
      })
      .store(cancellable_);
  // Where published: the title is there before the screen shows.
  model.title.publisher()
      .filter([](const std::optional<std::string>& title) { return title.has_value(); })
      .sink([weak](const std::optional<std::string>& title) {
        if (!weak) return;
        QString text = QString::fromStdString(*title);
        weak->navigationItem().setTitle(text);
        if (auto* tabs = weak->defaultTabBarController())
          tabs->leftBarButtonItem()->titleLabel()->setText(text);
      })
      .store(cancellable_);
  // Debounced by 300 ms both ways: a shorter phase shows no spinner.
  model.loading.publisher()
      .sink([weak, main](const bool& loading) {
        if (!weak) return;
        // Each change makes the timers before it stale. If loading starts at 0 ms and ends at 200
        // ms, the timer at 300 ms finds a newer generation and does nothing, and the one at 500 ms
        // only removes a spinner. Loading that is still on at 300 ms shows it.
        auto generation = ++weak->loadingGeneration_;
        weak->services_->clock->schedule(dispatch::Seconds(0.3), main, [weak, generation, loading] {
          if (weak && weak->loadingGeneration_ == generation) weak->showLoading(loading);
        });
      })
      .store(cancellable_);
  model.filteredSongCollections.publisher()
      .receiveOn(main)
      .sink([weak](const std::vector<SongCollection>& list) {
        if (!weak) return;
        // Stored before the snapshot is applied, because applying it makes the layout ask
        // sectionLayout for the new indexes.
        weak->collections = list;
        weak->reloadSnapshot(true);
      })
      .store(cancellable_);
  // Applies the sections already held once more, without animation; the list itself has not been
  // replaced.
  model.reload.publisher()
      .filter([](const bool& reload) { return reload; })
      .receiveOn(main)
      .sink([weak](const bool&) {
        if (weak) weak->reloadSnapshot(false);
      })
      .store(cancellable_);
  model.loadFailure.publisher()
      .filter([](const std::optional<std::string>& key) { return key.has_value(); })
      .receiveOn(main)
      .sink([weak](const std::optional<std::string>& key) {
        if (!weak) return;
        // The failure carries the key of a text, which is localized only here, where it is shown.
        ui::SnackbarController::shared().show({ui::localized(*key), std::nullopt, std::nullopt},
                                              *weak);
      })
      .store(cancellable_);
  services_->catalogue.favoritesChanges()
      .filter([](const std::optional<bool>& flag) { return flag.has_value(); })
      .sink([weak](const std::optional<bool>&) {
        // This subscription has no receiveOn and can fire before there is anything to reload, so
        // the view is checked as well as the screen.
        if (!weak || !weak->collectionView_) return;
        weak->collectionView_->reloadData();
        if (!weak->viewModel_->isInsideTab) weak->viewModel_->publishSections();
      })
      .store(cancellable_);
}

// The snapshot is built anew from `collections` each time, and the data source is left to work out
// the difference. Each section is appended directly before its own items, since appendItems is not
// told which section they belong to.
void SongsViewController::reloadSnapshot(bool animated) {
  DataSource::Snapshot snapshot;
  for (const auto& collection : collections) {
    snapshot.appendSections({collection});
    snapshot.appendItems(collection.items);
  }
  if (dataSource_) dataSource_->apply(snapshot, animated);
}

void SongsViewController::showLoading(bool loading) {
  // Removing first means that a second true in a row replaces the spinner instead of adding
  // another.
  removeSpinnerChild();
  if (loading) addSpinnerChild();
}

// Carries out the model's wish to leave for another screen. Screens come from optional makers that
// may also return null, and in either case nothing opens.
void SongsViewController::navigate(const SongsViewModel::SegueType& segue) {
  using SegueKind = SongsViewModel::SegueType::Kind;
  switch (segue.kind) {
    case SegueKind::zerba: {
      if (!services_->makeZerbaScreen) return;
      auto* screen = services_->makeZerbaScreen(segue.zerba);
      if (!screen) return;
      screen->setModalPresentationStyle(uikit::Screen::PresentationStyle::fullScreen);
      // A screen that could not be presented has not been taken over by anyone, so it is deleted
      // here.
      if (!present(screen, true)) delete screen;
      return;
    }
    case SegueKind::preview: {
      auto* navigation = navigationController();
      if (!navigation || !services_->makePreviewScreen) return;
      // A second tap on a song that was slow to come opens it once: the preview of the first
      // already stands over this screen, and a second one would wait behind it for the way back.
      if (appearance() == Appearance::disappearing || appearance() == Appearance::disappeared)
        return;
      // chosen_ is the item last tapped in this list, stored by didSelectItem before the model was
      // asked to select it.
      if (auto* screen = services_->makePreviewScreen(segue.preview, chosen_))
        navigation->push(screen, true);
      return;
    }
    case SegueKind::song: {
      auto* navigation = navigationController();
      if (!navigation || !segue.song) return;
      // A song section opens in another screen of this same class, over its own model but with the
      // shared services. The link back to this screen lets a favourite toggled there refresh the
      // list here.
      auto* list = new SongsViewController(segue.song, services_);
      list->parrent = this;
      navigation->push(list, true);
      return;
    }
    case SegueKind::softBlock: {
      if (!services_->makeSoftBlockScreen) return;
      auto* screen = services_->makeSoftBlockScreen(segue.softBlock);
      if (!screen) return;
      screen->setModalTransitionStyle(uikit::Screen::TransitionStyle::crossDissolve);
      screen->setModalPresentationStyle(uikit::Screen::PresentationStyle::fullScreen);
      if (!present(screen, true)) delete screen;
      return;
    }
  }
}

// An added favourite shows a snackbar with an undo action; an empty value hides the one that may
// still be up.
void SongsViewController::favoriteDidChange(const std::optional<content::StickerModel>& item) {
  auto& snackbars = ui::SnackbarController::shared();
  if (item) {
    QPointer<SongsViewController> weak(this);
    ui::SnackbarAction undo{ui::localized("cancelTitle"), [weak] {
                              if (!weak) return;
                              // The item is read from the model when undo is tapped, not when the
                              // snackbar was made. It goes through didTapFavorite, so undoing is
                              // simply a second toggle, and nothing happens if the model no longer
                              // has a last item.
                              if (auto added = weak->viewModel_->lastItemAddedToFavorite.get())
                                weak->didTapFavorite(*added);
                            }};
    snackbars.show({ui::localized("giftAddedToFavorite"), undo, std::nullopt}, *this);
    return;
  }
  if (auto* container = snackbars.snackbarContainer()) {
    // The container may be gone before the hiding ends. deleteLater puts off the deletion to the
    // event loop, so the container is not destroyed inside its own callback.
    QPointer<ui::SnackbarContainerView> weakContainer(container);
    container->hide([weakContainer] {
      if (weakContainer) weakContainer->deleteLater();
    });
  }
}

void SongsViewController::didTapFavorite(const content::StickerModel& item) {
  auto copy = item;  // the cell's item may change under the reload
  // The toggle comes before the reload, because makeCell asks the catalogue whether to draw the
  // filled heart.
  viewModel_->toggleFavorite(copy);
  reloadSong(copy);
  // For a model inside a tab reloadSong does not publish the sections, so the screen that opened
  // this one is brought up to date here.
  if (viewModel_->isInsideTab && parrent) {
    parrent->viewModel().publishSections();
    // The opening screen may have no collection view yet; its model is still told to publish.
    if (parrent->collectionView_) parrent->collectionView_->reloadData();
  }
}

// Rebuilds the cells of one song without touching the others. Items are matched by name, and all
// matches are collected, because the snapshot may hold a song more than once: one that stands in
// two sections gives two copies to reload.
void SongsViewController::reloadSong(const content::StickerModel& item) {
  if (!dataSource_) return;
  auto snapshot = dataSource_->snapshot();
  std::vector<SongItem> copies;
  for (const auto& candidate : snapshot.itemIdentifiers())
    if (auto* model = candidate.stickerModel(); model && model->name == item.name)
      copies.push_back(candidate);
  snapshot.reloadItems(copies);
  // Applied without animation, as the items keep their places and only their cells are made again.
  dataSource_->apply(snapshot, false);
  if (!viewModel_->isInsideTab) viewModel_->publishSections();
}

void SongsViewController::didSelectItem(uikit::CollectionView&, uikit::IndexPath indexPath) {
  const SongItem* item = dataSource_ ? dataSource_->itemIdentifier(indexPath) : nullptr;
  // The path may have no item any more, and the search placeholders are items too; neither leads
  // anywhere.
  if (!item || item->kind != SongItem::Kind::song || !item->model) return;
  // Stored first, because the segue that follows from the selection reads it in navigate.
  chosen_ = item->model;
  viewModel_->selectSong(*item->model, indexPath.item);
}

// A cell with a known address plays at once. One without stays at shouldStart, and its
// previewDidArrive starts it.
void SongsViewController::willDisplay(uikit::CollectionView&, uikit::CollectionViewCell* cell,
                                      uikit::IndexPath) {
  auto* song = dynamic_cast<SongVideoCell*>(cell);
  if (!song) return;
  // A covered or gone screen plays nothing; it starts its visible cells when it appears.
  if (appearance() == Appearance::disappeared || appearance() == Appearance::disappearing) return;
  song->playStatus = SongVideoCell::PlayStatus::shouldStart;
  if (song->videoUrl) {
    song->vc().play();
    song->playStatus = SongVideoCell::PlayStatus::isStarted;
  }
}

void SongsViewController::didEndDisplaying(uikit::CollectionView&, uikit::CollectionViewCell* cell,
                                           uikit::IndexPath) {
  auto* song = dynamic_cast<SongVideoCell*>(cell);
  if (!song) return;
  // The status is taken back as well as the player stopped; otherwise a preview that arrives later
  // would start playing in a cell that is off the screen.
  song->playStatus = SongVideoCell::PlayStatus::notStarted;
  song->vc().stop();
}

void SongsViewController::didScroll(uikit::CollectionView&) {
  // The keyboard goes away on a drag.
  if (auto* tabs = searchTabBarController())
    if (tabs->searchBar()->textField()->hasFocus()) tabs->searchBar()->resignFirstResponder();
}

void SongsViewController::playVisibleCells() {
  ++stopRound_;  // the cells still to stop play on
  // Checked after the round is raised, so a pending stopping run ends even if there is nothing to
  // play.
  if (!collectionView_) return;
  // The cells on the screen: those made just outside it play once they scroll in.
  for (auto path : collectionView_->indexPathsForDisplayedItems()) {
    auto* song = dynamic_cast<SongVideoCell*>(collectionView_->cellForItem(path));
    if (!song) continue;
    // The same choice as in willDisplay, but for cells that were already displayed when the screen
    // came back and so get no new display call.
    if (song->videoUrl) {
      song->vc().play();
      song->playStatus = SongVideoCell::PlayStatus::isStarted;
    } else {
      // Its preview is still on the way: it starts when it arrives.
      song->playStatus = SongVideoCell::PlayStatus::shouldStart;
    }
  }
}

// Goes through all held items rather than the visible paths, so that a cell made just outside the
// screen is found as well. Items without a cell give null and are skipped.
void SongsViewController::stopAllCells() {
  if (!collectionView_ || !dataSource_) return;
  // The stopping is spread over time and cells can be deleted in between, so they are held by weak
  // pointers.
  std::vector<QPointer<SongVideoCell>> cells;
  for (const auto& collection : collections)
    for (const auto& item : collection.items) {
      auto path = dataSource_->indexPath(item);
      if (!path) continue;
      auto* song = dynamic_cast<SongVideoCell*>(collectionView_->cellForItem(*path));
      if (!song) continue;
      // All cells lose their status at once, although their players stop one after another. A
      // preview that arrives in the meantime therefore does not start.
      song->playStatus = SongVideoCell::PlayStatus::notStarted;
      cells.emplace_back(song);
    }
  // A player lets go of its decoders in about a third of a second of this thread: all of them at
  // once held the screen that came in (the preview) black for seconds. One goes at a time, the
  // screen in front drawn in between; a return to this screen stops what is left.
  const int round = ++stopRound_;
  // The first cell is stopped right away; the others follow from timers.
  stopNextCell(std::move(cells), round);
}

// Stops one cell from the back of the list and hands the rest to the next timer. Cells deleted
// while waiting are dropped without costing a step.
void SongsViewController::stopNextCell(std::vector<QPointer<SongVideoCell>> cells, int round) {
  while (!cells.empty() && !cells.back()) cells.pop_back();
  // If leaving the screen made round 5 and a return makes it 6, the waiting step still carries 5
  // and ends here, so it cannot stop cells that were just started again.
  if (cells.empty() || round != stopRound_) return;
  QPointer<SongVideoCell> cell = cells.back();
  cells.pop_back();
  cell->vc().stop();
  QPointer<SongsViewController> self(this);
  // The pause lets the event loop draw between two stops: ten cells take nine pauses, at least 450
  // ms in all. The remaining cells move into the closure, which must be mutable to pass them on.
  QTimer::singleShot(50, this, [self, cells = std::move(cells), round]() mutable {
    if (self) self->stopNextCell(std::move(cells), round);
  });
}

// Runs on each appearance, not only the first, so a return from a preview also restarts the cells,
// publishes the sections and styles the bar again.
void SongsViewController::viewWillAppear(bool animated) {
  ui::BaseViewController::viewWillAppear(animated);
  if (services_->scheduleAppearTimer) services_->scheduleAppearTimer();
  // Also ends a stopping run left over from the last disappearance.
  playVisibleCells();
  if (services_->log)
    services_->log(shell::AmplitudeEvent::screen_viewed, viewModel_->sharingAnalytics);
  // Older favourites are merged only while the setting says that this has not been done, and the
  // merge is asked for before the sections are published below.
  if (!services_->settings.value(services::Setting::isCoraDataMerged))
    viewModel_->mergeCoreDataFavorites();
  viewModel_->publishSections();
  applyNavigationBarAppearance(false);
  applyTitles();
  viewModel_->screenDidAppear();
}

void SongsViewController::viewWillDisappear(bool animated) {
  ui::BaseViewController::viewWillDisappear(animated);
  if (services_->withdrawAppearance) services_->withdrawAppearance();
  // Done while the screen is still disappearing: once it counts as disappeared, the call would
  // return without giving the bar back.
  applyNavigationBarAppearance(true);
  viewModel_->screenDidDisappear();
}

void SongsViewController::viewDidDisappear(bool animated) {
  ui::BaseViewController::viewDidDisappear(animated);
  // The players are stopped only after the transition, not in viewWillDisappear, so the previews
  // keep their pictures moving while the screen is still partly in view.
  stopAllCells();
}

void SongsViewController::applyNavigationBarAppearance(bool dark) {
  // The bar is the whole main screen's: a search ended by a switch to another tab must not give
  // that tab the catalogue's light bar. The screen styles it only while it is (coming) on screen.
  if (appearance() == uikit::Screen::Appearance::disappeared) return;
  auto* tabs = tabBarController();
  if (!tabs) return;
  // This is the navigation controller that holds the whole tab bar, reached through the tab bar
  // and not through this screen. Its type is checked, because the dark flag belongs to the shell's
  // own class.
  auto* navigation =
      dynamic_cast<shell::DefaultNavigationController*>(tabs->navigationController());
  if (!navigation) return;
  ui::applyAppearance(dark, *navigation->navigationBar());
  navigation->isDarkContentBackground = dark;
  if (auto* main = defaultTabBarController())
    main->leftBarButtonItem()->applyColorScheme(dark, main->leftBarButtonItem()->style());
}

// Overwrites both the left title and the tab bar's navigation title, since another tab may have
// set them while this screen was away.
void SongsViewController::applyTitles() {
  if (auto* main = defaultTabBarController())
    main->leftBarButtonItem()->titleLabel()->setText(ui::localized("mainHeaderTitle"));
  if (auto* tabs = tabBarController()) tabs->navigationItem().setTitle(ui::localized("gifTitleVC"));
}

// --- search ---

void SongsViewController::searchBarTextDidChange(const QString& text) {
  viewModel_->previewSearch = viewModel_->searchSongsHub;
  viewModel_->searchSongsHub->searchText = text.toStdString();
}

// The search key only puts the keyboard away. The text has already reached the model with each
// change, so there is no search to start here.
void SongsViewController::searchBarSearchButtonClicked() {
  if (auto* tabs = searchTabBarController()) tabs->searchBar()->resignFirstResponder();
}

// The model's search text is cleared before the tab bar is looked up, so it is reset even without
// a search bar. After that the field is emptied, the delegate hears that the search is over, and
// the bar returns to its normal mode.
void SongsViewController::searchBarCancelButtonClicked() {
  viewModel_->previewSearch = viewModel_->searchSongsHub;
  viewModel_->searchSongsHub->searchText = std::string();
  auto* tabs = searchTabBarController();
  if (!tabs) return;
  tabs->searchBar()->setText(QString());
  // The end is announced through the registered delegate, normally this screen, so that cancelling
  // takes the same didEndSearch path as any other end of a search.
  if (auto* delegate = tabs->searchDelegate()) delegate->didEndSearch();
  tabs->modes().showNormal(true);
}

void SongsViewController::didStartSearch() {
  applyNavigationBarAppearance(true);
  // Remembered so that didEndSearch can tell the end of a real search from a call that comes with
  // none open.
  isSearchOpen_ = true;
  viewModel_->searchSongsHub->state = SearchState::active;
}

void SongsViewController::didEndSearch() {
  applyNavigationBarAppearance(false);
  // Only a search that was open is completed (not every tab switch after one).
  if (isSearchOpen_) viewModel_->logSearchCompleted();
  // Cleared after the check above, so a second call in a row logs nothing but still sets the state
  // to disabled.
  isSearchOpen_ = false;
  viewModel_->searchSongsHub->state = SearchState::disabled;
}

}  // namespace songs
