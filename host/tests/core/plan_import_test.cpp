// The Markdown import: a table of files and the tasks read from each (the export with every kind
// of section, another tool's task list, CRLF, a byte-order mark, awkward titles), a table of files
// that are no plan and why, and the imports themselves: the round trip from an export into an
// empty plan and back, importing twice, duplicates, and all or nothing.

#include "core/plan_import.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/plan.hpp"
#include "test_support.hpp"

namespace zefko::test {
namespace {

namespace core = zefko::core;
using core::ImportedTask;
using core::ImportProblem;
using Kind = core::ImportProblem::Kind;

// 2026-12-14 and its neighbours as day keys.
constexpr std::int64_t DEC_10 = 20797;
// Day keys count days from 1970-01-01. The first day of 2026 is 20454 and December 14 comes 347
// days later, which gives 20801.
constexpr std::int64_t DEC_14 = 20801;
constexpr std::int64_t DEC_20 = 20807;
// Noon of 2026-06-15 UTC: the same day in every time zone, a year that is not the export's.
constexpr std::int64_t JUNE_2026 = 1'781'524'800'000;

// The day comes first here, unlike in ImportedTask, so that the expected lists read like the
// headings they come from.
ImportedTask on(std::int64_t day, std::string title, bool completed = false) { return {std::move(title), day, completed}; }
// No day means undecided, and such a task is never expected as completed.
ImportedTask undecided(std::string title) { return {std::move(title), std::nullopt, false}; }

// std::string's own fill constructor repeats a single byte, and the pieces here are characters of
// several bytes. "字" takes three in UTF-8, so 1000 copies are 3000 bytes but still 1000
// characters, which is what the title limit counts.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A text, and the tasks expected from it in the order of its lines.
struct Readable {
  const char* name;
  std::string text;
  std::vector<ImportedTask> tasks;
};

TEST(ReadPlanText, ReadsTheExportAndOtherToolsTaskLists) {
  // The today heading names no year, so it is taken from the time line: 2026 with December 14
  // gives day 20801. Lines under 待定 carry no box in an export, so "[x] 看起来像框" there is a title
  // that happens to look like one.
  const std::string exported =
      "# Zefko — 计划导出\n导出时间：2026-12-14 09:05\n\n"
      "## 今日（12月14日 周一）\n- [x] 晨跑\n- [ ] 写周报\n\n"
      "## 2026年12月10日 周四\n- [x] 交房租\n\n"
      "## 2026年12月20日 周日\n- [ ] 去机场\n\n"
      "## 待定\n- 学吉他\n- [x] 看起来像框\n";
  // In case 2 the ticked "bread" stands under no date and comes out undecided and not completed:
  // the tick is kept for dated tasks. "## Ideas" ends the dated section, so the plain line after
  // it is dropped. In case 5 just the first box of a line is read, and lines left with no title
  // are skipped. In case 6 June 15 is 20454 + 165 = 20619, and after the impossible date a plain
  // line is dropped while a boxed one becomes undecided.
  const Readable cases[] = {
      {"1: the export, every kind of section; the today heading's year from the time line",
       exported,
       {on(DEC_14, "晨跑", true), on(DEC_14, "写周报"), on(DEC_10, "交房租", true), on(DEC_20, "去机场"),
        undecided("学吉他"), undecided("[x] 看起来像框")}},
      {"2: another tool: boxes anywhere, plain lines only under a date heading",
       "# Groceries\n- [ ] milk\n* [x] bread\n  - [ ] nested\nSome prose.\n- a note, not a task\n"
       "### 2026-12-20 Sunday\n- plain\n+ [X] done\n1. numbered is no task\n## Ideas\n- not a task either\n",
       {undecided("milk"), undecided("bread"), undecided("nested"), on(DEC_20, "plain"), on(DEC_20, "done", true)}},
      {"3: CRLF line ends", "## 2026-12-20\r\n- [ ] a\r\n- [x] b\r\n", {on(DEC_20, "a"), on(DEC_20, "b", true)}},
      {"4: a byte-order mark before the export's title line",
       "\xEF\xBB\xBF# Zefko — 计划导出\n\n## 待定\n- [ ] 全文\n",
       {undecided("[ ] 全文")}},
      {"5: awkward titles: white space trimmed as typed, Markdown kept, 1,000 characters allowed",
       "## 2026-12-20\n- [ ] \u3000 全角空格\u3000\t\n- [ ] # 不是标题 [链接](x) `代码`\n- [ ] - [x] 嵌套\n- [ ]\n- \n- [ ] " +
           repeat("字", 1000) + "\n- [ ] 😀 emoji\n",
       {on(DEC_20, "全角空格"), on(DEC_20, "# 不是标题 [链接](x) `代码`"), on(DEC_20, "- [x] 嵌套"),
        on(DEC_20, repeat("字", 1000)), on(DEC_20, "😀 emoji")}},
      {"6: no time line: the today heading takes the year of now; an impossible date is no day",
       "## 今日（6月15日 周一）\n- [ ] 今天\n## 2026-02-30\n- 不是日子\n- [ ] 有框\n",
       {on(20619, "今天"), undecided("有框")}},
  };
  for (const Readable& c : cases) {
    const auto tasks = core::read_plan_text(c.text, JUNE_2026);
    // This has to stop the test, because the next check dereferences the result. The text after <<
    // is evaluated only on failure, so error() is not called on a result that holds tasks.
    ASSERT_TRUE(tasks.has_value()) << c.name << ": " << core::import_problem_text(tasks.error());
    EXPECT_EQ(*tasks, c.tasks) << c.name;
  }
}

struct Refused {
  const char* name;
  std::string text;
  Kind kind;
  // Zero means that the problem belongs to no single line. Real line numbers start at 1.
  std::size_t line = 0;
};

TEST(ReadPlanText, RefusesWhatIsNoPlanAndSaysWhy) {
  std::string many;
  // The <= writes one line more than the limit, the smallest text that must be refused.
  for (std::size_t i = 0; i <= core::MAX_IMPORT_TASKS; ++i) many += "- [ ] t\n";
  const Refused cases[] = {
      {"1: empty", "", Kind::empty},
      {"2: only white space and a byte-order mark", "\xEF\xBB\xBF \n\r\n\t\n", Kind::empty},
      {"3: binary", std::string("PK\x03\x04\0\0- [ ] x", 13), Kind::not_text},
      {"4: not UTF-8 (Latin-1)", "- [ ] caf\xE9\n", Kind::not_utf8},
      {"5: not UTF-8 (an overlong form)", "- [ ] \xC0\xAF\n", Kind::not_utf8},
      {"6: not UTF-8 (a cut-off sequence)", "- [ ] \xE4\xB8", Kind::not_utf8},
      {"7: prose without a task line", "# Notes\n\nJust some text.\n- a plain line under no date\n", Kind::no_tasks},
      {"8: only headings and empty boxes", "## 2026-12-20\n## 待定\n- [ ]   \n", Kind::no_tasks},
      {"9: a title over 1,000 characters, with its line", "## 2026-12-20\n- [ ] ok\n\n- [ ] " + repeat("长", 1001) + "\n",
       Kind::title_too_long, 4},
      {"10: over 1 MB", "- [ ] x\n" + std::string(core::MAX_IMPORT_BYTES, ' '), Kind::too_large},
      {"11: over 10,000 tasks", many, Kind::too_many},
  };
  for (const Refused& c : cases) {
    const auto tasks = core::read_plan_text(c.text, JUNE_2026);
    ASSERT_FALSE(tasks.has_value()) << c.name;
    EXPECT_EQ(tasks.error().kind, c.kind) << c.name << ": " << core::import_problem_text(tasks.error());
    EXPECT_EQ(tasks.error().line, c.line) << c.name;
    // Both wordings must have a text for every kind in the table.
    EXPECT_FALSE(core::import_problem_text(tasks.error()).empty());
    EXPECT_FALSE(core::import_problem_text_zh(tasks.error()).empty());
  }
}

// ---- importing ----------------------------------------------------------------------------------

class ImportPlan : public ::testing::Test {
 protected:
  std::vector<core::TaskRecord> all(core::SqlBridge& sql) {
    auto tasks = core::list_all_plan_tasks(sql);
    // ASSERT needs a function that returns void, so a failed read is recorded here and an empty
    // list is returned in place of the tasks.
    EXPECT_TRUE(tasks.has_value());
    return tasks ? *tasks : std::vector<core::TaskRecord>{};
  }

