// Catalogue documents: the bundled "animations_info" and "scheme" files and single item
// records, with the date and URL texts inside them.

#include "content/CatalogueDocument.h"
#include "content/CatalogueLocation.h"
#include "content/DecodeJSONValue.h"
#include "platform/base/BoundedJson.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void readTexts(const nlohmann::json& value) {
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  (void)content::parseInternetDateWithFractionalSeconds(text);
  (void)content::isValidURLString(text);
}

void decodeRecord(const nlohmann::json& value) {
  auto decoded = content::decodeStickerDocumentInfo(value);
  FUZZ_REQUIRE(decoded.value.has_value() != decoded.error.has_value());
  if (decoded.value) FUZZ_REQUIRE(content::isValidURLString(decoded.value->previewUrl));
  if (value.is_object()) {
    for (const auto& [key, entry] : value.items()) readTexts(entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = fuzzsupport::text(data, size);
  readTexts(nlohmann::json(bytes));
  // Parsed as the program parses outside JSON.
  auto parsed = base::parseJson(bytes);
  if (!parsed) return 0;
  const nlohmann::json& json = *parsed;

  decodeRecord(json);
  if (json.is_object()) {
    for (const auto& [id, record] : json.items()) decodeRecord(record);
  }
  // The offline catalogue's two files, as the local query decodes them.
  (void)content::decodeJSONValue<std::map<std::string, content::StickerDocumentInfo>>(bytes);
  (void)content::decodeJSONValue<
      std::map<std::string, std::vector<content::LocalTabsQuery::SchemeTag>>>(bytes);
  (void)content::decodeJSONValue<content::TabDocumentInfo>(bytes);
  return 0;
}
