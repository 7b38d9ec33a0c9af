// SQLite behind the storage seam: one connection in WAL mode, prepared
// statements cached by their text, every unit of work in BEGIN IMMEDIATE.
// The connection is not shared between threads; the service serialises its
// callers.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "service/storage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fernhop::service {

enum class SyncMode { full, normal };

class SqliteStorage final : public Storage {
 public:
  // Opens (creating when missing) the database file, readable by its owner
  // only. Null with `error` filled when it cannot be opened.
  static std::unique_ptr<SqliteStorage> open(const std::string& path, SyncMode sync,
                                             std::string& error);
  ~SqliteStorage() override;

  Error transact(const std::function<bool(StorageTransaction&)>& work) override;
  Error migrate(const std::vector<Migration>& migrations) override;
  int schema_version() override;
  std::string last_error() const override { return last_error_; }

 private:
  class Transaction;
  explicit SqliteStorage(sqlite3* db) : db_(db) {}
  sqlite3_stmt* prepared(std::string_view sql);
  bool run_plain(const char* sql);

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::string last_error_;
};

}  // namespace fernhop::service
