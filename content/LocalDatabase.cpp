/*
 * Maps the local database's entities to SQL rows and back. saveRecord turns a record into column
 * names and bound values for one shared insert-or-update helper, and the makeRecord overloads
 * rebuild records from fetched rows, with null columns becoming empty optionals. The contexts come
 * from a single registered container, guarded by a mutex, which must be registered and loaded
 * before a context is asked for. Photo ids are built by escaping the local identifier, and the
 * model's second migration applies that same escaping in SQL to rows stored earlier, so the two
 * must stay in step.
 */
#include "content/LocalDatabase.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "content/CatalogueDocument.h"
#include "foundation/Fatal.h"

namespace content {

namespace {

using store::Value;

// An absent text is bound as SQL NULL, not as "", so that readers can tell a missing value from an
// empty one.
Value optionalText(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(std::monostate{});
}
// Dates are stored as REAL seconds since the clock's epoch with the fraction kept: a time 1500 ms
// after the epoch becomes 1.5. readDate interprets the column in the same unit.
Value optionalDate(const std::optional<Date>& date) {
  if (!date) return std::monostate{};
  return std::chrono::duration<double>(date->time_since_epoch()).count();
}
Value optionalBlob(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? Value(*bytes) : Value(std::monostate{});
}
// Used for the links between tables. An absent link must be NULL, because 0 would be taken as the
// key of a row.
Value optionalKey(const std::optional<std::int64_t>& key) {
  return key ? Value(*key) : Value(std::monostate{});
}
// A stored date beyond the years a Date holds reads as no date.
std::optional<Date> readDate(const store::Row& row, const char* column) {
  // Null is tested first so that a missing date stays distinct from the epoch itself, which is
  // stored as 0.
  if (row.isNull(column)) return std::nullopt;
  return representableDate(std::chrono::duration<double>(row.real(column)));
}
std::optional<std::int64_t> readKey(const store::Row& row, const char* column) {
  if (row.isNull(column)) return std::nullopt;
  return row.integer(column);
}

// Inserts or updates one row; `columns` and the values pair up.
std::optional<store::Error> write(store::Context& context, const char* entity,
                                  std::int64_t& objectID, const std::vector<const char*>& columns,
                                  std::vector<Value> values) {
  std::string sql;
  // An objectID of 0 marks a record without a row yet. For the columns id and createdDate of
  // CoreDataFavoriteSong the loop builds INSERT INTO "CoreDataFavoriteSong" ("id", "createdDate")
  // VALUES (?, ?). Table and column names cannot be bound as parameters, so they are pasted in and
  // must be constants of the program; the data itself goes through the marks.
  if (objectID == 0) {
    sql = std::string("INSERT INTO \"") + entity + "\" (";
    std::string marks;
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? ", \"" : "\"") + std::string(columns[i]) + "\"";
      marks += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
    // On failure objectID is left at 0, so saving the same record again attempts another insert
    // instead of an update.
    if (auto error = context.execute(sql, values)) return error;
    // Z_PK is an INTEGER PRIMARY KEY and therefore the row id itself. It has to be read before
    // another insert runs on this context, or the record would take over a different row's key.
    objectID = context.lastInsertRowId();
    return std::nullopt;
  }
  // An update sets every listed column, so a record that was only partly filled in overwrites the
  // stored values of its other fields, with NULL for the empty optionals. Fetch the record first,
  // change it, then save it.
  sql = std::string("UPDATE \"") + entity + "\" SET ";
  for (size_t i = 0; i < columns.size(); ++i)
    sql += (i ? ", \"" : "\"") + std::string(columns[i]) + "\" = ?";
  sql += " WHERE Z_PK = ?";
  // The key goes last because its mark in the WHERE clause follows all those of the SET list.
  values.emplace_back(std::in_place_type<std::int64_t>, objectID);
  return context.execute(sql, values);
}

// Guards registeredContainer. It is held just long enough to swap or copy the pointer, not while
// the container is being used.
std::mutex containerMutex;
std::shared_ptr<store::PersistentContainer> registeredContainer;

}  // namespace

