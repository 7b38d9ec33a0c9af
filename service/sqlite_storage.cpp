/*
 * Runs the service's units of work against one SQLite connection. transact opens a transaction,
 * hands the callback a Transaction bound to this storage, and commits only when the callback
 * returns true and no statement failed outright. Statements sent through a Transaction end up in
 * run, which takes a compiled statement from the connection's cache, binds values, copies rows out
 * and resets it for the next use. migrate builds on transact and schema_version, and open sets up
 * the connection before either can be called.
 */
#include "service/sqlite_storage.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

namespace fernhop::service {

// A real is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Text, NULL and an index past the
// last column all give the fallback, so a caller cannot tell them apart here; is_null separates
// out text.
std::int64_t SqlRow::integer(std::size_t index, std::int64_t fallback) const {
  if (index >= columns.size()) return fallback;
  if (auto* v = std::get_if<std::int64_t>(&columns[index])) return *v;
  if (auto* d = std::get_if<double>(&columns[index])) return static_cast<std::int64_t>(*d);
  return fallback;
}

double SqlRow::real(std::size_t index, double fallback) const {
  if (index >= columns.size()) return fallback;
  if (auto* d = std::get_if<double>(&columns[index])) return *d;
  if (auto* v = std::get_if<std::int64_t>(&columns[index])) return static_cast<double>(*v);
  return fallback;
}

// Integers are written in decimal (42 gives "42"), but reals and NULL give an empty string, the
// same as a missing column.
std::string SqlRow::text(std::size_t index) const {
  if (index >= columns.size()) return {};
  if (auto* s = std::get_if<std::string>(&columns[index])) return *s;
  if (auto* v = std::get_if<std::int64_t>(&columns[index])) return std::to_string(*v);
  return {};
}

bool SqlRow::is_null(std::size_t index) const {
  return index >= columns.size() || std::holds_alternative<std::nullptr_t>(columns[index]);
}

class SqliteStorage::Transaction final : public StorageTransaction {
 public:
  explicit Transaction(SqliteStorage& owner) : owner_(owner) {}

  StorageStatus execute(std::string_view sql, const std::vector<SqlValue>& params) override {
    SqlRows ignored;
    return run(sql, params, nullptr);
  }
  StorageStatus query(std::string_view sql, const std::vector<SqlValue>& params,
                      SqlRows& rows) override {
    rows.clear();
    return run(sql, params, &rows);
  }
  // This count and the id below belong to the connection, so read them right after the statement
  // they concern. An insert refused by a constraint leaves the earlier id in place.
  std::int64_t changed_rows() override { return sqlite3_changes64(owner_.db_); }
  std::int64_t last_insert_id() override { return sqlite3_last_insert_rowid(owner_.db_); }

  // Once set it stays set: run then refuses further statements, and transact rolls back even if
  // the callback ignores the status and returns true. A constraint refusal does not set it.
  bool failed = false;

 private:
  StorageStatus run(std::string_view sql, const std::vector<SqlValue>& params, SqlRows* rows) {
    if (failed) return StorageStatus::failed;
    sqlite3_stmt* stmt = owner_.prepared(sql);
    if (!stmt) {
      failed = true;
      return StorageStatus::failed;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers its parameters from 1, so params[0] goes to slot 1. A value with no
      // matching "?" makes the bind fail, while a "?" left without a value reads as NULL.
      const int slot = static_cast<int>(i) + 1;
      const SqlValue& p = params[i];
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(p)) {
        rc = sqlite3_bind_null(stmt, slot);
      } else if (auto* v = std::get_if<std::int64_t>(&p)) {
        rc = sqlite3_bind_int64(stmt, slot, *v);
      } else if (auto* d = std::get_if<double>(&p)) {
        rc = sqlite3_bind_double(stmt, slot, *d);
      } else {
        const std::string& s = std::get<std::string>(p);
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement never points into the
        // caller's string. The explicit size keeps embedded zero bytes.
        rc = sqlite3_bind_text64(stmt, slot, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) {
        owner_.last_error_ = sqlite3_errmsg(owner_.db_);
        // The statement stays in the cache after a failure, so it has to be handed back clean here
        // as well.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        failed = true;
        return StorageStatus::failed;
      }
    }
    StorageStatus status = StorageStatus::ok;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        if (rows) {
          // Values are copied into the row because SQLite's own buffers last only until the next
          // step or reset. The callback can therefore run the same SQL again while still holding
          // earlier rows.
          SqlRow row;
          const int n = sqlite3_column_count(stmt);
          row.columns.reserve(n);
          for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
              case SQLITE_INTEGER:
                // The cast names the variant's exact alternative, since SQLite's 64-bit type may
                // be a different C++ type of the same width.
                row.columns.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
                break;
              case SQLITE_FLOAT: row.columns.emplace_back(sqlite3_column_double(stmt, c)); break;
              case SQLITE_NULL: row.columns.emplace_back(nullptr); break;
              default: {
                // Fetch the text before its byte count: the first call may convert the value, and
                // the count then describes the converted form. A blob also lands here, and an
                // empty one can give a null pointer with a count of 0.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                const int bytes = sqlite3_column_bytes(stmt, c);
                row.columns.emplace_back(
                    std::string(text ? text : "", static_cast<std::size_t>(bytes)));
              }
            }
          }
          rows->push_back(std::move(row));
        }
        continue;
      }
      if (rc == SQLITE_DONE) break;
      owner_.last_error_ = sqlite3_errmsg(owner_.db_);
      // The low byte holds the primary result code, so extended codes match too: 2067 (a unique
      // rule) & 0xff is 19, SQLITE_CONSTRAINT. NOT NULL, CHECK and foreign key refusals share that
      // code and are reported the same way.
      if ((rc & 0xff) == SQLITE_CONSTRAINT) {
        // A refused change leaves the transaction usable: the caller decides.
        status = StorageStatus::constraint;
      } else {
        status = StorageStatus::failed;
        failed = true;
      }
      break;
    }
    sqlite3_reset(stmt);
    // A reset alone keeps the bound values, so without this a later call with fewer parameters
    // would silently reuse old ones.
    sqlite3_clear_bindings(stmt);
    return status;
  }

  SqliteStorage& owner_;
};

