// The database on its own thread: the page's statements run on the worker in the order they
// came, their answers come back on the UI thread, the window's calls answer while a statement is
// still running, and an application that ends first runs every statement it accepted.
// The database is made slow on purpose with a function of this test's own (zefko_test_sleep).

#include "core/database_worker.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge.hpp"
#include "core/config.hpp"
#include "fakes.hpp"
#include "test_support.hpp"

namespace zefko::test {
namespace {

using core::json;
using namespace std::chrono_literals;

// The UI loop of these tests: posted work waits until the test's own thread pumps it.
class PumpedLoop final : public core::UiLoop {
 public:
  void post(std::function<void()> work) override {
    std::scoped_lock lock(mutex_);
    due_.push_back(std::move(work));
    posted_.notify_all();
  }
  // Nothing the database worker does waits for a delay.
  void post_after(std::chrono::milliseconds, std::function<void()>) override { ADD_FAILURE() << "delayed work"; }

  // Runs due work on this thread until `done` holds; false when it did not within `patience`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds patience = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [this] { return !due_.empty(); })) return done();
        work = std::move(due_.front());
        due_.pop_front();
      }
      work();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> due_;
};

// zefko_test_sleep(ms): sleeps, then answers ms. Marks when a call has begun.
struct Sleeper {
  std::atomic<int> begun{0};