// Version 2 depends on the order of its statements. Face pictures come first: for the identifier
// "a/bc.jpg" the id "abc.jpgindex_0" starts with the stripped identifier of 7 characters, so the
// rest from character 8 is kept and the id becomes "a%2Fbc.jpgindex_0". Crops then copy the id
// already rewritten on the face picture that links to them. Within each replacement "%" is escaped
// before "/", otherwise the "%" of a new "%2F" would be escaped again.
const store::Model& localDatabaseModel() {
  static const store::Model model{
      "Vivicanto",
      {{1,
        {
            "CREATE TABLE CoreDataPHAsset (Z_PK INTEGER PRIMARY KEY, id TEXT, "
            "localIdentifier TEXT, createdDate REAL)",
            "CREATE TABLE CoreDataPHAssetsCropInfo (Z_PK INTEGER PRIMARY KEY, id TEXT, json BLOB)",
            // Deleting a photo or a crop leaves the face picture, unlinked: the avatar list keeps
            // faces whose photo left the recent photos.
            "CREATE TABLE ImageStoredUUID (Z_PK INTEGER PRIMARY KEY, id TEXT, "
            "isUserCreated INTEGER NOT NULL DEFAULT 0, localIdentifier TEXT, "
            "faceIndex INTEGER NOT NULL DEFAULT 0, createdDate REAL, faceTypeString TEXT, url "
            "TEXT, "
            "coreDataPHAsset INTEGER REFERENCES CoreDataPHAsset(Z_PK) ON DELETE SET NULL, "
            "cropInfo INTEGER REFERENCES CoreDataPHAssetsCropInfo(Z_PK) ON DELETE SET NULL)",
            "CREATE TABLE CoreDataPHAssetsFaceCount (Z_PK INTEGER PRIMARY KEY, id TEXT, "
            "count INTEGER NOT NULL DEFAULT 0)",
            "CREATE TABLE CoreDataAnimationVersion (Z_PK INTEGER PRIMARY KEY, id TEXT, "
            "version INTEGER NOT NULL DEFAULT 0)",
            "CREATE TABLE CoreDataFavoriteSong (Z_PK INTEGER PRIMARY KEY, id TEXT, createdDate "
            "REAL)",
            "CREATE TABLE CoreDataRapPromptWrapper (Z_PK INTEGER PRIMARY KEY, id TEXT, "
            "createdDate REAL, promptJson BLOB, songInfoJson BLOB)",
            "CREATE INDEX CoreDataPHAssetId ON CoreDataPHAsset(id)",
            "CREATE INDEX ImageStoredUUIDId ON ImageStoredUUID(id)",
            "CREATE INDEX ImageStoredUUIDAsset ON ImageStoredUUID(coreDataPHAsset)",
            "CREATE INDEX ImageStoredUUIDCrop ON ImageStoredUUID(cropInfo)",
            "CREATE INDEX CoreDataPHAssetsCropInfoId ON CoreDataPHAssetsCropInfo(id)",
            "CREATE INDEX CoreDataPHAssetsFaceCountId ON CoreDataPHAssetsFaceCount(id)",
            "CREATE INDEX CoreDataAnimationVersionId ON CoreDataAnimationVersion(id)",
            "CREATE INDEX CoreDataFavoriteSongId ON CoreDataFavoriteSong(id)",
        }},
       // Photo record ids used to drop the "/" of the identifier, so "a/bc.jpg" and "ab/c.jpg"
       // shared one id; they are escaped now (photoRecordId). The ids stored before are
       // rewritten once: the photo's, and the face keys that start with it (face pictures and
       // their crops).
       {2,
        {
            "UPDATE ImageStoredUUID SET id = REPLACE(REPLACE(localIdentifier, '%', '%25'), '/', "
            "'%2F') || SUBSTR(id, LENGTH(REPLACE(localIdentifier, '/', '')) + 1) WHERE id IS NOT "
            "NULL AND (INSTR(localIdentifier, '/') > 0 OR INSTR(localIdentifier, '%') > 0) AND "
            "SUBSTR(id, 1, LENGTH(REPLACE(localIdentifier, '/', ''))) = REPLACE(localIdentifier, "
            "'/', '')",
            "UPDATE CoreDataPHAssetsCropInfo SET id = (SELECT i.id FROM ImageStoredUUID i WHERE "
            "i.cropInfo = CoreDataPHAssetsCropInfo.Z_PK AND i.id IS NOT NULL LIMIT 1) WHERE EXISTS "
            "(SELECT 1 FROM ImageStoredUUID i WHERE i.cropInfo = CoreDataPHAssetsCropInfo.Z_PK AND "
            "i.id IS NOT NULL AND (INSTR(i.localIdentifier, '/') > 0 OR INSTR(i.localIdentifier, "
            "'%') > 0))",
            "UPDATE CoreDataPHAsset SET id = REPLACE(REPLACE(localIdentifier, '%', '%25'), '/', "
            "'%2F') WHERE id = REPLACE(localIdentifier, '/', '') AND (INSTR(localIdentifier, '/') "
            "> 0 OR INSTR(localIdentifier, '%') > 0)",
        }}}};
  return model;
}

