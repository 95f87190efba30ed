#pragma once
// The library tab of the image picker: one grid of four sections (the demo pictures, the recent
// photos, the library newest first with its loading footer, and the access prompt before access
// is given) under a bottom overlay with the face-filter switch and the manual-access button. It
// binds its model's published state, turns taps into the model's commands and hands the chosen
// picture to its delegate.

#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "intake/AccessViews.h"
#include "intake/LibraryViewCells.h"
#include "intake/PickerTabs.h"
#include "intake/models/LibraryViewModel.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Screen.h"
#include "ui/Buttons.h"
#include "ui/CollectionSupplementaryViews.h"
#include "ui/Config.h"
#include "ui/SmallViews.h"

namespace intake {

enum class LibrarySectionLayoutKind { demo = 0, recent = 1, gallery = 2, libraryAccess = 3 };
std::optional<LibrarySectionLayoutKind> librarySection(int rawValue);

struct LibraryMainItemModel {
  std::variant<content::UniversalItemModel, content::LibraryAccessViewModel> type;
  // A picture's identifier, or the access prompt's UUID.
  const std::string& identifier() const;
  bool operator==(const LibraryMainItemModel& other) const {
    return identifier() == other.identifier();
  }
};

class LibraryVC : public uikit::Screen,
                  public PickerLibraryTab,
                  public uikit::CollectionViewDataSource,
                  public uikit::CollectionViewDelegate,
                  public AccessLibraryViewDelegate,
                  public PhotoAccessManualViewControllerDelegate {
  Q_OBJECT
 public:
  using Snapshot = std::map<LibrarySectionLayoutKind, std::vector<LibraryMainItemModel>>;
  // The limited-library picker: the pictures the user adds from the library folder.
  using LimitedLibraryPicker = std::function<std::vector<std::filesystem::path>(
      QWidget* parent, std::filesystem::path root)>;

  explicit LibraryVC(ImagePickerDelegate* delegate, LibraryViewModel::Environment environment,
                     QObject* parent = nullptr);
  ~LibraryVC() override;

  ui::Config::UI configUI;
  Snapshot dictionary;
  ImagePickerDelegate* delegate;
  std::optional<Snapshot> currentSnapshot;
  std::shared_ptr<LibraryViewModel> viewModel;
  reactive::SubscriptionBag cancellable;
  std::optional<LibraryMainItemModel> selectedItem;

  uikit::CollectionView* collectionView() const { return collectionView_; }
  QWidget* stackView();
  ui::GradientView* gradientView();
  ui::ThemeButton* filterButton();
  ui::ThemeButton* allowAccessManualButton();

  // Our stand-in of the phone's limited-library picker: a file dialog over the library folder.
  static void setLimitedLibraryPicker(LimitedLibraryPicker picker);

  void tapButton();
  void tapOpenManual();
  void applySnapshot();
  // The cell of a recent photo asked to forget it.
  void deleteRecent(const content::UniversalItemModel& item);
  void showAlbum(const PickAlbum& album) override;

  // The collection's data source and delegate.
  int numberOfSections(uikit::CollectionView&) override { return 4; }
  int numberOfItems(uikit::CollectionView&, int section) override;
  uikit::CollectionViewCell* cellForItem(uikit::CollectionView& collection,
                                         uikit::IndexPath indexPath) override;
  uikit::CollectionReusableView* supplementaryView(uikit::CollectionView& collection,
                                                   const QString& kind,
                                                   uikit::IndexPath indexPath) override;
  void didSelectItem(uikit::CollectionView&, uikit::IndexPath indexPath) override;
  void didScroll(uikit::CollectionView&) override;

  void accessLibraryViewDidTapAccess() override;
  void photoAccessManualDidTapMain(PhotoAccessManualViewController& sheet) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  uikit::LayoutSection sectionLayout(int section, QSizeF container) const;
  // Room below the photo grid for the bottom buttons laid over it while they show.
  double bottomButtonsRoom() const;
  void bind();
  void setItems(LibrarySectionLayoutKind kind,
                const std::vector<content::UniversalItemModel>& pictures);
  void setItems(LibrarySectionLayoutKind kind,
                const intake::GrowingList<content::UniversalItemModel>& pictures);
  void select(const content::UniversalItemModel& picture);
  void showLimitedLibrary();
  void configureLoader(ui::LoaderSuplementaryView& loader) const;
  const std::vector<LibraryMainItemModel>& items(int section) const;

  LibraryViewModel::Environment environment_;
  std::optional<content::UniversalItemModel> tappedItem_;
  // The screen's view (and the grid in it) can go before the screen: a presenting screen deletes
  // its view tree before its child screens.
  QPointer<uikit::CollectionView> collectionView_;
  QWidget* stackView_ = nullptr;
  ui::GradientView* gradientView_ = nullptr;
  ui::ThemeButton* filterButton_ = nullptr;
  ui::ThemeButton* allowAccessManualButton_ = nullptr;
};

}  // namespace intake
