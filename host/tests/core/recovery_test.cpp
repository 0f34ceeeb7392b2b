// The way back from a database that cannot be opened, on real SQLite files in a temporary
// folder: the damage named, the newest snapshot that passes the check, and its restore, which
// keeps the damaged bytes.

#include "core/recovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/plan.hpp"
#include "core/sql.hpp"
#include "fakes.hpp"
#include "test_support.hpp"

namespace zefko::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::hours;
using test::TempDir;
using Clock = std::chrono::system_clock;

// The planner's own statements, as the command line writes them.
constexpr std::string_view DB = PLAN_DATABASE;
using statements::CREATE_SETTINGS;
using statements::CREATE_TASKS;
using statements::INSERT_TASK;

// How a file is spoiled, from the bytes of a sound database of several pages.
struct Spoil {
  const char* name;
  Damage damage;
  // Takes the bytes of a sound database and returns the spoiled ones. A plain function pointer is
  // enough because the lambdas capture nothing.
  std::string (*apply)(const std::string& sound);
};

// SQLite keeps the page size at bytes 16 and 17 of its header, high byte first: 0x10 0x00 is 4096.
// The value 1 stands for 65536, which does not fit in two bytes. The casts stop a high byte from
// being sign-extended. `bytes` must hold at least 18 bytes.
std::size_t page_size_of(const std::string& bytes) {
  const auto hi = static_cast<unsigned char>(bytes[16]);
  const auto lo = static_cast<unsigned char>(bytes[17]);
  const std::size_t size = (static_cast<std::size_t>(hi) << 8) | lo;
  return size == 1 ? 65536 : size;
}

// Tests pick entries 0, 1 and 3 by index, so a new kind belongs at the end. Half a file still has
// a header that tells of more pages than there are. The 60-byte cut ends inside the 100-byte
// header but keeps the signature at its start, which is why it counts as truncated and not as
// other content.
const Spoil SPOILS[] = {
    {"a file of other content", Damage::not_a_database,
     [](const std::string& sound) {
       // Filled to at least the length of the sound file, so that the content and not the size
       // gives it away.
       std::string notes;
       while (notes.size() < sound.size()) notes += "周一：买牛奶，交电费。\n";
       return notes;
     }},
    {"the second half cut off", Damage::truncated,
     [](const std::string& sound) { return sound.substr(0, sound.size() / 2); }},
    {"cut off inside the header", Damage::truncated, [](const std::string& sound) { return sound.substr(0, 60); }},
    {"pages overwritten in the middle", Damage::damaged,
     [](const std::string& sound) {
       std::string bent = sound;
       const std::size_t page = page_size_of(sound);
       // Overwrites the third and fourth pages, bytes 8192 to 16383 with pages of 4096. The header
       // and the length stay right, so this damage shows only when the pages themselves are
       // checked.
       for (std::size_t i = 2 * page; i < 4 * page && i < bent.size(); ++i) bent[i] = 'Z';
       return bent;
     }},
};

