#pragma once
// The model behind the picker's library tab: the built-in demo pictures, the recently used
// photos, the photo library newest first (paged, optionally through the face filter) and, while
// access is limited, the add-photos item. It follows the photo-library authorisation, drives the
// access prompt and the bottom buttons, reloads on library, album and filter changes, and turns
// a tap into the chosen picture (`selectedItem`).
//
// Main queue: every call, every published value but `isLoadingItemsNow` (which follows the
// loader's state where it changes: the main queue too).

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/CoreDataPHAssetController.h"
#include "content/UniversalItemModel.h"
#include "intake/models/AccessChecker.h"
#include "intake/models/BatchLoader.h"
#include "intake/models/GrowingList.h"
#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/LibraryManager.h"
#include "intake/models/PickAlbumsManager.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/ImageShowing.h"
#include "platform/reactive/Reactive.h"
#include "platform/store/Context.h"
#include "shell/models/AmplitudeEvent.h"
#include "shell/models/ViAnalytics.h"

namespace intake {

// What `loadMoreIfNeeded` reads of the grid's scroll view.
struct ScrollMetrics {
  double contentHeight = 0;
  double contentOffsetY = 0;
  double frameHeight = 0;
};

class LibraryViewModel : public std::enable_shared_from_this<LibraryViewModel> {
 public:
  using Loader = BatchLoader<photos::Asset>;

  struct Environment {
    std::shared_ptr<AccessChecker> accessChecker;
    std::shared_ptr<LibraryManager> libraryManager;
    std::shared_ptr<PickAlbumsManager> albumsManager;
    std::shared_ptr<content::CoreDataPHAssetController> coreDataPHAssetController;
    // The face filter's detector and the context of its face-count cache (the local database's
    // writer context unless given: a count's save waits for the disk, which the main queue must
    // not).
    FaceRectanglesDetector faceDetector;
    std::function<std::shared_ptr<store::Context>()> faceCountContext;
    std::function<void(shell::AmplitudeEvent, const shell::AnalyticProperties&)> log;
    std::function<std::string(const std::string&)> localize;
    // Where the limited selection lives (the library screen adds to it).
    desktop::PermissionStore* permissions = nullptr;
    // How long library changes are gathered before one reload.
    dispatch::Seconds libraryChangeDebounce{0.3};
    // The services of the app's locator, the face rectangles of flow, ViAnalytics.
    static Environment app();
  };

  static std::shared_ptr<LibraryViewModel> make(Environment environment);
  ~LibraryViewModel();

  // The gallery: thousands of photos, republished while it loads, so its copies share the items.
  reactive::Published<GrowingList<content::UniversalItemModel>> libraryItems;
  reactive::Published<std::optional<std::string>> title;
  reactive::Published<std::optional<content::UniversalItemModel>> selectedItem;
  reactive::Published<graphics::Point> scrollUpdateContentOffset{graphics::Point{0, 0}};
  reactive::Published<bool> isLoadingItemsNow{false};
  reactive::Published<std::string> buttonTitle{std::string()};
  reactive::Published<std::vector<content::UniversalItemModel>> offineAvatars;
  reactive::Published<std::vector<content::UniversalItemModel>> userAvatars;
  reactive::Published<bool> isLibraryAlreadyActivated{false};
  reactive::Published<bool> openSettings{false};
  reactive::Published<bool> isHiddenFilterButton{false};
  reactive::Published<bool> isHiddenBottomButtonsStackView{true};
  reactive::Published<bool> isHiddenAllowAccessToManualButton{true};
  reactive::Published<bool> showLimitedLibrary{false};
  // Set (again) each time a chosen photo cannot be made into a picture: what the screen tells.
  reactive::Published<std::optional<std::string>> unreadablePhotoMessage;

  shell::AnalyticProperties sharingAnalytics;
  std::shared_ptr<AccessChecker> accessChecker;
  bool isFiltered = true;
  bool isFetchingCurretnSelectedItem = false;
  bool initialized = false;
  std::shared_ptr<LibraryManager> libraryManager;
  std::shared_ptr<PickAlbumsManager> albumsManager;
  reactive::SubscriptionBag cancellable;
  std::shared_ptr<Loader> batchLoader = Loader::make();
  std::string showFacesTitle;
  std::string showAllAlbumTitle;
  // The title of the whole library, which the tab shows until the user picks an album.
  std::string allPhotosTitle;
  std::shared_ptr<content::CoreDataPHAssetController> coreDataPHAssetController;

  // The library calls it from its own thread; the reload runs on the main queue, once for a
  // burst of changes.
  void photoLibraryDidChange();
  // When access is authorized or limited: follows the library's changes until unregistered.
  void registerForLibraryChanges();
  void unregisterForLibraryChanges();
  void selectItem(const content::UniversalItemModel& item);
  void toggleFaceFilter();
  void requestLibraryAccess();
  void loadMoreIfNeeded(const ScrollMetrics& scrollView);
  // A recent photo's delete badge: the store forgets the photo the picture came from (a demo
  // picture, or one without a library photo, is left alone); the recent row follows the store.
  void removeRecentPhoto(const content::UniversalItemModel& item);
  void reloadLibrary();
  std::string photoAccessStatusText() const;

  // The gallery's provider: the photo at `position` from the newest, through the filter.
  void provideGalleryAsset(std::int64_t position, std::int64_t count,
                           std::function<void(Loader::Answer)> completion);
  // The face filter's picture: 300 x 300 aspect fill, decoded off the main queue. Without an
  // image manager, or when no picture comes, it answers nothing.
  void loadFilterImage(const photos::Asset& asset,
                       std::function<void(std::optional<graphics::Image>)> completion);

 private:
  explicit LibraryViewModel(Environment environment);
  void setup();
  void accessStatusDidChange(AuthorizationStatus status);
  void activate();
  void recentPhotosDidChange(const std::vector<content::CoreDataPHAsset>& records);
  void galleryItemsDidChange(const GrowingList<photos::Asset>& assets);
  void fetchSelectedPhoto(const content::UniversalItemModel& item, const photos::Asset& asset);
  void log(shell::AmplitudeEvent event);
  Loader::Provider galleryProvider();

  Environment env_;
  std::shared_ptr<photos::ChangeObservation> libraryObservation_;
  // One item per photo for the model's life, so that a growing gallery keeps its items.
  std::unordered_map<std::string, content::UniversalItemModel> galleryItems_;
  // The gallery as last published, without the add-photos item, and whether it had that item.
  GrowingList<content::UniversalItemModel> galleryList_;
  bool galleryListLimited_ = false;
  bool galleryListPublished_ = false;
  std::shared_ptr<std::atomic<unsigned long>> changeGeneration_ =
      std::make_shared<std::atomic<unsigned long>>(0);
};

// An item of the recent row or of the gallery for a library photo.
content::UniversalItemModel makeLibraryItem(content::ItemModelType type, const photos::Asset& asset,
                                            std::shared_ptr<LibraryManager> manager);

// Shows a grid cell's item's picture in `view`. The built-in pictures decode where they are asked
// for, so they are asked for on a worker; the other sources decode on workers of their own. The
// view may be given its picture on any thread; an item without a source leaves it alone.
void showCellPicture(const content::UniversalItemModel& item,
                     std::weak_ptr<graphics::ImageShowing> view);

}  // namespace intake
