/*
 * Supplies the texts, icons, colours and presets of the image picker and keeps the configuration
 * in force. Constructing a configuration fills its texts from one key map loaded from the resource
 * areas, searches the disk for each icon, and takes its colours from constants. Each preset is
 * constructed that way on its first request and then reused. `setShared` copies a chosen
 * configuration into the held instance and `shared` hands out a reference to it, both going
 * through one mutex.
 */
#include "intake/models/ImagePickerConfiguration.h"

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "content/AppResources.h"
#include "platform/base/HeldInstance.h"

namespace intake {

namespace {

namespace fs = std::filesystem;

// Every area's English texts ("<resources>/<area>/texts/en.json"), read once.
const std::map<std::string, std::string>& englishTexts() {
  // The static is initialised by the first caller and thread-safely; later changes to the text
  // files are not seen until the program restarts.
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> result;
    std::error_code error;
    // The error-code overloads keep a missing or unreadable resources folder from throwing: the
    // loop ends and the texts gathered so far, perhaps none, are kept.
    for (fs::directory_iterator it(content::resourcesFolder(), error), end; !error && it != end;
         it.increment(error)) {
      std::ifstream in(it->path() / "texts" / "en.json");
      if (!in) continue;
      // With exceptions turned off, malformed JSON yields a discarded value, which is not an
      // object, so one bad file costs only its own area's texts.
      auto json = nlohmann::json::parse(in, nullptr, false);
      if (!json.is_object()) continue;
      // `emplace` keeps the first value for a key. Directory order is unspecified, so a key
      // present in two areas with different texts has no dependable winner; keys must be unique
      // across areas.
      for (auto& [key, value] : json.items())
        if (value.is_string()) result.emplace(key, value.get<std::string>());
    }
    return result;
  }();
  return texts;
}

// The dark values of the platform's system colours.
constexpr PickColor adaptiveGrey{0, 0, 0, 1};
// Dividing by 255.0 forces floating-point division: 132 / 255.0 is about 0.518, whereas 132 / 255
// would be 0.
constexpr PickColor systemBlue{10 / 255.0, 132 / 255.0, 1, 1};
constexpr PickColor label{1, 1, 1, 1};
constexpr PickColor secondaryLabel{235 / 255.0, 235 / 255.0, 245 / 255.0, 0.6};
constexpr PickColor systemBackground{0, 0, 0, 1};
constexpr PickColor clear{0, 0, 0, 0};

// Sets only the four values in which the presets may differ; the rest keeps the header's defaults.
// Creating the configuration also loads its texts and icons, so a preset's first use reads from
// disk.
ImagePickerConfiguration makePreset(bool cropping, bool recents, std::int64_t faces, bool duet) {
  ImagePickerConfiguration configuration;
  configuration.enableCropping = cropping;
  configuration.enableRecents = recents;
  configuration.minNumberOfFace = faces;
  configuration.isDuet = duet;
  return configuration;
}

// Guards the lookup of the held configuration and its replacement.
std::mutex sharedMutex;

ImagePickerConfiguration& current() {
  return base::HeldInstance<ImagePickerConfiguration>::held();
}

}  // namespace

std::string pickerLocalized(const std::string& key) {
  const auto& texts = englishTexts();
  auto found = texts.find(key);
  return found == texts.end() ? key : found->second;
}

// Nothing is cached here: each call walks the area folders again and decodes the file, so keep the
// result instead of calling this repeatedly.
PickIcon pickerIcon(const std::string& name) {
  // Every area keeps its pictures in "<resources>/<area>/images".
  std::optional<fs::path> file;
  std::error_code error;
  for (fs::directory_iterator it(content::resourcesFolder(), error), end; !error && it != end;
       it.increment(error)) {
    auto candidate = it->path() / "images" / (name + ".png");
    // This check shares `error` with the loop. A folder without the picture may set it, but the
    // increment that follows overwrites it before the loop condition reads it, so the search goes
    // on.
    if (fs::is_regular_file(candidate, error)) {
      // The first match wins and directory order is unspecified, so picture names must be unique
      // across areas.
      file = candidate;
      break;
    }
  }
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  return graphics::Image::fromData(data);
}

