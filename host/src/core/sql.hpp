#pragma once
// The SQL bridge over SQLite: connection strings name files in the configuration folder; every
// value is bound, never spliced. Thread-safe: the devhost serves calls from several threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

struct sqlite3;

namespace zefko::core {

struct ExecuteResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// What one call may cost: every call runs under its connection's lock, so a statement that never
// ends would hold up every later one.
struct SqlLimits {
  std::chrono::milliseconds statement_budget{10000};
  std::size_t max_answer_bytes = 64 * 1024 * 1024;
};

// One statement of a batch of reads: its text and its values (a JSON array).
struct SelectStatement {
  std::string_view query;
  const nlohmann::json& values;
};

class SqlBridge {
 public:
  // config_dir: the application's configuration folder; nullopt when it could not be resolved
  // (then every load fails with a clear error).
  explicit SqlBridge(std::optional<std::filesystem::path> config_dir, SqlLimits limits = {});
  ~SqlBridge();
  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  // "sqlite:vornel.db" → <config_dir>/vornel.db, creating missing folders and the file.
  // Answers the connection string itself, which is the handle.
  Result<std::string> load(std::string_view db);
  // values: a JSON array of numbers, strings, null (booleans bind as 1/0).
  Result<ExecuteResult> execute(std::string_view db, std::string_view query, const nlohmann::json& values);
  // The rows as JSON text: an array of objects keyed by the statement's own column names, in
  // result order.
  Result<std::string> select(std::string_view db, std::string_view query, const nlohmann::json& values);
  // Several selects in one call: each statement's rows (as select answers them) or its own error.
  // They run one after another with nothing in between and, outside a transaction the caller
  // has begun, inside one read transaction, so all of them see the database at the same moment.
  // Fails as a whole only when the connection cannot be had.
  Result<std::vector<Result<std::string>>> select_batch(std::string_view db,
                                                        const std::vector<SelectStatement>& statements);
  Result<void> close(std::string_view db);

  // The file a connection string maps to (no side effects): symbolic links followed, and
  // refused unless it really lies inside the configuration folder.
  Result<std::filesystem::path> resolve(std::string_view db) const;

  // Whether a database was changed by another program since the last ask (a restore), or an
  // open failed since then; the page's view of its data may then be stale.
  bool changed_elsewhere();

  // Called with the database file before a statement that changes a table's layout runs (the
  // page's migration of an older file), so that a copy of the old layout can be kept first.
  void on_schema_change(std::function<void(const std::filesystem::path&)> before);

  // Called with every connection this bridge opens, before its first statement: a test adds
  // functions of its own there (a statement made slow on purpose). The program sets none.
  void on_open(std::function<void(sqlite3*)> prepare);

 private:
  struct Connection;
  Result<std::shared_ptr<Connection>> connection(std::string_view db);

  std::optional<std::filesystem::path> config_dir_;
  SqlLimits limits_;
  std::function<void(const std::filesystem::path&)> before_schema_change_;
  std::function<void(sqlite3*)> prepare_connection_;
  std::mutex mutex_;
  bool open_failed_ = false;
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> connections_;
};

}  // namespace zefko::core
