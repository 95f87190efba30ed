#pragma once
// One catalogue item as the songs screens list it: its texts and keys, and instead of files the
// sources that fetch or open its preview, motion, sound and covers when the assembly asks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compositing/VideoOperationProtocol.h"
#include "content/CatalogueDocument.h"
#include "content/DataOperations.h"
#include "content/ImageOperations.h"
#include "content/Presets.h"
#include "content/SearchText.h"
#include "content/VersionManager.h"

namespace content {

struct StickerCreationUnit {
  std::shared_ptr<const DataOperationProtocol> jsonOperation;
  std::shared_ptr<compositing::VideoOperationProtocol> soundOperation;   // may be null
  std::shared_ptr<const ImageOperationProtocol> coverImageOperation;     // may be null
  std::shared_ptr<const ImageOperationProtocol> magazineImageOperation;  // may be null
};

struct StickerModel {
  enum class DataSourceType { preset, server };

  std::string identifier;  // upper-case UUID text
  std::string name;
  std::string titleLabel;
  std::optional<std::string> subtitleLabel;
  bool inFavoriteSection = false;
  PerformanceType performanceType = PerformanceType::solo;
  DataSourceType sourceType = DataSourceType::preset;
  std::shared_ptr<compositing::VideoOperationProtocol> previewOperation;
  std::map<std::string, std::string> analyticProperties;
  std::vector<StickerCreationUnit> creationUnits;
  std::optional<SoftBlock> subscribeBlock;
  bool abExperimentIsHideContent = false;
  Date releaseDate = distantPast();
  std::string searchTarget;
  std::optional<std::int64_t> order;
  std::vector<std::string> searchTags;

  // Where a cloud item's files and pictures come from: the program's object storage and picture
  // cache (both required).
  struct CloudSources {
    std::shared_ptr<cloud::Storage> storage;
    std::shared_ptr<net::ImageCache> images;
  };

  // A cloud item; records the item's version first (see refreshStoredVersion).
  static StickerModel initFromDocument(const Document<StickerDocumentInfo>& document,
                                       const CloudSources& sources);
  // A built-in item; never versioned.
  static StickerModel initFromPreset(const PresetSticker& preset);
  // A magazine item: one creation unit per entry, all versioned by the preset's version. A
  // missing "magazine_preview" resource ends the program.
  static StickerModel initFromMagazinePreset(const MagazinePreset& preset,
                                             std::shared_ptr<cloud::Storage> storage);

  // On the local database's view context, waiting: compares `version` with the
  // CoreDataAnimationVersion record of `key`, writes `version` into it (or inserts the record)
  // and saves; a failed save is ignored. The record holds 32 bits: a version beyond them is
  // stored saturated and compared as stored.
  static OldVersionType refreshStoredVersion(const std::string& key, std::int64_t version);

  // name, title, subtitle and tags joined, kept to their letters (of any script), lower-cased.
  void makeSearchTarget();

  bool operator==(const StickerModel& other) const {
    return identifier == other.identifier && inFavoriteSection == other.inFavoriteSection;
  }
};

std::string rawValue(StickerModel::DataSourceType type);

}  // namespace content

template <>
struct std::hash<content::StickerModel> {
  std::size_t operator()(const content::StickerModel& model) const {
    std::size_t seed = std::hash<std::string>()(model.identifier);
    return seed ^ (std::hash<bool>()(model.inFavoriteSection) + 0x9e3779b97f4a7c15ULL +
                   (seed << 6) + (seed >> 2));
  }
};
