// The service's one storage seam. Everything the service keeps goes through
// `Storage::transact`: a unit of work that either commits whole or leaves no
// trace. Statements are parameterised text (positional "?"), so a different
// SQL database can stand behind the same interface by implementing these two
// classes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace fernhop::service {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct SqlRow {
  std::vector<SqlValue> columns;

  std::int64_t integer(std::size_t index, std::int64_t fallback = 0) const;
  double real(std::size_t index, double fallback = 0.0) const;
  std::string text(std::size_t index) const;
  bool is_null(std::size_t index) const;
};

using SqlRows = std::vector<SqlRow>;

enum class StorageStatus {
  ok,
  constraint,  // a unique or primary key rule refused the change
  failed,      // anything else: the transaction is rolled back
};

// Only valid inside the callback of `Storage::transact`.
class StorageTransaction {
 public:
  virtual ~StorageTransaction() = default;
  virtual StorageStatus execute(std::string_view sql, const std::vector<SqlValue>& params = {}) = 0;
  virtual StorageStatus query(std::string_view sql, const std::vector<SqlValue>& params,
                              SqlRows& rows) = 0;
  // Rows changed by the last `execute`.
  virtual std::int64_t changed_rows() = 0;
  virtual std::int64_t last_insert_id() = 0;
};

// One migration: the schema version it leads to and the statements it runs.
struct Migration {
  int version;
  std::vector<std::string> statements;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // Runs `work` in one transaction; commits when it returns true, rolls back
  // otherwise (and on any failed statement). Error::unavailable when the
  // database itself failed.
  virtual Error transact(const std::function<bool(StorageTransaction&)>& work) = 0;
  // Applies every migration above the stored schema version, each in its own
  // transaction, in order.
  virtual Error migrate(const std::vector<Migration>& migrations) = 0;
  virtual int schema_version() = 0;
  // The last database failure, for logs (never holds parameter values).
  virtual std::string last_error() const = 0;
};

}  // namespace fernhop::service