void setPersistentContainer(std::shared_ptr<store::PersistentContainer> container) {
  std::lock_guard lock(containerMutex);
  registeredContainer = std::move(container);
}

// Hands out a shared pointer, so a caller's container stays alive even if another one is
// registered meanwhile.
std::shared_ptr<store::PersistentContainer> persistentContainer() {
  std::lock_guard lock(containerMutex);
  return registeredContainer;
}

// The container is copied once and both checks and the access use that copy, so a concurrent
// registration cannot change it in between.
std::shared_ptr<store::Context> viewContext() {
  auto container = persistentContainer();
  if (!container || !container->isLoaded())
    foundation::fatal("The local database is not loaded: no persistent container");
  return container->viewContext();
}

std::shared_ptr<store::Context> writerContext() {
  auto container = persistentContainer();
  if (!container || !container->isLoaded())
    foundation::fatal("The local database is not loaded: no persistent container");
  return container->writerContext();
}

// --- records ---

CoreDataPHAsset makeRecord(const store::Row& row, const CoreDataPHAsset*) {
  // The unnamed pointer parameter only selects the overload by record type; the makeRecord<T>(row)
  // template passes null for it. The values here are positional and must follow the field order of
  // the struct.
  return {row.integer("Z_PK"), row.text("id"), row.text("localIdentifier"),
          readDate(row, "createdDate")};
}

ImageStoredUUID makeRecord(const store::Row& row, const ImageStoredUUID*) {
  ImageStoredUUID record;
  record.objectID = row.integer("Z_PK");
  record.id = row.text("id");
  record.isUserCreated = row.integer("isUserCreated") != 0;
  record.localIdentifier = row.text("localIdentifier");
  // The column can hold 64 bits, but saveRecord writes it from a 16-bit field, so values written
  // there survive the narrowing.
  record.faceIndex = static_cast<std::int16_t>(row.integer("faceIndex"));
  record.createdDate = readDate(row, "createdDate");
  record.faceTypeString = row.text("faceTypeString");
  record.url = row.text("url");
  // Both links hold the Z_PK of the other row. They read as empty once that photo or crop is
  // deleted, since the foreign keys are declared ON DELETE SET NULL.
  record.coreDataPHAsset = readKey(row, "coreDataPHAsset");
  record.cropInfo = readKey(row, "cropInfo");
  return record;
}

CoreDataPHAssetsCropInfo makeRecord(const store::Row& row, const CoreDataPHAssetsCropInfo*) {
  return {row.integer("Z_PK"), row.text("id"), row.blob("json")};
}

CoreDataPHAssetsFaceCount makeRecord(const store::Row& row, const CoreDataPHAssetsFaceCount*) {
  return {row.integer("Z_PK"), row.text("id"), static_cast<std::int16_t>(row.integer("count"))};
}

CoreDataAnimationVersion makeRecord(const store::Row& row, const CoreDataAnimationVersion*) {
  return {row.integer("Z_PK"), row.text("id"), static_cast<std::int32_t>(row.integer("version"))};
}

CoreDataFavoriteSong makeRecord(const store::Row& row, const CoreDataFavoriteSong*) {
  return {row.integer("Z_PK"), row.text("id"), readDate(row, "createdDate")};
}

CoreDataRapPromptWrapper makeRecord(const store::Row& row, const CoreDataRapPromptWrapper*) {
  return {row.integer("Z_PK"), row.text("id"), readDate(row, "createdDate"), row.blob("promptJson"),
          row.blob("songInfoJson")};
}

std::optional<store::Error> saveRecord(store::Context& context, CoreDataPHAsset& record) {
  return write(context, CoreDataPHAsset::entityName, record.objectID,
               {"id", "localIdentifier", "createdDate"},
               {optionalText(record.id), optionalText(record.localIdentifier),
                optionalDate(record.createdDate)});
}

