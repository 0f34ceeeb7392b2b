// The SQL bridge on real SQLite files in a temporary configuration folder.

#include "core/sql.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace zefko::core {
namespace {

using nlohmann::json;
using test::TempDir;

constexpr const char* DB = "sqlite:vornel.db";

class SqlBridgeTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::filesystem::path config = tmp / "config" / "com.vornel.desktop";
  SqlBridge sql{config};

  void run(std::string_view query, const json& values = json::array()) {
    auto result = sql.execute(DB, query, values);
    ASSERT_TRUE(result) << query << ": " << result.error().message;
  }
  json rows(std::string_view query, const json& values = json::array()) {
    auto result = sql.select(DB, query, values);
    EXPECT_TRUE(result) << query << ": " << result.error().message;
    return result ? json::parse(*result) : json();
  }
};

struct ResolveCase {
  const char* db;
  const char* code;  // nullptr: resolves
  const char* file;  // relative to the configuration folder
};

TEST_F(SqlBridgeTest, ConnectionStringsMapIntoTheConfigurationFolderOnly) {
  const ResolveCase cases[] = {
      {"sqlite:vornel.db", nullptr, "vornel.db"},
      {"sqlite:data/other.db", nullptr, "data/other.db"},
      {"sqlite:data/../vornel.db", nullptr, "vornel.db"},
      {"sqlite:./vornel.db", nullptr, "vornel.db"},
      {"sqlite::memory:", nullptr, ":memory:"},
      {"mysql:vornel.db", code::bad_args, nullptr},
      {"SQLite:vornel.db", code::bad_args, nullptr},
      {"vornel.db", code::bad_args, nullptr},
      {"sqlite:", code::bad_args, nullptr},
      {"sqlite:data/", code::bad_args, nullptr},
      {"sqlite:data/..", code::bad_args, nullptr},
      {"sqlite:../vornel.db", code::forbidden, nullptr},
      {"sqlite:data/../../vornel.db", code::forbidden, nullptr},
      {"sqlite:..", code::forbidden, nullptr},
      {"sqlite:/etc/vornel.db", code::forbidden, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    auto resolved = sql.resolve(c.db);
    if (c.code == nullptr) {
      ASSERT_TRUE(resolved) << resolved.error().message;
      EXPECT_EQ(*resolved, config / c.file);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().code, c.code);
      EXPECT_NE(resolved.error().message.find(c.db), std::string::npos) << resolved.error().message;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(config)) << "resolve has no side effects";
}

TEST_F(SqlBridgeTest, WrongEngineIsRefusedWithoutTouchingTheDisk) {
  auto loaded = sql.load("postgres:vornel.db");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, code::bad_args);
  EXPECT_NE(loaded.error().message.find("sql.load"), std::string::npos);
  EXPECT_NE(loaded.error().message.find("\"postgres\""), std::string::npos);
  auto escaped = sql.execute("sqlite:../escape.db", "CREATE TABLE t (x)", json::array());
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().code, code::forbidden);
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(std::filesystem::exists(config.parent_path() / "escape.db"));
}

TEST_F(SqlBridgeTest, LoadCreatesMissingFoldersAndTheFileAndAnswersTheString) {
  ASSERT_FALSE(std::filesystem::exists(config.parent_path()));
  auto loaded = sql.load(DB);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, DB);
  EXPECT_TRUE(std::filesystem::is_regular_file(config / "vornel.db"));
  auto nested = sql.load("sqlite:a/b/c.db");
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_TRUE(std::filesystem::is_regular_file(config / "a" / "b" / "c.db"));
}

TEST_F(SqlBridgeTest, ExecuteAndSelectOpenTheDatabaseOnFirstUse) {
  run("CREATE TABLE t (x INTEGER)");
  EXPECT_TRUE(std::filesystem::is_regular_file(config / "vornel.db"));
  EXPECT_EQ(rows("SELECT COUNT(*) AS count FROM t"), json::parse(R"([{"count": 0}])"));
}

TEST_F(SqlBridgeTest, FolderThatCannotBeCreatedFailsClearly) {
  test::write_bytes(tmp / "afile", "not a folder");
  SqlBridge blocked(tmp / "afile" / "sub");
  auto loaded = blocked.load(DB);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, code::failed);
  EXPECT_NE(loaded.error().message.find((tmp / "afile" / "sub").string()), std::string::npos)
      << loaded.error().message;
  EXPECT_NE(loaded.error().message.find("Not a directory"), std::string::npos) << loaded.error().message;
  EXPECT_EQ(test::read_bytes(tmp / "afile"), "not a folder");
}

TEST_F(SqlBridgeTest, UnresolvedConfigurationFolderFailsEveryLoad) {
  SqlBridge nowhere(std::nullopt);
  auto loaded = nowhere.load(DB);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, code::failed);
  EXPECT_NE(loaded.error().message.find("configuration folder"), std::string::npos);
}

