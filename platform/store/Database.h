#pragma once
// One SQLite database file in WAL mode, opened with its model's migrations applied. Every value
// reaches SQL through bound parameters; statement texts are the code's own constants.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace store {

struct Error {
  int code = 0;  // the SQLite result code, or a negative code of this layer (below)
  std::string message;
  std::string localizedDescription() const { return message; }
};

// The codes of this layer's own errors: -1 for any other; a file written by a newer model; a
// file whose pages a check found damaged (SQLite's own code for a damaged file is 11).
inline constexpr int kNewerSchema = -2;
inline constexpr int kDamaged = 11;

using Blob = std::vector<std::uint8_t>;
// A bound parameter or a column value. monostate is SQL NULL.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// One result row; columns are found by name, so added columns do not disturb readers.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  bool has(const std::string& column) const { return indexOf(column) >= 0; }
  bool isNull(const std::string& column) const;
  // Typed reads; a NULL or missing column gives the fall-back. A real read as an integer is cut
  // towards zero and held to the 64-bit range (NaN gives the fall-back), as SQLite reads it.
  std::int64_t integer(const std::string& column, std::int64_t fallback = 0) const;
  double real(const std::string& column, double fallback = 0) const;
  std::optional<std::string> text(const std::string& column) const;
  std::optional<Blob> blob(const std::string& column) const;

 private:
  int indexOf(const std::string& column) const;
  const Value* value(const std::string& column) const;
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

// A schema step: statements run in one transaction, after which the schema version is `version`.
struct Migration {
  int version = 0;
  std::vector<std::string> statements;
};

// The managed-object model: a name and the ordered migrations that build its tables.
struct Model {
  std::string name;
  std::vector<Migration> migrations;
  int latestVersion() const { return migrations.empty() ? 0 : migrations.back().version; }
};

class Database {
 public:
  // Requires: the folder of `path` may be created. Ensures: the file is open in WAL mode with
  // full synchronisation, foreign keys on, and migrated to the model's latest version, all steps
  // in one write transaction that reads the version again inside it (so two processes opening
  // one new file both succeed). Fails when the file cannot be opened, is not a database, or was
  // written by a newer model (kNewerSchema).
  static std::shared_ptr<Database> open(const std::filesystem::path& path, const Model& model,
                                        Error* error);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::optional<Error> execute(const std::string& sql, const std::vector<Value>& parameters = {});
  std::optional<Error> query(const std::string& sql, const std::vector<Value>& parameters,
                             const std::function<void(const Row&)>& each);
  std::int64_t lastInsertRowId() const;
  // SQLite's quick check of every page and index: nothing when it finds the file whole,
  // otherwise a kDamaged error naming the first problem.
  std::optional<Error> checkIntegrity();
  int schemaVersion() const;
  const std::filesystem::path& path() const { return path_; }

  // Write transactions: begin() is idempotent; commit() returns the tables changed since begin.
  std::optional<Error> begin();
  std::optional<Error> commit(std::set<std::string>* changedTables = nullptr);
  void rollback();
  bool inTransaction() const { return inTransaction_; }
  bool hasChanges() const { return !changedTables_.empty(); }

 private:
  Database() = default;
  std::optional<Error> migrate(const Model& model);
  Error lastError(const std::string& context) const;
  static void updateHook(void* self, int operation, const char* database, const char* table,
                         long long rowId);

  sqlite3* handle_ = nullptr;
  std::filesystem::path path_;
  bool inTransaction_ = false;
  std::set<std::string> changedTables_;
};

}  // namespace store
