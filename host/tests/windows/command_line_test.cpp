// The Windows program's command line under Wine, through the console companion zefko.com and
// through zefko.exe itself: --add with and without a running instance, --toggle, --quit, the
// snapshot at start, --backups and --restore beside a running instance, and what the companion
// prints. A running instance uses the fake WebView2 runtime, which logs what reaches the page.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/snapshots.hpp"
#include "core/sql.hpp"
#include "platform/windows/main_window.hpp"
#include "platform/windows/tray.hpp"
#include "windows/win_test_support.hpp"

namespace zefko::platform::windows {
namespace {

using nlohmann::json;
using test::config_folder;
using test::Program;
using test::run_to_end;

const char* const COMPANION = test::COMPANION_WITH_FAKE_RUNTIME;
const char* const PROGRAM = test::PROGRAM_WITH_FAKE_RUNTIME;

// Has to come before a program is started or a plan is written, as it removes the whole folder
// with the database and the snapshots. The error is ignored because the folder may not exist yet.
void start_afresh() {
  std::error_code ignored;
  std::filesystem::remove_all(config_folder(), ignored);
}

// Opens the database anew on each call, so it sees what other processes have stored by then. A
// failed query, for instance when there is no tasks table yet, gives an empty list, the same as a
// plan without tasks.
std::vector<std::string> titles() {
  core::SqlBridge sql(config_folder());
  auto rows = sql.select("sqlite:vornel.db", "SELECT title FROM tasks ORDER BY title", json::array());
  std::vector<std::string> out;
  if (!rows) return out;
  for (const json& row : json::parse(*rows)) out.push_back(row["title"].get<std::string>());
  return out;
}

// Exactly one match is asked for, so a task that was added twice fails the check as well as one
// that is missing.
bool has_title(const std::string& title) { return std::ranges::count(titles(), title) == 1; }

// A plan of `count` tasks, written as an earlier run of the page would have.
void plan_with_tasks(int count) {
  // start_afresh() has removed the folder, so it is made again before the database is opened in
  // it.
  std::filesystem::create_directories(config_folder());
  core::SqlBridge sql(config_folder());
  ASSERT_TRUE(sql.execute("sqlite:vornel.db",
                          "CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, "
                          "completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, "
                          "originalDate INTEGER)",
                          json::array()));
  ASSERT_TRUE(sql.execute("sqlite:vornel.db", "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                          json::array()));
  // For a count of 3 this gives the ids t0 to t2 with orderIndex 0 to 2, all without a date and,
  // by the column's default, not completed.
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(sql.execute("sqlite:vornel.db",
                            "INSERT INTO tasks (id, title, date, createdAt, orderIndex) VALUES (?, ?, NULL, 1, ?)",
                            json::array({"t" + std::to_string(i), "任务 " + std::to_string(i), i})));
  }
}

// A running instance whose setup step has run, and what its page was sent.
class Running {
 public:
  Running() {
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
  }
  // The tray window is taken as the sign that setup is done. Tests assert this before they send a
  // command, as an earlier command might find no running instance and do the work itself.
  bool ready() { return program_.wait_window(TRAY_WINDOW_CLASS) != nullptr; }
  Program& program() { return program_; }
  // May be null when no such window exists, so a test that needs the window checks it first.
  HWND window() const { return program_.window(MAIN_WINDOW_CLASS); }
  // The fake runtime's log: "navigate ADDRESS" and "post JSON" lines.
  std::string page_log() const {
    // Reads the whole log afresh each time, so it can be polled while the program writes. A file
    // that is not there yet gives an empty string, and binary mode leaves line ends as written,
    // which the search for "focus 0\n" relies on.
    std::ifstream in(log_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  // The order of these three members matters: logging_ reads log_, and the variable must be set
  // before program_ is constructed so that the program can inherit it.
  std::filesystem::path log_ = std::filesystem::temp_directory_path() / "zefko-fake-webview2.log";
  test::ScopedEnvironment logging_{L"ZEFKO_FAKE_WEBVIEW2_LOG", log_.c_str()};
  Program program_;
};

TEST(CommandLine, TheCompanionPrintsTheAnswersAndExitsWithTheirStatus) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  start_afresh();
  const auto version = run_to_end(COMPANION, {L"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Lines end as the console's do.
  const std::string line = "zefko " + std::string(core::VERSION);
  // Both line ends are accepted, but nothing may stand before or after the one line.
  EXPECT_TRUE(version.output == line + "\r\n" || version.output == line + "\n") << version.output;

  const auto help = run_to_end(COMPANION, {L"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("--add TITLE"), std::string::npos) << help.output;

  const auto wrong = run_to_end(COMPANION, {L"--frobnicate"});
  // Status 2 marks a mistake in the command line, and the message has to name the option that was
  // not understood.
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_NE(wrong.output.find("--frobnicate"), std::string::npos) << wrong.output;

  // Three spaces are a title that is present but blank, so it is refused with the same status as
  // an unknown option.
  const auto blank = run_to_end(COMPANION, {L"--add", L"   "});
  EXPECT_EQ(blank.exit_code, 2);
  EXPECT_NE(blank.output.find("--add wants a title that is not blank"), std::string::npos) << blank.output;

  EXPECT_FALSE(std::filesystem::exists(config_folder() / "vornel.db")) << "a mistaken command line touches nothing";
}

TEST(CommandLine, AddWithoutARunningInstanceWritesThePlanAndExitsZero) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  // One row for each executable. The second title has two spaces before it and one after, and is
  // expected to be stored without them.
  const struct {
    const char* exe;
    const wchar_t* title;
    const char* stored;
  } cases[] = {
      {COMPANION, L"写周报", "写周报"},
      {PROGRAM, L"  call the dentist ", "call the dentist"},
  };
  // Called once, outside the loop, so both titles land in the same plan and the count of two at
  // the end holds.
  start_afresh();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    const auto added = run_to_end(c.exe, {L"--add", c.title});
    EXPECT_EQ(added.exit_code, 0) << added.output;
    EXPECT_TRUE(has_title(c.stored));
  }
  // Nothing runs to hide: done as asked.
  EXPECT_EQ(run_to_end(COMPANION, {L"--hide"}).exit_code, 0);
  EXPECT_EQ(titles().size(), 2U);
}

TEST(CommandLine, AddWithARunningInstanceGoesThroughItAndThePageHearsOfIt) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  start_afresh();
  Running running;
  ASSERT_TRUE(running.ready());
  EXPECT_NE(running.page_log().find("navigate https://zefko.example/index.html"), std::string::npos)
      << running.page_log();

  const auto by_companion = run_to_end(COMPANION, {L"--add", L"写周报"});
  EXPECT_EQ(by_companion.exit_code, 0) << by_companion.output;
  const auto by_program = run_to_end(PROGRAM, {L"--add", L"call the dentist"});
  EXPECT_EQ(by_program.exit_code, 0) << by_program.output;
  // The query sorts by title, and SQLite's default order compares bytes, so the Latin title comes
  // before the Chinese one whichever was added first.
  EXPECT_EQ(titles(), (std::vector<std::string>{"call the dentist", "写周报"}));
  const std::string page = running.page_log();
  std::size_t announced = 0;
  // Counts the messages by searching on from just behind each hit. Two additions must give exactly
  // two, so a message sent twice fails as well as one left out.
  for (auto at = page.find("\"tasks-changed\""); at != std::string::npos; at = page.find("\"tasks-changed\"", at + 1)) {
    ++announced;
  }
  EXPECT_EQ(announced, 2U) << page;
  EXPECT_TRUE(running.program().running());
}

TEST(CommandLine, ToggleHidesAndShowsTheRunningWindow) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  start_afresh();
  Running running;
  ASSERT_TRUE(running.ready());
  // The handle is kept for the whole test, so hiding and showing must work on this same window and
  // not make a new one.
  HWND window = running.window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return ::IsWindowVisible(window) != FALSE; }));

