// The real program's data safety: it starts with a session bus address that leads nowhere, and
// `zefko --backups` / `zefko --restore` work beside a running instance.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/snapshots.hpp"
#include "core/sql.hpp"
// Last: it brings in Xlib.
#include "linux/program_support.hpp"

namespace zefko::test {
namespace {

using nlohmann::json;

// Runs the real program in an environment of its own and inspects its database and snapshots from
// the test process, using the same core classes. The tests wait for a sign on disk, a settings
// table or a first snapshot, before they go on. Further runs of the binary then list and restore
// backups while the first one keeps running.
bool has_settings(const std::filesystem::path& folder) {
  core::SqlBridge sql(folder);
  // The select is issued only once there is a file, since this is polled from the moment the
  // program starts.
  if (!std::filesystem::exists(folder / "vornel.db")) return false;
  // Asking the schema table gives an empty list while the table is absent, where selecting from it
  // would be an error.
  auto rows = sql.select("sqlite:vornel.db", "SELECT name FROM sqlite_master WHERE name = 'settings'", json::array());
  return rows && json::parse(*rows).size() == 1;
}

// Adds the tasks numbered first to first + count - 1. The ids are primary keys, so ranges must not
// overlap: (0, 3) and then (3, 2) give t0 to t4. The tables are made only if absent, as the
// program may already have them.
void add_tasks(const std::filesystem::path& folder, int first, int count) {
  core::SqlBridge sql(folder);
  ASSERT_TRUE(sql.execute("sqlite:vornel.db",
                          "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, "
                          "completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, "
                          "originalDate INTEGER)",
                          json::array()));
  ASSERT_TRUE(sql.execute("sqlite:vornel.db",
                          "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                          json::array()));
  for (int i = first; i < first + count; ++i) {
    ASSERT_TRUE(sql.execute("sqlite:vornel.db",
                            "INSERT INTO tasks (id, title, date, createdAt, orderIndex, originalDate) VALUES (?, ?, "
                            "NULL, 1, 1, NULL)",
                            json::array({"t" + std::to_string(i), "任务 " + std::to_string(i)})));
  }
}

TEST(DataSafety, WithASessionBusAddressThatLeadsNowhereThePageStartsAndTheProgramStaysUp) {
  RunEnvironment env(RunEnvironment::Bus::none);
  XServer x(env.display());
  ASSERT_TRUE(x.ok());
  Program zefko(env);
  // Also stops waiting when the program exits, so an early end is reported at once and not after
  // 90 seconds.
  EXPECT_TRUE(eventually([&] { return has_settings(env.app_config()) || !zefko.running(); }, 90s));
  EXPECT_TRUE(has_settings(env.app_config())) << zefko.log();
  EXPECT_TRUE(zefko.running()) << zefko.log();
}

TEST(DataSafety, BackupsAreListedAndRestoredBesideARunningInstance) {
  RunEnvironment env;
  XServer x(env.display());
  ASSERT_TRUE(x.ok());
  std::filesystem::create_directories(env.app_config());
  // The tasks are there before the program starts, so that its first snapshot holds three of them.
  add_tasks(env.app_config(), 0, 3);
  Program zefko(env);
  ASSERT_TRUE(eventually([&] { return !core::Snapshots(env.app_config()).list().empty(); }, 90s)) << zefko.log();
  const auto at_start = core::Snapshots(env.app_config()).list();
  EXPECT_EQ(core::check_database(at_start.front().file).tasks, 3);

  Program list(env, {ZEFKO_BINARY, "--backups"});
  EXPECT_EQ(list.wait_exit(30s), std::optional<int>(0)) << list.log();
  EXPECT_NE(list.log().find(at_start.front().file.filename().string()), std::string::npos) << list.log();

  // The live database now has five tasks and the snapshot three, which lets the counts below tell
  // them apart.
  add_tasks(env.app_config(), 3, 2);
  TempDir offered;
  write_bytes(offered / "garbage.db", std::string(4096, 'g'));
  Program refused(env, {ZEFKO_BINARY, "--restore", (offered / "garbage.db").string()});
  // A run that times out counts as 0 here, so hanging fails the check just as a successful exit
  // would.
  EXPECT_NE(refused.wait_exit(30s).value_or(0), 0) << refused.log();
  EXPECT_NE(refused.log().find("cannot be restored"), std::string::npos) << refused.log();
  EXPECT_EQ(core::check_database(env.app_config() / "vornel.db").tasks, 5);

  Program restore(env, {ZEFKO_BINARY, "--restore", at_start.front().file.string()});
  EXPECT_EQ(restore.wait_exit(60s), std::optional<int>(0)) << restore.log();
  EXPECT_EQ(core::check_database(env.app_config() / "vornel.db").tasks, 3);
  // The database it replaced is kept.
  EXPECT_EQ(core::check_database(core::Snapshots(env.app_config()).list().front().file).tasks, 5);
  EXPECT_TRUE(zefko.running()) << zefko.log();
  EXPECT_EQ(x.zefko_windows().size(), 1u);
}

}  // namespace
}  // namespace zefko::test
