// Snapshots of the database and restoring them, on real SQLite files in a temporary folder.

#include "core/snapshots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data_commands.hpp"
#include "core/sql.hpp"
#include "test_support.hpp"

namespace zefko::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::hours;
using std::chrono::seconds;
using test::TempDir;
using Clock = std::chrono::system_clock;

constexpr const char* DB = "sqlite:vornel.db";
constexpr const char* TASKS =
    "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed INTEGER "
    "NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, originalDate INTEGER)";
constexpr const char* SETTINGS = "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr const char* ADD_TASK =
    "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, 20000, 0, 1, "
    "1, 20000)";

class SnapshotsTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path config = tmp / "com.vornel.desktop";
  Clock::time_point now = Clock::now();

  // A planner database with n tasks, written as the page writes it.
  void plan(SqlBridge& sql, int first, int count) {
    ASSERT_TRUE(sql.execute(DB, TASKS, json::array()));
    ASSERT_TRUE(sql.execute(DB, SETTINGS, json::array()));
    for (int i = first; i < first + count; ++i) {
      auto added = sql.execute(DB, ADD_TASK, json::array({"task-" + std::to_string(i), "买牛奶 " + std::to_string(i)}));
      ASSERT_TRUE(added) << added.error().message;
    }
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : Snapshots(config).list()) out.push_back(s.file.filename().string());
    return out;
  }
};

TEST_F(SnapshotsTest, ASnapshotIsACompleteDatabaseAndAnIdenticalOneIsNotWrittenAgain) {
  Snapshots snapshots(config);
  auto none = snapshots.take(now);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none) << "no database, nothing to copy";
  EXPECT_FALSE(fs::exists(config / "backups"));

  SqlBridge sql(config);
  plan(sql, 0, 25);
  auto first = snapshots.take(now);
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().message);
  EXPECT_EQ((*first)->filename().string(), "vornel-" + local_stamp(now) + ".db");
  EXPECT_EQ((*first)->parent_path(), config / "backups");
  const DatabaseCheck check = check_database(**first);
  EXPECT_TRUE(check.ok) << check.problem;
  EXPECT_EQ(check.tasks, 25);

  auto same = snapshots.take(now + seconds(5));
  ASSERT_TRUE(same && *same);
  EXPECT_EQ(**same, **first);
  EXPECT_EQ(names().size(), 1u);

  plan(sql, 25, 1);
  auto second = snapshots.take(now + seconds(10));
  ASSERT_TRUE(second && *second);
  EXPECT_NE(**second, **first);
  EXPECT_EQ(check_database(**second).tasks, 26);
  // Of one day only the newest stays.
  EXPECT_EQ(names(), std::vector<std::string>{(*second)->filename().string()});
  // Nothing but snapshots is left in the folder.
  for (const auto& entry : fs::directory_iterator(config / "backups")) {
    EXPECT_TRUE(entry.path().filename().string().ends_with(".db")) << entry.path();
  }
}

TEST_F(SnapshotsTest, ADamagedOrForeignDatabaseIsNotCopied) {
  fs::create_directories(config);
  const std::string garbage(8192, 'g');
  test::write_bytes(config / "vornel.db", garbage);
  auto taken = Snapshots(config).take(now);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(test::read_bytes(config / "vornel.db"), garbage);
}

TEST_F(SnapshotsTest, AFolderThatCannotBeWrittenFailsTheSnapshotOnly) {
  SqlBridge sql(config);
  plan(sql, 0, 3);
  test::write_bytes(config / "backups", "a file where the folder should be");
  auto taken = Snapshots(config).take(now);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().message.find("backups"), std::string::npos) << taken.error().message;
  // Writes go on.
  plan(sql, 3, 1);
}

// Snapshot files named for moments relative to now, newest first.
struct RetentionCase {
  const char* name;
  std::vector<int> ages_in_hours;  // of every snapshot present
  std::uintmax_t size_each;
  std::vector<int> kept_ages;
};