class RecoveryTest : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it, and members are initialised in
  // this order.
  TempDir tmp;
  fs::path config = tmp / "com.vornel.desktop";
  fs::path database = config / "vornel.db";
  // Read once per test, so that the stamps in file names can be worked out again and compared
  // exactly.
  Clock::time_point now = Clock::now();

  // Tasks added to the configuration folder's database, as the page writes them; titles long
  // enough that a few hundred fill several pages.
  void add_tasks(int first, int count) {
    // The bridge lives for this call alone, so it is gone before a test reads or overwrites the
    // file's bytes.
    SqlBridge sql(config);
    // Tests call this more than once on the same database, so both CREATE statements must accept
    // tables that already exist.
    ASSERT_TRUE(sql.execute(DB, CREATE_TASKS, json::array()));
    ASSERT_TRUE(sql.execute(DB, CREATE_SETTINGS, json::array()));
    // One transaction for all rows; otherwise each of several hundred inserts would be committed
    // by itself.
    ASSERT_TRUE(sql.execute(DB, "BEGIN", json::array()));
    // The number goes into the id, so later calls on the same database must go on where the last
    // one stopped.
    for (int i = first; i < first + count; ++i) {
      const std::string title = "第 " + std::to_string(i) + " 件事：" + std::string(60, 'x');
      auto added = sql.execute(DB, INSERT_TASK, json::array({"task-" + std::to_string(i), title, 20000, 1, i, 20000}));
      ASSERT_TRUE(added) << added.error().message;
    }
    ASSERT_TRUE(sql.execute(DB, "COMMIT", json::array()));
  }

  // A snapshot of the database as it is now, stamped `age` ago (a day apart each, so that
  // pruning keeps them all).
  fs::path snapshot(hours age) {
    auto taken = Snapshots(config).take(now - age);
    // take() has three outcomes: an error, success with nothing copied, and success with a path.
    // The first two fail here, each with its own message.
    EXPECT_TRUE(taken && *taken) << (taken ? "nothing copied" : taken.error().message);
    return taken && *taken ? **taken : fs::path();
  }

  std::vector<fs::path> kept_damaged() const {
    std::vector<fs::path> found;
    // The iterator throws if the snapshot folder does not exist, so a snapshot has to be taken
    // before this is called.
    for (const auto& entry : fs::directory_iterator(config / SNAPSHOT_FOLDER)) {
      if (entry.path().filename().string().starts_with("vornel-damaged-")) found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(RecoveryTest, OnlyDamageInTheFileItselfCounts) {
  add_tasks(0, 300);
  const std::string sound = test::read_bytes(database);
  // Guards the spoils themselves: overwriting the third and fourth pages says nothing about a
  // database that has fewer.
  ASSERT_GE(sound.size(), 8 * page_size_of(sound)) << "the fixture spans several pages";
  for (const Spoil& spoil : SPOILS) {
    SCOPED_TRACE(spoil.name);
    // Each spoil starts from the sound bytes, so one kind of damage does not carry over into the
    // next.
    test::write_bytes(database, spoil.apply(sound));
    const auto found = find_damage(database);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->damage, spoil.damage);
    EXPECT_EQ(found->file, database);
    EXPECT_FALSE(found->detail.empty());
  }
  // Nothing a snapshot should replace.
  test::write_bytes(database, sound);
  EXPECT_FALSE(find_damage(database)) << "a sound database";
  test::write_bytes(database, "");
  EXPECT_FALSE(find_damage(database)) << "an empty file is a new database";
  // The file has to go before a folder can take its name further down.
  fs::remove(database);
  EXPECT_FALSE(find_damage(database)) << "no file";
  fs::create_directory(database);
  EXPECT_FALSE(find_damage(database)) << "a folder in its place";
}

TEST_F(RecoveryTest, TheNewestSnapshotThatPassesIsOfferedAndItsRestoreKeepsTheDamagedBytes) {
  for (const Spoil& spoil : SPOILS) {
    SCOPED_TRACE(spoil.name);
    // Each round starts from nothing. Tasks, snapshots and kept files of the round before would
    // upset the counts and the list of kept files.
    fs::remove_all(config);
    add_tasks(0, 280);
    const fs::path good = snapshot(hours(48));
    add_tasks(280, 20);  // written after the snapshot: lost with the damage
    const std::string damaged = spoil.apply(test::read_bytes(database));
    test::write_bytes(database, damaged);
    // The page's start fails on it first, as it does in the program.
    EXPECT_FALSE(SqlBridge(config).load(DB));

    const auto report = inspect_recovery(config);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->database.damage, spoil.damage);
    ASSERT_TRUE(report->snapshot);
    EXPECT_EQ(report->snapshot->info.file, good);
    // 280 and not 300: the count in the snapshot, so the report tells what the restore will bring
    // back.
    EXPECT_EQ(report->snapshot->tasks, 280);
    EXPECT_EQ(report->failing, 0u);
    EXPECT_EQ(report->folder, config / SNAPSHOT_FOLDER);

    // The snapshot is given by its bare file name, and `now` becomes the stamp in the name of the
    // kept file.
    auto restored = restore_damaged_database(config, good.filename().string(), now);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(restored->tasks, 280);
    const DatabaseCheck check = check_database(database);
    EXPECT_TRUE(check.ok) << check.problem;
    EXPECT_EQ(check.tasks, 280);
    EXPECT_FALSE(find_damage(database));
    // With the database sound again there is nothing to report, although the snapshot is still
    // there.
    EXPECT_FALSE(inspect_recovery(config));

    // The damaged bytes stay, under a dated name that pruning leaves alone.
    ASSERT_TRUE(restored->previous);
    EXPECT_EQ(*restored->previous, config / SNAPSHOT_FOLDER / ("vornel-damaged-" + local_stamp(now) + ".db"));
    EXPECT_EQ(test::read_bytes(*restored->previous), damaged);
    // The restored database holds tasks 0 to 279, so 300 is a free id. The change gives the next
    // snapshot something new to copy.
    add_tasks(300, 1);
    ASSERT_TRUE(Snapshots(config).take(now + hours(1)));
    // Sixty days later, long after the kept file was written, pruning still leaves it in the
    // folder.
    Snapshots(config).prune(now + hours(24 * 60));
    EXPECT_EQ(kept_damaged(), std::vector<fs::path>{*restored->previous});
  }
}

