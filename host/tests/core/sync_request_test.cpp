// `zefko --sync` on the core's hooks: the running instance (core::Instance on fake hooks) asks
// its page, waits for the page's report through the bridge or for the end of its wait, and
// answers the launch exactly once; the launch (run_program on fake hooks) prints the counts or
// the failure and exits with 0 or 1.
//   fakes · the running instance · the launch

#include "core/sync_request.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge.hpp"
#include "core/host_action.hpp"
#include "core/program.hpp"
#include "fakes.hpp"
#include "test_support.hpp"

namespace zefko::test {
namespace {

using core::json;
using namespace std::chrono_literals;

// ---- fakes ----------------------------------------------------------------------------------------

// The UI loop: delayed work waits until the test lets its time pass. Nothing here is posted at
// once (the database worker's jobs of the start answer nobody).
class ClockedLoop final : public core::UiLoop {
 public:
  struct Delayed {
    std::chrono::milliseconds delay;
    std::function<void()> work;
  };
  std::vector<Delayed> delayed;

  void post(std::function<void()>) override {}
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override {
    delayed.push_back({delay, std::move(work)});
  }
  // Runs what is due after `passed`, once each.
  void pass(std::chrono::milliseconds passed) {
    for (Delayed& d : delayed) {
      if (d.work && d.delay <= passed) std::exchange(d.work, nullptr)();
    }
  }
};

// The web view: events are recorded, and `on_event` plays the page's part.
class FakePage final : public core::PageHost {
 public:
  core::Bridge* bridge = nullptr;
  FakeEvents events;
  std::function<void(std::string_view event, const json& payload)> on_event;

  void serve(core::Bridge* serving) override { bridge = serving; }
  void navigate(std::string_view) override {}
  core::Result<void> emit(std::string_view event, const json& payload) override {
    auto sent = events.emit(event, payload);
    if (sent && on_event) on_event(event, payload);
    return sent;
  }

  // A call of the page's: its answer.
  json call(const std::string& op, const json& args) {
    std::vector<std::string> answers;
    bridge->dispatch(core::Caller{"main", true}, json{{"op", op}, {"args", args}}.dump(),
                     [&](std::string answer) { answers.push_back(std::move(answer)); });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? json() : json::parse(answers.front());
  }
  // The requests the host asked the page to sync for, in order.
  std::vector<std::int64_t> requests() const {
    std::vector<std::int64_t> out;
    for (const auto& sent : events.named(core::SYNC_REQUESTED_EVENT)) out.push_back(sent.payload.value("request", 0));
    return out;
  }
};

class FakeInstanceHooks final : public core::InstanceHooks {
 public:
  FakePlatform fakes;
  FakePage page;
  ClockedLoop loop;
  std::vector<std::string> failures;

  core::Window& open_window(const core::MainWindowSettings&) override { return fakes.window; }
  void open_page(core::Window&, std::function<void(core::PageHost&)> ready) override { ready(page); }
  core::Services services(const core::AppConfiguration&, core::Window&) override {
    core::Services services = fakes.platform();
    services.loop = &loop;
    return services;
  }
  void repeat(std::chrono::seconds, std::function<void()>) override {}
  void fail(const std::string& message) override { failures.push_back(message); }
  void log(const std::string&) override {}
};

// A launch's answers as the guard's transport hands them back.
struct Answers {
  std::vector<std::string> given;
  core::Reply reply() {
    return [this](std::string answer) { given.push_back(std::move(answer)); };
  }
};

// What the launch says for an answer: its line, or "error: " and the failure.
std::string said(const std::string& answer) {
  auto line = core::sync_answer_line(answer);
  return line ? *line : "error: " + line.error().message;
}

std::string sync_message() {
  core::HostAction sync;
  sync.kind = core::HostAction::Kind::sync;
  return core::encode_host_action(sync);
}

// ---- the running instance ----------------------------------------------------------------------

class RunningInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    instance->start();
    ASSERT_NE(instance->app(), nullptr);
    ASSERT_TRUE(hooks.failures.empty()) << hooks.failures.front();
  }

  // sync.outcome from the page for `request`, with `outcome` beside it.
  json report(std::int64_t request, json outcome) {
    outcome["request"] = request;
    return hooks.page.call("sync.outcome", outcome);
  }