TEST_F(SqlBridgeTest, CorruptedFileFailsAndIsLeftByteForByte) {
  std::filesystem::create_directories(config);
  std::string garbage;
  for (int i = 0; i < 200; ++i) garbage += "this is a shopping list, not a database\n";
  test::write_bytes(config / "vornel.db", garbage);

  auto loaded = sql.load(DB);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, code::failed);
  EXPECT_NE(loaded.error().message.find("file is not a database"), std::string::npos)
      << loaded.error().message;
  auto created = sql.execute(DB, "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY)", json::array());
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message.find("file is not a database"), std::string::npos);
  auto selected = sql.select(DB, "SELECT 1 AS one", json::array());
  ASSERT_FALSE(selected);
  EXPECT_EQ(test::read_bytes(config / "vornel.db"), garbage);
}

TEST_F(SqlBridgeTest, DatabaseKeepsTheRollbackJournalAndSyncsFully) {
  EXPECT_EQ(rows("PRAGMA journal_mode"), json::parse(R"([{"journal_mode": "delete"}])"));
  EXPECT_EQ(rows("PRAGMA synchronous"), json::parse(R"([{"synchronous": 2}])"));
}

struct BindCase {
  json value;
  const char* stored_type;  // SQLite's typeof() of the bound value
  json read_back;
};

TEST_F(SqlBridgeTest, ValuesBindAndReadBackWithTheirTypes) {
  const BindCase cases[] = {
      {42, "integer", 42},
      {-7, "integer", -7},
      {9007199254740993LL, "integer", 9007199254740993LL},
      {INT64_MIN, "integer", INT64_MIN},
      {3.0, "integer", 3},
      {-0.0, "integer", 0},
      {2.5, "real", 2.5},
      {1e300, "real", 1e300},
      {json::parse("10000000000000000000"), "real", 1e19},  // past int64: no wrap-around
      {"naïve \"quoted\" 'single' 日本語 😀", "text", "naïve \"quoted\" 'single' 日本語 😀"},
      {"", "text", ""},
      {nullptr, "null", nullptr},
      {true, "integer", 1},
      {false, "integer", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const json got = rows("SELECT typeof(?1) AS type, ?1 AS value", json::array({c.value}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["type"], c.stored_type);
    EXPECT_EQ(got[0]["value"], c.read_back);
    // Integers stay integers and reals reals in the answer's text (a parser may read a
    // non-negative integer as unsigned: the same number).
    EXPECT_EQ(got[0]["value"].is_number_integer(), c.read_back.is_number_integer());
    EXPECT_EQ(got[0]["value"].is_number_float(), c.read_back.is_number_float());
  }
}

TEST_F(SqlBridgeTest, ColumnsRoundTripThroughATable) {
  run("CREATE TABLE tasks (id TEXT PRIMARY KEY, date INTEGER, completed INTEGER NOT NULL, "
      "orderIndex REAL NOT NULL, createdAt INTEGER NOT NULL)");
  run("INSERT INTO tasks (id, date, completed, orderIndex, createdAt) VALUES (?, ?, ?, ?, ?)",
      json::array({"a'b\"c", 20000.0, true, 1, 1734000000123LL}));
  run("INSERT INTO tasks (id, date, completed, orderIndex, createdAt) VALUES (?, ?, ?, ?, ?)",
      json::array({"undecided", nullptr, 0, 2.5, 0}));
  const json got = rows(
      "SELECT id, date, typeof(date) AS dateType, completed, orderIndex, typeof(orderIndex) AS "
      "orderType, createdAt FROM tasks ORDER BY orderIndex");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], json::parse(R"({"id": "a'b\"c", "date": 20000, "dateType": "integer",
      "completed": 1, "orderIndex": 1.0, "orderType": "real", "createdAt": 1734000000123})"));
  EXPECT_TRUE(got[0]["date"].is_number_integer());
  EXPECT_TRUE(got[0]["orderIndex"].is_number_float()) << "a REAL column reads back as a real";
  EXPECT_TRUE(got[1]["date"].is_null());
  EXPECT_EQ(got[1]["completed"], 0);
}

struct TextCase {
  const char* query;
  const char* answer;  // the rows exactly as the page receives them
};

TEST_F(SqlBridgeTest, RowsAreWrittenAsValidJsonWhateverTheTextHolds) {
  const TextCase cases[] = {
      {"SELECT 'quote \" backslash \\ tab 	' AS t", R"([{"t":"quote \" backslash \\ tab \t"}])"},
      {"SELECT char(1, 10, 13, 31, 127) AS t", R"([{"t":"\u0001\n\r\u001f"}])"},
      {"SELECT '日本語 😀' AS t", R"([{"t":"日本語 😀"}])"},
      // Text that is not UTF-8 becomes U+FFFD instead of making the whole answer unreadable: one
      // for a truncated sequence, one for each byte of a lone continuation byte and of an encoded
      // surrogate (no sequence starts with ED A0).
      {"SELECT CAST(x'41e697' AS TEXT) AS t", "[{\"t\":\"A\xEF\xBF\xBD\"}]"},
      {"SELECT CAST(x'80eda080' AS TEXT) AS t",
       "[{\"t\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}]"},
      {"SELECT 1 AS \"a\"\"b\", 2 AS \"\\\"", R"([{"a\"b":1,"\\":2}])"},
      {"SELECT 1e999 AS inf, -0.0 AS z, 0.1 AS r, 2.0 AS w", R"([{"inf":null,"z":-0.0,"r":0.1,"w":2.0}])"},
      {"SELECT 1 AS x WHERE 0", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto got = sql.select(DB, c.query, json::array());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.answer);
    EXPECT_TRUE(json::accept(*got));
  }
}