TEST_F(RecoveryTest, DamagedSnapshotsArePassedOverForTheNextOneAndNoneLeavesTheFileAsItIs) {
  // The snapshots hold 40 and 50 tasks, so the count alone shows which of them was offered.
  add_tasks(0, 40);
  const fs::path older = snapshot(hours(72));
  add_tasks(40, 10);
  const fs::path newer = snapshot(hours(24));
  const std::string sound = test::read_bytes(database);
  const std::string garbage = SPOILS[0].apply(sound);
  test::write_bytes(database, garbage);

  struct Case {
    const char* name;
    std::vector<fs::path> spoiled;  // snapshots overwritten with the pages case's damage
    std::optional<fs::path> offered;
    std::int64_t tasks;
    // Snapshots that did not pass the check. With the newest damaged it is 1 and the older one is
    // offered; with both damaged it is 2 and none is.
    std::size_t failing;
  };
  const Case cases[] = {
      {"both pass: the newest", {}, newer, 50, 0},
      {"the newest damaged: the one before", {newer}, older, 40, 1},
      {"all damaged: none", {newer, older}, std::nullopt, 0, 2},
  };
  // The sound bytes are kept so that every case can put both snapshots back before it spoils its
  // own.
  const std::string older_bytes = test::read_bytes(older);
  const std::string newer_bytes = test::read_bytes(newer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_bytes(older, older_bytes);
    test::write_bytes(newer, newer_bytes);
    // The overwritten pages leave the header whole, so a snapshot spoiled this way cannot be told
    // by its first bytes.
    for (const auto& file : c.spoiled) test::write_bytes(file, SPOILS[3].apply(test::read_bytes(file)));
    const auto report = inspect_recovery(config);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->failing, c.failing);
    // Has to stop the test on a mismatch, because the snapshot is dereferenced below whenever one
    // is expected.
    ASSERT_EQ(report->snapshot.has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ(report->snapshot->info.file, *c.offered);
      EXPECT_EQ(report->snapshot->tasks, c.tasks);
    }
  }
  // A damaged snapshot named anyway is refused, and the damaged database stays as it was.
  auto refused = restore_damaged_database(config, newer.filename().string(), now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, code::bad_args);
  EXPECT_EQ(test::read_bytes(database), garbage);
  // The damaged database is set aside only when a restore goes ahead; a refusal leaves no copy
  // behind.
  EXPECT_TRUE(kept_damaged().empty());
}

TEST_F(RecoveryTest, WithoutSnapshotsTheReportSaysSoAndOnlyListedSnapshotsOverADamagedFileAreRestored) {
  add_tasks(0, 5);
  const std::string sound = test::read_bytes(database);
  test::write_bytes(database, SPOILS[0].apply(sound));
  const auto report = inspect_recovery(config);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->snapshot);
  EXPECT_EQ(report->failing, 0u);
  EXPECT_EQ(report->database.file, database);

  // Names that are no snapshot of the folder: a path, a way out, a sound file beside it.
  SqlBridge other(config);
  // other.db is a sound database with the planner's tables, so its content gives no reason to
  // refuse it. What counts against it is that it is not one of the folder's snapshots.
  ASSERT_TRUE(other.execute("sqlite:other.db", CREATE_TASKS, json::array()));
  ASSERT_TRUE(other.execute("sqlite:other.db", CREATE_SETTINGS, json::array()));
  const std::string damaged = test::read_bytes(database);
  // "latest" and the empty name show that nothing stands in for the newest snapshot: the caller
  // has to name a file.
  for (const std::string& name : {std::string("other.db"), (config / "other.db").string(),
                                 std::string("../com.vornel.desktop/other.db"), std::string("latest"), std::string()}) {
    SCOPED_TRACE(name);
    auto refused = restore_damaged_database(config, name, now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::bad_args);
    EXPECT_EQ(test::read_bytes(database), damaged);
  }

  // Over a sound database nothing is restored: it is the user's current plan.
  test::write_bytes(database, sound);
  const fs::path snap = snapshot(hours(24));
  // Makes the database differ from its snapshot, 6 tasks against 5, so the last check would notice
  // if the snapshot had been put over it.
  add_tasks(5, 1);
  auto refused = restore_damaged_database(config, snap.filename().string(), now);
  ASSERT_FALSE(refused);
  // The message tells this refusal from that of an unknown name, since the snapshot itself is a
  // listed one.
  EXPECT_NE(refused.error().message.find("not damaged"), std::string::npos) << refused.error().message;
  EXPECT_EQ(check_database(database).tasks, 6);
}

