/*
 * Keeps the plan's tasks in the database and writes them out as a text file. Adding and listing
 * both go through prepare_plan first, which loads the database and brings its tables up to date,
 * so callers need no separate setup. An add trims the title, finds the next place in its day's
 * order and inserts one row; an export lists the tasks, groups them by day and writes the finished
 * text in one go. Days are counted from 1970-01-01, and a task without one is undecided.
 */
#include "plan.hpp"

// Sections: days · titles and ids · the database · the export text.

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace zefko::core {

using nlohmann::json;

// ---- days ---------------------------------------------------------------------------------------

namespace {

// The reverse of day_key_of: 0 gives 1970-01-01 and 20000 gives 2024-10-04. Negative keys give
// dates before 1970.
std::chrono::year_month_day date_of_day_key(std::int64_t day) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{day}}};
}

// "周一" … "周日", Monday first.
constexpr std::array<std::string_view, 7> WEEKDAY_LABELS{"周一", "周二", "周三", "周四", "周五", "周六", "周日"};

std::string_view weekday_label(std::int64_t day) {
  const std::chrono::weekday weekday{std::chrono::sys_days{std::chrono::days{day}}};
  // The ISO encoding runs from 1 for Monday to 7 for Sunday, hence the minus one. Day 0 was a
  // Thursday: 4 - 1 = 3, "周四".
  return WEEKDAY_LABELS[weekday.iso_encoding() - 1];
}

// ---- titles and ids -----------------------------------------------------------------------------

// The page's store trims titles by the same list; a test compares the two over every code point.
bool is_edge_space(char32_t c) {
  // Takes decoded code points, not bytes: 0xA0 may also be a byte inside a longer UTF-8 sequence.
  // The range stops at 0x200A, so the zero-width space 0x200B is kept in titles.
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

}  // namespace

// Both ends are found by walking forward, since sequence lengths are read from their start. For "
// a b " begin becomes 1, end moves to 2 after "a" and to 4 after "b", and "a b" is returned. A
// blank title leaves end equal to begin and gives an empty string.
std::string trim_title(std::string_view title) {
  // A byte that does not belong to UTF-8 text (a command line may hold one) is no white space.
  const auto edge_space_at = [&](std::size_t at) {
    // The loops advance by this length, so it must be at least 1 even for an invalid byte, or they
    // would never end.
    const Utf8Sequence sequence = next_utf8(title, at);
    return std::pair{sequence.valid && is_edge_space(sequence.code_point), sequence.length};
  };
  std::size_t begin = 0;
  while (begin < title.size()) {
    const auto [space, length] = edge_space_at(begin);
    if (!space) break;
    begin += length;
  }
  std::size_t end = begin;  // just past the last code point that is not edge space
  for (std::size_t at = begin; at < title.size();) {
    const auto [space, length] = edge_space_at(at);
    at += length;
    if (!space) end = at;
  }
  return std::string(title.substr(begin, end - begin));
}

// Builds a random version 4 UUID in lower case, 36 characters long. Four 32-bit words fill the 16
// bytes, lowest byte first.
std::string new_task_id() {
  std::random_device source;  // the platform's strong source (getrandom, rand_s)
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const unsigned int word = source();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
  }
  // Sets the version and variant bits over the random ones: a byte 0xFF becomes 0x4F here and 0xBF
  // below. The other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string id;
  static constexpr char HEX[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += HEX[bytes[i] >> 4];
    id += HEX[bytes[i] & 0x0F];
  }
  return id;
}

// ---- the database -------------------------------------------------------------------------------

