#include "platform/store/Database.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

namespace store {

namespace {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

int bindValue(sqlite3_stmt* statement, int index, const Value& value) {
  struct Binder {
    sqlite3_stmt* statement;
    int index;
    int operator()(std::monostate) const { return sqlite3_bind_null(statement, index); }
    int operator()(std::int64_t v) const { return sqlite3_bind_int64(statement, index, v); }
    int operator()(double v) const { return sqlite3_bind_double(statement, index, v); }
    int operator()(const std::string& v) const {
      return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
    int operator()(const Blob& v) const {
      // A zero-length blob must stay a blob, not become NULL.
      if (v.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
      return sqlite3_bind_blob64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT);
    }
  };
  return std::visit(Binder{statement, index}, value);
}

Value columnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      auto bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      int size = sqlite3_column_bytes(statement, column);
      return Blob(bytes, bytes + size);
    }
    default:
      return std::monostate{};
  }
}

}  // namespace

// --- Row ---

int Row::indexOf(const std::string& column) const {
  for (size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == column) return static_cast<int>(i);
  return -1;
}

const Value* Row::value(const std::string& column) const {
  int index = indexOf(column);
  return index < 0 ? nullptr : &values_[static_cast<size_t>(index)];
}

bool Row::isNull(const std::string& column) const {
  auto v = value(column);
  return !v || std::holds_alternative<std::monostate>(*v);
}

std::int64_t Row::integer(const std::string& column, std::int64_t fallback) const {
  auto v = value(column);
  if (!v) return fallback;
  if (auto i = std::get_if<std::int64_t>(v)) return *i;
  // A real reads as SQLite reads it as an integer: cut towards zero and held to the range.
  if (auto d = std::get_if<double>(v)) {
    if (std::isnan(*d)) return fallback;
    if (*d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (*d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(*d);
  }
  return fallback;
}

double Row::real(const std::string& column, double fallback) const {
  auto v = value(column);
  if (!v) return fallback;
  if (auto d = std::get_if<double>(v)) return *d;
  if (auto i = std::get_if<std::int64_t>(v)) return static_cast<double>(*i);
  return fallback;
}

std::optional<std::string> Row::text(const std::string& column) const {
  auto v = value(column);
  if (!v) return std::nullopt;
  if (auto s = std::get_if<std::string>(v)) return *s;
  return std::nullopt;
}

std::optional<Blob> Row::blob(const std::string& column) const {
  auto v = value(column);
  if (!v) return std::nullopt;
  if (auto b = std::get_if<Blob>(v)) return *b;
  if (auto s = std::get_if<std::string>(v)) return Blob(s->begin(), s->end());
  return std::nullopt;
}

// --- Database ---

std::shared_ptr<Database> Database::open(const std::filesystem::path& path, const Model& model,
                                         Error* error) {
  auto fail = [error](Error e) -> std::shared_ptr<Database> {
    if (error) *error = std::move(e);
    return nullptr;
  };
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return fail({-1, "could not create the folder of " + path.string() + ": " + ec.message()});

  std::shared_ptr<Database> database(new Database());
  database->path_ = path;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &database->handle_, flags, nullptr) != SQLITE_OK)
    return fail(database->lastError("open " + path.string()));
  sqlite3_extended_result_codes(database->handle_, 1);
  sqlite3_busy_timeout(database->handle_, 5000);

  // WAL with full synchronisation: a commit that returned is on disk, whatever happens next to
  // the process.
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
    // Switching a new file to WAL takes it whole for a moment. Another process opening it at
    // once may hold it, and SQLite answers busy there without waiting (waiting could deadlock):
    // try again for as long as the busy time-out would have waited.
    std::optional<Error> e;
    for (int attempt = 0; attempt < 500; ++attempt) {
      e = database->query(pragma, {}, [](const Row&) {});
      if (!e || (e->code & 0xff) != SQLITE_BUSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (e) return fail(*e);
  }
  std::optional<std::string> mode;
  database->query("PRAGMA journal_mode", {},
                  [&](const Row& row) { mode = row.text("journal_mode"); });
  if (mode != "wal") return fail({-1, "the database " + path.string() + " cannot use WAL mode"});

  if (auto e = database->migrate(model)) return fail(*e);
  sqlite3_update_hook(database->handle_, &Database::updateHook, database.get());
  return database;
}

Database::~Database() {
  if (inTransaction_) rollback();
  if (handle_) sqlite3_close_v2(handle_);
}

Error Database::lastError(const std::string& context) const {
  int code = handle_ ? sqlite3_extended_errcode(handle_) : SQLITE_NOMEM;
  std::string message = handle_ ? sqlite3_errmsg(handle_) : "out of memory";
  return {code, context + ": " + message};
}

void Database::updateHook(void* self, int, const char*, const char* table, long long) {
  static_cast<Database*>(self)->changedTables_.insert(table);
}

std::optional<Error> Database::query(const std::string& sql, const std::vector<Value>& parameters,
                                     const std::function<void(const Row&)>& each) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK)
    return lastError("prepare");
  StatementHandle statement(raw);
  if (!statement) return Error{-1, "empty statement"};
  if (sqlite3_bind_parameter_count(raw) != static_cast<int>(parameters.size()))
    return Error{SQLITE_RANGE, "statement expects " +
                                   std::to_string(sqlite3_bind_parameter_count(raw)) +
                                   " parameters, got " + std::to_string(parameters.size())};
  for (size_t i = 0; i < parameters.size(); ++i)
    if (bindValue(raw, static_cast<int>(i + 1), parameters[i]) != SQLITE_OK)
      return lastError("bind");

  std::shared_ptr<std::vector<std::string>> names;
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return lastError("step");
    int count = sqlite3_column_count(raw);
    if (!names) {
      names = std::make_shared<std::vector<std::string>>();
      for (int c = 0; c < count; ++c) names->push_back(sqlite3_column_name(raw, c));
    }
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) values.push_back(columnValue(raw, c));
    each(Row(names, std::move(values)));
  }
}