TEST_F(RecoveryTest, ThePageReachesItThroughTheAllowListFromItsOwnOriginOnly) {
  TempDir home;
  const AppConfiguration configuration = make_app_configuration();
  test::FakePlatform fakes;
  // The application takes its time from the fake clock. Setting it to the fixture's `now` makes
  // the stamp in the kept file's name predictable.
  fakes.clock.now = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  Application app(configuration, fakes.platform(), config, home.path());
  Bridge bridge(app);
  const auto call = [&](const Caller& caller, const std::string& op, const json& args) {
    // The callback fills a local list, so dispatch has to answer before it returns. Exactly one
    // answer is expected, and a null value is returned if there was none.
    std::vector<json> answers;
    bridge.dispatch(caller, json{{"op", op}, {"args", args}}.dump(),
                    [&](std::string answer) { answers.push_back(json::parse(answer)); });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? json() : answers.front();
  };
  const Caller page{"main", true};

  add_tasks(0, 7);
  // A sound database gives success with a null value, not an error, so the page can ask at every
  // start.
  EXPECT_EQ(call(page, "recovery.inspect", json::object()), json::parse(R"({"ok": true, "value": null})"));
  const fs::path snap = snapshot(hours(24));
  test::write_bytes(config / "theme.txt", "WarmSand");
  // Half of the file is cut off, which the report below names "truncated".
  test::write_bytes(database, SPOILS[1].apply(test::read_bytes(database)));

  const json report = call(page, "recovery.inspect", json::object());
  ASSERT_TRUE(report["ok"]) << report;
  EXPECT_EQ(report["value"]["problem"], "truncated");
  EXPECT_EQ(report["value"]["database"], database.string());
  EXPECT_EQ(report["value"]["snapshot"],
            (json{{"name", snap.filename().string()}, {"stamp", local_stamp(now - hours(24))}, {"tasks", 7}}));
  EXPECT_EQ(report["value"]["failing"], 0);
  EXPECT_EQ(report["value"]["theme"], "WarmSand");

  // Each stranger gets one thing wrong, the window label or the origin, so either alone is enough
  // to be refused, for reading the report as well as for restoring.
  for (const Caller& stranger : {Caller{"other", true}, Caller{"main", false}}) {
    EXPECT_EQ(call(stranger, "recovery.inspect", json::object())["error"]["code"], "forbidden");
    EXPECT_EQ(call(stranger, "recovery.restore", {{"snapshot", snap.filename().string()}})["error"]["code"],
              "forbidden");
  }
  EXPECT_TRUE(find_damage(database)) << "refused calls change nothing";
  // The right caller without a snapshot name gets "bad-args": the caller is accepted and the
  // arguments are not.
  EXPECT_EQ(call(page, "recovery.restore", json::object())["error"]["code"], "bad-args");

  const json restored = call(page, "recovery.restore", {{"snapshot", snap.filename().string()}});
  ASSERT_TRUE(restored["ok"]) << restored;
  EXPECT_EQ(restored["value"]["tasks"], 7);
  EXPECT_EQ(restored["value"]["kept"],
            (config / SNAPSHOT_FOLDER / ("vornel-damaged-" + local_stamp(now) + ".db")).string());
  // Read through the application's own bridge, which has been there since before the restore, so
  // the restored plan can be used without starting again.
  auto count = app.sql.select(DB, "SELECT count(*) AS n FROM tasks", json::array());
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(json::parse(*count), json::parse(R"([{"n": 7}])"));
}

}  // namespace
}  // namespace zefko::core
