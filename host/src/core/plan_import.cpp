/*
 * Turns Markdown text into tasks and adds to the plan those it lacks. A file's bytes go through
 * import_plan_file to import_plan_text, which has read_plan_text check and parse the whole text
 * before any statement reaches the database. The plan is then prepared, and add_missing compares
 * and inserts inside one transaction that is committed or rolled back as a whole. The parser goes
 * line by line and carries the section set by the last heading, which decides a task's day and
 * whether a line without a check box counts. Failures travel as ImportProblem, with database
 * errors converted on the way out.
 */
#include "plan_import.hpp"

// Sections: problems · the text's bytes · headings and items · reading the text · importing.

#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "command_line.hpp"
#include "paths.hpp"
#include "plan.hpp"
#include "utf8.hpp"

namespace zefko::core {

using nlohmann::json;

namespace {

// Unlike statements::INSERT_TASK, this takes the completed state as a parameter. The seven
// placeholders must stay in the order of the array add_missing builds.
constexpr std::string_view INSERT_IMPORTED =
    "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, ?, ?, ?, ?)";
// Compared with a whole line, so even a trailing space keeps a text from counting as an export.
constexpr std::string_view EXPORT_TITLE = "# Zefko — 计划导出";
constexpr std::string_view EXPORT_TIME = "导出时间：";
constexpr std::string_view UNDECIDED_HEADING = "待定";
// Ends with the opening bracket, so the month's digits come directly after the prefix.
constexpr std::string_view TODAY_HEADING = "今日（";

// The line stays 0; read_plan_text sets it afterwards for a title that is too long.
ImportProblem problem(ImportProblem::Kind kind, std::string detail = {}) { return {kind, 0, std::move(detail)}; }

}  // namespace

// ---- problems -----------------------------------------------------------------------------------

std::string import_problem_text(const ImportProblem& p) {
  using Kind = ImportProblem::Kind;
  // With no default case, a compiler can warn when a new kind has no text. A kind without a case
  // falls through to the general sentence at the end, here and in import_problem_text_zh.
  switch (p.kind) {
    case Kind::unreadable:
      return "the file cannot be read: " + p.detail;
    case Kind::too_large:
      return "the file is larger than 1 MB; a plan is far smaller";
    case Kind::not_text:
      return "the file is not text (it holds zero bytes)";
    case Kind::not_utf8:
      return "the file is not UTF-8 text";
    case Kind::empty:
      return "the file is empty";
    case Kind::no_tasks:
      return "the file holds no task line (such as \"- [ ] title\")";
    case Kind::too_many:
      return "the file holds more than " + std::to_string(MAX_IMPORT_TASKS) + " tasks";
    case Kind::title_too_long:
      return "the title on line " + std::to_string(p.line) + " is longer than " +
             std::to_string(MAX_TITLE_CHARACTERS) + " characters";
    case Kind::database:
      return "the plan could not be written: " + p.detail;
  }
  return "the file cannot be imported";
}

std::string import_problem_text_zh(const ImportProblem& p) {
  using Kind = ImportProblem::Kind;
  switch (p.kind) {
    case Kind::unreadable:
      return "无法读取文件：" + p.detail;
    case Kind::too_large:
      return "文件超过 1 MB，不是计划文件";
    case Kind::not_text:
      return "这不是文本文件";
    case Kind::not_utf8:
      return "文件不是 UTF-8 文本";
    case Kind::empty:
      return "文件是空的";
    case Kind::no_tasks:
      return "文件里没有任务行（如“- [ ] 标题”）";
    case Kind::too_many:
      return "文件里的任务超过 " + std::to_string(MAX_IMPORT_TASKS) + " 个";
    case Kind::title_too_long:
      return "第 " + std::to_string(p.line) + " 行的标题超过 " + std::to_string(MAX_TITLE_CHARACTERS) + " 个字符";
    case Kind::database:
      return "无法写入计划：" + p.detail;
  }
  return "无法导入这个文件";
}

namespace {

// ---- the text's bytes ---------------------------------------------------------------------------

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = next_utf8(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which gives the number of
// characters only for valid UTF-8. "待定" has six bytes, four of them continuation bytes, so the
// count is 2.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool is_blank(std::string_view text) { return trim_title(text).empty(); }

// ---- headings and items -------------------------------------------------------------------------

// Leading decimal digits as a number; advances `text` past them.
std::optional<int> take_number(std::string_view& text, std::size_t most) {
  // The limit keeps the value within an int (callers pass 2 or 4), which is why the result of
  // from_chars is not examined. It also rejects long numbers indirectly: "123月" with a limit of 2
  // yields 12 and leaves "3月", so the caller's take of "月" fails.
  std::size_t length = 0;
  while (length < text.size() && length < most && text[length] >= '0' && text[length] <= '9') ++length;
  if (length == 0) return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + length, value);
  text.remove_prefix(length);
  return value;
}

// On a mismatch the text is left as it was, so a caller can go on to try another form.
bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Days since 1970-01-01: 2026-12-20 gives 20807. A date the calendar lacks, such as 30 February,
// gives nullopt.
std::optional<std::int64_t> day_of(int year, int month, int day) {
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch().count();
}

// "2026-12-20", "2026年12月20日 周日" or the export's "今日（12月20日 周日）", each perhaps with more
// words after the date; nullopt for any other heading.
std::optional<std::int64_t> heading_day(std::string_view text, int today_year) {
  // The byte after the ten of the date must be a blank, so "2026-12-201" is not read as a date
  // with a stray digit. When parse_day refuses the text, the other forms are still tried.
  if (text.size() >= 10 && (text.size() == 10 || text[10] == ' ' || text[10] == '\t')) {
    if (const auto day = parse_day(text.substr(0, 10))) return day;
  }
  // This form carries no year, so today_year supplies it. The weekday and the closing bracket
  // after "日" are not looked at.
  std::string_view rest = text;
  if (take(rest, TODAY_HEADING)) {
    const auto month = take_number(rest, 2);
    if (!month || !take(rest, "月")) return std::nullopt;
    const auto day = take_number(rest, 2);
    if (!day || !take(rest, "日")) return std::nullopt;
    return day_of(today_year, *month, *day);
  }
  const auto year = take_number(rest, 4);
  if (!year || !take(rest, "年")) return std::nullopt;
  const auto month = take_number(rest, 2);
  if (!month || !take(rest, "月")) return std::nullopt;
  const auto day = take_number(rest, 2);
  if (!day || !take(rest, "日")) return std::nullopt;
  return day_of(*year, *month, *day);
}

// The text of a Markdown heading ("## text"); nullopt when the line is none.
std::optional<std::string_view> heading_text(std::string_view line) {
  // Counting goes up to seven so that six signs, the deepest heading, can be told from more.
  // "#tag" is refused for want of a blank, while a bare "##" is a heading with empty text.
  std::size_t level = 0;
  while (level < line.size() && level < 7 && line[level] == '#') ++level;
  if (level == 0 || level > 6) return std::nullopt;
  if (level < line.size() && line[level] != ' ' && line[level] != '\t') return std::nullopt;
  return line.substr(level);
}

// The views point into the line, so an Item is valid only as long as the text it was read from.
struct Item {
  std::string_view rest;    // after the bullet
  std::optional<bool> box;  // the check box's state, when there is one
  std::string_view after_box;
};

// A list item: "- ", "* " or "+ " (indented or not), perhaps with "[ ]", "[x]" or "[X]".
std::optional<Item> list_item(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size()) return std::nullopt;
  const char bullet = line[at];
  if (bullet != '-' && bullet != '*' && bullet != '+') return std::nullopt;
  // A blank or the line's end must follow the bullet, which keeps "---" and "**bold**" from being
  // items.
  if (at + 1 < line.size() && line[at + 1] != ' ' && line[at + 1] != '\t') return std::nullopt;
  Item item;
  // For a bullet that ends the line, at + 2 is one past the size and substr would throw, so the
  // rest is made empty by hand.
  item.rest = at + 2 <= line.size() ? line.substr(at + 2) : std::string_view();
  std::string_view rest = item.rest;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  // The closing bracket must be followed by a blank or the end, so "[x](notes)" stays part of a
  // title. For "[x] Milk" the text after the box starts at index 4. With another character inside,
  // as in "[y] Milk", box stays empty and the whole text remains in rest.
  if (rest.size() >= 3 && rest[0] == '[' && rest[2] == ']' && (rest.size() == 3 || rest[3] == ' ' || rest[3] == '\t')) {
    if (rest[1] == ' ') item.box = false;
    else if (rest[1] == 'x' || rest[1] == 'X') item.box = true;
    if (item.box) item.after_box = rest.size() > 4 ? rest.substr(4) : std::string_view();
  }
  return item;
}

// The year of the export time line "导出时间：2026-12-14 09:05".
std::optional<int> export_year(std::string_view line) {
  // Works on its own copy of the view, so the caller's line is unchanged. The ten bytes of the
  // date must parse; the time after them is not checked.
  if (!take(line, EXPORT_TIME) || line.size() < 10) return std::nullopt;
  if (!parse_day(line.substr(0, 10))) return std::nullopt;
  std::string_view digits = line;
  return take_number(digits, 4);
}

}  // namespace