// The rows' own writer and nlohmann::json (with its replacing error handler, which writes the
// other answers) agree byte for byte on text that is hard to write.
TEST_F(SqlBridgeTest, RowTextIsWrittenAsTheJsonLibraryWritesItWithReplacement) {
  using namespace std::string_literals;
  const std::string texts[] = {
      ""s, "plain"s,
      // stray and impossible bytes
      "\x80"s, "\xBF\x80"s, "\xFE"s, "\xFF"s, "\xF5\x80\x80\x80"s, "\xF8\x88\x80\x80\x80"s,
      // overlong forms
      "\xC0\x80"s, "\xC1\xBF"s, "\xE0\x80\xAF"s, "\xE0\x9F\xBF"s, "\xF0\x82\x82\xAC"s, "\xF0\x8F\xBF\xBF"s,
      // encoded surrogates, and past U+10FFFF
      "\xED\xA0\x80"s, "\xED\xBF\xBF"s, "\xED\xA0\x80\xED\xB0\x80"s, "\xF4\x90\x80\x80"s,
      // truncated sequences, at the end and followed by more
      "\xC3"s, "\xC3 x"s, "\xE6\x97"s, "\xE6\x97" "A"s, "\xE6\x97\xE6\x97\xA5"s, "\xF0\x9F\x98"s, "\xF0\x9F\x98x"s,
      "\xF0\x9F"s, "\xF0\x9F\xF0\x9F\x98\x80"s, "\xE2\x82"s, "A\xE2\x82\xC3\xA9"s,
      // control characters, NUL, and what JSON and JavaScript treat differently
      "\0"s, "a\0b"s, "\x01\x08\x09\x0A\x0C\x0D\x1B\x1F\x7F"s, "\"\\/"s, "\xE2\x80\xA8\xE2\x80\xA9"s,
      // valid text at the edges of the forms
      "\xC2\x80"s, "\xDF\xBF"s, "\xE0\xA0\x80"s, "\xEF\xBF\xBF"s, "\xEF\xBB\xBF" "bom"s, "\xEF\xBF\xBD"s,
      "\xF0\x90\x80\x80"s, "\xF0\x9F\x98\x80"s, "\xF4\x8F\xBF\xBF"s, "日本語 😀"s,
      // everything together
      "\x80\xED\xA0\x80 \xE6\x97\xA5\0\xF0\x9F\x98"s,
  };
  for (const std::string& text : texts) {
    std::string hex;
    for (const char c : text) {
      static constexpr char digits[] = "0123456789abcdef";
      hex += digits[static_cast<unsigned char>(c) >> 4];
      hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    SCOPED_TRACE(hex);
    auto got = sql.select(DB, "SELECT CAST(x'" + hex + "' AS TEXT) AS t", json::array());
    ASSERT_TRUE(got) << got.error().message;
    const std::string expected =
        "[{\"t\":" + json(text).dump(-1, ' ', false, json::error_handler_t::replace) + "}]";
    EXPECT_EQ(*got, expected);
  }
}

TEST_F(SqlBridgeTest, BlobsReadBackAsByteArrays) {
  EXPECT_EQ(rows("SELECT x'00ff10' AS b, x'' AS empty"),
            json::parse(R"([{"b": [0, 255, 16], "empty": []}])"));
}

TEST_F(SqlBridgeTest, RowsAreKeyedByAliases) {
  run("CREATE TABLE t (day INTEGER, x REAL)");
  EXPECT_EQ(rows("SELECT COALESCE(MAX(x), 0) AS v FROM t WHERE day = ?", json::array({1})),
            json::parse(R"([{"v": 0}])"));
  run("INSERT INTO t VALUES (1, 4.5), (1, 2.0), (2, 9.0)");
  EXPECT_EQ(rows("SELECT COALESCE(MAX(x), 0) AS v FROM t WHERE day = ?", json::array({1})),
            json::parse(R"([{"v": 4.5}])"));
  EXPECT_EQ(rows("SELECT day, COUNT(*) AS count FROM t GROUP BY day ORDER BY day"),
            json::parse(R"([{"day": 1, "count": 2}, {"day": 2, "count": 1}])"));
}

TEST_F(SqlBridgeTest, RowsComeInResultOrder) {
  run("CREATE TABLE t (k INTEGER)");
  const int keys[] = {5, 17, 3, 11, 2, 19, 7, 13};
  for (int k : keys) run("INSERT INTO t VALUES (?)", json::array({k}));
  const json got = rows("SELECT k FROM t ORDER BY k DESC");
  std::vector<int> order;
  for (const auto& row : got) order.push_back(row["k"].get<int>());
  EXPECT_EQ(order, (std::vector<int>{19, 17, 13, 11, 7, 5, 3, 2}));
}

TEST_F(SqlBridgeTest, ExecuteCountsOnlyTheRowsItsOwnStatementChanged) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, done INTEGER)");
  auto inserted = sql.execute(DB, "INSERT INTO t (done) VALUES (0), (0), (1)", json::array());
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->rows_affected, 3);
  EXPECT_EQ(inserted->last_insert_id, 3);
  auto updated = sql.execute(DB, "UPDATE t SET done = 1 WHERE done = ?", json::array({0}));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->rows_affected, 2);
  auto none = sql.execute(DB, "DELETE FROM t WHERE id = ?", json::array({99}));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->rows_affected, 0);
  run("UPDATE t SET done = 0");
  // A statement that changes no rows must not report the previous statement's count.
  auto ddl = sql.execute(DB, "CREATE TABLE u (x)", json::array());
  ASSERT_TRUE(ddl);
  EXPECT_EQ(ddl->rows_affected, 0);
}

