// Actions from outside the window: the plan's statements held to the page's own text, adding and
// exporting on a real SQLite file, the export text, the messages a later launch sends, and what
// the running instance does with each.
//   statements · titles and ids · adding · export text · messages · performing

#include "core/host_action.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/fakes.hpp"
#include "core/plan.hpp"
#include "core/test_support.hpp"

namespace zefko::test {
namespace {

using core::HostAction;
using core::json;
using core::TaskRecord;

// ---- statements ---------------------------------------------------------------------------------

TEST(PlanStatements, AreWordForWordThoseOfThePagesStore) {
  // The two sources are joined into one text because a statement may sit in either of them.
  const auto store = std::filesystem::path(ZEFKO_SOURCE_DIR) / "ui" / "src" / "store";
  const std::string page = read_bytes(store / "database.ts") + read_bytes(store / "tasks.ts");
  // Stops here when neither file gave any text, so the cause shows as one failure and not as nine
  // statements that were not found.
  ASSERT_FALSE(page.empty());
  for (std::string_view statement :
       {core::statements::CREATE_TASKS, core::statements::CREATE_SETTINGS, core::statements::TABLE_INFO,
        core::statements::ADD_ORIGINAL_DATE, core::statements::FILL_ORIGINAL_DATE,
        core::statements::NEXT_ORDER_UNDECIDED, core::statements::NEXT_ORDER_DAY, core::statements::INSERT_TASK,
        core::statements::LIST_ALL}) {
    // An exact substring search: spacing, letter case and line breaks count. A statement
    // reformatted on one side alone fails here, even if SQLite would read both forms alike, so
    // change both sides together.
    EXPECT_NE(page.find(statement), std::string::npos) << statement;
  }
}

// ---- titles and ids -----------------------------------------------------------------------------

TEST(TrimTitle, RemovesThePagesWhiteSpaceAtBothEndsOnly) {
  // Each pair is the given title and the expected one. Inner white space stays, as in "two
  // words". The set goes beyond ASCII: U+3000, U+00A0 and U+FEFF are cut, while U+200B is kept. In
  // the last row the space and the pair C2 A0 (U+00A0 in UTF-8) go, and the lone C2 behind them
  // stays because it is no complete character.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"  two  words  ", "two  words"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u3000全角\u3000", "全角"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\ufeffy\ufeff", "y"},
      {"\u200bzero width stays\u200b", "\u200bzero width stays\u200b"},
      {" \u3000 ", ""},
      {"", ""},
      {"a\u3000b", "a\u3000b"},
      // Bytes that are no UTF-8 are no white space, even where their value would be.
      {"\xA0x\xA0", "\xA0x\xA0"},
      {" \xC2\xA0\xC2", "\xC2"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(core::trim_title(given), expected) << given;
}

TEST(NewTaskId, IsALowercaseVersionFourUuidAndFresh) {
  // The fixed 4 opens the third group as the version digit, and [89ab] opens the fourth as the
  // variant. regex_match needs the whole string to fit, so extra characters at either end fail
  // too.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = core::new_task_id();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 200 entries after 200 rounds means that no id came twice.
  EXPECT_EQ(seen.size(), 200u);
}

// ---- adding -------------------------------------------------------------------------------------

std::vector<TaskRecord> all(core::SqlBridge& sql) {
  // Reads the whole plan for a test. A failed read is reported with EXPECT because ASSERT cannot
  // be used in a function that returns a value; the caller then goes on with an empty list. An
  // empty result therefore means an empty plan only if no failure was reported beside it.
  auto tasks = core::list_all_plan_tasks(sql);
  EXPECT_TRUE(tasks.has_value()) << tasks.error().message;
  return tasks ? *tasks : std::vector<TaskRecord>{};
}

TEST(AddPlanTask, PutsEachTaskLastOnItsDayLikeThePage) {
  TempDir dir;
  core::SqlBridge sql(dir.path());
  struct Step {
    const char* title;
    std::optional<std::int64_t> day;
    double order_index;
  };
  // order_index counts separately for each day and for the undecided tasks, from 1 in each:
  // "second" gets 2 on day 20801, "other day" starts at 1 again on 20802, and "undecided 2" gets 2
  // among those without a day.
  const Step steps[] = {
      {"  first  ", 20801, 1}, {"second", 20801, 2}, {"other day", 20802, 1}, {"undecided", std::nullopt, 1},
      {"undecided 2", std::nullopt, 2},
  };
  // Goes up by one with each task added, so step i is stored with 1'797'000'000'000 + i and the
  // check of created_at below can tell the tasks apart.
  std::int64_t now = 1'797'000'000'000;
  for (const Step& step : steps) {
    auto id = core::add_plan_task(sql, step.title, step.day, now++);
    ASSERT_TRUE(id.has_value()) << id.error().message;
  }
  const auto tasks = all(sql);
  ASSERT_EQ(tasks.size(), 5u);
  // Dated first by day, then the undecided box, each in order.
  const char* titles[] = {"first", "second", "other day", "undecided", "undecided 2"};
  // Maps a place in the listing to the step that made the task. The steps are already in listing
  // order, so it maps each index to itself; reordering the steps means changing this table with
  // them.
  const std::size_t step_of[] = {0, 1, 2, 3, 4};
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    const Step& step = steps[step_of[i]];
    EXPECT_EQ(tasks[i].title, titles[i]);
    EXPECT_EQ(tasks[i].date, step.day);
    // A new task starts with its original date equal to its date, and with both empty when it is
    // undecided.
    EXPECT_EQ(tasks[i].original_date, step.day);
    EXPECT_EQ(tasks[i].order_index, step.order_index);
    EXPECT_EQ(tasks[i].created_at, 1'797'000'000'000 + static_cast<std::int64_t>(step_of[i]));
    EXPECT_FALSE(tasks[i].completed);
  }
  // The bridge was given just the folder; the database file inside it has this fixed name, which
  // other tests here rely on too.
  EXPECT_TRUE(std::filesystem::exists(dir / "vornel.db"));
}

TEST(AddPlanTask, RefusesABlankTitleAndAddsNothing) {
  TempDir dir;
  core::SqlBridge sql(dir.path());
  // Trimming removes both the plain space and U+3000, which leaves an empty title. The day is a
  // valid one, so the title is the only ground for refusal.
  auto added = core::add_plan_task(sql, " \u3000 ", 20801, 0);
  ASSERT_FALSE(added.has_value());
  // all() also reports a failed read, so this shows a readable plan with no tasks in it.
  EXPECT_TRUE(all(sql).empty());
}

// A file as older versions left it: no originalDate column.
constexpr std::string_view OLD_TASKS_TABLE =
    "CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed INTEGER NOT NULL "
    "DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL)";

// Runs raw SQL without bound parameters, to build a file in a given state. A failing ASSERT leaves
// this function only: the statements after it are skipped, but the calling test continues.
void run_all(core::SqlBridge& sql, std::initializer_list<std::string_view> statements) {
  for (std::string_view statement : statements) {
    const auto done = sql.execute(core::PLAN_DATABASE, statement, json::array());
    ASSERT_TRUE(done.has_value()) << statement << ": " << done.error().message;
  }
}

TEST(PreparePlan, BringsAnOlderFileUpToDateOnce) {
  TempDir dir;
  {
    // The inner scope ends this bridge before the next one opens the same file, so the upgrade
    // starts from what is stored on disk.
    core::SqlBridge old(dir.path());
    run_all(old, {OLD_TASKS_TABLE,
                  "INSERT INTO tasks VALUES ('a', 'dated', 20000, 0, 1, 1), ('b', 'undecided', NULL, 0, 2, 1)"});
  }
  core::SqlBridge sql(dir.path());
  ASSERT_TRUE(core::prepare_plan(sql));
  // The second run must notice that the column is there already: SQLite refuses to add a column
  // whose name exists, so a blind repeat would fail.
  ASSERT_TRUE(core::prepare_plan(sql));
  const auto tasks = all(sql);
  ASSERT_EQ(tasks.size(), 2u);
  // The dated row gets its original date from its date, 20000. The undecided row has no date to
  // copy, so its original date stays empty.
  EXPECT_EQ(tasks[0].original_date, std::optional<std::int64_t>(20000));
  EXPECT_EQ(tasks[1].original_date, std::nullopt);
}

TEST(PreparePlan, WaitsForAnotherProgramsUpgradeOfTheSameFileAndKeepsIt) {
  TempDir dir;
  core::SqlBridge other(dir.path());
  // The settings table is created in advance, which leaves the originalDate column as the thing
  // the file lacks.
  run_all(other, {OLD_TASKS_TABLE, core::statements::CREATE_SETTINGS,
                  "INSERT INTO tasks VALUES ('a', 'dated', 20000, 0, 1, 1)"});
  // The other program holds the write lock with the column added: the first look finds none,
  // and the upgrade waits for the lock.
  run_all(other, {"BEGIN IMMEDIATE", core::statements::ADD_ORIGINAL_DATE, core::statements::FILL_ORIGINAL_DATE});
  core::SqlBridge sql(dir.path());
  // Written by the thread and read only after join(), so it needs no lock of its own.
  core::Result<void> prepared;
  std::thread opening([&] { prepared = core::prepare_plan(sql); });
  // Gives the thread time to run into the held lock. The result does not depend on this timing: a
  // thread that starts late finds the committed column and must succeed as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The outcome is kept and checked only after join(). An ASSERT that returned before it would
  // destroy a thread that is still joinable, which ends the whole test program.
  const auto committed = other.execute(core::PLAN_DATABASE, "COMMIT", json::array());
  opening.join();
  ASSERT_TRUE(committed.has_value()) << committed.error().message;
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  const auto tasks = all(sql);
  ASSERT_EQ(tasks.size(), 1u);
  // The value filled in by the other connection is still there after both have finished.
  EXPECT_EQ(tasks[0].original_date, std::optional<std::int64_t>(20000));
}

// ---- export text --------------------------------------------------------------------------------

TaskRecord task(std::string title, std::optional<std::int64_t> date, bool completed) {
  // Sets the three fields that the expected texts below differ by; the others keep their defaults.
  TaskRecord t;
  t.title = std::move(title);
  t.date = date;
  t.completed = completed;
  return t;
}

TEST(BuildExportText, WritesTodayThenEveryDayThenTheUndecidedBox) {
  // Monday 14 December 2026 (day 20801), 09:05.
  const core::LocalTime now{2026, 12, 14, 9, 5};
  struct Case {
    const char* name;
    std::vector<TaskRecord> tasks;
    const char* text;
  };
  // Day keys count from 1 January 1970, so with 20801 as 14 December, 20797 is the 10th, 20807 the
  // 20th and 20517 is 5 March. A section without tasks is left out entirely, today's included
  // (case 4). Today's heading has no year, and undecided tasks are written without a check box
  // even when completed (case 3).
  const Case cases[] = {
      {"1: nothing", {}, "# Zefko — 计划导出\n导出时间：2026-12-14 09:05\n"},
      {"2: the worked example",
       {task("past", 20797, true), task("first", 20801, true), task("second", 20801, false),
        task("later", 20807, false), task("someday", std::nullopt, false)},
       "# Zefko — 计划导出\n导出时间：2026-12-14 09:05\n\n## 今日（12月14日 周一）\n- [x] first\n- [ ] second\n\n"
       "## 2026年12月10日 周四\n- [x] past\n\n## 2026年12月20日 周日\n- [ ] later\n\n## 待定\n- someday\n"},
      {"3: only undecided, done or not, titles unescaped",
       {task("# [x] raw", std::nullopt, true), task("b", std::nullopt, false)},
       "# Zefko — 计划导出\n导出时间：2026-12-14 09:05\n\n## 待定\n- # [x] raw\n- b\n"},
      {"4: single digits unpadded in headings", {task("x", 20517, false)},
       "# Zefko — 计划导出\n导出时间：2026-12-14 09:05\n\n## 2026年3月5日 周四\n- [ ] x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The day key and the clock time are separate arguments: the key decides which tasks count as
    // today's, the time fills the header line. The caller has to keep the two in step.
    EXPECT_EQ(core::build_export_text(c.tasks, 20801, now), c.text);
  }
}

// ---- messages -----------------------------------------------------------------------------------

TEST(HostActionMessage, CarriesEveryActionThereAndBack) {
  std::vector<HostAction> actions;
  for (auto kind : {HostAction::Kind::show, HostAction::Kind::hide, HostAction::Kind::toggle, HostAction::Kind::quit,
                    HostAction::Kind::sync}) {
    HostAction a;
    a.kind = kind;
    actions.push_back(a);
  }
  // The day -3 is 29 December 1969; it checks that a negative key keeps its sign on the way.
  for (auto [target, day] : {std::pair{HostAction::Target::today, std::int64_t{0}},
                             std::pair{HostAction::Target::undecided, std::int64_t{0}},
                             std::pair{HostAction::Target::day, std::int64_t{-3}}}) {
    HostAction a;
    a.kind = HostAction::Kind::add;
    // The quote, the backslash and the line break must all be escaped inside a JSON string, and
    // the other characters lie outside ASCII.
    a.title = "引号 \" and \\ and \n";
    a.target = target;
    a.day = day;
    actions.push_back(a);
  }
  HostAction e;
  e.kind = HostAction::Kind::export_plan;
  e.path = "/tmp/计划 1.md";
  actions.push_back(e);
  // The same object is used again, so the import carries the same path as the export and the two
  // messages differ in their kind alone.
  e.kind = HostAction::Kind::import_plan;
  actions.push_back(e);
  for (const HostAction& a : actions) {
    const std::string message = core::encode_host_action(a);
    const auto back = core::decode_host_action(message);
    ASSERT_TRUE(back.has_value()) << message;
    // Compares whole actions, so a field that is lost or altered on the way shows up here.
    EXPECT_EQ(*back, a) << message;
  }
}

TEST(HostActionMessage, RefusesWhatIsNotAnAction) {
  // Covers, in turn, text that is empty or not an object, an action that is missing, of the wrong
  // type or unknown, an add without a title or with an unreadable date, and an export or import
  // whose path is missing or empty. "not json" must come back as an error value, since an
  // exception that got out would fail the test.
  for (const char* message : {"", "[]", "{}", "{\"action\": 1}", "{\"action\": \"dance\"}", "{\"action\": \"add\"}",
                              "{\"action\": \"add\", \"title\": \"x\", \"date\": \"tomorrow\"}",
                              "{\"action\": \"export\"}", "{\"action\": \"export\", \"path\": \"\"}",
                              "{\"action\": \"import\"}", "not json"}) {
    EXPECT_FALSE(core::decode_host_action(message).has_value()) << message;
  }
}

TEST(HostAnswer, CarriesSuccessAndTheFailuresMessage) {
  EXPECT_TRUE(core::decode_host_answer(core::encode_host_answer({})).has_value());
  const auto failed = core::decode_host_answer(core::encode_host_answer(core::fail("disk full")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "disk full");
  // An empty answer counts as a failure, so a reply without content is not taken for success.
  EXPECT_FALSE(core::decode_host_answer("").has_value());
}

// ---- performing -------------------------------------------------------------------------------------

class PerformHostAction : public ::testing::Test {
 protected:
  HostAction of(HostAction::Kind kind) {
    HostAction a;
    a.kind = kind;
    return a;
  }
  // The order of these members matters. The application is built from the folder, the
  // configuration and pointers to the fakes, so they must be declared before it; being last, it is
  // also destroyed first, while they still exist.
  TempDir dir;
  core::AppConfiguration config = core::make_app_configuration();
  FakePlatform fakes;
  core::Application app{config, fakes.platform(), dir.path(), dir.path()};
};

TEST_F(PerformHostAction, ShowHideAndToggleActOnTheWindow) {
  struct Step {
    HostAction::Kind kind;
    bool visible_after;
  };
  // The steps share one window, which starts visible, and each builds on the one before: hide,
  // then toggle shows, toggle hides, show shows. The second show checks that showing a visible
  // window succeeds and changes nothing.
  const Step steps[] = {{HostAction::Kind::hide, false}, {HostAction::Kind::toggle, true},
                        {HostAction::Kind::toggle, false}, {HostAction::Kind::show, true},
                        {HostAction::Kind::show, true}, {HostAction::Kind::hide, false}};
  for (const Step& step : steps) {
    ASSERT_TRUE(core::perform_host_action(app, of(step.kind)));
    EXPECT_EQ(fakes.window.visible, step.visible_after);
  }
  EXPECT_TRUE(fakes.window.focused || !fakes.window.visible);
}

TEST_F(PerformHostAction, QuitEndsTheRunLoopWithZeroOrSaysItCouldNot) {
  ASSERT_TRUE(core::perform_host_action(app, of(HostAction::Kind::quit)));
  EXPECT_EQ(fakes.control.exit_requests, std::vector<int>{0});
  // The fake still records the request but returns false, which has to come back to the caller as
  // a failure.
  fakes.control.deliverable = false;
  EXPECT_FALSE(core::perform_host_action(app, of(HostAction::Kind::quit)).has_value());
}

TEST_F(PerformHostAction, SyncAsksThePageAndWaitsOrSaysItCouldNot) {
  // Held beyond the application, which answers a launch still waiting when it ends.
  auto answers = std::make_shared<std::vector<std::string>>();
  auto reply = [answers](std::string a) { answers->push_back(std::move(a)); };
  core::answer_host_action(app, of(HostAction::Kind::sync), reply);
  // The event carries a request number, starting at 1 in a new application.
  EXPECT_EQ(fakes.events.named("sync-requested"),
            (std::vector<FakeEvents::Sent>{{"sync-requested", json{{"request", 1}}}}));
  EXPECT_TRUE(answers->empty()) << "answered before the page synced";
  // From here on the event cannot reach the page, so no reply from it could ever arrive and the
  // answer has to come at once.
  fakes.events.failing = true;
  core::answer_host_action(app, of(HostAction::Kind::sync), reply);
  // One answer and not two: it belongs to the second request, while the first is still waiting for
  // the page.
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_FALSE(core::decode_host_answer(answers->at(0)).has_value());
}

TEST_F(PerformHostAction, AddStoresTheTaskForTodayAndTellsThePage) {
  fakes.clock.now = 1'797'397'935'698;  // 2026-12-16 in every time zone within ±10 hours of UTC
  // No target is set, so the action's default applies, and the check of the date below shows that
  // this means today.
  HostAction add = of(HostAction::Kind::add);
  add.title = " from outside ";
  ASSERT_TRUE(core::perform_host_action(app, add));
  const auto tasks = all(app.sql);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].title, "from outside");
  // The expected day is worked out from the fake clock through the local time zone, so the test
  // does not depend on where it runs.
  EXPECT_EQ(tasks[0].date, std::optional<std::int64_t>(core::day_key_of(core::local_time_of(fakes.clock.now))));
  EXPECT_EQ(tasks[0].created_at, fakes.clock.now);
  EXPECT_EQ(fakes.events.named(core::TASKS_CHANGED_EVENT).size(), 1u);
}

TEST_F(PerformHostAction, AFailedAddIsReportedAndAnnouncesNothing) {
  // The database's place is taken by a folder.
  std::filesystem::create_directories(dir / "vornel.db");
  // SQLite cannot open a folder as a database, so the add fails in the storage step although its
  // title is valid.
  HostAction add = of(HostAction::Kind::add);
  add.title = "x";
  EXPECT_FALSE(core::perform_host_action(app, add).has_value());
  EXPECT_TRUE(fakes.events.named(core::TASKS_CHANGED_EVENT).empty());
}

TEST_F(PerformHostAction, ExportWritesThePlanOrReportsTheFailedWrite) {
  // Stored directly and not through an action, so the test depends on the export alone. Without a
  // day, the task belongs in the undecided section.
  ASSERT_TRUE(core::add_plan_task(app.sql, "written", std::nullopt, 0));
  HostAction exported = of(HostAction::Kind::export_plan);
  exported.path = (dir / "plan.md").string();
  // The old file is longer on purpose: writing over it without cutting it short would leave its
  // tail behind, and the ends_with check below would fail.
  write_bytes(dir / "plan.md", "old content that is longer than the new one, all of it replaced ...............");
  ASSERT_TRUE(core::perform_host_action(app, exported));
  const std::string text = read_bytes(dir / "plan.md");
  // The time in the header depends on the local time zone, so only the text before it and the end
  // of the file are compared.
  EXPECT_TRUE(text.starts_with("# Zefko — 计划导出\n导出时间：")) << text;
  EXPECT_TRUE(text.ends_with("\n\n## 待定\n- written\n")) << text;

  // The parent folder does not exist, and the export reports that as a failure.
  exported.path = (dir / "no such folder" / "plan.md").string();
  EXPECT_FALSE(core::perform_host_action(app, exported).has_value());
}

TEST_F(PerformHostAction, ImportAddsTheFilesTasksAndTellsThePageOrSaysWhyNot) {
  fakes.clock.now = 1'797'397'935'698;
  // The heading gives its date as 2026-12-20, a form different from the export's own headings.
  // Both lines count as tasks, the completed one included.
  write_bytes(dir / "list.md", "## 2026-12-20\n- [ ] 买菜\n- [x] 写信\n");
  HostAction imported = of(HostAction::Kind::import_plan);
  imported.path = (dir / "list.md").string();
  ASSERT_TRUE(core::perform_host_action(app, imported));
  EXPECT_EQ(all(app.sql).size(), 2u);
  // One event for the whole file, not one for each of the two tasks.
  EXPECT_EQ(fakes.events.named(core::TASKS_CHANGED_EVENT).size(), 1u);

  write_bytes(dir / "notes.md", "nothing to do here\n");
  imported.path = (dir / "notes.md").string();
  const auto refused = core::perform_host_action(app, imported);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("no task line"), std::string::npos) << refused.error().message;
  // Still the one event and the two tasks of the first import: a refused file neither announces
  // nor stores anything.
  EXPECT_EQ(fakes.events.named(core::TASKS_CHANGED_EVENT).size(), 1u);
  EXPECT_EQ(all(app.sql).size(), 2u);
}

TEST(PerformOffline, AddsAndExportsOnTheFileAndLeavesTheRestToAnInstance) {
  TempDir dir;
  // There is no Application here, only the database, so nothing in this test can reach a window, a
  // page or a run loop.
  core::SqlBridge sql(dir.path());
  HostAction add;
  add.kind = HostAction::Kind::add;
  add.title = "offline";
  add.target = HostAction::Target::day;
  add.day = 20801;
  ASSERT_TRUE(core::perform_offline(sql, add, 5));
  HostAction exported;
  exported.kind = HostAction::Kind::export_plan;
  exported.path = (dir / "out.md").string();
  ASSERT_TRUE(core::perform_offline(sql, exported, 5));
  // Day 20801 is not today for the call above, so its heading has the year and not 今日. The leading
  // line break in the search makes sure that the heading begins a line.
  EXPECT_NE(read_bytes(dir / "out.md").find("\n## 2026年12月14日 周一\n- [ ] offline\n"), std::string::npos);
  for (auto kind : {HostAction::Kind::show, HostAction::Kind::hide, HostAction::Kind::toggle, HostAction::Kind::quit,
                    HostAction::Kind::sync}) {
    HostAction other;
    other.kind = kind;
    // These kinds need a running instance, so they must fail and not pass as done.
    EXPECT_FALSE(core::perform_offline(sql, other, 5).has_value());
  }
  EXPECT_EQ(all(sql).size(), 1u);
  // The export imported again finds its one task there already.
  HostAction imported;
  imported.kind = HostAction::Kind::import_plan;
  imported.path = exported.path;
  // Finding nothing new is still a success; the count below shows that the task was not added a
  // second time.
  ASSERT_TRUE(core::perform_offline(sql, imported, 5));
  EXPECT_EQ(all(sql).size(), 1u);
}

}  // namespace
}  // namespace zefko::test