// ---- reading the text ---------------------------------------------------------------------------

ImportResult<std::vector<ImportedTask>> read_plan_text(std::string_view bytes, std::int64_t now_ms) {
  using Kind = ImportProblem::Kind;
  if (bytes.size() > MAX_IMPORT_BYTES) return std::unexpected(problem(Kind::too_large));
  // A zero byte is valid UTF-8, so it needs a check of its own.
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected(problem(Kind::not_text));
  if (!is_utf8(bytes)) return std::unexpected(problem(Kind::not_utf8));
  std::string_view text = bytes;
  // A byte order mark left in place would keep the first line from matching the export's title or
  // starting with "#". Its absence is fine, so the result is ignored.
  take(text, "\xEF\xBB\xBF");
  if (is_blank(text)) return std::unexpected(problem(Kind::empty));

  // The lines are views into `bytes`, without their "\n" or "\r\n". A text that ends in a line
  // break yields one last empty line, which adds no task.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  // The export writes its undecided lines without a box: there the whole rest is the title, even
  // when it starts with "[x] ".
  bool from_export = false;
  int today_year = local_time_of(now_ms).year;
  // Only the first line that is not blank decides whether this is an export.
  for (const std::string_view line : lines) {
    if (is_blank(line)) continue;
    from_export = line == EXPORT_TITLE;
    break;
  }
  // The first export time line wins, wherever it stands; without one the year of now_ms remains.
  for (const std::string_view line : lines) {
    if (const auto year = export_year(line)) {
      today_year = *year;
      break;
    }
  }

  enum class Section { none, day, undecided };
  Section section = Section::none;
  std::optional<std::int64_t> day;
  std::vector<ImportedTask> tasks;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    if (const auto heading = heading_text(line)) {
      const std::string trimmed = trim_title(*heading);
      if (trimmed == UNDECIDED_HEADING) {
        section = Section::undecided;
        day.reset();
      } else if (const auto found = heading_day(trimmed, today_year)) {
        section = Section::day;
        day = found;
      } else {
        // Any other heading ends the section before it: plain items below it are skipped, and
        // items with a check box become tasks without a day.
        section = Section::none;
        day.reset();
      }
      continue;
    }
    const auto item = list_item(line);
    if (!item) continue;
    std::string_view raw;
    bool completed = false;
    // Under "待定" in an export, "- [x] Milk" gives the title "[x] Milk"; in any other text it gives
    // "Milk".
    if (section == Section::undecided && from_export) {
      raw = item->rest;
    } else if (item->box) {
      raw = item->after_box;
      completed = *item->box;
    } else if (section != Section::none) {
      // A plain line is a task only under a date heading or the undecided one.
      raw = item->rest;
    } else {
      continue;
    }
    std::string title = trim_title(raw);
    if (title.empty()) continue;
    // One title over the limit refuses the whole text. The line number counts blank lines too, as
    // an editor shows it.
    if (code_points(title) > MAX_TITLE_CHARACTERS) {
      ImportProblem long_title = problem(Kind::title_too_long);
      long_title.line = n + 1;
      return std::unexpected(std::move(long_title));
    }
    // Checked before the task is added, so exactly MAX_IMPORT_TASKS are accepted and the next one
    // refuses the text.
    if (tasks.size() == MAX_IMPORT_TASKS) return std::unexpected(problem(Kind::too_many));
    // A task without a day waits in the undecided box, open, as the export writes no state there.
    const std::optional<std::int64_t> task_day = section == Section::day ? day : std::nullopt;
    tasks.push_back({std::move(title), task_day, task_day ? completed : false});
  }
  if (tasks.empty()) return std::unexpected(problem(Kind::no_tasks));
  return tasks;
}