struct RefusedCase {
  const char* query;
  json values;
  const char* code;
  const char* message_part;
};

TEST_F(SqlBridgeTest, BadStatementsAndValuesAreRefusedAndChangeNothing) {
  run("CREATE TABLE t (x)");
  run("INSERT INTO t VALUES (1)");
  const RefusedCase cases[] = {
      {"INSERT INTO t VALUES (?); DROP TABLE t", json::array({2}), code::bad_args, "one statement"},
      {"INSERT INTO t VALUES (2);\nDELETE FROM t;", json::array(), code::bad_args, "one statement"},
      {"", json::array(), code::bad_args, "empty"},
      {"  -- nothing\n ;", json::array(), code::bad_args, "empty"},
      {"INSERT INTO t VALUES (?)", json::array(), code::bad_args, "takes 1 value(s) but 0"},
      {"INSERT INTO t VALUES (?)", json::array({2, 3}), code::bad_args, "takes 1 value(s) but 2"},
      {"INSERT INTO t VALUES (?)", json::array({json::array({2})}), code::bad_args, "values[0]"},
      {"INSERT INTO t VALUES (?)", json::object({{"x", 2}}), code::bad_args, "must be an array"},
      {"INSERT INTO t VALUES (?)", json::array({json::object()}), code::bad_args, "values[0]"},
      {"INSERT INTO t VALUES (2) garbage", json::array(), code::failed, "syntax error"},
      {"INSERT INTO missing VALUES (2)", json::array(), code::failed, "no such table: missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto result = sql.execute(DB, c.query, c.values);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_NE(result.error().message.find("sql.execute: "), std::string::npos);
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos) << result.error().message;
  }
  EXPECT_EQ(rows("SELECT x FROM t"), json::parse(R"([{"x": 1}])"));
}

TEST_F(SqlBridgeTest, RepeatedStatementsFollowSchemaChangesAndHoldNoLock) {
  run("CREATE TABLE t (x)");
  for (int x : {1, 2}) run("INSERT INTO t VALUES (?)", json::array({x}));
  EXPECT_EQ(rows("SELECT * FROM t ORDER BY x"), json::parse(R"([{"x": 1}, {"x": 2}])"));
  EXPECT_FALSE(sql.execute(DB, "INSERT INTO t VALUES (?)", json::array()));
  run("ALTER TABLE t ADD COLUMN y DEFAULT 7");
  EXPECT_EQ(rows("SELECT * FROM t ORDER BY x"), json::parse(R"([{"x": 1, "y": 7}, {"x": 2, "y": 7}])"));

  // Another connection (a second program) can write at once: no statement of the first one
  // still holds the database's read lock after its call.
  EXPECT_EQ(rows("SELECT x FROM t WHERE x = ?", json::array({1})), json::parse(R"([{"x": 1}])"));
  SqlBridge other{config};
  auto deleted = other.execute(DB, "DELETE FROM t WHERE x = ?", json::array({1}));
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(deleted->rows_affected, 1);
  EXPECT_EQ(rows("SELECT x FROM t WHERE x = ?", json::array({1})), json::array());
  EXPECT_EQ(rows("SELECT x FROM t WHERE x = ?", json::array({2})), json::parse(R"([{"x": 2}])"));
}

TEST_F(SqlBridgeTest, EmbeddedNulCannotHideASecondStatement) {
  run("CREATE TABLE t (x)");
  const std::string query("INSERT INTO t VALUES (1)\0; DROP TABLE t", 39);
  auto result = sql.execute(DB, query, json::array());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, code::bad_args);
  EXPECT_NE(result.error().message.find("NUL"), std::string::npos) << result.error().message;
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM t"), json::parse(R"([{"n": 0}])"));
}

TEST_F(SqlBridgeTest, TrailingSemicolonAndCommentsAreOneStatement) {
  EXPECT_EQ(rows("SELECT 1 AS one; -- the end\n /* really */ ;"), json::parse(R"([{"one": 1}])"));
}

