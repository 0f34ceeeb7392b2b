// The dispatcher: every call answered exactly once, callers and PageAllowList checked before
// anything runs, arguments checked with messages that name the op and the key.

#include "core/bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "fakes.hpp"
#include "test_support.hpp"

namespace zefko::test {
namespace {

using core::json;

// Sends JSON requests through the dispatcher of an application built on fake platform services and
// a temporary home folder, then checks the JSON answers and what the fakes recorded. call() builds
// the request text, answers() dispatches it and collects the replies, and error_code() and
// error_message() take a refusal apart. Members are created in declaration order and destroyed in
// reverse, so app must stay below the configuration, fakes and folders it is built from, and
// bridge below app. Several refusal tests also check that the refused operation left no trace.
class BridgeTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir outside;
  core::AppConfiguration config = core::make_app_configuration();
  FakePlatform fakes;
  core::Application app{config, fakes.platform(), home / ".config/com.vornel.desktop", home.path()};
  core::Bridge bridge{app};
  // Both parts have to be right for a call to be let in; the test for foreign callers varies one
  // at a time, {"other", true} and then {"main", false}.
  core::Caller main_page{"main", true};

  // Dispatches and returns every answer given (normally exactly one).
  std::vector<json> answers(const std::string& request, const core::Caller& caller) {
    // The callback holds this vector by reference, so answers must arrive before dispatch()
    // returns; a later one would write into a vector that is gone. An operation that answers later
    // needs storage that outlives the dispatch, as the deferred dialog test has.
    std::vector<json> out;
    bridge.dispatch(caller, request, [&](std::string answer) { out.push_back(json::parse(answer)); });
    return out;
  }

  json call(const std::string& op, const json& args, const core::Caller& caller) {
    auto all = answers(json{{"op", op}, {"args", args}}.dump(), caller);
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is recorded
    // and the function carries on; the next line therefore has to cope with an empty vector.
    EXPECT_EQ(all.size(), 1u) << op;
    return all.empty() ? json() : all.front();
  }
  json call(const std::string& op, const json& args = json::object()) { return call(op, args, main_page); }