// The two lists are matched by position only, so a new column must be added at the same place in
// both. Save the photo and the crop before linking them, because their objectID is 0 until they
// are inserted.
std::optional<store::Error> saveRecord(store::Context& context, ImageStoredUUID& record) {
  return write(context, ImageStoredUUID::entityName, record.objectID,
               {"id", "isUserCreated", "localIdentifier", "faceIndex", "createdDate",
                "faceTypeString", "url", "coreDataPHAsset", "cropInfo"},
               {optionalText(record.id), std::int64_t{record.isUserCreated ? 1 : 0},
                optionalText(record.localIdentifier), std::int64_t{record.faceIndex},
                optionalDate(record.createdDate), optionalText(record.faceTypeString),
                optionalText(record.url), optionalKey(record.coreDataPHAsset),
                optionalKey(record.cropInfo)});
}

std::optional<store::Error> saveRecord(store::Context& context, CoreDataPHAssetsCropInfo& record) {
  return write(context, CoreDataPHAssetsCropInfo::entityName, record.objectID, {"id", "json"},
               {optionalText(record.id), optionalBlob(record.json)});
}

std::optional<store::Error> saveRecord(store::Context& context, CoreDataPHAssetsFaceCount& record) {
  return write(context, CoreDataPHAssetsFaceCount::entityName, record.objectID, {"id", "count"},
               {optionalText(record.id), std::int64_t{record.count}});
}

std::optional<store::Error> saveRecord(store::Context& context, CoreDataAnimationVersion& record) {
  return write(context, CoreDataAnimationVersion::entityName, record.objectID, {"id", "version"},
               {optionalText(record.id), std::int64_t{record.version}});
}

std::optional<store::Error> saveRecord(store::Context& context, CoreDataFavoriteSong& record) {
  return write(context, CoreDataFavoriteSong::entityName, record.objectID, {"id", "createdDate"},
               {optionalText(record.id), optionalDate(record.createdDate)});
}

std::vector<ImageStoredUUID> imageStoredUUIDs(const store::Context& context,
                                              const CoreDataPHAsset& photo) {
  // The link column holds the photo's row key, not its `id` text. A failed fetch gives an empty
  // list, just like a photo without face pictures.
  return fetchRecords<ImageStoredUUID>(
      context, {ImageStoredUUID::entityName, "coreDataPHAsset == %@", {photo.objectID}, {}, {}});
}

// Pictures without an id are skipped, so the result can be shorter than the input and positions
// need not correspond.
std::vector<std::string> storedImageUUIDs(const std::vector<ImageStoredUUID>& pictures) {
  std::vector<std::string> ids;
  for (const auto& picture : pictures)
    if (picture.id) ids.push_back(*picture.id);
  return ids;
}

// The new record has objectID 0, so this inserts a row each time. The index on id is not unique: a
// second call with the same identifier adds a second row rather than updating the first.
CoreDataPHAssetsFaceCount insertFaceCountRecord(const std::string& identifier, int count,
                                                store::Context& context) {
  CoreDataPHAssetsFaceCount record;
  record.id = identifier;
  // Clamping keeps an oversized count from wrapping to a negative one: 40000 is stored as 32767.
  record.count = static_cast<std::int16_t>(std::clamp(count, -32768, 32767));
  saveRecord(context, record);
  return record;
}

// Escaping "%" as well keeps ids distinct: "a/b" gives "a%2Fb", while an identifier that is
// literally "a%2Fb" gives "a%252Fb". Changing this mapping would leave stored ids unfindable
// without a further migration.
std::string photoRecordId(const std::string& localIdentifier) {
  std::string id;
  for (char c : localIdentifier) {
    if (c == '%')
      id += "%25";
    else if (c == '/')
      id += "%2F";
    else
      id += c;
  }
  return id;
}

std::string legacyPhotoKey(const std::string& key) {
  std::string legacy;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Near the end of the key compare sees fewer than three characters and simply does not match.
    // Skipping the whole escape matters: "%252F" yields "%2F", because the "2F" left over is
    // copied as plain text. For example, "a%2Fbc.jpgindex_0" becomes "abc.jpgindex_0".
    if (key.compare(i, 3, "%25") == 0) {
      legacy += '%';
      i += 2;
    } else if (key.compare(i, 3, "%2F") == 0) {
      i += 2;
    } else {
      legacy += key[i];
    }
  }
  return legacy;
}

}  // namespace content