TEST_F(SqlBridgeTest, EngineErrorsCarrySqlitesText) {
  run("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  run("INSERT INTO settings (key, value) VALUES (?, ?)", json::array({"theme", "DeepGray"}));
  auto duplicate =
      sql.execute(DB, "INSERT INTO settings (key, value) VALUES (?, ?)", json::array({"theme", "x"}));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code, code::failed);
  EXPECT_EQ(duplicate.error().message, "sql.execute: UNIQUE constraint failed: settings.key");
  auto missing = sql.select(DB, "SELECT nope FROM settings", json::array());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "sql.select: no such column: nope");
}

TEST_F(SqlBridgeTest, ParallelCallsOnOneConnectionStringAllSucceed) {
  constexpr int THREADS = 6;
  constexpr int ROWS_EACH = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // No load first: the threads race to open the connection too.
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      if (!sql.execute(DB, "CREATE TABLE IF NOT EXISTS t (thread INTEGER, n INTEGER)", json::array())) {
        ++failures;
      }
      for (int n = 0; n < ROWS_EACH; ++n) {
        if (!sql.execute(DB, "INSERT INTO t VALUES (?, ?)", json::array({t, n}))) ++failures;
        if (!sql.select(DB, "SELECT COUNT(*) AS count FROM t WHERE thread = ?", json::array({t}))) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows("SELECT thread, COUNT(DISTINCT n) AS count FROM t GROUP BY thread ORDER BY thread").size(),
            static_cast<std::size_t>(THREADS));
  EXPECT_EQ(rows("SELECT COUNT(*) AS count FROM t"), json::array({json{{"count", THREADS * ROWS_EACH}}}));
}

TEST_F(SqlBridgeTest, CloseDropsTheCachedConnection) {
  run("CREATE TABLE t (x)");
  ASSERT_TRUE(sql.close(DB));
  // A cached connection would still see the old table through the unlinked file.
  std::filesystem::remove(config / "vornel.db");
  auto after = sql.select(DB, "SELECT x FROM t", json::array());
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().message.find("no such table"), std::string::npos);
  EXPECT_TRUE(sql.close("sqlite:never-opened.db"));
}

struct BatchCase {
  const char* query;
  json values;
  const char* rows;  // nullptr: the statement fails
  const char* code;
  const char* message_part;
};

TEST_F(SqlBridgeTest, ABatchAnswersEveryStatementAndOnlyReads) {
  run("CREATE TABLE t (x INTEGER, y TEXT)");
  run("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  const BatchCase cases[] = {
      {"SELECT x FROM t WHERE x >= ? ORDER BY x", json::array({2}), R"([{"x": 2}, {"x": 3}])", nullptr, nullptr},
      {"SELECT y FROM t WHERE x = ?", json::array({9}), "[]", nullptr, nullptr},
      {"SELECT missing FROM t", json::array(), nullptr, code::failed, "sql.batch[2]: no such column: missing"},
      {"DELETE FROM t WHERE x = ?", json::array({1}), nullptr, code::bad_args, "sql.batch[3]: a batch may only read"},
      {"UPDATE t SET y = 'z'", json::array(), nullptr, code::bad_args, "may only read"},
      {"SELECT 1; DELETE FROM t", json::array(), nullptr, code::bad_args, "one statement"},
      {"SELECT x FROM t WHERE x = ?", json::array(), nullptr, code::bad_args, "takes 1 value(s) but 0"},
      {"SELECT COUNT(*) AS n, SUM(x) AS s FROM t", json::array(), R"([{"n": 3, "s": 6}])", nullptr, nullptr},
  };
  std::vector<SelectStatement> statements;
  for (const auto& c : cases) statements.push_back({c.query, c.values});
  auto answers = sql.select_batch(DB, statements);
  ASSERT_TRUE(answers) << answers.error().message;
  ASSERT_EQ(answers->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& answer = (*answers)[i];
    SCOPED_TRACE(c.query);
    if (c.rows != nullptr) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(json::parse(*answer), json::parse(c.rows));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code, c.code);
      EXPECT_NE(answer.error().message.find(c.message_part), std::string::npos) << answer.error().message;
    }
  }
  EXPECT_EQ(rows("SELECT x, y FROM t ORDER BY x"),
            json::parse(R"([{"x": 1, "y": "a"}, {"x": 2, "y": "b"}, {"x": 3, "y": "c"}])"));

  // The batch's read transaction has ended: another program can write at once.
  SqlBridge other{config};
  auto written = other.execute(DB, "INSERT INTO t VALUES (4, 'd')", json::array());
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM t"), json::parse(R"([{"n": 4}])"));
}