  // The export of the plan as of 2026-12-14 09:05, with every line but the time line.
  std::string export_of(core::SqlBridge& sql) {
    // The day and the moment are fixed, so the exports of two databases can be compared byte for
    // byte, time line included.
    std::string text = core::build_export_text(all(sql), DEC_14, {2026, 12, 14, 9, 5});
    return text;
  }

  void add(core::SqlBridge& sql, std::string_view title, std::optional<std::int64_t> day, bool done = false) {
    auto id = core::add_plan_task(sql, title, day, 1);
    // Inside a helper this leaves just the helper; the test goes on with the failure recorded.
    ASSERT_TRUE(id.has_value());
    if (done) {
      // A task is added open and ticked afterwards by its id, as add_plan_task is given no state.
      ASSERT_TRUE(sql.execute(core::PLAN_DATABASE, "UPDATE tasks SET completed = 1 WHERE id = ?",
                              nlohmann::json::array({*id})));
    }
  }

  // The folders are declared before the bridges. Members are destroyed in reverse order, so each
  // bridge is gone before the folder its database lies in.
  TempDir from_dir, to_dir;
  core::SqlBridge from{from_dir.path()};
  core::SqlBridge to{to_dir.path()};
};

TEST_F(ImportPlan, AnExportImportedIntoAnEmptyPlanExportsTheSameAndAddsNothingTheSecondTime) {
  add(from, "晨跑", DEC_14, true);
  add(from, "写周报", DEC_14);
  add(from, "交房租", DEC_10, true);
  add(from, "去机场", DEC_20);
  add(from, "# 标题样 [x] 的任务", DEC_20);
  add(from, "学吉他", std::nullopt);
  add(from, "[x] 看起来像框", std::nullopt);
  add(from, "学吉他", std::nullopt);  // two equal tasks need two equal lines
  const std::string text = export_of(from);

  const auto first = core::import_plan_text(to, text, JUNE_2026);
  ASSERT_TRUE(first.has_value()) << core::import_problem_text(first.error());
  EXPECT_EQ(first->added, 8u);
  EXPECT_EQ(first->present, 0u);
  // Equal exports show in one comparison that days, ticks, titles and order all survived,
  // including the titles that look like headings or boxes.
  EXPECT_EQ(export_of(to), text);

  // Equal tasks are matched one to one: the two lines 学吉他 find the two tasks of that name, so
  // nothing is added.
  const auto again = core::import_plan_text(to, text, JUNE_2026);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->added, 0u);
  EXPECT_EQ(again->present, 8u);
  // And into the plan it came from.
  const auto home = core::import_plan_text(from, text, JUNE_2026);
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(home->added, 0u);
  EXPECT_EQ(all(from).size(), 8u);
  EXPECT_EQ(all(to).size(), 8u);
}

TEST_F(ImportPlan, CountsDuplicatesAndPutsNewTasksLastOnTheirDayInTheFilesOrder) {
  add(to, "已有", DEC_20);
  add(to, "重复", DEC_20);
  add(to, "重复", DEC_20, true);  // the other state: not the same task
  // One open 重复 exists, so the first such line counts as present and the second is added. The
  // ticked one matches neither. With 新一 and 新二 that makes 3 added and 1 present.
  const auto report = core::import_plan_text(to, "## 2026-12-20\n- [ ] 重复\n- [ ] 新一\n- [ ] 重复\n- [ ] 新二\n", 7);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->added, 3u);
  EXPECT_EQ(report->present, 1u);
  std::vector<std::string> titles;
  for (const auto& task : all(to)) {
    titles.push_back(task.title + (task.completed ? "✓" : ""));
    EXPECT_EQ(task.original_date, task.date);
  }
  // The new tasks follow the three already on that day and keep the order of their lines.
  EXPECT_EQ(titles, (std::vector<std::string>{"已有", "重复", "重复✓", "新一", "重复", "新二"}));
}