  static void sleep(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* self = static_cast<Sleeper*>(sqlite3_user_data(context));
    ++self->begun;
    const auto ms = sqlite3_value_int64(argv[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    sqlite3_result_int64(context, ms);
  }

  void install(core::SqlBridge& sql) {
    sql.on_open([this](sqlite3* db) {
      sqlite3_create_function_v2(db, "zefko_test_sleep", 1, SQLITE_UTF8, this, &Sleeper::sleep, nullptr, nullptr,
                                 nullptr);
    });
  }
};

constexpr const char* DB = "sqlite:vornel.db";

class DatabaseWorkerTest : public ::testing::Test {
 protected:
  TempDir home;
  core::AppConfiguration config = core::make_app_configuration();
  FakePlatform fakes;
  PumpedLoop loop;
  Sleeper sleeper;
  std::filesystem::path config_dir = home / ".config/com.vornel.desktop";
  std::optional<core::Application> app;
  std::optional<core::Bridge> bridge;
  // Every answer in the order it reached the UI thread: the call's name, then the answer.
  std::vector<std::pair<std::string, json>> answered;

  void SetUp() override {
    core::Platform platform = fakes.platform();
    platform.loop = &loop;
    app.emplace(config, platform, config_dir, home.path());
    sleeper.install(app->sql);
    bridge.emplace(*app);
  }

  void call(const std::string& name, const std::string& op, const json& args) {
    bridge->dispatch(core::Caller{"main", true}, json{{"op", op}, {"args", args}}.dump(),
                     [this, name](std::string answer) { answered.emplace_back(name, json::parse(answer)); });
  }

  bool has_answer(const std::string& name) const {
    for (const auto& [given, answer] : answered) {
      if (given == name) return true;
    }
    return false;
  }

  std::vector<std::string> answer_order() const {
    std::vector<std::string> names;
    for (const auto& [name, answer] : answered) names.push_back(name);
    return names;
  }

  void create_table() {
    call("load", "sql.load", {{"db", DB}});
    call("create", "sql.execute",
         {{"db", DB}, {"query", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"}, {"values", json::array()}});
    ASSERT_TRUE(loop.pump_until([&] { return has_answer("create"); }));
    answered.clear();
  }
};

TEST(DatabaseWorker, RunsJobsOffTheCallersThreadAndAnswersOnIt) {
  PumpedLoop loop;
  const auto ui = std::this_thread::get_id();
  std::vector<std::thread::id> worked_on;
  std::vector<std::thread::id> answered_on;
  std::vector<std::string> answers;
  {
    core::DatabaseWorker worker(&loop);
    for (const std::string name : {"first", "second", "third"}) {
      worker.run(
          [&worked_on, name] {
            worked_on.push_back(std::this_thread::get_id());
            return name;
          },
          [&](std::string answer) {
            answered_on.push_back(std::this_thread::get_id());
            answers.push_back(std::move(answer));
          });
    }
    ASSERT_TRUE(loop.pump_until([&] { return answers.size() == 3; }));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"first", "second", "third"}));
  for (const auto id : worked_on) EXPECT_NE(id, ui);
  for (const auto id : answered_on) EXPECT_EQ(id, ui);
}

TEST(DatabaseWorker, WithoutALoopAJobAndItsAnswerRunAtOnce) {
  core::DatabaseWorker worker(nullptr);
  std::optional<std::string> answer;
  worker.run([] { return std::string("now"); }, [&](std::string given) { answer = std::move(given); });
  EXPECT_EQ(answer, "now");
}

TEST_F(DatabaseWorkerTest, TheWindowAnswersWhileASlowStatementRuns) {
  create_table();
  call("slow", "sql.select", {{"db", DB}, {"query", "SELECT zefko_test_sleep(2000) AS slept"}, {"values", json::array()}});
  // The statement is running on the worker now, not merely queued.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sleeper.begun == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(sleeper.begun, 1);

  call("hide", "window.hide", json::object());
  call("visible", "window.isVisible", json::object());
  call("show", "window.show", json::object());
  // Answered at once, on this thread, while the statement was still running.
  EXPECT_EQ(answer_order(), (std::vector<std::string>{"hide", "visible", "show"}));
  EXPECT_EQ(answered[1].second["value"], false);
  EXPECT_FALSE(has_answer("slow"));

  ASSERT_TRUE(loop.pump_until([&] { return has_answer("slow"); }));
  EXPECT_EQ(answered.back().second["value"], json::parse(R"([{"slept":2000}])"));
}

TEST_F(DatabaseWorkerTest, StatementsRunAndAnswerInTheOrderTheyCame) {
  create_table();
  // A slow statement first, so that the writes after it pile up on the worker.
  call("slow", "sql.select", {{"db", DB}, {"query", "SELECT zefko_test_sleep(300)"}, {"values", json::array()}});
  std::vector<std::string> expected{"slow"};
  for (int i = 0; i < 20; ++i) {
    const std::string name = "insert " + std::to_string(i);
    call(name, "sql.execute",
         {{"db", DB}, {"query", "INSERT INTO notes (body) VALUES (?)"}, {"values", json::array({name})}});
    expected.push_back(name);
    if (i == 9) {
      // A read in the middle sees exactly the writes before it.
      call("count", "sql.select", {{"db", DB}, {"query", "SELECT count(*) AS n FROM notes"}, {"values", json::array()}});
      expected.push_back("count");
    }
  }
  ASSERT_TRUE(loop.pump_until([&] { return answered.size() == expected.size(); }));
  EXPECT_EQ(answer_order(), expected);
  for (const auto& [name, answer] : answered) EXPECT_TRUE(answer["ok"].get<bool>()) << name << ": " << answer;
  EXPECT_EQ(answered[11].second["value"], json::parse(R"([{"n":10}])"));

  call("all", "sql.select", {{"db", DB}, {"query", "SELECT id, body FROM notes ORDER BY id"}, {"values", json::array()}});
  ASSERT_TRUE(loop.pump_until([&] { return has_answer("all"); }));
  const json rows = answered.back().second["value"];
  ASSERT_EQ(rows.size(), 20u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["body"], "insert " + std::to_string(i));
}

TEST_F(DatabaseWorkerTest, AnEndingApplicationCommitsEveryWriteItAccepted) {
  create_table();
  call("slow", "sql.select", {{"db", DB}, {"query", "SELECT zefko_test_sleep(500)"}, {"values", json::array()}});
  for (int i = 0; i < 5; ++i) {
    call("insert", "sql.execute",
         {{"db", DB}, {"query", "INSERT INTO notes (body) VALUES (?)"}, {"values", json::array({i})}});
  }
  // The program ends while the writes still wait behind the slow statement.
  bridge.reset();
  app.reset();

  core::SqlBridge reopened(config_dir);
  const auto rows = reopened.select(DB, "SELECT count(*) AS n FROM notes", json::array());
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_EQ(json::parse(*rows), json::parse(R"([{"n":5}])"));
}

TEST_F(DatabaseWorkerTest, AFailingStatementAnswersItsErrorInItsTurn) {
  create_table();
  call("missing", "sql.execute", {{"db", DB}, {"query", "INSERT INTO nowhere VALUES (1)"}, {"values", json::array()}});
  call("after", "sql.select", {{"db", DB}, {"query", "SELECT 1 AS one"}, {"values", json::array()}});
  ASSERT_TRUE(loop.pump_until([&] { return answered.size() == 2; }));
  EXPECT_EQ(answer_order(), (std::vector<std::string>{"missing", "after"}));
  EXPECT_FALSE(answered[0].second["ok"].get<bool>());
  EXPECT_EQ(answered[0].second["error"]["code"], "failed");
  EXPECT_TRUE(answered[1].second["ok"].get<bool>());
}

}  // namespace
}  // namespace zefko::test
