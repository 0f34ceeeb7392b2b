// The reliability suite: crashes lose no acknowledged change, bad files and a full disk lose
// nothing and report nothing as saved that was not, and malformed or hostile calls get one
// well-formed answer each while the host stays up. Prints its figures at the end.

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/fakes.hpp"
#include "reliability/support.hpp"

namespace zefko::test {
namespace {

namespace fs = std::filesystem;

// ---- crashes --------------------------------------------------------------------------------

// What the database must hold: every acknowledged change. The one call in flight when the host
// was killed may or may not have happened.
struct Expected {
  // A value of 1 means ticked and 0 means open, because a tick is sent as 1 minus the old value.
  // An id that is absent here was either never acknowledged as added or acknowledged as deleted.
  std::map<std::string, int> tasks;  // id → completed
  // Holds the id from just before a call is sent until its answer has been folded into tasks. It
  // is empty when nothing is uncertain, and an empty optional compares unequal to any id, so
  // count_lost then excuses nothing.
  std::optional<std::string> in_flight;
};

// Reads the table back through the host's own bridge. The ok flag separates a failed read from a
// table that is really empty, since both return an empty map; callers must check it before
// trusting the result. A row {"id":"task-0","completed":1} becomes the entry task-0 → 1.
std::map<std::string, int> stored_tasks(const DevhostProcess& host, httplib::Client& c, bool& ok) {
  std::map<std::string, int> tasks;
  const auto rows = host.sql(c, "sql.select", "SELECT id, completed FROM tasks");
  ok = answered_ok(rows);
  if (!ok) return tasks;
  for (const auto& row : (*rows)["value"]) tasks[row["id"].get<std::string>()] = row["completed"].get<int>();
  return tasks;
}

bool integrity_ok(const DevhostProcess& host, httplib::Client& c) {
  const auto check = host.sql(c, "sql.select", "PRAGMA integrity_check");
  return answered_ok(check) && (*check)["value"].size() == 1 && (*check)["value"][0]["integrity_check"] == "ok";
}

// Changes acknowledged but missing (or changed back) after the restart.
long count_lost(const Expected& expected, const std::map<std::string, int>& stored) {
  // Two passes are needed: the first finds additions and ticks that vanished, the second finds
  // rows that should be gone. With expected {a:1, b:0}, b in flight and stored {a:0, c:0}, a
  // counts for its wrong value, b is excused and c counts as an undone deletion, giving 2.
  long lost = 0;
  for (const auto& [id, completed] : expected.tasks) {
    // The killed call may have added, ticked or deleted this task, so either outcome is accepted.
    if (expected.in_flight == id) continue;
    const auto it = stored.find(id);
    if (it == stored.end() || it->second != completed) ++lost;
  }
  for (const auto& [id, completed] : stored) {
    if (!expected.tasks.contains(id) && expected.in_flight != id) ++lost;  // a deletion undone
  }
  return lost;
}

// Each round starts a host on the same folder, compares what it finds with what the previous round
// was promised, then writes until a timer thread kills the host. The check thus happens at the
// start of the following round; the changes of the last round are not read back.
TEST(Reliability, KillingTheHostAtRandomMomentsLosesNoAcknowledgedChange) {
  const int runs = long_form() ? 200 : 10;
  TempDir tmp;
  const fs::path config = tmp / "com.vornel.desktop";
  // Seeded afresh, so each execution takes another sequence of changes and delays.
  std::mt19937 random(std::random_device{}());
  Expected expected;
  // Kept outside the loop so that ids keep rising over the restarts. An insert that was cut off
  // may still have landed, and reusing its id would mix up two different tasks.
  int next_id = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    DevhostProcess host(config, tmp.path());
    ASSERT_TRUE(host.started());
    auto c = host.client();
    ASSERT_TRUE(open_like_the_page(host, *c));
    bool read = false;
    const auto stored = stored_tasks(host, *c, read);
    ASSERT_TRUE(read);
    const long lost = count_lost(expected, stored);
    // The loss is added to the totals and checked without stopping the test, so later rounds still
    // run. As the expectation is then replaced by what was stored, one loss is not counted again
    // in the next round.
    figures().lost += lost;
    EXPECT_EQ(lost, 0);
    if (!integrity_ok(host, *c)) {
      ++figures().integrity_failures;
      ADD_FAILURE() << "integrity check failed after run " << run;
    }
    // What is there now is what the next run must find (the call in flight is settled).
    expected.tasks = stored;
    // The restart has decided whether that call took effect, and the stored rows show it. Leaving
    // the id here would excuse a real loss of the same task later.
    expected.in_flight.reset();
    ++figures().runs;

    // The wide range lets the kill land at different points: during the first writes or after many
    // of them.
    std::uniform_int_distribution<int> delay_ms(5, 250);
    const pid_t victim = host.pid();
    // The thread copies the process id and the delay, so it shares no state with the loop that is
    // writing at the same time.
    std::thread killer([victim, ms = delay_ms(random)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ::kill(victim, SIGKILL);
    });
    // A separate client with a shorter wait than the default 30 seconds, so that a call cut off by
    // the kill is given up soon.
    auto writer = host.client(5s);
    // The loop has no count of its own: it runs until a call brings no answer. Each turn names its
    // task as in flight, sends one change, and records it as expected once it is acknowledged.
    for (;;) {
      const int choice = static_cast<int>(random() % 3);
      std::optional<json> answer;
      std::string id;
      int completed = 0;
      // With no tasks there is nothing to tick or delete, so an insert is made whatever was drawn.
      // This also keeps the modulo by tasks.size() below from dividing by zero.
      if (choice == 0 || expected.tasks.empty()) {
        id = "task-" + std::to_string(next_id++);
        // Must be set before the call is sent: if the host dies during it, the loop ends at once
        // and this id is what tells the next round which task is uncertain.
        expected.in_flight = id;
        answer = host.sql(*writer, "sql.execute", ADD_TASK, json::array({id, "买牛奶 " + id, 20000, 1, 1.0, 20000}));
      } else {
        auto it = expected.tasks.begin();
        std::advance(it, static_cast<long>(random() % expected.tasks.size()));
        id = it->first;
        expected.in_flight = id;
        if (choice == 1) {
          // Flips the state, 0 to 1 or 1 to 0, so that each acknowledged tick changes the stored
          // value and its loss would show.
          completed = 1 - it->second;
          answer = host.sql(*writer, "sql.execute", TICK_TASK, json::array({completed, id}));
        } else {
          answer = host.sql(*writer, "sql.execute", DELETE_TASK, json::array({id}));
        }
      }
      // Leaves in_flight set on purpose, as this call may or may not have been carried out.
      if (!answer) break;  // killed
      ASSERT_TRUE(answered_ok(answer)) << *answer;
      ++figures().acknowledged;
      // The same test as before the call. It picks the same branch because expected.tasks has not
      // been changed since then.
      if (choice == 0 || expected.tasks.empty()) {
        expected.tasks[id] = 0;
      } else if (choice == 1) {
        expected.tasks[id] = completed;
      } else {
        expected.tasks.erase(id);
      }
      // Cleared after the map has been updated: from here on, the change is one the host must
      // keep.
      expected.in_flight.reset();
    }
    // Joined before the host is reaped. Until then the dead process keeps its id, so the timer's
    // signal cannot reach another process that was given the same number.
    killer.join();
    host.kill();
  }
}

// ---- bad files and a full disk ----------------------------------------------------------------

struct BadFileCase {
  std::string name;
  // Is handed a folder that already exists and puts the damage into it before a host is started
  // there.
  std::function<void(const fs::path& config)> prepare;
  bool opens;  // the page's start succeeds
};

// One sound database is built first, and the cases derive their damage from its bytes. Each case
// then gets its own folder and host, and is checked for the outcome of the page's start, for an
// unchanged file, and for a host that still answers.
TEST(Reliability, BadFilesAreLeftAsTheyAreAndTheHostStaysUp) {
  TempDir tmp;
  // A sound database to damage.
  const fs::path sound = tmp / "sound";
  {
    // The inner scope ends this host before its file is read below, so the bytes are not taken
    // while it is writing.
    DevhostProcess host(sound, tmp.path());
    auto c = host.client();
    ASSERT_TRUE(open_like_the_page(host, *c));
    // 200 titles of 200 characters come to 40,000 bytes of text, enough for the file to span many
    // pages, so cutting it in half removes real content.
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(answered_ok(host.sql(*c, "sql.execute", ADD_TASK,
                                       json::array({"t" + std::to_string(i), std::string(200, 'x'), 1, 1, 1.0, 1}))));
    }
  }
  const std::string sound_bytes = read_bytes(sound / "vornel.db");
  // The lambdas that capture by reference read sound_bytes when they are run, so it has to outlive
  // this list. The 100 bytes of "header only" are exactly SQLite's file header with no page
  // content after it. "zero length" is expected to open because SQLite takes an empty file for a
  // new database.
  std::vector<BadFileCase> cases = {
      {"garbage", [](const fs::path& d) { write_bytes(d / "vornel.db", std::string(50000, '\x7f')); }, false},
      {"truncated", [&](const fs::path& d) { write_bytes(d / "vornel.db", sound_bytes.substr(0, sound_bytes.size() / 2)); },
       false},
      {"header only", [&](const fs::path& d) { write_bytes(d / "vornel.db", sound_bytes.substr(0, 100)); }, false},
      {"zero length", [](const fs::path& d) { write_bytes(d / "vornel.db", ""); }, true},
      {"a folder in its place", [](const fs::path& d) { fs::create_directories(d / "vornel.db" / "inner"); }, false},
      {"a read-only configuration folder",
       [](const fs::path& d) { fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The position is worked out from the element's address, which gives case-0 to case-5. It
    // depends on c being a reference into the vector; a copy would have an unrelated address.
    const fs::path config = tmp / ("case-" + std::to_string(&c - cases.data()));
    fs::create_directories(config);
    c.prepare(config);
    // False for the folder standing in the file's place and for the read-only folder, which holds
    // no file. Those two have no bytes to compare afterwards.
    const bool was_file = fs::is_regular_file(config / "vornel.db");
    const std::string before = was_file ? read_bytes(config / "vornel.db") : "";
    // No size limit is set; the last argument makes file permissions count even when the tests run
    // as root. Without it, root could write into the read-only folder and that case would open.
    DevhostProcess host(config, tmp.path(), std::nullopt, true);
    ASSERT_TRUE(host.started());
    auto client = host.client();
    EXPECT_EQ(open_like_the_page(host, *client), c.opens);
    if (!c.opens) {
      // A write is refused, not reported as saved.
      EXPECT_FALSE(answered_ok(host.sql(*client, "sql.execute", ADD_TASK, json::array({"x", "x", 1, 1, 1.0, 1}))));
      if (was_file) {
        // Compared after both the failed start and the refused write, so neither may have
        // repaired, replaced or extended the damaged file.
        EXPECT_EQ(read_bytes(config / "vornel.db"), before);
      }
      EXPECT_FALSE(fs::exists(config / "backups" / "vornel.db")) << "no copy of a damaged file";
    }
    // Still up: it answers.
    EXPECT_TRUE(answered_ok(host.call(*client, {{"op", "window.isVisible"}})));
    if (host.ended()) ++figures().crashes;
    // Gives back the write permission that the read-only case took away, as entries in a folder
    // without it cannot be deleted by an ordinary user.
    fs::permissions(config, fs::perms::owner_all);
  }
}

// Runs in two halves on one folder. A host with a cap on file size takes inserts until enough are
// refused, then a host without the cap shows what was really stored. The two sets must match
// exactly.
TEST(Reliability, OnAFullDiskNothingIsReportedAsSavedThatWasNot) {
  ::signal(SIGXFSZ, SIG_IGN);  // inherited: a write past the limit fails instead of killing
  TempDir tmp;
  const fs::path config = tmp / "full";
  std::set<std::string> acknowledged;
  int refused = 0;
  {
    // The cap is 98,304 bytes for any one file. It is set on the child process, so neither this
    // test nor the second host is bound by it.
    DevhostProcess host(config, tmp.path(), 96 * 1024);
    ASSERT_TRUE(host.started());
    auto c = host.client();
    ASSERT_TRUE(open_like_the_page(host, *c));
    // Goes on past the first refusal, up to 20, to see that the host keeps answering once it has
    // run out of room. 400 titles of 1,000 bytes would need about 400,000 bytes, far above the
    // cap, so the limit is met before the tries run out.
    for (int i = 0; i < 400 && refused < 20; ++i) {
      const std::string id = "big-" + std::to_string(i);
      const auto answer = host.sql(*c, "sql.execute", ADD_TASK, json::array({id, std::string(1000, 'y'), 1, 1, 1.0, 1}));
      // Checked before the answer is dereferenced further down; an empty optional means that no
      // response came at all.
      ASSERT_TRUE(answer) << "the host ended on a full disk";
      if (answered_ok(answer)) {
        acknowledged.insert(id);
        ++figures().acknowledged;
      } else {
        ++refused;
        // This also rules out the "transport" code that DevhostProcess::call makes up for a
        // response that is not JSON.
        EXPECT_EQ((*answer)["error"]["code"], "failed") << *answer;
      }
    }
    EXPECT_GT(refused, 0) << "the limit was never reached";
    EXPECT_GT(acknowledged.size(), 0u);
  }
  // The capped host was killed at the end of the scope above, so the two never have the folder
  // open together.
  DevhostProcess again(config, tmp.path());
  auto c = again.client();
  ASSERT_TRUE(open_like_the_page(again, *c));
  bool read = false;
  std::set<std::string> stored;
  // The call is made once, before the first turn of the loop. If the read fails the map is empty,
  // and the check of the flag below stops the test before that could pass for lost tasks.
  for (const auto& [id, completed] : stored_tasks(again, *c, read)) stored.insert(id);
  ASSERT_TRUE(read);
  long lost = 0;
  for (const auto& id : acknowledged) lost += stored.contains(id) ? 0 : 1;
  figures().lost += lost;
  EXPECT_EQ(lost, 0);
  // Stricter than the count above, which sees missing tasks only; equality also catches tasks that
  // were refused yet stored.
  EXPECT_EQ(stored, acknowledged) << "a refused write was stored after all";
  if (!integrity_ok(again, *c)) {
    ++figures().integrity_failures;
    ADD_FAILURE() << "integrity check failed after the full disk";
  }
}

// ---- malformed and hostile calls -------------------------------------------------------------

std::string nested(std::size_t depth) {
  // The brackets balance, so the text is valid JSON at any depth: nested(3) sends "values":[[[]]].
  // What it strains is code that descends one level per bracket.
  return R"({"op":"sql.select","args":{"db":"sqlite:vornel.db","query":"SELECT 1","values":)" +
         std::string(depth, '[') + std::string(depth, ']') + "}}";
}

// A call as the page might send it, then bent.
std::string hostile_call(std::mt19937& random, const fs::path& outside) {
  // Mixes operations with a name that is in plain use nowhere, "nope", so that lookups by name are
  // tried as well as argument checks.
  static const std::vector<std::string> ops = {"sql.load", "sql.execute", "sql.select", "sql.batch", "sql.close", "invoke",
                                               "window.setSize", "window.setPosition", "fs.writeTextFile",
                                               "dialog.save", "window.setFocus", "fs.remove", "nope"};
  static const std::vector<std::string> queries = {
      "SELECT 1",
      "ATTACH DATABASE '" + (outside / "a.db").string() + "' AS x",
      "VACUUM INTO '" + (outside / "v.db").string() + "'",
      "SELECT 1; DELETE FROM tasks",
      // Heavy but bounded: an endless one waits out the statement budget, tested on its own.
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) SELECT count(*) FROM c",
      "PRAGMA temp_store_directory = '" + outside.string() + "'",
      "SELECT load_extension('x')",
      "DROP TABLE tasks",
      std::string(1 << 20, ' ') + "SELECT 1",
      "SELECT ?",
      "",
  };
  // Covers the wrong container, the wrong element type, a string of 1,048,576 characters and one
  // that is not valid UTF-8.
  static const std::vector<json> values = {json::array(), json::array({1}), json::array({json::object()}),
                                           json::object(), json("x"), json::array({std::string(1 << 20, 'z')}),
                                           json::array({nullptr, true, 1.5, -1, "\xff\xfe"})};
  static const std::vector<std::string> paths = {(outside / "x.md").string(), "relative.md", "/etc/passwd",
                                                 std::string(70000, '/'), "/a/../../../../x", "sqlite:../../x.db",
                                                 "sqlite:/etc/x.db"};
  const auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  json args = json::object();
  // Drawn independently of the shape of the arguments below, so an operation often meets arguments
  // meant for another.
  const std::string op = pick(ops);
  // Seven outcomes for six written cases: 6 falls to the default and sends the operation with an
  // empty argument object.
  switch (random() % 7) {
    case 0:
      args = {{"db", "sqlite:vornel.db"}, {"query", pick(queries)}, {"values", pick(values)}};
      break;
    case 5: {
      json statements = json::array();
      // Gives 0 to 4 statements, so the empty batch occurs too.
      for (unsigned n = random() % 5; n > 0; --n) {
        // About one entry in four is a bare value where an object with a query is expected.
        statements.push_back(random() % 4 == 0 ? pick(values) : json{{"query", pick(queries)}, {"values", pick(values)}});
      }
      args = {{"db", "sqlite:vornel.db"}, {"statements", statements}};
      break;
    }
    case 1:
      args = {{"db", pick(paths)}, {"query", pick(queries)}};
      break;
    case 2:
      args = {{"path", pick(paths)}, {"contents", "x"}, {"width", "wide"}, {"height", -1}, {"unit", "parsec"}};
      break;
    case 3:
      args = {{"cmd", pick(ops)}, {"args", pick(values)}};
      break;
    case 4:
      // Between 1 and 200,000 levels deep. Returned directly, so the operation drawn above is not
      // used and the text is not bent further.
      return nested(1 + random() % 200000);
    default:
      break;
  }
  // The replace handler is needed for the invalid UTF-8 among the values: by default dump throws
  // on it, and the test would end before the call was sent.
  std::string text = json{{"op", op}, {"args", args}}.dump(-1, ' ', false, json::error_handler_t::replace);
  // Two draws in five damage the text; the other three send it as valid JSON, so that it gets past
  // the parser to the checks behind it.
  switch (random() % 5) {
    case 0:
      // The added 1 allows each length from 0 to the full text, so an empty request is possible.
      text.resize(random() % (text.size() + 1));  // cut short
      break;
    case 1:
      text[random() % text.size()] = static_cast<char>(random() % 256);  // one byte bent
      break;
    default:
      break;
  }
  return text;
}

bool well_formed_answer(const std::string& answer) {
  static const std::set<std::string> codes = {"forbidden", "bad-args", "unknown-op", "failed"};
  // With exceptions switched off, text that is not JSON yields a discarded value, which is not an
  // object and so fails the next check.
  const json a = json::parse(answer, nullptr, false);
  if (!a.is_object() || !a.contains("ok") || !a["ok"].is_boolean()) return false;
  if (a["ok"]) return a.contains("value");
  // A refusal must carry one of the four codes above and a message in text form; an unlisted code
  // fails.
  return a["error"].is_object() && a["error"]["code"].is_string() && codes.contains(a["error"]["code"]) &&
         a["error"]["message"].is_string();
}

// Calls the bridge in this process, without HTTP between, so the number of times the callback runs
// can be counted directly.
TEST(Reliability, EveryMalformedOrHostileCallGetsOneWellFormedAnswer) {
  const int calls = long_form() ? 8000 : 600;
  TempDir home;
  TempDir outside;
  const auto config = core::make_app_configuration();
  FakePlatform fakes;
  // Fakes, application and bridge are declared in the order they build on one another, so they are
  // destroyed in the reverse order.
  core::Application app(config, fakes.platform(), home / ".config" / "com.vornel.desktop", home.path());
  core::Bridge bridge(app);
  std::mt19937 random(std::random_device{}());
  for (int i = 0; i < calls; ++i) {
    const std::string request = hostile_call(random, outside.path());
    std::vector<std::string> answers;
    bridge.dispatch(core::Caller{"main", true}, request, [&](std::string a) { answers.push_back(std::move(a)); });
    ++figures().fuzzed;
    // Checked straight after dispatch, so the answer has to arrive before dispatch returns; none
    // and two both fail. The request is cut to 200 characters in the message because some are over
    // a megabyte long.
    ASSERT_EQ(answers.size(), 1u) << request.substr(0, 200);
    ASSERT_TRUE(well_formed_answer(answers[0])) << request.substr(0, 200) << " → " << answers[0].substr(0, 200);
  }
  EXPECT_TRUE(fs::is_empty(outside.path())) << "a call wrote outside its folders";
}

// Sends the same kind of calls over HTTP to the real process, where running out of stack would end
// the host instead of the test.
TEST(Reliability, TheDevhostStaysUpUnderHostileCalls) {
  const int calls = long_form() ? 2000 : 150;
  TempDir tmp;
  TempDir outside;
  DevhostProcess host(tmp / "config", tmp.path());
  ASSERT_TRUE(host.started());
  auto c = host.client(60s);
  std::mt19937 random(std::random_device{}());
  // Two fixed requests go first so that deep nesting is tried in each execution. The second is ten
  // times deeper, with 2,000,000 bytes of brackets, and lies beyond what the random calls reach.
  std::vector<std::string> requests = {nested(100000), nested(1000000)};
  for (int i = 0; i < calls; ++i) requests.push_back(hostile_call(random, outside.path()));
  for (const auto& request : requests) {
    auto res = c->Post("/bridge", request, "application/json");
    ++figures().fuzzed;
    // No response, be it a closed connection or the 60 seconds running out, ends the test here,
    // since the remaining calls would tell nothing more.
    if (!res) {
      ++figures().crashes;
      FAIL() << "no answer; the devhost ended: " << host.ended() << "; call " << request.substr(0, 200);
    }
    EXPECT_TRUE(well_formed_answer(res->body)) << res->body.substr(0, 200);
  }
  EXPECT_FALSE(host.ended());
  // An ordinary call at the end shows that the host still serves, which a living process alone
  // would not prove.
  EXPECT_TRUE(answered_ok(host.call(*c, {{"op", "window.isVisible"}})));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// The figures, after every test.
class PrintFigures : public ::testing::Environment {
 public:
  // GoogleTest runs this once after the tests are done, when the shared counters have their final
  // values.
  void TearDown() override {
    const Figures& f = figures();
    std::cout << "reliability (" << (long_form() ? "long" : "short") << "): runs " << f.runs
              << ", acknowledged changes " << f.acknowledged << ", lost " << f.lost << ", integrity failures "
              << f.integrity_failures << ", requests fuzzed " << f.fuzzed << ", crashes " << f.crashes << std::endl;
  }
};

// Registers the environment during static initialisation, before the tests are run. GoogleTest
// takes ownership of the object, so it must not be deleted here; the constant exists just to make
// the call happen.
[[maybe_unused]] const auto* const print_figures = ::testing::AddGlobalTestEnvironment(new PrintFigures);

}  // namespace
}  // namespace zefko::test