// ---- importing ----------------------------------------------------------------------------------

namespace {

// What makes two tasks the same for an import: the day, the title and the state; an undecided
// task by its title alone.
using TaskKey = std::tuple<bool, std::int64_t, std::string, bool>;

// The leading flag keeps undecided tasks apart from those of day 0, which is 1970-01-01.
TaskKey key_of(const std::optional<std::int64_t>& day, const std::string& title, bool completed) {
  if (!day) return {false, 0, title, false};
  return {true, *day, title, completed};
}

ImportProblem database_problem(const Error& error) { return problem(ImportProblem::Kind::database, error.message); }

// Drops the rows a statement returns and keeps only success or the error.
Result<void> run(SqlBridge& sql, std::string_view query, const json& values = json::array()) {
  auto done = sql.execute(PLAN_DATABASE, query, values);
  if (!done) return std::unexpected(done.error());
  return {};
}

// Inside the transaction: reads the plan, then adds what it lacks.
Result<ImportReport> add_missing(SqlBridge& sql, const std::vector<ImportedTask>& tasks, std::int64_t now_ms) {
  auto existing = list_all_plan_tasks(sql);
  if (!existing) return std::unexpected(existing.error());
  // Counts equal tasks instead of just noting them: with two equal tasks in the plan and three
  // such lines in the text, two are present and one is added.
  std::map<TaskKey, std::size_t> held;
  // The largest orderIndex of each day (and of the undecided box, under nullopt).
  std::map<std::optional<std::int64_t>, double> last;
  for (const TaskRecord& task : *existing) {
    ++held[key_of(task.date, task.title, task.completed)];
    auto [it, fresh] = last.try_emplace(task.date, task.order_index);
    if (!fresh && task.order_index > it->second) it->second = task.order_index;
  }
  ImportReport report;
  for (const ImportedTask& task : tasks) {
    const auto found = held.find(key_of(task.day, task.title, task.completed));
    if (found != held.end() && found->second > 0) {
      // Each match uses up one held task. Inserted tasks are not entered in `held`, so equal lines
      // that the plan lacks are all added.
      --found->second;
      ++report.present;
      continue;
    }
    // The reference updates the map's entry, so the next task of the same day continues from it:
    // after a largest index of 3.5 come 4.5 and 5.5. A day without tasks starts at 0, and its
    // first task gets 1.
    double& order = last.try_emplace(task.day, 0.0).first->second;
    order += 1;
    const json date = task.day ? json(*task.day) : json(nullptr);
    if (auto inserted = run(sql, INSERT_IMPORTED,
                            json::array({new_task_id(), task.title, date, task.completed ? 1 : 0, now_ms, order, date}));
        !inserted) {
      // Rows inserted before the failure are still in the transaction; the caller's ROLLBACK
      // removes them.
      return std::unexpected(inserted.error());
    }
    ++report.added;
  }
  return report;
}

}  // namespace

