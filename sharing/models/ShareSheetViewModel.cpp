/*
 * Keeps the fixed facts of each share target in one table and answers the name, title and image
 * queries from it. On construction the model asks the opener and the short-video client what is
 * available and freezes the resulting rows. The two log methods add the outcome to the analytics
 * properties given at creation and send them as events.
 */
#include "sharing/models/ShareSheetViewModel.h"

#include <array>

#include "sharing/models/RateManager.h"

namespace sharing {

namespace {
struct NameInfo {
  ShareSheetViewModel::Name name;
  const char* raw;
  const char* title;  // the localisation key for the feedback cells
  bool isLocalized;
  const char* image;
};
using Name = ShareSheetViewModel::Name;
// The rows must stand in the order of the enumeration, since `info` uses the value as an index:
// `tiktok` is 6 and has row 6. A new target needs its row at the same place and a larger array
// size.
constexpr std::array<NameInfo, 9> kNames{{
    {Name::facebook, "facebook", "Facebook", false, "picShareFacebook"},
    {Name::instagramPost, "instagramPost", "Instagram", false, "picShareInsta"},
    {Name::more, "more", "Other", false, "picShareMore"},
    {Name::snapchat, "snapchat", "Snapchat", false, "picShareSnapchat"},
    {Name::instagramStory, "instagramStory", "Stories", false, "picShareStory"},
    {Name::whatsapp, "whatsapp", "WhatsApp", false, "picShareWhatsup"},
    {Name::tiktok, "tiktok", "TikTok", false, "picShareTikTok"},
    {Name::grumpy, "grumpy", "shareNotInterested", true, "picShareGrumpy"},
    {Name::exclam, "exclam", "shareReport", true, "picShareExclam"},
}};
const NameInfo& info(Name name) {
  return kNames[static_cast<std::size_t>(name)];
}
}  // namespace

std::string ShareSheetViewModel::rawValue(Name name) {
  return info(name).raw;
}

std::optional<ShareSheetViewModel::Name> ShareSheetViewModel::fromRawValue(const std::string& raw) {
  // The match is exact, including case: "TikTok" is a title and finds nothing, "tiktok" does.
  for (const auto& entry : kNames)
    if (raw == entry.raw) return entry.name;
  return std::nullopt;
}

std::string ShareSheetViewModel::title(Name name, const Localizer& localize) {
  const auto& entry = info(name);
  // Without a localizer a feedback cell shows its key, such as "shareReport".
  if (entry.isLocalized && localize) return localize(entry.title);
  return entry.title;
}

std::optional<std::string> ShareSheetViewModel::titleKey(Name name) {
  const auto& entry = info(name);
  if (!entry.isLocalized) return std::nullopt;
  return std::string(entry.title);
}

std::string ShareSheetViewModel::imageName(Name name) {
  return info(name).image;
}

// The order of the pushes is the order on the sheet. With nothing available the top row still
// holds `more`, so neither section is ever empty. `facebook`, `instagramStory` and `whatsapp` have
// table rows but are not offered here.
ShareSheetViewModel::ShareSheetModel ShareSheetViewModel::makeCollectionModel(
    const desktop::URLOpener& opener, const desktop::ShortVideoSharing& tiktok) {
  std::vector<Item> top;
  // Either scheme is enough to offer the post target.
  if (canOpenAnyURLScheme({"instagram", "instagram-stories"}, opener))
    top.push_back({Name::instagramPost});
  if (canOpenAnyURLScheme({"snapchat"}, opener)) top.push_back({Name::snapchat});
  if (tiktok.isAppInstalled()) top.push_back({Name::tiktok});
  top.push_back({Name::more});
  std::vector<Item> bottom{{Name::grumpy}, {Name::exclam}};
  return {{{ShareSheetModel::Section::Kind::top, std::move(top)},
           {ShareSheetModel::Section::Kind::bottom, std::move(bottom)}}};
}

// The targets are worked out once, so an app installed later shows up only in a new model. The
// analytics service is kept by reference and must outlive the model, while the opener and the
// short-video client are used only during construction.
ShareSheetViewModel::ShareSheetViewModel(photos::AssetPlaceholder assetHolder,
                                         std::filesystem::path url,
                                         SharingAnalytics sharingAnalytics,
                                         Dependencies dependencies)
    : assetHolder(std::move(assetHolder)),
      collectionModel(makeCollectionModel(dependencies.opener, dependencies.tiktok)),
      sharingAnalytics(std::move(sharingAnalytics)),
      url(std::move(url)),
      analytics_(dependencies.analytics),
      localize_(std::move(dependencies.localize)) {}

void ShareSheetViewModel::logSaveFinished() {
  // The added entry wins in the merge, so a "status" already among the flow's properties is
  // replaced.
  logEvent(analytics_, "end_saving", merged(sharingAnalytics, {{"status", true}}));
}

void ShareSheetViewModel::logShareFinished(Name name, bool isCompleted) {
  // "shareType" carries the title as the user sees it: "TikTok" for `tiktok`, but the localised
  // text for `grumpy`, which therefore varies with the language.
  logEvent(
      analytics_, "end_sharing",
      merged(sharingAnalytics, {{"status", isCompleted}, {"shareType", title(name, localize_)}}));
}

}  // namespace sharing