  TempDir dir;
  core::AppConfiguration config = core::make_app_configuration();
  FakeInstanceHooks hooks;
  std::unique_ptr<core::Instance> instance =
      std::make_unique<core::Instance>(config, hooks, dir.path(), dir.path());
};

TEST_F(RunningInstance, ASyncHandOverWaitsForThePagesReportAndAnswersWithItsCounts) {
  Answers launch;
  instance->receive(sync_message(), launch.reply());
  // Asked, and not answered before the page has synced.
  EXPECT_EQ(hooks.page.requests(), std::vector<std::int64_t>{1});
  EXPECT_TRUE(launch.given.empty());
  ASSERT_EQ(hooks.loop.delayed.size(), 1u);
  EXPECT_EQ(hooks.loop.delayed[0].delay, core::SYNC_ANSWER_WAIT);

  const json counts{{"received", 2}, {"sent", 1}, {"conflicts", 0}};
  EXPECT_EQ(report(1, {{"synced", counts}}), (json{{"ok", true}, {"value", true}}));
  ASSERT_EQ(launch.given.size(), 1u);
  EXPECT_EQ(core::decode_host_value(launch.given[0]).value_or(json()), counts);
  EXPECT_EQ(said(launch.given[0]), "zefko: synced: 2 received, 1 sent, 0 conflicts");

  // Answered once: neither a second report nor the end of the wait reaches it again.
  EXPECT_EQ(report(1, {{"synced", counts}}), (json{{"ok", true}, {"value", false}}));
  hooks.loop.pass(core::SYNC_ANSWER_WAIT);
  EXPECT_EQ(launch.given.size(), 1u);
}