TEST_F(SnapshotsTest, RetentionKeepsTheNewestOfEachOfSevenDaysAndFourWeeksWithinTwentyMegabytes) {
  // Noon today: "n × 24 hours ago" is then n calendar days ago, a daylight-saving change in
  // between moving it by an hour only.
  const std::time_t t = Clock::to_time_t(now);
  std::tm noon_tm = *std::localtime(&t);
  noon_tm.tm_hour = 12;
  noon_tm.tm_min = 0;
  noon_tm.tm_sec = 0;
  const Clock::time_point noon = Clock::from_time_t(std::mktime(&noon_tm));
  std::vector<int> every_six_hours_for_forty_days;
  for (int h = 0; h < 40 * 24; h += 6) every_six_hours_for_forty_days.push_back(h);
  const std::uintmax_t MB = 1024 * 1024;
  const RetentionCase cases[] = {
      {"one", {0}, 1000, {0}},
      {"same day, newest only", {0, 1, 2}, 1000, {0}},
      {"four a day for forty days",
       every_six_hours_for_forty_days,
       1000,
       // The newest of each day is its 18:00 copy, of each earlier week the one of its first day.
       {0, 18, 42, 66, 90, 114, 138, 162, 330, 498}},
      {"only old ones: the newest stays", {24 * 60, 24 * 61}, 1000, {24 * 60}},
      {"within the size bound", {0, 24, 48, 72}, 6 * MB, {0, 24, 48}},
      {"the newest stays even when larger than the bound", {0, 24}, 30 * MB, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SnapshotInfo> all;
    for (const int age : c.ages_in_hours) {
      const auto when = noon - hours(age);
      SnapshotInfo info;
      info.stamp = local_stamp(when);
      info.file = config / "backups" / ("vornel-" + info.stamp + ".db");
      all.push_back(info);
    }
    // The day numbers come from the names, as list() reads them.
    fs::create_directories(config / "backups");
    for (const auto& s : all) test::write_bytes(s.file, "x");
    auto listed = Snapshots(config).list();
    for (auto& s : listed) s.size = c.size_each;
    const auto kept = Snapshots(config).kept(listed, noon);
    std::vector<std::string> kept_names;
    for (const auto& s : kept) kept_names.push_back(s.stamp);
    std::vector<std::string> expected;
    for (const int age : c.kept_ages) expected.push_back(local_stamp(noon - hours(age)));
    EXPECT_EQ(kept_names, expected);
    fs::remove_all(config / "backups");
  }
}

TEST_F(SnapshotsTest, PruningRemovesOnlyWhatThePolicyDropsAndLeavesOtherFiles) {
  fs::create_directories(config / "backups");
  for (int day = 0; day < 12; ++day) {
    test::write_bytes(config / "backups" / ("vornel-" + local_stamp(now - hours(24 * day)) + ".db"), "x");
  }
  test::write_bytes(config / "backups" / "notes.txt", "mine");
  test::write_bytes(config / "backups" / "vornel-damaged-20200101-000000.db", "kept");
  Snapshots(config).prune(now);
  EXPECT_EQ(names().size(), 8u) << "seven days and the newest of the second week";
  EXPECT_TRUE(fs::exists(config / "backups" / "notes.txt"));
  EXPECT_TRUE(fs::exists(config / "backups" / "vornel-damaged-20200101-000000.db"));
}

// Copies taken while the page writes are each a complete database: every task is written with
// its partner in one statement, so a copy of half a write would hold an odd count.
TEST_F(SnapshotsTest, SnapshotsTakenWhileWritesGoOnAreEachComplete) {
  SqlBridge sql(config);
  plan(sql, 0, 0);
  std::atomic<bool> done{false};
  std::atomic<int> write_failures{0};
  std::mutex mutex;
  std::condition_variable wrote;
  int writes = 0;
  std::thread writer([&] {
    for (int i = 0; !done; i += 2) {
      const std::string a = "pair-" + std::to_string(i);
      const std::string b = "pair-" + std::to_string(i + 1);
      if (!sql.execute(DB,
                       "INSERT INTO tasks (id, title, createdAt, orderIndex) VALUES (?, 'a', 1, 1), (?, 'b', 1, 1)",
                       json::array({a, b}))) {
        ++write_failures;
      }
      {
        std::lock_guard lock(mutex);
        ++writes;
      }
      wrote.notify_all();
      // The page writes at its user's pace. A loop with no pause at all holds SQLite's lock so
      // nearly all the time that no reader of the rollback journal gets in.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Snapshots snapshots(config, SnapshotPolicy{7, 4, 1024ULL * 1024 * 1024, hours(24)});
  // Each copy is checked as soon as it is taken: the next one of the same day replaces it.
  std::set<fs::path> taken;
  for (int i = 0; i < 20; ++i) {
    auto snapshot = snapshots.take(now + seconds(i));
    int writes_after = 0;
    {
      std::lock_guard lock(mutex);
      writes_after = writes;
    }
    EXPECT_TRUE(snapshot && *snapshot) << (snapshot ? "" : snapshot.error().message);
    if (!snapshot || !*snapshot) continue;
    taken.insert(**snapshot);
    const DatabaseCheck check = check_database(**snapshot);
    EXPECT_TRUE(check.ok) << check.problem;
    EXPECT_EQ(check.tasks % 2, 0) << **snapshot;
    // A copy is quick next to a write that waits for the disk: the next copy waits for a write
    // begun after this one ended (the second to end from here), so that it has more to take.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(wrote.wait_for(lock, seconds(60), [&] { return writes >= writes_after + 2; })) << "no write ended";
  }
  done = true;
  writer.join();
  EXPECT_EQ(write_failures.load(), 0);
  EXPECT_GT(taken.size(), 1u) << "the writes went on between the copies";
}

// ---- the data commands ---------------------------------------------------------------------

TEST_F(SnapshotsTest, BackupsListsDateTaskCountAndSize) {
  {
    SqlBridge sql(config);
    plan(sql, 0, 4);
  }
  ASSERT_TRUE(Snapshots(config).take(now));
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_backups_command(config, out, err), 0);
  const std::string text = out.str();
  EXPECT_NE(text.find("DATE"), std::string::npos) << text;
  const std::string stamp = local_stamp(now);
  const std::string date = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2);
  EXPECT_NE(text.find(date), std::string::npos) << text;
  EXPECT_NE(text.find("    4  "), std::string::npos) << text;
  EXPECT_NE(text.find("KB"), std::string::npos) << text;
  EXPECT_NE(text.find("vornel-" + stamp + ".db"), std::string::npos) << text;
  EXPECT_TRUE(err.str().empty());
}

TEST_F(SnapshotsTest, RestoreKeepsTheCurrentDatabaseAndARunningConnectionSeesTheRestoredOne) {
  SqlBridge running(config);  // the page of a running instance
  plan(running, 0, 5);
  auto five = Snapshots(config).take(now - hours(1));
  ASSERT_TRUE(five && *five);
  plan(running, 5, 3);
  EXPECT_FALSE(running.changed_elsewhere());

  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(run_restore_command(config, "latest", now, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("5 tasks"), std::string::npos) << out.str();

  auto count = running.select(DB, "SELECT count(*) AS n FROM tasks", json::array());
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(json::parse(*count), json::parse(R"([{"n": 5}])"));
  EXPECT_TRUE(running.changed_elsewhere());
  EXPECT_FALSE(running.changed_elsewhere()) << "told once";
  // The database it replaced, eight tasks, is the newest snapshot now.
  const auto all = Snapshots(config).list();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(check_database(all.front().file).tasks, 8);
  EXPECT_FALSE(fs::exists(config / "vornel.db.restoring"));
}

TEST_F(SnapshotsTest, AFileThatFailsTheCheckIsRefusedAndNothingChanges) {
  {
    SqlBridge sql(config);
    plan(sql, 0, 2);
  }
  fs::create_directories(tmp / "offered");
  test::write_bytes(tmp / "offered" / "garbage.db", std::string(4096, 'x'));
  test::write_bytes(tmp / "offered" / "empty.db", "");
  {
    SqlBridge other(tmp / "offered");
    ASSERT_TRUE(other.execute("sqlite:no-settings.db", TASKS, json::array()));
    ASSERT_TRUE(other.execute("sqlite:no-tasks.db", SETTINGS, json::array()));
  }
  const std::string before = test::read_bytes(config / "vornel.db");
  struct Case {
    std::string choice;
    const char* problem;
  };
  const Case cases[] = {
      {(tmp / "offered" / "garbage.db").string(), "not a database"},
      {(tmp / "offered" / "empty.db").string(), "no `tasks` table"},
      {(tmp / "offered" / "no-settings.db").string(), "no `settings` table"},
      {(tmp / "offered" / "no-tasks.db").string(), "no `tasks` table"},
      {(tmp / "offered" / "missing.db").string(), "not a file"},
      {(tmp / "offered").string(), "not a file"},
      {"latest", "no snapshots"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_NE(run_restore_command(config, c.choice, now, out, err), 0);
    EXPECT_NE(err.str().find(c.problem), std::string::npos) << err.str();
    EXPECT_EQ(test::read_bytes(config / "vornel.db"), before);
    EXPECT_FALSE(fs::exists(config / "backups")) << "no snapshot is taken for a refused file";
  }
}

TEST_F(SnapshotsTest, RestoreOverADamagedDatabaseKeepsItsBytesAside) {
  {
    SqlBridge sql(config);
    plan(sql, 0, 6);
  }
  auto good = Snapshots(config).take(now - hours(2));
  ASSERT_TRUE(good && *good);
  const std::string garbage(16384, 'z');
  test::write_bytes(config / "vornel.db", garbage);
  test::write_bytes(config / "vornel.db-journal", "a journal of the damaged file");

  const std::string hint = restore_hint(config);
  EXPECT_NE(hint.find("zefko --restore latest"), std::string::npos) << hint;
  EXPECT_NE(hint.find("1 snapshot"), std::string::npos) << hint;

  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(run_restore_command(config, (*good)->filename().string(), now, out, err), 0)
      << err.str();
  EXPECT_EQ(check_database(config / "vornel.db").tasks, 6);
  EXPECT_FALSE(fs::exists(config / "vornel.db-journal"));
  const fs::path aside = config / "backups" / ("vornel-damaged-" + local_stamp(now) + ".db");
  EXPECT_EQ(test::read_bytes(aside), garbage);
  // The journal goes with the bytes it belongs to.
  EXPECT_EQ(test::read_bytes(config / "backups" / ("vornel-damaged-" + local_stamp(now) + ".db-journal")),
            "a journal of the damaged file");
  EXPECT_NE(out.str().find(aside.string()), std::string::npos) << out.str();
}

}  // namespace
}  // namespace zefko::core