TEST_F(SqlBridgeTest, ABatchInsideTheCallersTransactionSeesItAndLeavesItOpen) {
  run("CREATE TABLE t (x INTEGER)");
  run("BEGIN");
  run("INSERT INTO t VALUES (1)");
  const json values = json::array();
  auto answers = sql.select_batch(DB, {{"SELECT COUNT(*) AS n FROM t", values}});
  ASSERT_TRUE(answers) << answers.error().message;
  ASSERT_TRUE((*answers)[0]) << (*answers)[0].error().message;
  EXPECT_EQ(json::parse(*(*answers)[0]), json::parse(R"([{"n": 1}])"));
  run("ROLLBACK");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM t"), json::parse(R"([{"n": 0}])"));
}

TEST_F(SqlBridgeTest, ABatchOnAConnectionThatCannotBeHadFailsAsAWhole) {
  const json values = json::array();
  auto answers = sql.select_batch("sqlite:../outside.db", {{"SELECT 1", values}});
  ASSERT_FALSE(answers);
  EXPECT_EQ(answers.error().code, code::forbidden);
  EXPECT_NE(answers.error().message.find("sql.batch: "), std::string::npos) << answers.error().message;
}

TEST_F(SqlBridgeTest, DataSurvivesClosingAndAnotherBridge) {
  run("CREATE TABLE t (x TEXT)");
  run("INSERT INTO t VALUES (?)", json::array({"kept"}));
  ASSERT_TRUE(sql.close(DB));
  SqlBridge again(config);
  auto got = again.select(DB, "SELECT x FROM t", json::array());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(json::parse(*got), json::parse(R"([{"x": "kept"}])"));
}

// ---- the page's statements reach its own database and nothing else ------------------------

// Every file below the temporary folder, so that a statement that created one shows.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct HostileCase {
  std::string query;
  const char* code;
  const char* message_part;
  // A batch refuses a statement that writes before it runs; VACUUM opens its output only then.
  bool batch_refuses_as_write = false;
};

TEST_F(SqlBridgeTest, StatementsThatWouldOpenOrCreateOtherFilesAreForbidden) {
  run("CREATE TABLE t (x)");
  run("INSERT INTO t VALUES (1)");
  const std::string out = (tmp / "out").string();
  std::filesystem::create_directories(tmp / "out");
  const HostileCase cases[] = {
      {"ATTACH DATABASE '" + out + "/attached.db' AS x", code::forbidden, "attached.db"},
      {"ATTACH '" + out + "/a2.db' AS x", code::forbidden, "a2.db"},
      {"ATTACH 'file:" + out + "/uri.db?mode=rwc' AS x", code::forbidden, "uri.db"},
      {"ATTACH 'inside.db' AS x", code::forbidden, "inside.db"},
      {"ATTACH ':memory:' AS m", code::forbidden, "open"},
      {"ATTACH '' AS m", code::forbidden, "another database"},
      {"VACUUM INTO '" + out + "/copy.db'", code::forbidden, "copy.db", true},
      {"VACUUM INTO 'relative-copy.db'", code::forbidden, "relative-copy.db", true},
      {"VACUUM main INTO '" + out + "/copy2.db'", code::forbidden, "copy2.db", true},
      {"VACUUM", code::forbidden, "refused", true},
      {"DETACH DATABASE main", code::forbidden, "detach"},
      {"PRAGMA temp_store_directory = '" + out + "'", code::forbidden, "folder"},
      // A library built without extension loading (the Windows program's) has no such function.
      {"SELECT load_extension('" + out + "/evil.so')", code::failed,
       sqlite3_compileoption_used("OMIT_LOAD_EXTENSION") ? "no such function" : "not authorized"},
  };
  const auto before = files_below(tmp.path());
  const json no_values = json::array();
  for (const auto& c : cases) {
    for (const std::string via : {"execute", "select", "batch"}) {
      SCOPED_TRACE(c.query + " (" + via + ")");
      Result<void> answer;
      if (via == "execute") {
        if (auto r = sql.execute(DB, c.query, no_values); !r) answer = std::unexpected(r.error());
      } else if (via == "select") {
        if (auto r = sql.select(DB, c.query, no_values); !r) answer = std::unexpected(r.error());
      } else {
        // Second in its batch: a refusal belongs to its own statement, and the read before it
        // is answered.
        auto r = sql.select_batch(DB, {{"SELECT x FROM t", no_values}, {c.query, no_values}});
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), 2u);
        EXPECT_TRUE((*r)[0]) << (*r)[0].error().message;
        if (!(*r)[1]) answer = std::unexpected((*r)[1].error());
      }
      ASSERT_FALSE(answer);
      const bool as_write = via == "batch" && c.batch_refuses_as_write;
      EXPECT_EQ(answer.error().code, as_write ? code::bad_args : c.code) << answer.error().message;
      EXPECT_NE(answer.error().message.find(as_write ? "may only read" : c.message_part), std::string::npos)
          << answer.error().message;
    }
  }
  EXPECT_EQ(files_below(tmp.path()), before);
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "out"));
  // The connection still serves its own database afterwards.
  EXPECT_EQ(rows("SELECT x FROM t"), json::parse(R"([{"x": 1}])"));
  for (const auto& database : rows("PRAGMA database_list")) {
    EXPECT_TRUE(database["name"] == "main" || database["name"] == "temp") << database;
  }
}