  // An answer without "ok" counts as a success and gives "", so comparing with a code fails
  // instead of reading an error that is not there.
  static std::string error_code(const json& answer) { return answer.value("ok", true) ? "" : answer["error"]["code"]; }
  // For refused answers only: operator[] on a const json requires the key to exist, so an answer
  // without "error" must not be passed in.
  static std::string error_message(const json& answer) { return answer["error"].value("message", ""); }
};

TEST_F(BridgeTest, RefusesMalformedCallsWithBadArgs) {
  // One request per stage: text that is no JSON, JSON that is no object, a missing op, an op that
  // is no string, and args that are no object. The last one uses an existing op, so its refusal
  // can only come from the args.
  for (const std::string request : {"not json", "[1,2]", "{\"args\":{}}", "{\"op\":7}", "{\"op\":\"sql.load\",\"args\":[]}"}) {
    auto all = answers(request, main_page);
    ASSERT_EQ(all.size(), 1u) << request;
    EXPECT_EQ(error_code(all[0]), "bad-args") << request;
  }
}

TEST_F(BridgeTest, CallsNestedDeeperThanTheProtocolNeedsAreRefusedBeforeParsing) {
  // Nesting inside strings is only text; brackets in keys and escaped quotes do not count.
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string args;
    for (std::size_t i = 0; i < depth; ++i) args += open;
    for (std::size_t i = 0; i < depth; ++i) args += close;
    // The request object and args already make two levels, so a value of depth N sits in a call of
    // depth N + 2. That is why nested(MAX_CALL_DEPTH) is already over the limit.
    return R"({"op":"sql.execute","args":{"db":"sqlite:vornel.db","query":"SELECT 1","values":)" + args + "}}";
  };
  struct Case {
    std::string request;
    std::string code;  // of the single answer: nesting in strings is not refused
  };
  // The two "unknown-op" cases are the counterproof: their brackets stand inside the op string, so
  // the call passes the depth check, is parsed and fails only at the lookup. In the second of them
  // an escaped quote comes before the brackets; a scan that took it for the end of the string
  // would count them as nesting.
  const Case cases[] = {
      {nested(100000, "[", "]"), "bad-args"},
      {nested(100000, "{\"a\":", "}"), "bad-args"},
      {nested(core::MAX_CALL_DEPTH, "[", "]"), "bad-args"},
      {R"({"op":")" + std::string(200000, '[') + R"("})", "unknown-op"},
      {R"({"op":"a\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})", "unknown-op"},
      {std::string(100000, '[') + std::string(100000, ']'), "bad-args"},
      {std::string(100000, '['), "bad-args"},
  };
  for (const auto& c : cases) {
    // Requests run to 200000 characters, so the trace shows just the start.
    SCOPED_TRACE(c.request.substr(0, 60));
    auto all = answers(c.request, main_page);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(error_code(all[0]), c.code);
    EXPECT_TRUE(all[0]["error"]["message"].is_string());
  }
  // Text that cannot be parsed is "bad-args" as well, so the code alone does not show which check
  // refused the call. The wording of the message does.
  const json deep_refusal = answers(nested(100000, "[", "]"), main_page).front();
  EXPECT_NE(error_message(deep_refusal).find("nests deeper"), std::string::npos) << deep_refusal;
  // The limit itself is still allowed: "[[[]]]" is three deep, which exceeds 2 but not 3. In the
  // last check only the outer array counts, so its depth is 1.
  EXPECT_TRUE(core::nests_deeper_than("[[[]]]", 2));
  EXPECT_FALSE(core::nests_deeper_than("[[[]]]", 3));
  EXPECT_FALSE(core::nests_deeper_than(R"(["[[[[", "\"[[[["])", 1));
}

TEST_F(BridgeTest, AnUnknownOpIsRefusedNotDropped) {
  const json answer = call("window.teleport");
  EXPECT_EQ(error_code(answer), "unknown-op");
  EXPECT_NE(error_message(answer).find("window.teleport"), std::string::npos);
}

TEST_F(BridgeTest, CallsFromAnotherWindowOrOriginAreForbiddenAndDoNotRun) {
  for (const core::Caller& caller : {core::Caller{"other", true}, core::Caller{"main", false}}) {
    EXPECT_EQ(error_code(call("window.hide", json::object(), caller)), "forbidden");
    EXPECT_EQ(error_code(call("invoke", {{"cmd", "open_community_cmd"}}, caller)), "forbidden");
  }
  // A "forbidden" answer would be worth little if the operation had run first, so the fakes are
  // asked whether the window was hidden or an address opened.
  EXPECT_EQ(fakes.window.count("hide"), 0u);
  EXPECT_TRUE(fakes.urls.opened.empty());
}

TEST_F(BridgeTest, OperationsOutsideTheAllowListAreForbiddenAndDoNotRun) {
  for (const std::string op : {"window.setFocus", "window.setAlwaysOnTop", "window.minimize", "window.close",
                               "fs.writeFile", "fs.remove"}) {
    // One set of arguments serves the whole list, and the path lies inside the home folder, so its
    // location is no reason to refuse the file operations.
    EXPECT_EQ(error_code(call(op, {{"value", true}, {"path", (home / "x").string()}})), "forbidden") << op;
  }
  EXPECT_EQ(fakes.window.count("set_focus"), 0u);
  EXPECT_TRUE(fakes.window.visible);
}

TEST_F(BridgeTest, MissingOrMistypedArgumentsNameTheOpAndTheKey) {
  struct Case {
    std::string op;
    json args;
    // For invoke this is the command's name once cmd is known, as with "set_theme_cmd"; when cmd
    // itself is missing, the message can only name "invoke".
    std::string names;  // op or command
    std::string key;
  };
  // A malformed entry inside a batch is reported under 'statements', not under the entry's own
  // 'query' or 'values', and refuses the whole batch. That differs from a well-formed statement
  // that SQLite rejects, whose error stays in its own slot.
  const std::vector<Case> cases = {
      {"sql.execute", {{"db", "sqlite:vornel.db"}}, "sql.execute", "query"},
      {"sql.select", {{"query", "SELECT 1"}}, "sql.select", "db"},
      {"sql.execute", {{"db", "sqlite:vornel.db"}, {"query", "SELECT 1"}, {"values", "x"}}, "sql.execute", "values"},
      {"window.setSize", {{"width", 400}, {"height", "tall"}, {"unit", "logical"}}, "window.setSize", "height"},
      {"window.setPosition", {{"x", 1}, {"y", 2}, {"unit", "inches"}}, "window.setPosition", "unit"},
      {"fs.writeTextFile", {{"path", (home / "a.md").string()}}, "fs.writeTextFile", "contents"},
      {"dialog.save", {{"filters", json::array()}}, "dialog.save", "defaultPath"},
      {"invoke", {{"cmd", "set_theme_cmd"}, {"args", json::object()}}, "set_theme_cmd", "theme"},
      {"invoke", {{"cmd", "set_theme_cmd"}, {"args", {{"theme", 3}}}}, "set_theme_cmd", "theme"},
      {"invoke", {{"args", json::object()}}, "invoke", "cmd"},
      {"sql.batch", {{"db", "sqlite:vornel.db"}}, "sql.batch", "statements"},
      {"sql.batch", {{"statements", json::array()}}, "sql.batch", "db"},
      {"sql.batch", {{"db", "sqlite:vornel.db"}, {"statements", "SELECT 1"}}, "sql.batch", "statements"},
      {"sql.batch", {{"db", "sqlite:vornel.db"}, {"statements", {"SELECT 1"}}}, "sql.batch", "statements"},
      {"sql.batch", {{"db", "sqlite:vornel.db"}, {"statements", {{{"values", json::array()}}}}}, "sql.batch", "statements"},
      {"sql.batch", {{"db", "sqlite:vornel.db"}, {"statements", {{{"query", 1}}}}}, "sql.batch", "statements"},
      {"sql.batch",
       {{"db", "sqlite:vornel.db"}, {"statements", {{{"query", "SELECT ?"}, {"values", 1}}}}},
       "sql.batch",
       "statements"},
  };
  for (const auto& c : cases) {
    const json answer = call(c.op, c.args);
    EXPECT_EQ(error_code(answer), "bad-args") << c.op << " " << c.args.dump();
    EXPECT_NE(error_message(answer).find(c.names), std::string::npos) << error_message(answer);
    // The quotes are part of the search, so a short key such as db is not found by chance inside
    // another word of the message.
    EXPECT_NE(error_message(answer).find("'" + c.key + "'"), std::string::npos) << error_message(answer);
  }
  // Both the file path and the command were usable apart from the bad argument, so a written file
  // or a sent event would mean that work began before the arguments were checked.
  EXPECT_FALSE(std::filesystem::exists(home / "a.md"));
  EXPECT_TRUE(fakes.events.named("theme-changed").empty());
}

TEST_F(BridgeTest, WindowOperationsReachTheWindowAndAnswerPhysicalFigures) {
  // With a scale of 1.5 the logical size 400 x 600 becomes 600 x 900 physical pixels, while the
  // physical position (-30, 40) is passed on unscaled and may be negative.
  fakes.window.scale = 1.5;
  EXPECT_TRUE(call("window.setSize", {{"width", 400}, {"height", 600}, {"unit", "logical"}})["ok"]);
  EXPECT_EQ(fakes.window.size, (core::Size{600, 900}));
  EXPECT_TRUE(call("window.setPosition", {{"x", -30}, {"y", 40}, {"unit", "physical"}})["ok"]);
  EXPECT_EQ(call("window.outerPosition")["value"], (json{{"x", -30}, {"y", 40}}));
  EXPECT_EQ(call("window.outerSize")["value"], (json{{"width", 600}, {"height", 900}}));
  EXPECT_EQ(call("window.scaleFactor")["value"], 1.5);
  // No monitor known is an ordinary answer with a null value, not an error.
  EXPECT_EQ(call("window.primaryMonitor")["value"], nullptr);
  fakes.window.current = core::MonitorInfo{"HDMI-1", {1920, 0}, {2560, 1440}, 1.5, core::Area{{1920, 0}, {2560, 1400}}};
  EXPECT_EQ(call("window.currentMonitor")["value"],
            (json{{"name", "HDMI-1"}, {"position", {{"x", 1920}, {"y", 0}}},
                  {"size", {{"width", 2560}, {"height", 1440}}}, {"scaleFactor", 1.5},
                  {"workArea", {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 2560}, {"height", 1400}}}}}}));
  // A system that does not say what of a monitor is free: all of it.
  fakes.window.current->work_area.reset();
  EXPECT_EQ(call("window.currentMonitor")["value"]["workArea"],
            (json{{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 2560}, {"height", 1440}}}}));
  fakes.window.monitors = {*fakes.window.current, *fakes.window.current};
  EXPECT_EQ(call("window.availableMonitors")["value"].size(), 2u);
  EXPECT_TRUE(call("window.hide")["ok"]);
  EXPECT_EQ(call("window.isVisible")["value"], false);
  EXPECT_TRUE(call("window.startDragging")["ok"]);
  EXPECT_EQ(fakes.window.drags, 1);
}