TEST_F(ImportPlan, AFailedWriteLeavesThePlanAsItWas) {
  add(to, "原有", std::nullopt);
  // SQLite makes no trigger on a table that does not exist, so this comes after the first add. The
  // trigger lets 好 through and aborts on 坏, so an import without a rollback would leave two tasks
  // behind.
  ASSERT_TRUE(to.execute(core::PLAN_DATABASE,
                         "CREATE TRIGGER refuse BEFORE INSERT ON tasks WHEN NEW.title = '坏' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nlohmann::json::array()));
  const auto report = core::import_plan_text(to, "- [ ] 好\n- [ ] 坏\n", 7);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind, Kind::database);
  ASSERT_EQ(all(to).size(), 1u);
  // The connection is usable again afterwards: no transaction was left open.
  add(to, "之后", std::nullopt);
  EXPECT_EQ(all(to).size(), 2u);
}

TEST_F(ImportPlan, AFileIsRefusedWhenTooLargeOrUnreadableBeforeAnythingIsWritten) {
  // The first line is a valid task, so size is the one reason for refusing this file; it is 8
  // bytes over the limit.
  write_bytes(to_dir / "big.md", "- [ ] x\n" + std::string(core::MAX_IMPORT_BYTES, 'x'));
  write_bytes(to_dir / "list.md", "- [ ] 读到了\n");
  std::filesystem::create_directory(to_dir / "folder.md");
  // Nothing creates missing.md, and folder.md exists but is a directory; both count as unreadable.
  const std::pair<const char*, Kind> cases[] = {
      {"big.md", Kind::too_large}, {"missing.md", Kind::unreadable}, {"folder.md", Kind::unreadable}};
  for (const auto& [name, kind] : cases) {
    const auto report = core::import_plan_file(to, to_dir / name, 7);
    ASSERT_FALSE(report.has_value()) << name;
    EXPECT_EQ(report.error().kind, kind) << name;
  }
  const auto read = core::import_plan_file(to, to_dir / "list.md", 7);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->added, 1u);
  // The single task is the one from list.md, which also shows that the three refused files wrote
  // nothing.
  EXPECT_EQ(all(to).size(), 1u);
}

}  // namespace
}  // namespace zefko::test