namespace {

// Text that is not JSON gives a discarded value rather than an error, so callers must test for an
// array before they read rows.
Result<json> select_rows(SqlBridge& sql, std::string_view query, const json& values = json::array()) {
  auto text = sql.select(PLAN_DATABASE, query, values);
  if (!text) return std::unexpected(text.error());
  return json::parse(*text, nullptr, false);
}

Result<void> run(SqlBridge& sql, std::string_view query, const json& values = json::array()) {
  auto done = sql.execute(PLAN_DATABASE, query, values);
  if (!done) return std::unexpected(done.error());
  return {};
}

// Looks through the rows of TABLE_INFO, one for each column. An answer that is not an array counts
// as the column being absent.
bool has_original_date(const json& columns) {
  if (!columns.is_array()) return false;
  for (const auto& column : columns) {
    if (column.value("name", "") == "originalDate") return true;
  }
  return false;
}

// A missing key and a null both mean no day; day 0 is a real day, so it cannot stand for that.
std::optional<std::int64_t> optional_day(const json& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end() || found->is_null()) return std::nullopt;
  return found->get<std::int64_t>();
}

}  // namespace

// Runs on every add and list, so the usual path is short: once originalDate exists, it returns
// before a transaction is begun.
Result<void> prepare_plan(SqlBridge& sql) {
  if (auto loaded = sql.load(PLAN_DATABASE); !loaded) return std::unexpected(loaded.error());
  if (auto done = run(sql, statements::CREATE_TASKS); !done) return done;
  if (auto done = run(sql, statements::CREATE_SETTINGS); !done) return done;
  auto columns = select_rows(sql, statements::TABLE_INFO);
  if (!columns) return std::unexpected(columns.error());
  if (has_original_date(*columns)) return {};

  // Another program may upgrade the same file at the same moment: look again inside the write
  // lock, and let the column and its first values go in together.
  if (auto begun = run(sql, "BEGIN IMMEDIATE"); !begun) return begun;
  // Every return in here leaves the transaction open, and the code below closes it. If the second
  // look finds the column, nothing was changed and the commit just releases the lock.
  auto upgrade = [&]() -> Result<void> {
    auto again = select_rows(sql, statements::TABLE_INFO);
    if (!again) return std::unexpected(again.error());
    if (has_original_date(*again)) return {};
    if (auto added = run(sql, statements::ADD_ORIGINAL_DATE); !added) return added;
    return run(sql, statements::FILL_ORIGINAL_DATE);
  }();
  if (!upgrade) {
    (void)run(sql, "ROLLBACK");
    // The upgrade's own error is the one reported; the outcome of the rollback is ignored so that
    // it cannot hide it.
    return upgrade;
  }
  return run(sql, "COMMIT");
}

Result<std::string> add_plan_task(SqlBridge& sql, std::string_view title, std::optional<std::int64_t> day,
                                  std::int64_t now_ms) {
  const std::string text = trim_title(title);
  // Checked before the database is touched, so a blank title neither loads nor creates anything.
  if (text.empty()) return fail(code::bad_args, "a task wants a title that is not blank");
  if (auto prepared = prepare_plan(sql); !prepared) return std::unexpected(prepared.error());
  auto largest = day ? select_rows(sql, statements::NEXT_ORDER_DAY, json::array({*day}))
                     : select_rows(sql, statements::NEXT_ORDER_UNDECIDED);
  if (!largest) return std::unexpected(largest.error());
  // A group that yields no number starts at 1; otherwise the new task goes one past the value
  // found, so 4 gives 5. The value is a double, and an order such as 2.5 gives 3.5.
  double order_index = 1;
  if (largest->is_array() && !largest->empty() && (*largest)[0].contains("v") && (*largest)[0]["v"].is_number()) {
    order_index = (*largest)[0]["v"].get<double>() + 1;
  }
  const json date = day ? json(*day) : json(nullptr);
  std::string id = new_task_id();
  // The values must stay in the order of the statement's parameters. The date is bound twice,
  // third and last, with the same value both times, and is null for an undecided task.
  if (auto inserted = run(sql, statements::INSERT_TASK, json::array({id, text, date, now_ms, order_index, date}));
      !inserted) {
    return std::unexpected(inserted.error());
  }
  return id;
}

