#include "content/StickerModel.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <iterator>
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
StickerCreationUnit cloudUnit(const std::string& id, std::int64_t version, OldVersionType old) {
  auto caches = cachesFiler();
  VersionManager motion{version, old, foundation::FileFormat::msgpack, "msgpack_" + id, caches};
  StickerCreationUnit unit;
  unit.jsonOperation = std::make_shared<MsgPackEncStorageOperationURL>(
      caches, GetStorageDataOperation(caches, id, motion, FileType::kp_msgpack_enc));
  unit.soundOperation = VideoStorageOperation::make(id, FileType::sound, version, old);
  return unit;
}

std::map<std::string, std::string> analytics(const std::string& name, const std::string& uuid,
                                             StickerModel::DataSourceType type) {
  return {{"avatar_name", name}, {"avatar_uuid", uuid}, {"avatar_type", rawValue(type)}};
}

// Decodes one UTF-8 sequence at `at`; invalid bytes decode as U+FFFD (not a letter).
char32_t decodeUTF8(const std::string& text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  int length = first < 0x80         ? 1
               : (first >> 5) == 6  ? 2
               : (first >> 4) == 14 ? 3
               : (first >> 3) == 30 ? 4
                                    : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t code = length == 1 ? first : first & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return code;
}

void appendUTF8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The first digit (zero) of every run of ten Unicode decimal digits (category Nd, Unicode 14):
// Arabic-Indic, Devanagari, fullwidth and the others. The C library counts many of them as
// letters; in a search target they are digits like 0 to 9.
constexpr char32_t kDecimalDigitZeros[] = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

bool isDecimalDigit(char32_t code) {
  const auto* next =
      std::upper_bound(std::begin(kDecimalDigitZeros), std::end(kDecimalDigitZeros), code);
  return next != std::begin(kDecimalDigitZeros) && code - *(next - 1) < 10;
}

locale_t unicodeLocale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

std::string rawValue(StickerModel::DataSourceType type) {
  return type == StickerModel::DataSourceType::preset ? "preset" : "server";
}

std::string lettersLowercased(const std::string& text) {
  std::string result;
  locale_t locale = unicodeLocale();
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = decodeUTF8(text, at);
    auto wide = static_cast<wint_t>(code);
    bool letter =
        !isDecimalDigit(code) &&
        (locale ? iswalpha_l(wide, locale) : (code < 0x80 && std::isalpha(static_cast<int>(code))));
    if (!letter) continue;
    appendUTF8(result, static_cast<char32_t>(locale ? towlower_l(wide, locale)
                                                    : std::tolower(static_cast<int>(code))));
  }
  return result;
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

StickerModel StickerModel::initFromDocument(const Document<StickerDocumentInfo>& document) {
  const auto& info = document.value;
  auto old = refreshStoredVersion(document.id, info.version);

  StickerModel model;
  model.identifier = document.uuid;
  model.name = document.id;
  model.titleLabel = info.title;
  model.subtitleLabel = info.subtitle;
  model.performanceType = info.performanceType;
  model.sourceType = DataSourceType::server;
  model.previewOperation =
      VideoStorageOperation::make(document.id, FileType::preview, info.version, old);

  auto unit = cloudUnit(document.id, info.version, old);
  if (info.musicCoverUrl)
    unit.coverImageOperation = std::make_shared<ImageOperationURL>(*info.musicCoverUrl);
  if (info.topCoverUrl)
    unit.magazineImageOperation = std::make_shared<ImageOperationURL>(*info.topCoverUrl);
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

StickerModel StickerModel::initFromMagazinePreset(const MagazinePreset& preset) {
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
    auto unit = cloudUnit(entry.songId, preset.version, old);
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