TEST_F(RunningInstance, TheLaunchHearsTheFailureInThePanelsWordsOrThatSyncIsNotSetUp) {
  struct Case {
    json outcome;
    std::string message;
  };
  const Case cases[] = {
      {{{"failed", "服务器出错，稍后自动重试"}}, "服务器出错，稍后自动重试"},
      {{{"failed", "用户名或密码不对，同步已停止"}}, "用户名或密码不对，同步已停止"},
      {{{"off", true}}, "sync is not set up: turn it on in the window's menu under 同步…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome.dump());
    Answers launch;
    instance->receive(sync_message(), launch.reply());
    const std::int64_t request = hooks.page.requests().back();
    EXPECT_EQ(report(request, c.outcome).value("value", false), true);
    ASSERT_EQ(launch.given.size(), 1u);
    EXPECT_EQ(said(launch.given[0]), "error: " + c.message);
  }
}

TEST_F(RunningInstance, AMalformedReportIsRefusedAndTheLaunchWaitsOn) {
  Answers launch;
  instance->receive(sync_message(), launch.reply());
  const json counts{{"received", 0}, {"sent", 0}, {"conflicts", 0}};
  const json reports[] = {
      json::object(),
      {{"request", "1"}, {"off", true}},
      {{"request", 1.5}, {"off", true}},
      {{"request", 0}, {"off", true}},
      {{"request", 2}, {"off", true}},  // never asked
      {{"request", 1}},
      {{"request", 1}, {"synced", counts}, {"off", true}},
      {{"request", 1}, {"synced", {{"received", -1}, {"sent", 0}, {"conflicts", 0}}}},
      {{"request", 1}, {"synced", {{"received", 1}, {"sent", 1}}}},
      {{"request", 1}, {"synced", {{"received", "1"}, {"sent", 1}, {"conflicts", 0}}}},
      {{"request", 1}, {"synced", json::array()}},
      {{"request", 1}, {"failed", ""}},
      {{"request", 1}, {"failed", 42}},
      {{"request", 1}, {"failed", std::string(1001, 'x')}},
      {{"request", 1}, {"off", false}},
  };
  for (const json& args : reports) {
    SCOPED_TRACE(args.dump());
    const json answer = hooks.page.call("sync.outcome", args);
    EXPECT_EQ(answer.value("ok", true), false);
    EXPECT_EQ(answer["error"].value("code", ""), core::code::bad_args);
  }
  EXPECT_TRUE(launch.given.empty());
  EXPECT_EQ(report(1, {{"synced", counts}}).value("value", false), true);
  EXPECT_EQ(launch.given.size(), 1u);
}

TEST_F(RunningInstance, WithoutAReportInSixtySecondsTheLaunchHearsTheSyncMayStillBeRunning) {
  Answers launch;
  instance->receive(sync_message(), launch.reply());
  hooks.loop.pass(core::SYNC_ANSWER_WAIT - 1ms);
  EXPECT_TRUE(launch.given.empty());
  hooks.loop.pass(core::SYNC_ANSWER_WAIT);
  ASSERT_EQ(launch.given.size(), 1u);
  EXPECT_EQ(said(launch.given[0]),
            "error: no outcome of the sync within 60 s: it may still be running, and the window's sync panel shows "
            "how it ends");
  // The page's late report finds nobody waiting, and says so without failing.
  EXPECT_EQ(report(1, {{"off", true}}), (json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(launch.given.size(), 1u);
}

TEST_F(RunningInstance, LaunchesWaitingTogetherEachGetTheirOwnRequestAndAnswer) {
  Answers first, second;
  instance->receive(sync_message(), first.reply());
  instance->receive(sync_message(), second.reply());
  EXPECT_EQ(hooks.page.requests(), (std::vector<std::int64_t>{1, 2}));
  report(2, {{"failed", "连不上服务器，稍后自动重试"}});
  EXPECT_TRUE(first.given.empty());
  ASSERT_EQ(second.given.size(), 1u);
  report(1, {{"synced", {{"received", 0}, {"sent", 3}, {"conflicts", 1}}}});
  ASSERT_EQ(first.given.size(), 1u);
  EXPECT_EQ(said(first.given[0]), "zefko: synced: 0 received, 3 sent, 1 conflicts");
  EXPECT_EQ(said(second.given[0]), "error: 连不上服务器，稍后自动重试");
}

TEST_F(RunningInstance, APageThatListensLateFindsTheRequestsStillWaiting) {
  EXPECT_EQ(hooks.page.call("sync.requests", json::object()), (json{{"ok", true}, {"value", json::array()}}));
  Answers first, second, third;
  for (Answers* launch : {&first, &second, &third}) instance->receive(sync_message(), launch->reply());
  report(2, {{"off", true}});
  hooks.loop.pass(core::SYNC_ANSWER_WAIT);  // all three waits end; the next launch's has begun
  Answers fourth;
  instance->receive(sync_message(), fourth.reply());
  EXPECT_EQ(hooks.page.call("sync.requests", json::object()), (json{{"ok", true}, {"value", {4}}}));
  report(4, {{"synced", {{"received", 0}, {"sent", 0}, {"conflicts", 0}}}});
  EXPECT_EQ(said(fourth.given.at(0)), "zefko: synced: 0 received, 0 sent, 0 conflicts");
}

TEST_F(RunningInstance, APageThatCannotBeAskedIsSaidAtOnce) {
  hooks.page.events.failing = true;
  Answers launch;
  instance->receive(sync_message(), launch.reply());
  ASSERT_EQ(launch.given.size(), 1u);
  EXPECT_EQ(said(launch.given[0]), "error: the running instance's page could not be asked to sync");
  // Nothing is left waiting for the end of a wait.
  hooks.loop.pass(core::SYNC_ANSWER_WAIT);
  EXPECT_EQ(launch.given.size(), 1u);
}

TEST_F(RunningInstance, AnInstanceThatEndsAnswersTheLaunchStillWaiting) {
  Answers launch;
  instance->receive(sync_message(), launch.reply());
  instance.reset();
  ASSERT_EQ(launch.given.size(), 1u);
  EXPECT_EQ(said(launch.given[0]), "error: the running instance ended before the sync's outcome came");
  // The loop outlives the instance here as on every platform: its timer finds nothing to do.
  hooks.loop.pass(core::SYNC_ANSWER_WAIT);
  EXPECT_EQ(launch.given.size(), 1u);
}

// ---- the launch ------------------------------------------------------------------------------------

// What a launch printed and its exit code.
struct Printed {
  int status = -1;
  std::string out;
  std::string err;
};

// Text as written: the standard streams of a Windows program end their lines with \r\n.
std::string lines_of(std::string text) {
  std::erase(text, '\r');
  return text;
}

// A program that is not to become the running instance: `deliver` plays the guard's transport.
class LaunchHooks final : public core::ProgramHooks {
 public:
  std::function<core::Result<std::optional<std::string>>(std::string_view)> handed_over;
  std::vector<std::string> messages;

  std::optional<std::filesystem::path> config_folder() override { return dir.path(); }
  std::filesystem::path home_folder() override { return dir.path(); }
  bool run_on_new_thread(std::size_t, void (*)(void*), void*) override { return unexpected("a thread"); }
  core::Result<std::optional<std::string>> deliver(std::string_view message) override {
    messages.emplace_back(message);
    return handed_over(message);
  }
  core::Result<std::optional<std::string>> claim(const std::string&, core::Receiver) override {
    unexpected("the guard");
    return std::optional<std::string>();
  }
  core::Result<bool> forget_own_autostart() override { return unexpected("autostart"); }
  int run_loop(const std::function<void()>&) override { return unexpected("a run loop"); }
  core::Window& open_window(const core::MainWindowSettings&) override { std::abort(); }
  void open_page(core::Window&, std::function<void(core::PageHost&)>) override { unexpected("a page"); }
  core::Services services(const core::AppConfiguration&, core::Window&) override { return {}; }
  void repeat(std::chrono::seconds, std::function<void()>) override {}

  // `zefko --sync` run to its end.
  Printed sync() {
    Printed printed;
    const TempDir captured;
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    std::FILE* out = std::fopen((captured / "out").string().c_str(), "w");
    std::FILE* err = std::fopen((captured / "err").string().c_str(), "w");
    ::dup2(::fileno(out), 1);
    ::dup2(::fileno(err), 2);
    printed.status = core::run_program({"--sync"}, *this);
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    std::fclose(out);
    std::fclose(err);
    printed.out = lines_of(read_bytes(captured / "out"));
    printed.err = lines_of(read_bytes(captured / "err"));
    return printed;
  }

 private:
  static bool unexpected(const char* what) {
    ADD_FAILURE() << "a --sync launch reached for " << what;
    return false;
  }
  TempDir dir;
};

TEST(SyncLaunch, PrintsTheCountsOrTheFailureAndExitsWithZeroOrOne) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // nullopt: no instance runs
    Printed printed;
  };
  const Case cases[] = {
      {"counts", core::encode_host_value({{"received", 4}, {"sent", 0}, {"conflicts", 1}}),
       {0, "zefko: synced: 4 received, 0 sent, 1 conflicts\n", ""}},
      {"the panel's words", core::encode_host_answer(core::fail("服务器出错，稍后自动重试")),
       {1, "", "zefko: 服务器出错，稍后自动重试\n"}},
      {"no instance", std::nullopt, {1, "", "zefko: no running instance to sync\n"}},
      // An instance of an older version answers before the page has synced.
      {"an older instance", core::encode_host_answer({}), {0, "zefko: the sync has started\n", ""}},
      {"counts that are not", core::encode_host_value({{"received", "4"}}),
       {1, "", "zefko: the running instance gave no outcome of the sync\n"}},
      {"no answer", std::string("garbage"), {1, "", "zefko: the running instance gave no answer\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchHooks hooks;
    hooks.handed_over = [&](std::string_view) { return core::Result<std::optional<std::string>>(c.answer); };
    const Printed printed = hooks.sync();
    EXPECT_EQ(printed.status, c.printed.status);
    EXPECT_EQ(printed.out, c.printed.out);
    EXPECT_EQ(printed.err, c.printed.err);
    EXPECT_EQ(hooks.messages, std::vector<std::string>{sync_message()});
  }
}

TEST(SyncLaunch, ThroughTheRunningInstanceItPrintsWhatThePageReported) {
  TempDir dir;
  const core::AppConfiguration config = core::make_app_configuration();
  FakeInstanceHooks running;
  core::Instance instance(config, running, dir.path(), dir.path());
  instance.start();
  // The page syncs at once and reports.
  running.page.on_event = [&](std::string_view event, const json& payload) {
    if (event != core::SYNC_REQUESTED_EVENT) return;
    running.page.call("sync.outcome", {{"request", payload["request"]},
                                       {"synced", {{"received", 1}, {"sent", 2}, {"conflicts", 0}}}});
  };
  LaunchHooks launch;
  launch.handed_over = [&](std::string_view message) -> core::Result<std::optional<std::string>> {
    std::optional<std::string> answer;
    instance.receive(std::string(message), [&](std::string given) { answer = std::move(given); });
    return answer;
  };
  const Printed printed = launch.sync();
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, "zefko: synced: 1 received, 2 sent, 0 conflicts\n");
}

}  // namespace
}  // namespace zefko::test
