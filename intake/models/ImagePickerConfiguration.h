#pragma once
// How the image picker and its screens behave for one client: cropping to a face, recent
// pictures, the face filter's minimum, the duet rule, where camera shots go, texts, icons,
// colours and the library and camera limits. Four presets are built once each; the preset a
// picker is made with becomes `ImagePickerConfiguration::shared()`, which every picker view reads.
// Main thread only (the presets themselves are built thread-safely).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/UniversalItemModel.h"
#include "platform/graphics/Image.h"

namespace intake {

enum class PickerScreen { library, photo };
enum class PicklibraryMediaType { photo, video, photoAndVideo };
enum class PickFlashMode { off, on, autoFlash };

struct PickImageSize {
  enum class Kind { cappedTo, original };
  Kind kind = Kind::original;
  double cappedTo = 0;  // the longest allowed side in points, for `cappedTo`
  static PickImageSize original() { return {}; }
  static PickImageSize capped(double side) { return {Kind::cappedTo, side}; }
  bool operator==(const PickImageSize&) const = default;
};

// A colour of the picker as red, green, blue and alpha from 0 to 1. The desktop has no light
// and dark appearance, so the adaptive colours hold their dark value.
struct PickColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const PickColor&) const = default;
};

// The texts: each is the localisation of its key (the key itself when there is none).
struct PickWordings {
  struct PermissionPopup {
    std::string title, message, cancel, grantPermission;
  };
  struct VideoDurationPopup {
    std::string title, tooShortMessage, tooLongMessage;
  };
  PickWordings();

  PermissionPopup permissionPopup;
  VideoDurationPopup videoDurationPopup;
  std::string ok, done, cancel, save, processing, trim, cover, albumsTitle, libraryTitle,
      cameraTitle, videoTitle, next, filter, crop, hint, warningMaxItemsLimit;
  // The whole library, listed first among the albums.
  std::string allPhotos;
};

// An icon is nothing (the empty image) when its resource is missing.
using PickIcon = std::optional<graphics::Image>;

struct PickIcons {
  PickIcons();

  bool shouldChangeDefaultBackButtonIcon = false;
  bool hideBackButtonTitle = true;
  PickIcon backButtonIcon, arrowDownIcon, flashOnIcon, flashOffIcon, flashAutoIcon, loopIcon,
      capturePhotoImage, customMaskImage;
};

struct PickColors {
  PickColors();

  PickColor tintColor;
  std::optional<PickColor> navigationBarActivityIndicatorColor;
  std::optional<PickColor> multipleItemsSelectedCircleColor;
  PickColor photoVideoScreenBackgroundColor, libraryScreenBackgroundColor, safeAreaBackgroundColor,
      assetViewBackgroundColor, filterBackgroundColor, selectionsBackgroundColor,
      bottomMenuItemBackgroundColor, bottomMenuItemSelectedTextColor,
      bottomMenuItemUnselectedTextColor, trimmerMainColor, trimmerHandleColor, positionLineColor,
      coverSelectorBorderColor, progressBarTrackColor;
  std::optional<PickColor> progressBarCompletedColor;
};

struct PickConfigLibrary {
  std::optional<photos::FetchOptions> options;
  bool onlySquare = false;
  bool isSquareByDefault = true;
  std::optional<double> minWidthForItem;
  PicklibraryMediaType mediaType = PicklibraryMediaType::photo;
  bool defaultMultipleSelection = false;
  std::int64_t maxNumberOfItems = 1;
  std::int64_t minNumberOfItems = 1;
  std::int64_t numberOfItemsInRow = 4;
  double spacingBetweenItems = 1.0;
  bool skipSelectionsGallery = false;
  std::optional<std::vector<content::UniversalItemModel>> preselectedItems;
};

struct ImagePickerConfiguration {
  bool enableCropping = true;
  bool enableRecents = true;
  bool replaceOfflineToRapOfflinePreset = false;
  bool onlyFilteredFaces = false;
  std::int64_t minNumberOfFace = 1;
  bool isDuet = false;
  bool shouldSaveNewPicturesToAlbum = true;
  std::string albumName = "VivicantoAlbum";
  bool hidesStatusBar = false;
  std::vector<PickerScreen> screens{PickerScreen::library, PickerScreen::photo};
  PickerScreen startOnScreen = PickerScreen::library;
  PickWordings wordings;
  PickIcons icons;
  PickColors colors;
  PickConfigLibrary library;
  bool isScrollToChangeModesEnabled = true;
  bool onlySquareImagesFromCamera = false;
  PickImageSize targetImageSize = PickImageSize::original();
  bool hidesBottomBar = false;
  double maxCameraZoomFactor = 2.0;

  // The configuration in force, the one an intake::PickerInstances holds: the default preset
  // until a picker is made; a picker's configuration stays after the picker has closed. Reading
  // or setting it while no holder lives ends the program.
  static const ImagePickerConfiguration& shared();
  // What a picker does when it is made.
  static void setShared(const ImagePickerConfiguration& configuration);

  static const ImagePickerConfiguration& liveAddButton();
  static const ImagePickerConfiguration& solo();
  static const ImagePickerConfiguration& duet();
  // The default preset (used by no client directly).
  static const ImagePickerConfiguration& defaultPreset();
};

// The localisation of `key` among the resources' English texts; the key itself when none.
std::string pickerLocalized(const std::string& key);
// The picture resource `name` of the program, or nothing.
PickIcon pickerIcon(const std::string& name);

}  // namespace intake