ImportResult<ImportReport> import_plan_text(SqlBridge& sql, std::string_view bytes, std::int64_t now_ms) {
  auto tasks = read_plan_text(bytes, now_ms);
  if (!tasks) return std::unexpected(tasks.error());
  if (auto prepared = prepare_plan(sql); !prepared) return std::unexpected(database_problem(prepared.error()));
  // IMMEDIATE takes the write lock at once, so no other connection can change the plan between
  // add_missing reading it and inserting.
  if (auto begun = run(sql, "BEGIN IMMEDIATE"); !begun) return std::unexpected(database_problem(begun.error()));
  auto report = add_missing(sql, *tasks, now_ms);
  if (!report) {
    (void)run(sql, "ROLLBACK");
    return std::unexpected(database_problem(report.error()));
  }
  // A COMMIT that fails, for instance because the database is busy, can leave the transaction
  // open, so it is rolled back to free the connection.
  if (auto committed = run(sql, "COMMIT"); !committed) {
    (void)run(sql, "ROLLBACK");
    return std::unexpected(database_problem(committed.error()));
  }
  return *report;
}

ImportResult<ImportReport> import_plan_file(SqlBridge& sql, const std::filesystem::path& file, std::int64_t now_ms) {
  std::error_code ec;
  // Some systems let a folder be opened as a stream and fail only on reading, so it is ruled out
  // first. A missing file is no folder and fails at the open below.
  if (std::filesystem::is_directory(file, ec)) {
    return std::unexpected(problem(ImportProblem::Kind::unreadable, "it is a folder"));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(problem(ImportProblem::Kind::unreadable, "cannot open " + path_to_utf8(file)));
  // One byte more than allowed tells a file that is too large without reading all of it.
  std::string bytes(MAX_IMPORT_BYTES + 1, '\0');
  // A file shorter than the buffer sets the fail and end flags, which is the usual case, so only
  // bad() counts as an error.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::unexpected(problem(ImportProblem::Kind::unreadable, "cannot read " + path_to_utf8(file)));
  // Without this cut the buffer's zero filling would make read_plan_text refuse the file as not
  // text. A buffer filled to the last byte is one over the limit and is refused there as too
  // large.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return import_plan_text(sql, bytes, now_ms);
}

}  // namespace zefko::core