PickWordings::PickWordings()
    : permissionPopup{pickerLocalized("PhotoPickerPermissionDeniedPopupTitle"),
                      pickerLocalized("PhotoPickerPermissionDeniedPopupMessage"),
                      pickerLocalized("PhotoPickerPermissionDeniedPopupCancel"),
                      pickerLocalized("PhotoPickerPermissionDeniedPopupGrantPermission")},
      videoDurationPopup{pickerLocalized("PhotoPickerVideoDurationTitle"),
                         pickerLocalized("PhotoPickerVideoTooShort"),
                         pickerLocalized("PhotoPickerVideoTooLong")},
      ok(pickerLocalized("PhotoPickerOk")),
      done(pickerLocalized("PhotoPickerDone")),
      cancel(pickerLocalized("PhotoPickerCancel")),
      save(pickerLocalized("PhotoPickerSave")),
      processing(pickerLocalized("PhotoPickerProcessing")),
      trim(pickerLocalized("PhotoPickerTrim")),
      cover(pickerLocalized("PhotoPickerCover")),
      albumsTitle(pickerLocalized("PhotoPickerAlbums")),
      libraryTitle(pickerLocalized("libraryTitle")),
      cameraTitle(pickerLocalized("cameraTitle")),
      videoTitle(pickerLocalized("PhotoPickerVideo")),
      next(pickerLocalized("PhotoPickerNext")),
      filter(pickerLocalized("PhotoPickerFilter")),
      crop(pickerLocalized("PhotoPickerCrop")),
      hint(pickerLocalized("PhotoPickerHint")),
      warningMaxItemsLimit(pickerLocalized("PhotoPickerWarningItemsLimit")),
      allPhotos(pickerLocalized("PhotoPickerAllPhotos")) {}

// Eight separate folder searches run here for every default-constructed configuration; copying an
// existing one avoids them.
PickIcons::PickIcons()
    : backButtonIcon(pickerIcon("yp_arrow_left")),
      arrowDownIcon(pickerIcon("yp_arrow_down")),
      flashOnIcon(pickerIcon("yp_iconFlash_on")),
      flashOffIcon(pickerIcon("yp_iconFlash_off")),
      flashAutoIcon(pickerIcon("yp_iconFlash_auto")),
      loopIcon(pickerIcon("yp_iconLoop")),
      capturePhotoImage(pickerIcon("yp_iconCapture")),
      customMaskImage(pickerIcon("picMaskTemplate")) {}

// The optional colours are not listed and so stay empty.
PickColors::PickColors()
    : tintColor(systemBlue),
      photoVideoScreenBackgroundColor(adaptiveGrey),
      libraryScreenBackgroundColor(adaptiveGrey),
      safeAreaBackgroundColor(adaptiveGrey),
      assetViewBackgroundColor(adaptiveGrey),
      filterBackgroundColor(adaptiveGrey),
      selectionsBackgroundColor(adaptiveGrey),
      bottomMenuItemBackgroundColor(clear),
      bottomMenuItemSelectedTextColor(label),
      bottomMenuItemUnselectedTextColor(secondaryLabel),
      trimmerMainColor(label),
      trimmerHandleColor(systemBackground),
      positionLineColor(systemBackground),
      coverSelectorBorderColor(adaptiveGrey),
      progressBarTrackColor(systemBackground) {}

const ImagePickerConfiguration& ImagePickerConfiguration::defaultPreset() {
  static const ImagePickerConfiguration preset = makePreset(true, true, 1, false);
  return preset;
}

const ImagePickerConfiguration& ImagePickerConfiguration::liveAddButton() {
  static const ImagePickerConfiguration preset = makePreset(true, false, 1, false);
  return preset;
}

const ImagePickerConfiguration& ImagePickerConfiguration::solo() {
  static const ImagePickerConfiguration preset = makePreset(false, true, 1, false);
  return preset;
}

// Differs from `solo` in two values: at least 2 faces instead of 1, and the duet flag set.
const ImagePickerConfiguration& ImagePickerConfiguration::duet() {
  static const ImagePickerConfiguration preset = makePreset(false, true, 2, true);
  return preset;
}

// The lock covers only finding the object. The reference outlives it, so fields are read unlocked,
// which is why callers must keep to the main thread.
const ImagePickerConfiguration& ImagePickerConfiguration::shared() {
  std::lock_guard lock(sharedMutex);
  return current();
}

// Copies into the held object, so later changes to the caller's configuration have no effect on
// it.
void ImagePickerConfiguration::setShared(const ImagePickerConfiguration& configuration) {
  std::lock_guard lock(sharedMutex);
  current() = configuration;
}

}  // namespace intake