std::optional<Error> Database::execute(const std::string& sql,
                                       const std::vector<Value>& parameters) {
  return query(sql, parameters, [](const Row&) {});
}

std::int64_t Database::lastInsertRowId() const {
  return sqlite3_last_insert_rowid(handle_);
}

int Database::schemaVersion() const {
  int version = 0;
  const_cast<Database*>(this)->query("PRAGMA user_version", {}, [&](const Row& row) {
    version = static_cast<int>(row.integer("user_version"));
  });
  return version;
}

std::optional<Error> Database::migrate(const Model& model) {
  auto newer = [&](int current) {
    return Error{kNewerSchema, "the database " + path_.string() + " has schema version " +
                                   std::to_string(current) + ", newer than this program's " +
                                   std::to_string(model.latestVersion())};
  };
  int current = schemaVersion();
  if (current > model.latestVersion()) return newer(current);
  if (current == model.latestVersion()) return std::nullopt;
  // One write transaction for every step, the version read again inside it: another process
  // opening the same new file at the same moment waits here, then finds the work done.
  if (auto e = execute("BEGIN IMMEDIATE")) return e;
  current = schemaVersion();
  if (current > model.latestVersion()) {
    execute("ROLLBACK");
    return newer(current);
  }
  for (const auto& migration : model.migrations) {
    if (migration.version <= current) continue;
    for (const auto& statement : migration.statements) {
      if (auto e = execute(statement)) {
        execute("ROLLBACK");
        e->message =
            "migration to version " + std::to_string(migration.version) + ": " + e->message;
        return e;
      }
    }
    current = migration.version;
  }
  // PRAGMA takes no parameters; the version is the code's own integer.
  if (auto e = execute("PRAGMA user_version=" + std::to_string(current))) {
    execute("ROLLBACK");
    return e;
  }
  if (auto e = execute("COMMIT")) {
    execute("ROLLBACK");
    return e;
  }
  return std::nullopt;
}

std::optional<Error> Database::checkIntegrity() {
  std::vector<std::string> problems;
  if (auto e = query("PRAGMA quick_check", {}, [&](const Row& row) {
        if (auto text = row.text("quick_check"); text && *text != "ok") problems.push_back(*text);
      }))
    return e;
  if (problems.empty()) return std::nullopt;
  return Error{kDamaged, "the database " + path_.string() + " is damaged: " + problems.front()};
}

std::optional<Error> Database::begin() {
  if (inTransaction_) return std::nullopt;
  if (auto e = execute("BEGIN IMMEDIATE")) return e;
  inTransaction_ = true;
  changedTables_.clear();
  return std::nullopt;
}

std::optional<Error> Database::commit(std::set<std::string>* changedTables) {
  if (!inTransaction_) {
    if (changedTables) changedTables->clear();
    return std::nullopt;
  }
  if (auto e = execute("COMMIT")) {
    // A busy commit leaves the transaction open (nothing is lost, a later save may succeed); an
    // I/O failure may have rolled it back already.
    if (sqlite3_get_autocommit(handle_)) {
      inTransaction_ = false;
      changedTables_.clear();
    }
    return e;
  }
  inTransaction_ = false;
  if (changedTables) *changedTables = std::move(changedTables_);
  changedTables_.clear();
  return std::nullopt;
}

void Database::rollback() {
  if (!inTransaction_) return;
  execute("ROLLBACK");
  inTransaction_ = false;
  changedTables_.clear();
}

}  // namespace store