  // Shown at start, the page has the keyboard (MoveFocus, programmatic) without a click.
  EXPECT_TRUE(test::pump_until([&] { return running.page_log().find("focus 0\n") != std::string::npos; }))
      << running.page_log();
  // The web view is told whether it is seen: the last word after each change is the window's state.
  auto told = [&running](const char* line) {
    return test::pump_until([&running, line] {
      const std::string log = running.page_log();
      const auto at = log.rfind("visible ");
      return at != std::string::npos && log.compare(at, std::string(line).size(), line) == 0;
    });
  };
  // The log keeps the focus entry from start-up, so finding one proves nothing later on. The tests
  // compare the count before and after a change instead.
  auto focus_moves = [&running] {
    const std::string log = running.page_log();
    std::size_t moves = 0;
    for (auto at = log.find("focus 0\n"); at != std::string::npos; at = log.find("focus 0\n", at + 1)) ++moves;
    return moves;
  };

  EXPECT_EQ(run_to_end(COMPANION, {L"--toggle"}).exit_code, 0);
  EXPECT_TRUE(test::pump_until([&] { return ::IsWindowVisible(window) == FALSE; })) << "hidden";
  EXPECT_TRUE(told("visible 0")) << running.page_log();
  // Counted while the window is hidden and before the next command is sent, so a higher number
  // must come from showing it again.
  std::size_t before = focus_moves();
  // The first toggle went through the companion and this one goes through the program, so both are
  // shown to reach the running instance.
  EXPECT_EQ(run_to_end(PROGRAM, {L"--toggle"}).exit_code, 0);
  EXPECT_TRUE(test::pump_until([&] { return ::IsWindowVisible(window) != FALSE; })) << "shown again";
  EXPECT_TRUE(told("visible 1")) << running.page_log();
  EXPECT_TRUE(test::pump_until([&] { return focus_moves() > before; })) << "the keyboard again in the page";
  // The same round again with the commands that name the wanted state, checking window, web view
  // and keyboard focus as for --toggle.
  EXPECT_EQ(run_to_end(COMPANION, {L"--hide"}).exit_code, 0);
  EXPECT_TRUE(test::pump_until([&] { return ::IsWindowVisible(window) == FALSE; }));
  EXPECT_TRUE(told("visible 0")) << running.page_log();
  before = focus_moves();
  EXPECT_EQ(run_to_end(COMPANION, {L"--show"}).exit_code, 0);
  EXPECT_TRUE(test::pump_until([&] { return ::IsWindowVisible(window) != FALSE; }));
  EXPECT_TRUE(told("visible 1")) << running.page_log();
  EXPECT_TRUE(test::pump_until([&] { return focus_moves() > before; })) << "the keyboard again in the page";
  EXPECT_TRUE(running.program().running());
}

TEST(CommandLine, QuitEndsTheRunningInstanceWithZero) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  start_afresh();
  Running running;
  ASSERT_TRUE(running.ready());
  const auto quit = run_to_end(COMPANION, {L"--quit"});
  EXPECT_EQ(quit.exit_code, 0) << quit.output;
  // This is the exit status of the instance that was running; the one checked above belongs to the
  // command that asked it to quit.
  EXPECT_EQ(running.program().wait(30000), 0);
  // With none running, there is nothing to end.
  EXPECT_EQ(run_to_end(COMPANION, {L"--quit"}).exit_code, 0);
}

