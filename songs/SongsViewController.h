#pragma once
// The catalogue screen: the Song tab's list of sections (rows and grids of silently playing
// previews), or one opened section pushed from a header. It shows what its model publishes, plays
// the previews of the visible song cells, marks favourites with an undo snackbar, drives the
// search the tab bar offers, and navigates when the model publishes a segue.

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/CollectionView.h"
#include "services/Catalogue.h"
#include "services/Settings.h"
#include "shell/Tabs.h"
#include "shell/models/AmplitudeEvent.h"
#include "songs/SearchTabBarController.h"
#include "songs/SongVideoCell.h"
#include "songs/models/SongsViewModel.h"
#include "ui/Alert.h"
#include "ui/DiffableDataSource.h"

namespace songs {

// What the songs screens use beside their models; the program passes the real ones, tests fakes.
struct SongsScreenServices {
  services::Catalogue& catalogue;  // the favourites and their reload signal
  services::Settings& settings;    // "isCoraDataMerged"
  std::shared_ptr<Clock> clock;    // the spinner's 300 ms and the search bar's delays
  // The cross-promotion timer starts while a songs screen is about to appear; when it is about to
  // go the promotion is withdrawn and the timer stopped.
  std::function<void()> scheduleAppearTimer;
  std::function<void()> withdrawAppearance;
  std::function<void()> requestTracking;
  std::function<void(shell::AmplitudeEvent, const compositing::SharingAnalytics&)> log;
  // The screens of the segues; each is presented or pushed by the songs screen.
  std::function<uikit::Screen*(std::shared_ptr<shell::ZerbaViewModel>)> makeZerbaScreen;
  std::function<uikit::Screen*(content::SoftBlock)> makeSoftBlockScreen;
  // The preview of the chosen item (`chosen`: the item last tapped on this screen, if any).
  std::function<uikit::Screen*(std::shared_ptr<flow::PreviewViewModel>,
                               const std::optional<content::StickerModel>& chosen)>
      makePreviewScreen;
};

class SongsViewController : public ui::BaseViewController,
                            public shell::Spinnerable,
                            public uikit::CollectionViewDelegate,
                            public SearchBarDelegate,
                            public SearchTabBarControllerDelegate,
                            public SongVideoCellDelegate {
  Q_OBJECT
 public:
  using DataSource = ui::DiffableDataSource<SongCollection, SongItem>;

  SongsViewController(std::shared_ptr<SongsViewModel> viewModel,
                      std::shared_ptr<const SongsScreenServices> services,
                      QObject* parent = nullptr);
  ~SongsViewController() override;

  // A copy of the model's shown sections.
  std::vector<SongCollection> collections;
  // For an opened section: the screen that pushed it.
  QPointer<SongsViewController> parrent;

  SongsViewModel& viewModel() { return *viewModel_; }
  const std::shared_ptr<SongsViewModel>& sharedViewModel() const { return viewModel_; }
  const SongsScreenServices& services() const { return *services_; }
  // Requires: the view is loaded.
  uikit::CollectionView& collectionView();
  DataSource& dataSource();

  // The section layout of index `section` (Algorithm of the list's shapes).
  uikit::LayoutSection sectionLayout(int section) const;

  // The collection's delegate.
  void willDisplay(uikit::CollectionView&, uikit::CollectionViewCell* cell,
                   uikit::IndexPath) override;
  void didEndDisplaying(uikit::CollectionView&, uikit::CollectionViewCell* cell,
                        uikit::IndexPath) override;
  void didSelectItem(uikit::CollectionView&, uikit::IndexPath indexPath) override;
  void didScroll(uikit::CollectionView&) override;

  // The tab bar's search bar.
  void searchBarTextDidChange(const QString& text) override;
  void searchBarSearchButtonClicked() override;
  void searchBarCancelButtonClicked() override;
  void didStartSearch() override;
  void didEndSearch() override;

  void didTapFavorite(const content::StickerModel& item) override;
  // Every copy of the song (by name, in any section) gets its cell made anew.
  void reloadSong(const content::StickerModel& item);

  // Spinnerable.
  QPointer<ui::SpinnerViewController>& spinnerProperty() override { return spinner; }
  uikit::Screen* spinnerOwner() override { return this; }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  SearchTabBarController* searchTabBarController() const;
  shell::DefaultTabBarController* defaultTabBarController() const;
  void subscribe();
  void reloadSnapshot(bool animated);
  void showLoading(bool loading);
  void navigate(const SongsViewModel::SegueType& segue);
  void favoriteDidChange(const std::optional<content::StickerModel>& item);
  void applyNavigationBarAppearance(bool dark);
  void applyTitles();
  void playVisibleCells();
  void stopAllCells();
  void stopNextCell(std::vector<QPointer<SongVideoCell>> cells, int round);
  uikit::CollectionViewCell* makeCell(uikit::CollectionView& view, uikit::IndexPath indexPath,
                                      const SongItem& item);
  uikit::CollectionReusableView* makeHeader(uikit::CollectionView& view, const QString& kind,
                                            uikit::IndexPath indexPath);

  std::shared_ptr<SongsViewModel> viewModel_;
  std::shared_ptr<const SongsScreenServices> services_;
  reactive::SubscriptionBag cancellable_;
  uikit::CollectionView* collectionView_ = nullptr;
  std::unique_ptr<DataSource> dataSource_;
  std::optional<content::StickerModel> chosen_;
  std::uint64_t loadingGeneration_ = 0;
  // Counts the stops and plays of the cells: a stop still under way belongs to one round.
  int stopRound_ = 0;
  bool isSearchOpen_ = false;
};

}  // namespace songs