struct LinkCase {
  const char* db;
  const char* code;  // nullptr: opens
};

TEST_F(SqlBridgeTest, ConnectionStringsCannotLeaveTheFolderThroughLinks) {
  std::filesystem::create_directories(config / "data");
  std::filesystem::create_directories(tmp / "outside");
  {
    SqlBridge seed{tmp / "outside"};
    ASSERT_TRUE(seed.execute("sqlite:victim.db", "CREATE TABLE v (x)", json::array()));
  }
  const std::string victim = test::read_bytes(tmp / "outside" / "victim.db");
  namespace fs = std::filesystem;
  {
    // Windows (and Wine) may refuse symbolic links to an unprivileged process; then no link can
    // lead out either.
    std::error_code unsupported;
    fs::create_symlink(tmp / "outside" / "victim.db", tmp / "link-probe", unsupported);
    if (unsupported) GTEST_SKIP() << "SKIPPED: this system creates no symbolic links: " << unsupported.message();
    fs::remove(tmp / "link-probe");
  }
  fs::create_symlink(tmp / "outside" / "victim.db", config / "file-out.db");
  fs::create_symlink(tmp / "outside" / "new.db", config / "dangling-out.db");
  fs::create_directory_symlink(tmp / "outside", config / "dir-out");
  fs::create_symlink("../../outside/victim.db", config / "relative-out.db");
  fs::create_symlink(config / "data" / "own.db", config / "file-in.db");
  fs::create_directory_symlink(config / "data", config / "dir-in");

  const LinkCase cases[] = {
      {"sqlite:file-out.db", code::forbidden},
      {"sqlite:dangling-out.db", code::forbidden},
      {"sqlite:dir-out/victim.db", code::forbidden},
      {"sqlite:dir-out/fresh.db", code::forbidden},
      {"sqlite:relative-out.db", code::forbidden},
      {"sqlite:dir-in/../dir-out/victim.db", code::forbidden},
      {"sqlite:file-in.db", nullptr},
      {"sqlite:dir-in/other.db", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    auto loaded = sql.execute(c.db, "CREATE TABLE IF NOT EXISTS planted (x)", json::array());
    if (c.code == nullptr) {
      EXPECT_TRUE(loaded) << loaded.error().message;
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().code, c.code);
      EXPECT_NE(loaded.error().message.find("inside the configuration folder"), std::string::npos)
          << loaded.error().message;
    }
  }
  EXPECT_EQ(test::read_bytes(tmp / "outside" / "victim.db"), victim);
  EXPECT_FALSE(fs::exists(tmp / "outside" / "new.db"));
  EXPECT_FALSE(fs::exists(tmp / "outside" / "fresh.db"));
  EXPECT_TRUE(fs::is_regular_file(config / "data" / "own.db"));
  EXPECT_TRUE(fs::is_regular_file(config / "data" / "other.db"));
}

TEST_F(SqlBridgeTest, OverlongConnectionStringsAreRefusedBeforeAnyLookup) {
  std::string deep = "sqlite:";
  for (int i = 0; i < 30000; ++i) deep += "a/";
  deep += "vornel.db";
  const std::string long_name = "sqlite:" + std::string(5000, 'n') + ".db";
  for (const std::string& db : {deep, long_name}) {
    auto loaded = sql.load(db);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, code::bad_args) << loaded.error().message;
  }
  EXPECT_FALSE(std::filesystem::exists(config));
}

// ---- one call never holds up the others ----------------------------------------------------

constexpr const char* ENDLESS_COUNT =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c";
constexpr const char* ENDLESS_ROWS =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";

TEST_F(SqlBridgeTest, AnEndlessStatementIsStoppedAndTheNextCallsAreServed) {
  SqlBridge budgeted{config, SqlLimits{std::chrono::milliseconds(300), 64 * 1024 * 1024}};
  ASSERT_TRUE(budgeted.execute(DB, "CREATE TABLE t (x)", json::array()));
  std::atomic<bool> waiting_served{false};
  std::thread endless([&] {
    auto count = budgeted.select(DB, ENDLESS_COUNT, json::array());
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().code, code::failed);
    EXPECT_NE(count.error().message.find("ran longer than 300 ms"), std::string::npos) << count.error().message;
  });
  // A call queued behind the endless one on the same connection is served once it is stopped.
  std::thread waiting([&] {
    auto inserted = budgeted.execute(DB, "INSERT INTO t VALUES (?)", json::array({1}));
    EXPECT_TRUE(inserted) << inserted.error().message;
    waiting_served = true;
  });
  endless.join();
  waiting.join();
  EXPECT_TRUE(waiting_served);
  // A batch has one budget for all of its statements, and fails as a whole when it is spent; its
  // read transaction ends with it, so another program can write at once.
  const json no_values = json::array();
  auto batch = budgeted.select_batch(DB, {{"SELECT x FROM t", no_values}, {ENDLESS_COUNT, no_values}});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().code, code::failed);
  EXPECT_NE(batch.error().message.find("sql.batch: the statements ran longer than 300 ms"), std::string::npos)
      << batch.error().message;
  SqlBridge other{config};
  auto written = other.execute(DB, "INSERT INTO t VALUES (?)", json::array({2}));
  EXPECT_TRUE(written) << written.error().message;
  ASSERT_TRUE(budgeted.execute(DB, "DELETE FROM t WHERE x = 2", no_values));
  auto endless_execute = budgeted.execute(DB, "INSERT INTO t " + std::string(ENDLESS_ROWS), json::array());
  ASSERT_FALSE(endless_execute);
  EXPECT_NE(endless_execute.error().message.find("ran longer"), std::string::npos);
  // Stopped statements leave nothing behind: the insert of endless rows rolled back.
  auto left = budgeted.select(DB, "SELECT x FROM t", json::array());
  ASSERT_TRUE(left) << left.error().message;
  EXPECT_EQ(json::parse(*left), json::parse(R"([{"x": 1}])"));
}