std::unique_ptr<SqliteStorage> SqliteStorage::open(const std::string& path, SyncMode sync,
                                                   std::string& error) {
  // The database holds server secrets and password hashes: owner only, also
  // for the WAL and shared-memory files SQLite creates beside it.
  const mode_t old_mask = umask(077);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  umask(old_mask);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails. It carries the message and must still
    // be closed, as no SqliteStorage owns it yet.
    error = db ? sqlite3_errmsg(db) : "out of memory";
    if (db) sqlite3_close(db);
    return nullptr;
  }
  // The mask affects only a newly created file; this narrows one that already existed. It comes
  // before the switch to WAL because SQLite gives the side files the database file's permissions.
  chmod(path.c_str(), 0600);
  std::unique_ptr<SqliteStorage> storage(new SqliteStorage(db));
  // Another connection holding the lock is waited for up to 5 seconds before a statement fails as
  // busy.
  sqlite3_busy_timeout(db, 5000);
  const char* sync_sql =
      sync == SyncMode::full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
  // Foreign key checking is a per-connection setting that SQLite ignores inside a transaction, so
  // it is set here on every open. From this point the unique_ptr closes the handle on an early
  // return.
  if (!storage->run_plain("PRAGMA journal_mode=WAL") || !storage->run_plain(sync_sql) ||
      !storage->run_plain("PRAGMA foreign_keys=ON")) {
    error = storage->last_error_;
    return nullptr;
  }
  return storage;
}

SqliteStorage::~SqliteStorage() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close(db_);
}

bool SqliteStorage::run_plain(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    last_error_ = message ? message : "sqlite error";
    sqlite3_free(message);
    return false;
  }
  return true;
}

// Entries stay until the storage is destroyed and are keyed by the full text, so pass changing
// values as parameters; building them into the SQL would add an entry for each new text. The cache
// owns the statement, and callers only reset it.
sqlite3_stmt* SqliteStorage::prepared(std::string_view sql) {
  auto it = statements_.find(std::string(sql));
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    last_error_ = sqlite3_errmsg(db_);
    return nullptr;
  }
  statements_.emplace(std::string(sql), stmt);
  return stmt;
}

// Taking the write lock at the start means waiting happens here and not halfway through the work.
// Calls cannot be nested, because SQLite refuses a BEGIN inside an open transaction. When the
// callback returns false with no failed statement, the result is invalid_data, which sets a
// caller's own refusal apart from a database failure.
Error SqliteStorage::transact(const std::function<bool(StorageTransaction&)>& work) {
  if (!run_plain("BEGIN IMMEDIATE")) return Error::unavailable;
  Transaction txn(*this);
  const bool commit = work(txn) && !txn.failed;
  if (commit) {
    if (run_plain("COMMIT")) return Error::ok;
    // A COMMIT that fails, for example as busy, can leave the transaction open, and the next BEGIN
    // would then be refused.
    run_plain("ROLLBACK");
    return Error::unavailable;
  }
  run_plain("ROLLBACK");
  return txn.failed ? Error::unavailable : Error::invalid_data;
}

int SqliteStorage::schema_version() {
  int version = 0;
  transact([&](StorageTransaction& txn) {
    SqlRows rows;
    // MAX over an empty table is NULL, which COALESCE turns into 0, so on a new database every
    // migration numbered 1 or above runs.
    if (txn.query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {}, rows) ==
            StorageStatus::ok &&
        !rows.empty())
      version = static_cast<int>(rows[0].integer(0));
    return true;
  });
  return version;
}

Error SqliteStorage::migrate(const std::vector<Migration>& migrations) {
  if (!run_plain("CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, "
                 "applied_at INTEGER NOT NULL)"))
    return Error::unavailable;
  const int current = schema_version();
  for (const Migration& m : migrations) {
    // The stored version is read once, before the loop, so the list must be in ascending order.
    // With 3 stored and 1 to 5 listed, 4 and 5 run; if 5 fails, 4 stays and the next start resumes
    // at 5.
    if (m.version <= current) continue;
    const Error e = transact([&](StorageTransaction& txn) {
      for (const std::string& sql : m.statements)
        if (txn.execute(sql) != StorageStatus::ok) return false;
      // The version row commits together with the changes it records, so a migration is never half
      // applied or applied without being noted.
      return txn.execute(
                 "INSERT INTO schema_migrations(version, applied_at) "
                 "VALUES(?, CAST(strftime('%s','now') AS INTEGER))",
                 {static_cast<std::int64_t>(m.version)}) == StorageStatus::ok;
    });
    if (e != Error::ok) {
      if (last_error_.empty()) last_error_ = "migration " + std::to_string(m.version) + " failed";
      return Error::unavailable;
    }
  }
  return Error::ok;
}

}  // namespace fernhop::service
