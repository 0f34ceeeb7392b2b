#pragma once
// Bringing a plan back in from Markdown: the text the export writes, and the task lists other
// tools keep (`- [ ]`, `- [x]`, `* [ ]`, plain `- ` lines under a date heading). All or nothing,
// in one transaction, and a task already in the plan is not added again, so importing an export
// into the plan it came from adds nothing.
//   limits · problems · reading the text · importing

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql.hpp"

namespace zefko::core {

// ---- limits -------------------------------------------------------------------------------------

inline constexpr std::size_t MAX_IMPORT_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_IMPORT_TASKS = 10000;
// In characters (code points) of the trimmed title.
inline constexpr std::size_t MAX_TITLE_CHARACTERS = 1000;

// ---- problems -----------------------------------------------------------------------------------

// Why a file was not imported; nothing was changed.
struct ImportProblem {
  enum class Kind { unreadable, too_large, not_text, not_utf8, empty, no_tasks, too_many, title_too_long, database };
  Kind kind = Kind::unreadable;
  std::size_t line = 0;  // title_too_long: the line's number, from 1
  std::string detail;    // unreadable, database: what the system said
};

// For the command line.
std::string import_problem_text(const ImportProblem& problem);
// For the page, in the planner's own language.
std::string import_problem_text_zh(const ImportProblem& problem);

template <class T>
using ImportResult = std::expected<T, ImportProblem>;

// ---- reading the text ---------------------------------------------------------------------------

struct ImportedTask {
  std::string title;                // trimmed like a typed title
  std::optional<std::int64_t> day;  // nullopt: the undecided box
  bool completed = false;
  bool operator==(const ImportedTask&) const = default;
};

// The tasks of a Markdown text, in the file's order. `now_ms` gives the year of a "今日" heading
// when the text has no export time line.
ImportResult<std::vector<ImportedTask>> read_plan_text(std::string_view bytes, std::int64_t now_ms);

// ---- importing ----------------------------------------------------------------------------------

struct ImportReport {
  std::size_t added = 0;
  std::size_t present = 0;  // lines whose task the plan already held
};

// Adds the text's tasks that the plan does not hold yet, each at the end of its day, in one
// transaction. A task is held when a task of the same day, title and state is there (undecided:
// the same title), one for each equal line.
ImportResult<ImportReport> import_plan_text(SqlBridge& sql, std::string_view bytes, std::int64_t now_ms);
// The same for a file, refused unread when it is larger than MAX_IMPORT_BYTES.
ImportResult<ImportReport> import_plan_file(SqlBridge& sql, const std::filesystem::path& file, std::int64_t now_ms);

}  // namespace zefko::core
