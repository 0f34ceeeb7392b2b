#pragma once
// The planner's database as the host itself reads and writes it, for the actions that come from
// outside the window: the same file, the same statements as the page's store (a unit test holds
// them to the page's own text), so the page shows what the host did at its next refresh.
//   statements · tasks · the export text

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "error.hpp"
#include "local_time.hpp"
#include "sql.hpp"

namespace zefko::core {

inline constexpr std::string_view PLAN_DATABASE = DATABASE_CONNECTION;

namespace statements {
inline constexpr std::string_view CREATE_TASKS = R"(CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  date INTEGER,
  completed INTEGER NOT NULL DEFAULT 0,
  createdAt INTEGER NOT NULL,
  orderIndex REAL NOT NULL,
  originalDate INTEGER
))";
inline constexpr std::string_view CREATE_SETTINGS = R"(CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
))";
inline constexpr std::string_view TABLE_INFO = "PRAGMA table_info(tasks)";
inline constexpr std::string_view ADD_ORIGINAL_DATE = "ALTER TABLE tasks ADD COLUMN originalDate INTEGER";
inline constexpr std::string_view FILL_ORIGINAL_DATE = "UPDATE tasks SET originalDate = date WHERE date IS NOT NULL";
inline constexpr std::string_view NEXT_ORDER_UNDECIDED =
    "SELECT COALESCE(MAX(orderIndex), 0) AS v FROM tasks WHERE date IS NULL";
inline constexpr std::string_view NEXT_ORDER_DAY = "SELECT COALESCE(MAX(orderIndex), 0) AS v FROM tasks WHERE date = ?";
inline constexpr std::string_view INSERT_TASK =
    "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, ?, ?, ?)";
inline constexpr std::string_view LIST_ALL =
    "SELECT * FROM tasks ORDER BY (date IS NULL), date ASC, orderIndex ASC, createdAt ASC";
}  // namespace statements

// ---- tasks --------------------------------------------------------------------------------------

struct TaskRecord {
  std::string id;
  std::string title;
  std::optional<std::int64_t> date;
  bool completed = false;
  std::int64_t created_at = 0;
  double order_index = 0;
  std::optional<std::int64_t> original_date;
};

// The title without the white space the page's store removes from both ends.
std::string trim_title(std::string_view title);
// A random version-4 UUID in lowercase canonical form.
std::string new_task_id();

// Creates the tables when missing and brings an older file up to date, as the page does first.
Result<void> prepare_plan(SqlBridge& sql);
// Adds an unfinished task at the end of the day (nullopt: of the undecided box), as the page's
// addTask does; the new id. A blank title is refused.
Result<std::string> add_plan_task(SqlBridge& sql, std::string_view title, std::optional<std::int64_t> day,
                                  std::int64_t now_ms);
// Every task: the dated ones by day, then the undecided box.
Result<std::vector<TaskRecord>> list_all_plan_tasks(SqlBridge& sql);

// ---- the export text ----------------------------------------------------------------------------

// The Markdown text of the whole plan, line for line what the page's export writes.
std::string build_export_text(const std::vector<TaskRecord>& tasks, std::int64_t today, const LocalTime& now);
// Reads the plan and writes its export text to `path` (created or replaced).
Result<void> export_plan_to(SqlBridge& sql, const std::string& path, std::int64_t now_ms);

}  // namespace zefko::core