Result<std::vector<TaskRecord>> list_all_plan_tasks(SqlBridge& sql) {
  if (auto prepared = prepare_plan(sql); !prepared) return std::unexpected(prepared.error());
  auto rows = select_rows(sql, statements::LIST_ALL);
  if (!rows) return std::unexpected(rows.error());
  std::vector<TaskRecord> tasks;
  // An empty plan is an empty array and gives an empty list; this error is for an answer that is
  // no array at all.
  if (!rows->is_array()) return fail("the plan's tasks could not be read");
  for (const auto& row : *rows) {
    TaskRecord task;
    task.id = row.value("id", "");
    task.title = row.value("title", "");
    task.date = optional_day(row, "date");
    task.completed = row.value("completed", 0) != 0;
    task.created_at = row.value("createdAt", std::int64_t{0});
    task.order_index = row.value("orderIndex", 0.0);
    task.original_date = optional_day(row, "originalDate");
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// ---- the export text ----------------------------------------------------------------------------

namespace {

std::string pad2(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string item_line(const TaskRecord& task) { return std::string("- [") + (task.completed ? "x" : " ") + "] " + task.title; }

}  // namespace

// Writes today's section first, then the other days in ascending order, past ones included, then
// the undecided tasks. Inside a group the tasks keep the order of the given list. The groups hold
// pointers into tasks, so the list must not change while the text is built.
std::string build_export_text(const std::vector<TaskRecord>& tasks, std::int64_t today, const LocalTime& now) {
  std::map<std::int64_t, std::vector<const TaskRecord*>> days;  // ascending day keys
  std::vector<const TaskRecord*> undecided;
  for (const TaskRecord& task : tasks) {
    if (task.date) days[*task.date].push_back(&task);
    else undecided.push_back(&task);
  }

  std::vector<std::string> lines{
      "# Zefko — 计划导出",
      "导出时间：" + std::to_string(now.year) + "-" + pad2(now.month) + "-" + pad2(now.day) + " " + pad2(now.hour) +
          ":" + pad2(now.minute),
      ""};
  // The empty line closing a section also makes the text end with a newline, since the join below
  // puts a newline between lines and none after the last.
  auto section = [&](std::string heading, const std::vector<const TaskRecord*>& group) {
    lines.push_back(std::move(heading));
    for (const TaskRecord* task : group) lines.push_back(item_line(*task));
    lines.emplace_back();
  };
  // Looked up with find because operator[] would add an empty group for today, and its heading
  // would then appear without tasks.
  if (const auto found = days.find(today); found != days.end()) {
    const auto date = date_of_day_key(today);
    section("## 今日（" + std::to_string(static_cast<unsigned>(date.month())) + "月" +
                std::to_string(static_cast<unsigned>(date.day())) + "日 " + std::string(weekday_label(today)) + "）",
            found->second);
  }
  for (const auto& [day, group] : days) {
    if (day == today) continue;
    const auto date = date_of_day_key(day);
    section("## " + std::to_string(static_cast<int>(date.year())) + "年" +
                std::to_string(static_cast<unsigned>(date.month())) + "月" +
                std::to_string(static_cast<unsigned>(date.day())) + "日 " + std::string(weekday_label(day)),
            group);
  }
  if (!undecided.empty()) {
    lines.emplace_back("## 待定");
    // Undecided tasks are listed without a check box, so completion is not shown for them.
    for (const TaskRecord* task : undecided) lines.push_back("- " + task->title);
    lines.emplace_back();
  }

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

Result<void> export_plan_to(SqlBridge& sql, const std::string& path, std::int64_t now_ms) {
  // The tasks are read before the file is opened, because opening empties it: a failed read leaves
  // an earlier export as it was.
  auto tasks = list_all_plan_tasks(sql);
  if (!tasks) return std::unexpected(tasks.error());
  const LocalTime now = local_time_of(now_ms);
  // Both the day counted as today and the clock line come from the same instant, so they agree
  // even around midnight.
  const std::string text = build_export_text(*tasks, day_key_of(now), now);
  // Binary mode keeps the newlines as single bytes on Windows too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write " + path);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the test because buffered bytes may reach the disk only now; a full disk could
  // otherwise go unnoticed.
  out.close();
  if (!out) return fail("cannot write " + path);
  return {};
}

}  // namespace zefko::core
