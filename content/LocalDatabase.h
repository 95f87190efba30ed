#pragma once
// The local database: its entities as records, the model that declares their tables, the view
// context of the app's container, and the one lookup of a record by its `id`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/FetchRequest.h"
#include "platform/store/PersistentContainer.h"

namespace content {

using Date = std::chrono::system_clock::time_point;

// A used library photo or camera shot.
struct CoreDataPHAsset {
  static constexpr const char* entityName = "CoreDataPHAsset";
  std::int64_t objectID = 0;  // 0 until inserted
  std::optional<std::string> id;
  std::optional<std::string> localIdentifier;
  std::optional<Date> createdDate;
};

// One face picture of a photo; a user avatar when isUserCreated.
struct ImageStoredUUID {
  static constexpr const char* entityName = "ImageStoredUUID";
  std::int64_t objectID = 0;
  std::optional<std::string> id;
  bool isUserCreated = false;
  std::optional<std::string> localIdentifier;
  std::int16_t faceIndex = 0;
  std::optional<Date> createdDate;
  std::optional<std::string> faceTypeString;
  std::optional<std::string> url;
  std::optional<std::int64_t> coreDataPHAsset;  // the photo's objectID
  std::optional<std::int64_t> cropInfo;         // the crop's objectID
};

// The crop of one face picture, as the JSON of a CropInfo.
struct CoreDataPHAssetsCropInfo {
  static constexpr const char* entityName = "CoreDataPHAssetsCropInfo";
  std::int64_t objectID = 0;
  std::optional<std::string> id;
  std::optional<std::vector<std::uint8_t>> json;
};

struct CoreDataPHAssetsFaceCount {
  static constexpr const char* entityName = "CoreDataPHAssetsFaceCount";
  std::int64_t objectID = 0;
  std::optional<std::string> id;
  std::int16_t count = 0;
};

struct CoreDataAnimationVersion {
  static constexpr const char* entityName = "CoreDataAnimationVersion";
  std::int64_t objectID = 0;
  std::optional<std::string> id;
  std::int32_t version = 0;
};

struct CoreDataFavoriteSong {
  static constexpr const char* entityName = "CoreDataFavoriteSong";
  std::int64_t objectID = 0;
  std::optional<std::string> id;
  std::optional<Date> createdDate;
};

// Declared for the stores of earlier versions; nothing reads or writes it.
struct CoreDataRapPromptWrapper {
  static constexpr const char* entityName = "CoreDataRapPromptWrapper";
  std::int64_t objectID = 0;
  std::optional<std::string> id;
  std::optional<Date> createdDate;
  std::optional<std::vector<std::uint8_t>> promptJson;
  std::optional<std::vector<std::uint8_t>> songInfoJson;
};

// The model "Vivicanto": every entity above as a table, with its migrations.
const store::Model& localDatabaseModel();

// The app's container. The app delegate creates and loads it and registers it here; every
// operation of the local database then uses its view context.
void setPersistentContainer(std::shared_ptr<store::PersistentContainer> container);
std::shared_ptr<store::PersistentContainer> persistentContainer();
// The view context; the program stops when no loaded container is registered.
std::shared_ptr<store::Context> viewContext();
// The container's writer context (writes that wait for the disk off the main queue), under the
// same rule.
std::shared_ptr<store::Context> writerContext();

// Record <-> row. Each entity has its reader and its writer (insert when objectID is 0, update
// otherwise; the objectID is set on insert) and deletion.
CoreDataPHAsset makeRecord(const store::Row& row, const CoreDataPHAsset*);
ImageStoredUUID makeRecord(const store::Row& row, const ImageStoredUUID*);
CoreDataPHAssetsCropInfo makeRecord(const store::Row& row, const CoreDataPHAssetsCropInfo*);
CoreDataPHAssetsFaceCount makeRecord(const store::Row& row, const CoreDataPHAssetsFaceCount*);
CoreDataAnimationVersion makeRecord(const store::Row& row, const CoreDataAnimationVersion*);
CoreDataFavoriteSong makeRecord(const store::Row& row, const CoreDataFavoriteSong*);
CoreDataRapPromptWrapper makeRecord(const store::Row& row, const CoreDataRapPromptWrapper*);

template <class T>
T makeRecord(const store::Row& row) {
  return makeRecord(row, static_cast<const T*>(nullptr));
}

std::optional<store::Error> saveRecord(store::Context& context, CoreDataPHAsset& record);
std::optional<store::Error> saveRecord(store::Context& context, ImageStoredUUID& record);
std::optional<store::Error> saveRecord(store::Context& context, CoreDataPHAssetsCropInfo& record);
std::optional<store::Error> saveRecord(store::Context& context, CoreDataPHAssetsFaceCount& record);
std::optional<store::Error> saveRecord(store::Context& context, CoreDataAnimationVersion& record);
std::optional<store::Error> saveRecord(store::Context& context, CoreDataFavoriteSong& record);

template <class T>
std::optional<store::Error> deleteRecord(store::Context& context, const T& record) {
  return context.execute(std::string("DELETE FROM \"") + T::entityName + "\" WHERE Z_PK = ?",
                         {record.objectID});
}

// Every record of the entity that the request selects, in its order; an error gives nothing.
template <class T>
std::vector<T> fetchRecords(const store::Context& context, store::FetchRequest request) {
  request.entityName = T::entityName;
  std::vector<store::Row> rows;
  if (store::executeFetch(context, request, &rows)) return {};
  std::vector<T> records;
  for (const auto& row : rows) records.push_back(makeRecord<T>(row));
  return records;
}

// The first record whose `id` equals `id` (predicate "id == %@"); nothing when there is none or
// the fetch fails. Runs on the caller's thread: call it inside a block of the context.
template <class T>
std::optional<T> fetchManagedObject(const std::string& id, const store::Context& context) {
  auto records = fetchRecords<T>(context, {T::entityName, "id == %@", {id}, {}, {}});
  if (records.empty()) return std::nullopt;
  return records.front();
}

inline std::optional<CoreDataPHAsset> fetchPHAssetRecord(const std::string& id,
                                                         const store::Context& context) {
  return fetchManagedObject<CoreDataPHAsset>(id, context);
}
inline std::optional<CoreDataPHAssetsFaceCount> fetchFaceCountRecord(
    const std::string& id, const store::Context& context) {
  return fetchManagedObject<CoreDataPHAssetsFaceCount>(id, context);
}
inline std::optional<ImageStoredUUID> fetchImageStoredRecord(const std::string& id,
                                                             const store::Context& context) {
  return fetchManagedObject<ImageStoredUUID>(id, context);
}
inline std::optional<CoreDataPHAssetsCropInfo> fetchCropInfoRecord(const std::string& id,
                                                                   const store::Context& context) {
  return fetchManagedObject<CoreDataPHAssetsCropInfo>(id, context);
}
inline std::optional<CoreDataAnimationVersion> fetchAnimationVersionRecord(
    const std::string& id, const store::Context& context) {
  return fetchManagedObject<CoreDataAnimationVersion>(id, context);
}

// The face pictures of a photo (its to-many relationship `imageStoredUUIDs`).
std::vector<ImageStoredUUID> imageStoredUUIDs(const store::Context& context,
                                              const CoreDataPHAsset& photo);
// The `id` of every face picture that has one, in the given order.
std::vector<std::string> storedImageUUIDs(const std::vector<ImageStoredUUID>& pictures);

// Creates a face-count record in the context and returns it; the caller saves. The count must
// fit 16 bits (it is a number of faces).
CoreDataPHAssetsFaceCount insertFaceCountRecord(const std::string& identifier, int count,
                                                store::Context& context);

// A record id of a photo: its local identifier with "%" and "/" escaped ("%25", "%2F"), so that
// distinct identifiers give distinct ids and an id is one plain file name. (Ids used to drop the
// "/"; the database rewrites the ones stored so when it opens.)
std::string photoRecordId(const std::string& localIdentifier);
// The key a photo or face key of photoRecordId stood for before: unescaped, every "/" dropped.
std::string legacyPhotoKey(const std::string& key);

}  // namespace content