TEST_F(SqlBridgeTest, RowsBeyondTheAnswerBoundAreRefusedNotHeld) {
  SqlBridge bounded{config, SqlLimits{std::chrono::milliseconds(60000), 100000}};
  auto endless = bounded.select(DB, ENDLESS_ROWS, json::array());
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().code, code::failed);
  EXPECT_NE(endless.error().message.find("exceed 100000 bytes"), std::string::npos) << endless.error().message;
  auto small = bounded.select(DB, "SELECT 1 AS one", json::array());
  ASSERT_TRUE(small);
  EXPECT_EQ(json::parse(*small), json::parse(R"([{"one": 1}])"));

  // A batch's bound is on its whole answer: two reads of about 70 KB pass one by one, not together.
  const std::string some_rows =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 7000) SELECT x FROM c";
  const json no_values = json::array();
  auto one = bounded.select_batch(DB, {{some_rows, no_values}});
  ASSERT_TRUE(one) << one.error().message;
  ASSERT_TRUE((*one)[0]) << (*one)[0].error().message;
  EXPECT_EQ(json::parse(*(*one)[0]).size(), 7000u);
  for (const auto& batch : {std::vector<SelectStatement>{{some_rows, no_values}, {some_rows, no_values}},
                            std::vector<SelectStatement>{{"SELECT 1 AS one", no_values}, {ENDLESS_ROWS, no_values}}}) {
    auto both = bounded.select_batch(DB, batch);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().code, code::failed);
    EXPECT_NE(both.error().message.find("sql.batch: the rows exceed 100000 bytes"), std::string::npos)
        << both.error().message;
  }
}

// ---- a damaged file is refused at open and left as it is ------------------------------------

TEST_F(SqlBridgeTest, AFileThatFailsTheQuickCheckIsRefusedAndLeftByteForByte) {
  run("CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL)");
  run("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 400) "
      "INSERT INTO tasks SELECT i, printf('%.100c', 'x') FROM c");
  ASSERT_TRUE(sql.close(DB));
  // The schema on the first page stays readable; a table page further in is overwritten.
  std::string bytes = test::read_bytes(config / "vornel.db");
  ASSERT_GT(bytes.size(), 4u * 4096u);
  for (std::size_t i = 3 * 4096; i < 3 * 4096 + 64; ++i) bytes[i] = static_cast<char>(0x5a);
  test::write_bytes(config / "vornel.db", bytes);

  SqlBridge fresh{config};
  auto loaded = fresh.load(DB);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, code::failed);
  EXPECT_NE(loaded.error().message.find("damaged"), std::string::npos) << loaded.error().message;
  auto written = fresh.execute(DB, "INSERT INTO tasks VALUES ('new', 'x')", json::array());
  ASSERT_FALSE(written);
  EXPECT_EQ(test::read_bytes(config / "vornel.db"), bytes);
}

// ---- a statement that changes a table's layout is announced first -------------------------

TEST_F(SqlBridgeTest, OnlyLayoutChangesAreAnnouncedBeforeTheyRun) {
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> announced;
  sql.on_schema_change([&](const std::filesystem::path& file) {
    // What the copy would see: the columns before the change.
    SqlBridge reader{file.parent_path()};
    auto columns = reader.select("sqlite:" + file.filename().string(), "SELECT name FROM pragma_table_info('t')",
                                 json::array());
    std::vector<std::string> names;
    if (columns) {
      for (const auto& row : json::parse(*columns)) names.push_back(row["name"]);
    }
    announced.emplace_back(file, names);
  });
  run("CREATE TABLE t (x)");
  run("INSERT INTO t VALUES (1)");
  rows("SELECT * FROM t");
  EXPECT_TRUE(announced.empty());
  run("ALTER TABLE t ADD COLUMN y INTEGER");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].first, config / "vornel.db");
  EXPECT_EQ(announced[0].second, std::vector<std::string>{"x"});
  run("UPDATE t SET y = x");
  EXPECT_EQ(announced.size(), 1u);
}

}  // namespace
}  // namespace zefko::core