TEST(CommandLine, ASnapshotAtStartAndARestoreBesideTheRunningInstanceWhichReloadsItsPage) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  start_afresh();
  // The plan must be there before the program starts, because the snapshot at start is a copy of
  // it.
  plan_with_tasks(3);
  Running running;
  ASSERT_TRUE(running.ready());
  // The snapshot at start is the database worker's first job, taken beside the window's start-up.
  std::vector<core::SnapshotInfo> at_start;
  // The list is assigned inside the condition, so at_start keeps what the last poll saw and the
  // assertion below can judge it even if the wait ran out.
  test::pump_until([&] { return (at_start = core::Snapshots(config_folder()).list()).size() == 1; });
  ASSERT_EQ(at_start.size(), 1U) << "the snapshot at start";
  EXPECT_EQ(core::check_database(at_start.front().file).tasks, 3);

  // Added after the snapshot was taken: the plan now has four tasks and the snapshot three, which
  // is the difference the restore must undo.
  EXPECT_EQ(run_to_end(COMPANION, {L"--add", L"to be undone"}).exit_code, 0);
  EXPECT_EQ(titles().size(), 4U);

  const auto listed = run_to_end(COMPANION, {L"--backups"});
  EXPECT_EQ(listed.exit_code, 0) << listed.output;
  // The listing has to show the snapshot's file name, so that a user can recognise it.
  EXPECT_NE(listed.output.find(at_start.front().file.filename().string()), std::string::npos) << listed.output;

  const auto restored = run_to_end(COMPANION, {L"--restore", L"latest"});
  EXPECT_EQ(restored.exit_code, 0) << restored.output;
  // Back to the three tasks of the snapshot. This is read from the database itself; whether the
  // page was told is checked separately below.
  EXPECT_EQ(titles().size(), 3U);
  EXPECT_FALSE(has_title("to be undone"));
  EXPECT_TRUE(test::pump_until([&] { return running.page_log().find("\"data-replaced\"") != std::string::npos; }))
      << "the page loads the restored plan\n" << running.page_log();
  EXPECT_TRUE(running.program().running());
}

}  // namespace
}  // namespace zefko::platform::windows
