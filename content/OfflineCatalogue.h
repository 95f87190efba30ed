#pragma once
// The catalogue that comes with the program: the built-in presets (motion "kp_<name>.msgpack"
// and preview "preview_<name>.mp4" among the resources, sound "sound_<name>.mp4" optional), the
// magazine-cover item and the offline avatar pictures.

#include <string>
#include <vector>

#include "content/Presets.h"
#include "content/StickerModel.h"
#include "content/UniversalItemModel.h"

namespace content {

// The built-in presets, in their fixed order, skipping those whose motion or preview resource
// is missing. Every call makes fresh identifiers.
std::vector<PresetSticker> builtInPresets();
std::vector<StickerModel> builtInStickerModels();

// The magazine preset (fresh identifier on each call) and its one-element item list over the
// program's storage (each call records the item's version and makes a fresh identifier: the
// catalogue makes it once). Requires the resource "magazine_preview.mp4".
MagazinePreset builtInMagazinePreset();
std::vector<StickerModel> builtInMagazineModels(std::shared_ptr<cloud::Storage> storage);

// Selectable built-in pictures, each list made once per process.
const std::vector<UniversalItemModel>& offlineAvatarItems();
const std::vector<UniversalItemModel>& rapAvatarItems();
// A built-in avatar is shown on its own (the picker's row, live mode, the preview's last choice,
// the film made of it): its picture is the face crop with the corners that lie outside the photo
// filled, not black ("<name>.live"). The crop as cut stays among the resources under the avatar's
// own name, which is also the name stored for it.
std::string liveAvatarPictureName(const std::string& imageName);
// True for the names of the built-in avatars of both lists.
bool isBuiltInAvatarName(const std::string& imageName);
// The offline avatars (the same items) with their live mode pictures.
const std::vector<UniversalItemModel>& liveOfflineAvatarItems();
// The items of a list of built-in avatar names, with fresh identifiers, showing their filled
// pictures.
std::vector<UniversalItemModel> makeAvatarItems(const std::vector<std::string>& imageNames);

}  // namespace content
