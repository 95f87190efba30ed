#include "content/StickerModel.h"

#include <algorithm>
#include <limits>

#include "content/AppResources.h"
#include "content/LocalDatabase.h"
#include "content/VideoOperations.h"
#include "foundation/Fatal.h"

namespace content {
namespace {

foundation::Filer cachesFiler() {
  return foundation::Filer(foundation::SearchPathDirectory::cachesDirectory);
}

// The motion and sound sources of a cloud song, versioned as the item.
StickerCreationUnit cloudUnit(const std::string& id, std::int64_t version, OldVersionType old,
                              const std::shared_ptr<cloud::Storage>& storage) {
  auto caches = cachesFiler();
  VersionManager motion{version, old, foundation::FileFormat::msgpack, "msgpack_" + id, caches};
  StickerCreationUnit unit;
  unit.jsonOperation = std::make_shared<MsgPackEncStorageOperationURL>(
      caches, GetStorageDataOperation(caches, id, motion, FileType::kp_msgpack_enc, storage));
  unit.soundOperation = VideoStorageOperation::make(id, FileType::sound, version, old, storage);
  return unit;
}

std::map<std::string, std::string> analytics(const std::string& name, const std::string& uuid,
                                             StickerModel::DataSourceType type) {
  return {{"avatar_name", name}, {"avatar_uuid", uuid}, {"avatar_type", rawValue(type)}};
}

}  // namespace

std::string rawValue(StickerModel::DataSourceType type) {
  return type == StickerModel::DataSourceType::preset ? "preset" : "server";
}

void StickerModel::makeSearchTarget() {
  std::string joined = name + titleLabel + subtitleLabel.value_or("");
  for (const auto& tag : searchTags) joined += tag;
  searchTarget = lettersLowercased(joined);
}

OldVersionType StickerModel::refreshStoredVersion(const std::string& key, std::int64_t version) {
  auto context = viewContext();
  const auto stored32 = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      version, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  OldVersionType outcome;
  context->performAndWait([&] {
    auto record = fetchAnimationVersionRecord(key, *context);
    if (!record) {
      outcome = OldVersionType::doesntExist();
      record = CoreDataAnimationVersion{};
      record->id = key;
    } else if (record->version == stored32) {
      outcome = OldVersionType::sameAsNew();
    } else {
      outcome = OldVersionType::existButNotSameAsNew(record->version);
    }
    record->version = stored32;
    // A failed write or save leaves the outcome standing.
    if (!saveRecord(*context, *record)) context->save();
  });
  return outcome;
}

StickerModel StickerModel::initFromDocument(const Document<StickerDocumentInfo>& document,
                                            const CloudSources& sources) {
  const auto& info = document.value;
  auto old = refreshStoredVersion(document.id, info.version);

  StickerModel model;
  model.identifier = document.uuid;
  model.name = document.id;
  model.titleLabel = info.title;
  model.subtitleLabel = info.subtitle;
  model.performanceType = info.performanceType;
  model.sourceType = DataSourceType::server;
  model.previewOperation = VideoStorageOperation::make(document.id, FileType::preview, info.version,
                                                       old, sources.storage);

  auto unit = cloudUnit(document.id, info.version, old, sources.storage);
  if (info.musicCoverUrl)
    unit.coverImageOperation =
        std::make_shared<ImageOperationURL>(*info.musicCoverUrl, sources.images);
  if (info.topCoverUrl)
    unit.magazineImageOperation =
        std::make_shared<ImageOperationURL>(*info.topCoverUrl, sources.images);
  model.creationUnits.push_back(std::move(unit));

  model.analyticProperties = analytics(document.id, model.identifier, DataSourceType::server);
  model.subscribeBlock = info.subscribeBlock;
  model.abExperimentIsHideContent = info.abExperimentIsHideContent;
  model.releaseDate = info.releaseDate.value_or(distantPast());
  model.order = info.order;
  model.searchTags = info.searchTags;
  model.makeSearchTarget();
  return model;
}

StickerModel StickerModel::initFromPreset(const PresetSticker& preset) {
  StickerModel model;
  model.identifier = preset.uuid;
  model.name = preset.name;
  model.titleLabel = preset.description;
  model.performanceType = preset.performanceType;
  model.sourceType = DataSourceType::preset;
  model.previewOperation = std::make_shared<VideoLocalOperation>(preset.previewURL);
  StickerCreationUnit unit;
  unit.jsonOperation = std::make_shared<DecryptedLocalOperationURL>(preset.stickerInfoJSONURL);
  if (auto sound = preset.soundURL())
    unit.soundOperation = std::make_shared<VideoLocalOperation>(*sound);
  model.creationUnits.push_back(std::move(unit));
  model.analyticProperties = analytics(preset.name, model.identifier, DataSourceType::preset);
  model.makeSearchTarget();
  return model;
}

StickerModel StickerModel::initFromMagazinePreset(const MagazinePreset& preset,
                                                  std::shared_ptr<cloud::Storage> storage) {
  auto old = refreshStoredVersion(preset.name, preset.version);
  auto preview = resourceURL("magazine_preview", "mp4");
  if (!preview) foundation::fatal("Missing resource magazine_preview.mp4");

  StickerModel model;
  model.identifier = preset.uuid;
  model.name = preset.name;
  model.titleLabel = preset.title;
  model.subtitleLabel = preset.subtitle;
  model.performanceType = PerformanceType::solo;
  model.sourceType = DataSourceType::server;
  model.previewOperation = std::make_shared<VideoLocalOperation>(*preview);
  for (const auto& entry : preset.units) {
    auto unit = cloudUnit(entry.songId, preset.version, old, storage);
    unit.magazineImageOperation =
        std::make_shared<ImageOperationLiteral>("top_cover_" + entry.name);
    model.creationUnits.push_back(std::move(unit));
  }
  model.analyticProperties = analytics(preset.name, model.identifier, DataSourceType::server);
  model.makeSearchTarget();
  return model;
}

std::optional<std::filesystem::path> PresetSticker::soundURL() const {
  return resourceURL("sound_" + name, "mp4");
}

}  // namespace content