TEST_F(BridgeTest, AFailingWindowOperationAnswersFailedAndAMissingWindowToo) {
  fakes.window.failing.insert("hide");
  EXPECT_EQ(error_code(call("window.hide")), "failed");
  // The pointer is cleared after the bridge was built, so the dispatcher has to look at
  // app.platform on each call and not keep the window from its construction. "show" is not in the
  // failing set, which leaves the missing window as the cause.
  app.platform.main_window = nullptr;
  EXPECT_EQ(error_code(call("window.show")), "failed");
}

TEST_F(BridgeTest, SqlRoundTripThroughTheDispatcher) {
  EXPECT_EQ(call("sql.load", {{"db", "sqlite:vornel.db"}})["value"], "sqlite:vornel.db");
  const json created = call("sql.execute", {{"db", "sqlite:vornel.db"},
                                            {"query", "CREATE TABLE t (a INTEGER, b TEXT, c REAL)"}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  // The text value carries quotes and angle brackets to show that it survives the JSON encoding
  // both ways and is bound as a parameter, not pasted into the SQL.
  const json inserted = call("sql.execute", {{"db", "sqlite:vornel.db"},
                                             {"query", "INSERT INTO t (a, b, c) VALUES (?, ?, ?)"},
                                             {"values", {7, "<b>\"x\"</b>", 1.5}}});
  EXPECT_EQ(inserted["value"], (json{{"rowsAffected", 1}, {"lastInsertId", 1}}));
  // Rows are objects keyed by the result column's name, so b comes back under its alias "title".
  const json rows = call("sql.select", {{"db", "sqlite:vornel.db"}, {"query", "SELECT a, b AS title, c FROM t"}});
  EXPECT_EQ(rows["value"], (json::array({{{"a", 7}, {"title", "<b>\"x\"</b>"}, {"c", 1.5}}})));
  EXPECT_TRUE(std::filesystem::exists(home / ".config/com.vornel.desktop/vornel.db"));
  const json broken = call("sql.select", {{"db", "sqlite:vornel.db"}, {"query", "SELECT nope FROM t"}});
  EXPECT_EQ(error_code(broken), "failed");
  EXPECT_NE(error_message(broken).find("nope"), std::string::npos);
}

TEST_F(BridgeTest, ABatchAnswersEachStatementsRowsOrErrorAsSelectWould) {
  const std::string db = "sqlite:vornel.db";
  ASSERT_TRUE(call("sql.execute", {{"db", db}, {"query", "CREATE TABLE t (a INTEGER, b TEXT)"}})["ok"]);
  ASSERT_TRUE(call("sql.execute", {{"db", db}, {"query", "INSERT INTO t VALUES (1, 'x'), (2, 'y')"}})["ok"]);
  // Each slot covers one outcome: a bound value, an unknown column, null in place of values, and a
  // parameter with nothing bound to it. The failures in slots 1 and 3 must not disturb the others,
  // and slot 2 still has to run after slot 1 failed.
  const json statements = {
      {{"query", "SELECT a, b FROM t WHERE a = ?"}, {"values", {2}}},
      {{"query", "SELECT nope FROM t"}},
      {{"query", "SELECT COUNT(*) AS n FROM t"}, {"values", nullptr}},
      {{"query", "SELECT a FROM t WHERE a > ?"}, {"values", json::array()}},
  };
  const json answer = call("sql.batch", {{"db", db}, {"statements", statements}});
  ASSERT_TRUE(answer["ok"]) << answer.dump();
  const json& each = answer["value"];
  ASSERT_EQ(each.size(), 4u) << answer.dump();
  for (std::size_t i : {0u, 2u}) {
    // Slot 2 has the key with a null value, so value() returns null there and not the default. The
    // batch takes null as no values; the single select is given an empty array to match.
    const json values = statements[i].value("values", json::array());
    const json alone = call("sql.select", {{"db", db},
                                           {"query", statements[i]["query"]},
                                           {"values", values.is_null() ? json::array() : values}});
    // The whole answers are compared, so a slot must have the same shape as a separate sql.select
    // answer, "ok" included.
    EXPECT_EQ(each[i], alone) << i;
  }
  EXPECT_EQ(each[0]["value"], (json::array({{{"a", 2}, {"b", "y"}}})));
  EXPECT_EQ(error_code(each[1]), "failed");
  // The index in the message counts from 0, so [1] is the second statement.
  EXPECT_NE(error_message(each[1]).find("sql.batch[1]"), std::string::npos) << each[1].dump();
  EXPECT_NE(error_message(each[1]).find("no such column: nope"), std::string::npos) << each[1].dump();
  EXPECT_EQ(error_code(each[3]), "bad-args");
  EXPECT_NE(error_message(each[3]).find("takes 1 value(s) but 0"), std::string::npos) << each[3].dump();

  const json empty = call("sql.batch", {{"db", db}, {"statements", json::array()}});
  EXPECT_EQ(empty, (json{{"ok", true}, {"value", json::array()}}));
  // A database name that leads out of the configuration folder refuses the batch as a whole, with
  // one error and no slots.
  const json outside = call("sql.batch", {{"db", "sqlite:../x.db"}, {"statements", statements}});
  EXPECT_EQ(error_code(outside), "forbidden");
}

TEST_F(BridgeTest, AFileOutsideHomeIsWritableOnlyAfterTheSaveDialogPickedIt) {
  const std::string target = (outside / "plan.md").string();
  const json args = {{"path", target}, {"contents", "# plan\n"}};
  EXPECT_EQ(error_code(call("fs.writeTextFile", args)), "forbidden");
  EXPECT_FALSE(std::filesystem::exists(target));

  // The user's pick is what opens the path, not the suggested name: the dialog is offered
  // "Zefko.md" but answers plan.md, and plan.md becomes writable.
  fakes.dialogs.answers.push_back(target);
  const json chosen = call("dialog.save", {{"defaultPath", "Zefko.md"},
                                           {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}});
  EXPECT_EQ(chosen["value"], target);
  ASSERT_EQ(fakes.dialogs.requests.size(), 1u);
  EXPECT_EQ(fakes.dialogs.requests[0].filters[0].name, "Markdown");
  EXPECT_TRUE(call("fs.writeTextFile", args)["ok"]);
  EXPECT_EQ(read_bytes(target), "# plan\n");
  // Only that very file: its neighbour stays out of reach.
  EXPECT_EQ(error_code(call("fs.writeTextFile", {{"path", (outside / "other.md").string()}, {"contents", ""}})),
            "forbidden");
}

TEST_F(BridgeTest, ACancelledOrFailedDialogAnswersOnceAndLaterDialogsAnswerWhenDone) {
  // The fake has no answer queued, which stands for a cancelled dialog: a success with null, so
  // the page can tell it from a dialog that failed.
  EXPECT_EQ(call("dialog.save", {{"defaultPath", "a.md"}})["value"], nullptr);  // cancelled
  fakes.dialogs.failing = true;
  EXPECT_EQ(error_code(call("dialog.save", {{"defaultPath", "a.md"}})), "failed");

  fakes.dialogs.failing = false;
  fakes.dialogs.deferred = true;
  fakes.dialogs.answers.push_back((home / "later.md").string());
  std::vector<std::string> replies;
  // Dispatched directly because call() expects its answer before dispatch() returns. Here the
  // reply must be absent until finish() runs and then arrive exactly once, so replies has to live
  // across both steps.
  bridge.dispatch(main_page, R"({"op":"dialog.save","args":{"defaultPath":"a.md"}})",
                  [&](std::string answer) { replies.push_back(std::move(answer)); });
  EXPECT_TRUE(replies.empty());
  fakes.dialogs.finish();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0])["value"], (home / "later.md").string());
}

