#pragma once
// The model of the share sheet that opens once the film is in the photo library: which targets
// it offers and in which order (decided once, at creation, from what this machine can open), the
// target the user picked last, and the end-of-saving and end-of-sharing events.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/photos/PhotoLibrary.h"
#include "platform/reactive/Reactive.h"
#include "platform/system/ShareClients.h"
#include "sharing/models/ShareServices.h"

namespace sharing {

// Localised text of a key; the key itself when no table is given.
using Localizer = std::function<std::string(const std::string& key)>;

class ShareSheetViewModel {
 public:
  enum class Name {
    facebook,
    instagramPost,
    more,
    snapchat,
    instagramStory,
    whatsapp,
    tiktok,
    grumpy,
    exclam
  };
  static std::string rawValue(Name name);
  // Exactly the nine raw values; anything else gives none.
  static std::optional<Name> fromRawValue(const std::string& raw);
  // The apps' fixed titles; the two feedback cells' localised texts.
  static std::string title(Name name, const Localizer& localize = {});
  // The localisation key of a feedback cell's title; none for the apps.
  static std::optional<std::string> titleKey(Name name);
  static std::string imageName(Name name);

  struct Item {
    Name type;
    bool operator==(const Item&) const = default;
  };

  struct ShareSheetModel {
    struct Section {
      enum class Kind { top, bottom };
      Kind kind;
      std::vector<Item> items;
      bool operator==(const Section&) const = default;
    };
    std::vector<Section> sections;
  };

  struct Dependencies {
    const desktop::URLOpener& opener;
    const desktop::ShortVideoSharing& tiktok;
    services::Analytics& analytics;
    Localizer localize = {};
  };

  ShareSheetViewModel(photos::AssetPlaceholder assetHolder, std::filesystem::path url,
                      SharingAnalytics sharingAnalytics, Dependencies dependencies);

  // Every pick is published, also the same item again. Empty at creation.
  reactive::Published<std::optional<Item>> lastSelected{std::nullopt};
  const photos::AssetPlaceholder assetHolder;
  const ShareSheetModel collectionModel;
  const SharingAnalytics sharingAnalytics;
  const std::filesystem::path url;

  // "end_saving" with "status" true.
  void logSaveFinished();
  // "end_sharing" with "status" (true only when the share went through; a cancelled one is false)
  // and "shareType", the target's title.
  void logShareFinished(Name name, bool isCompleted = true);

  // The offered targets: top row from what can be opened, then the two feedback cells.
  static ShareSheetModel makeCollectionModel(const desktop::URLOpener& opener,
                                             const desktop::ShortVideoSharing& tiktok);

 private:
  services::Analytics& analytics_;
  Localizer localize_;
};

}  // namespace sharing

template <>
struct std::hash<sharing::ShareSheetViewModel::Item> {
  std::size_t operator()(const sharing::ShareSheetViewModel::Item& item) const {
    return std::hash<std::string>()(sharing::ShareSheetViewModel::rawValue(item.type));
  }
};

template <>
struct std::hash<sharing::ShareSheetViewModel::ShareSheetModel::Section> {
  std::size_t operator()(
      const sharing::ShareSheetViewModel::ShareSheetModel::Section& section) const {
    std::size_t seed = static_cast<std::size_t>(section.kind);
    auto combine = [&seed](std::size_t value) {
      seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(section.items.size());
    for (const auto& item : section.items)
      combine(std::hash<sharing::ShareSheetViewModel::Item>()(item));
    return seed;
  }
};
