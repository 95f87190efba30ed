#pragma once
// The share sheet that opens once the film is in the photo library: the green "saved" title, the
// subtitle with the app's hashtag and a grid of targets (the apps that can take the film, then
// the two feedback cells). A tapped app runs its sharer while the grid is dimmed behind a
// spinner; "Other" opens our share dialog; a feedback cell closes the sheet and thanks the user in
// the result screen's snack bar.

#include <QPointer>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/reactive/Reactive.h"
#include "platform/ui/CollectionView.h"
#include "sharing/SheetWithTitlesChildViewController.h"
#include "sharing/models/ResultServices.h"
#include "sharing/models/ShareSheetViewModel.h"
#include "shell/Tabs.h"
#include "ui/SnackBarHost.h"

namespace sharing {

// The localised text of a key through the services' table, else the app's own.
QString localizedText(const ShareScreenServices& services, const std::string& key);

// The grid of targets: one sideways row per section of the model, the first row with a divider
// under it.
class ShareContentController : public uikit::Screen,
                               public uikit::CollectionViewDataSource,
                               public uikit::CollectionViewDelegate {
  Q_OBJECT
 public:
  using Section = ShareSheetViewModel::ShareSheetModel::Section;
  using Item = ShareSheetViewModel::Item;
  struct Snapshot {
    std::vector<Section> sections;
  };

  explicit ShareContentController(std::shared_ptr<ShareSheetViewModel> viewModel,
                                  QObject* parent = nullptr);
  ~ShareContentController() override;

  const std::shared_ptr<ShareSheetViewModel> viewModel;
  uikit::CollectionView* collectionView() const { return collectionView_; }
  const std::optional<Snapshot>& currentSnapshot() const { return currentSnapshot_; }

  // Tiles 84 x 94 from 10 points in; the top row gets a 20-point footer.
  uikit::LayoutSection sectionLayout(int index) const;
  void applySnapshot(bool animated);
  // A tap: the tile's item becomes the model's last selection (nothing for an unknown place).
  void selectItem(uikit::IndexPath indexPath);

  int numberOfSections(uikit::CollectionView&) override;
  int numberOfItems(uikit::CollectionView&, int section) override;
  uikit::CollectionViewCell* cellForItem(uikit::CollectionView& collection,
                                         uikit::IndexPath indexPath) override;
  uikit::CollectionReusableView* supplementaryView(uikit::CollectionView& collection,
                                                   const QString& kind,
                                                   uikit::IndexPath indexPath) override;
  void didSelectItem(uikit::CollectionView&, uikit::IndexPath indexPath) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  virtual void setUp();

 private:
  uikit::CollectionView* collectionView_ = nullptr;
  std::optional<Snapshot> currentSnapshot_;
  bool hasDataSource_ = false;
};

class ShareChildViewController : public SheetWithTitlesChildViewController,
                                 public shell::Spinnerable {
  Q_OBJECT
 public:
  // How long a closing sheet waits before it goes, and the grid's alpha while a share runs.
  static constexpr double kDismissDelaySeconds = 0.5;
  static constexpr double kSharingAlpha = 0.2;
  static constexpr double kFadeSeconds = 0.25;

  // The model of the saved film and its grid; make it through `make` (the sheet's view loads and
  // lays out the content, then the subscriptions start). Requires: services.
  ShareChildViewController(photos::AssetPlaceholder placeholder, std::filesystem::path url,
                           SharingAnalytics sharingAnalytics, ui::SnackBarViewModel* snackModel,
                           std::shared_ptr<ShareScreenServices> services,
                           QObject* parent = nullptr);
  ~ShareChildViewController() override;

  ShareContentController* sheetContentVC() const { return sheetContentVC_; }
  ui::SnackBarViewModel* snackModel() const { return snackModel_; }
  const std::shared_ptr<ShareSheetViewModel>& viewModel() const { return viewModel_; }
  QPointer<ui::SpinnerViewController> spinner;
  // The sharer of the last app target, kept until the sheet goes.
  std::shared_ptr<Shareable> sharer;

  // The subtitle as rich text: the localised "shareOurHashtag" directly followed by
  // "#vivicanto", white at 0.8, the first "#vivicanto" in "primary". Built once.
  const QString& subtitleText();

  void handleSelectedTarget(ShareSheetViewModel::Name target);
  virtual void runSharer(std::shared_ptr<Shareable> sharer, ShareSheetViewModel::Name target);
  // The share went through (or was cancelled): its end is logged, the grid comes back, the
  // sheet stays for another target.
  virtual void shareFinished(ShareSheetViewModel::Name target, bool isCompleted = true);
  virtual void shareFailed();
  virtual void requestPhotoAccess();
  // Half a second later the sheet goes, animated; the text shows once it has gone.
  virtual void dismissWithSnack(const QString& text);
  // Full opacity, no spinner.
  void restoreGrid();

  QPointer<ui::SpinnerViewController>& spinnerProperty() override { return spinner; }
  uikit::Screen* spinnerOwner() override { return this; }

 protected:
  void bind() override;
  virtual void setUpContent();
  void setUpLayout() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  std::shared_ptr<ShareScreenServices> services_;
  std::shared_ptr<ShareSheetViewModel> viewModel_;
  ShareContentController* sheetContentVC_ = nullptr;
  QPointer<ui::SnackBarViewModel> snackModel_;
  reactive::SubscriptionBag cancellable_;
  int foregroundObserver_ = 0;
  std::optional<QString> subtitleText_;
};

}  // namespace sharing