TEST_F(BridgeTest, AFileIsImportedOnlyOnceEachTimeTheOpenDialogPickedIt) {
  const std::string list = (outside / "list.md").string();
  write_bytes(list, "## 2026-12-20\n- [ ] 买菜\n");
  // Asks the database afresh on each use, so the later checks see the rows as they are then. It is
  // first used after a successful import; the test does not create the tasks table itself.
  const auto stored = [&] {
    return call("sql.select", {{"db", "sqlite:vornel.db"}, {"query", "SELECT title FROM tasks"}})["value"];
  };
  // Named by the page alone, no file is read, even one inside the home folder.
  write_bytes(home / "home.md", "- [ ] 家\n");
  for (const std::string& path : {list, (home / "home.md").string(), std::string("list.md")}) {
    EXPECT_EQ(error_code(call("plan.import", {{"path", path}})), "forbidden") << path;
  }

  fakes.dialogs.answers.push_back(list);
  const json chosen = call("dialog.open", {{"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}});
  EXPECT_EQ(chosen["value"], list);
  ASSERT_EQ(fakes.dialogs.open_requests.size(), 1u);
  EXPECT_EQ(fakes.dialogs.open_requests[0].filters[0].extensions, std::vector<std::string>{"md"});
  EXPECT_EQ(call("plan.import", {{"path", list}})["value"], (json{{"added", 1}, {"present", 0}}));
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0]["title"], "买菜");
  // The first import used up the pick, so the same path needs a new trip through the dialog.
  EXPECT_EQ(error_code(call("plan.import", {{"path", list}})), "forbidden");

  // A file that is no plan: the page gets the reason in its own language, and nothing changes.
  write_bytes(list, "\xff\xfe");
  // Picked again because the earlier pick is spent; without this the import would answer
  // "forbidden" and the content would not be looked at. The bytes 0xFF and 0xFE cannot occur in
  // UTF-8.
  fakes.dialogs.answers.push_back(list);
  call("dialog.open", json::object());
  const json refused = call("plan.import", {{"path", list}});
  EXPECT_EQ(error_code(refused), "bad-args");
  EXPECT_EQ(error_message(refused), "文件不是 UTF-8 文本");
  EXPECT_EQ(stored().size(), 1u);

  EXPECT_EQ(call("dialog.open", json::object())["value"], nullptr);  // cancelled
}

}  // namespace
}  // namespace zefko::test
