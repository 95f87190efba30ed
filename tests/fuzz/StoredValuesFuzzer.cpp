// The database's stored values as they are read back. SQLite keeps any type in any column, so a
// damaged or foreign store hands the record readers integers, reals, texts, blobs or NULL in
// every column; the crop JSON inside a record is read as the face-crop cache reads it.

#include <fuzzer/FuzzedDataProvider.h>

#include "content/LocalDatabase.h"
#include "foundation/CropInfo.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const std::vector<std::string> kColumns = {
    "Z_PK",           "id",         "localIdentifier", "createdDate", "isUserCreated", "faceIndex",
    "faceTypeString", "url",        "coreDataPHAsset", "cropInfo",    "json",          "count",
    "version",        "promptJson", "songInfoJson"};

store::Value makeValue(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return std::monostate{};
    case 1:
      return input.ConsumeIntegral<std::int64_t>();
    case 2:
      return input.ConsumeFloatingPoint<double>();
    case 3:
      return input.ConsumeRandomLengthString(256);
    default: {
      const std::string bytes = input.ConsumeRandomLengthString(4096);
      return store::Blob(bytes.begin(), bytes.end());
    }
  }
}

template <class Record>
Record read(const store::Row& row) {
  return content::makeRecord<Record>(row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  auto names = std::make_shared<std::vector<std::string>>();
  std::vector<store::Value> values;
  // Columns in any order, some missing, some twice (a later migration's column of the same name).
  while (input.remaining_bytes() > 0 && names->size() < 32) {
    names->push_back(kColumns[input.ConsumeIntegralInRange<std::size_t>(0, kColumns.size() - 1)]);
    values.push_back(makeValue(input));
  }
  const store::Row row(names, std::move(values));

  read<content::CoreDataPHAsset>(row);
  read<content::ImageStoredUUID>(row);
  read<content::CoreDataPHAssetsFaceCount>(row);
  read<content::CoreDataAnimationVersion>(row);
  read<content::CoreDataFavoriteSong>(row);
  read<content::CoreDataRapPromptWrapper>(row);
  auto crop = read<content::CoreDataPHAssetsCropInfo>(row);
  if (crop.json) {
    std::string error;
    auto decoded =
        foundation::CropInfo::decode(std::string(crop.json->begin(), crop.json->end()), &error);
    FUZZ_REQUIRE(decoded.has_value() == error.empty());
  }
  return 0;
}
