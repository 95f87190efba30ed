#include "content/OfflineCatalogue.h"

#include "content/AppResources.h"
#include "content/BundledPresets.h"

namespace content {
namespace {

// A cover style with its song.
struct PresetRow {
  const char* name;
  const char* description;
};

// The cloud songs whose motion and sound the magazine covers use: deployment data of the
// catalogue, listed in "animations_info" too.
constexpr PresetRow kMagazineUnits[] = {
    {"time", "song_happy_birthday"}, {"cosmopolitan", "song_music_vibes"},
    {"mens_health", "song_oh_yeah"}, {"pets", "song_wassup"},
    {"playboy", "song_smiling"},     {"greenpeace", "song_applause"},
    {"forbes", "song_not_bad"},
};

}  // namespace

std::vector<PresetSticker> builtInPresets() {
  std::vector<PresetSticker> presets;
  for (const auto& row : bundledPresets()) {
    auto uuid = makeUUIDString();
    auto motion = resourceURL(std::string("kp_") + row.name, "msgpack");
    if (!motion) continue;
    auto preview = resourceURL(std::string("preview_") + row.name, "mp4");
    if (!preview) continue;
    presets.push_back({row.name, row.title, uuid, *motion, *preview, PerformanceType::solo});
  }
  return presets;
}

std::vector<StickerModel> builtInStickerModels() {
  std::vector<StickerModel> models;
  for (const auto& preset : builtInPresets())
    models.push_back(StickerModel::initFromPreset(preset));
  return models;
}

MagazinePreset builtInMagazinePreset() {
  MagazinePreset preset;
  preset.name = "magazine";
  preset.title = localizedText("gifMagazineTitle");
  preset.uuid = makeUUIDString();
  preset.version = 0;
  for (const auto& unit : kMagazineUnits) preset.units.push_back({unit.name, unit.description});
  return preset;
}

std::vector<StickerModel> builtInMagazineModels(std::shared_ptr<cloud::Storage> storage) {
  return {StickerModel::initFromMagazinePreset(builtInMagazinePreset(), std::move(storage))};
}

std::vector<UniversalItemModel> makeAvatarItems(const std::vector<std::string>& imageNames) {
  std::vector<UniversalItemModel> items;
  for (const auto& name : imageNames) {
    auto uuid = makeUUIDString();
    UniversalItemModel item;
    item.keyForStoring = RetrievingKey{RetrievingKey::Kind::imageName, name};
    item.type = ItemModelType::offlineModels;
    item.identifier = uuid;
    item.imageDataOperation = std::make_shared<ImageOperationLiteral>(liveAvatarPictureName(name));
    item.additionalInformation = UniversalItemModel::OfflineAvatar{};
    item.analyticProperties = {{"avatar_name", name},
                               {"avatar_uuid", uuid},
                               {"avatar_type", rawValue(ItemModelType::offlineModels)}};
    items.push_back(std::move(item));
  }
  return items;
}

const std::vector<UniversalItemModel>& offlineAvatarItems() {
  static const std::vector<UniversalItemModel> items =
      makeAvatarItems({"dog_7.cropped", "baby_6.cropped", "mona_lisa_0.cropped"});
  return items;
}

std::string liveAvatarPictureName(const std::string& imageName) {
  return imageName + ".live";
}

bool isBuiltInAvatarName(const std::string& imageName) {
  for (const auto* list : {&offlineAvatarItems(), &rapAvatarItems()})
    for (const auto& item : *list)
      if (item.keyForStoring.text == imageName) return true;
  return false;
}

const std::vector<UniversalItemModel>& liveOfflineAvatarItems() {
  return offlineAvatarItems();
}

const std::vector<UniversalItemModel>& rapAvatarItems() {
  static const std::vector<UniversalItemModel> items =
      makeAvatarItems({"rap_barbie", "rap_orin", "rap_mona_lisa"});
  return items;
}

}  // namespace content
