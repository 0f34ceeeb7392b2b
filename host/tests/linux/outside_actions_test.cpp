// Actions from outside the window, on the real program: `zefko --toggle`, `--add`, `--quit`,
// `--sync` and a mistaken command line, handed to a running instance over the session bus and,
// without a bus, over the lock's socket; and --add without any instance, which needs neither a display nor
// a bus.
//   the plan's file · pictures of the list · fixture · tests

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Last: it brings in Xlib.
#include "linux/page_database.hpp"
#include "linux/program_support.hpp"

namespace zefko::test {
namespace {

// ---- the plan's file ----------------------------------------------------------------------------

// The titles and days of vornel.db's tasks (a NULL day as ""); none while the file or its table
// does not exist.
std::vector<std::pair<std::string, std::string>> stored_tasks(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : PageDatabase(file).rows("SELECT title, date FROM tasks ORDER BY createdAt, title")) {
    out.emplace_back(row.at(0), row.at(1));
  }
  return out;
}

std::string today_key() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::chrono::sys_days day{std::chrono::year{local.tm_year + 1900} /
                                  std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
                                  std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  return std::to_string(day.time_since_epoch().count());
}

// ---- pictures of the list -------------------------------------------------------------------------

// The page's title lines and the top of its list (below the tab bar), as the screen shows them
// once they have stopped changing: what a user sees of today's tasks.
std::vector<unsigned long> still_list(const XServer& x, ::Window window) {
  auto look = [&] {
    const Geometry g = x.geometry(window);
    return x.pixels(g.x + 10, g.y + 10, 380, 320);
  };
  std::vector<unsigned long> now = look();
  int unchanged = 0;
  eventually(
      [&] {
        std::this_thread::sleep_for(300ms);
        const auto next = look();
        unchanged = next == now ? unchanged + 1 : 0;
        now = next;
        return unchanged >= 2;
      },
      30s);
  return now;
}

// ---- fixture --------------------------------------------------------------------------------------

// The built program's command line with these arguments.
std::vector<std::string> zefko_with(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZEFKO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string bus_name(const ::testing::TestParamInfo<RunEnvironment::Bus>& info) {
  return info.param == RunEnvironment::Bus::session ? "WithSessionBus" : "WithoutSessionBus";
}

class OutsideActions : public ::testing::TestWithParam<RunEnvironment::Bus> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    // Windows come and go here (--quit, restarts) while the client list is read: a window gone
    // between the list and the look at its name is no reason to end the test process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }

  // A launch with these arguments run to its end: its exit code, or nullopt when it did not end
  // within a minute.
  std::optional<int> zefko(const std::vector<std::string>& args) {
    Program launch(env, zefko_with(args));
    auto status = launch.wait_exit(60s);
    if (!status) ADD_FAILURE() << "zefko did not end: " << launch.log();
    return status;
  }

  // The running program's window once its page has started (its database exists).
  ::Window started(Program& program) {
    const auto window = x.wait_for_window();
    EXPECT_TRUE(window.has_value()) << program.log();
    if (!window) return 0;
    EXPECT_TRUE(eventually([&] { return x.geometry(*window).viewable; }, 30s));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(database()); }, 90s)) << program.log();
    x.settled(*window);
    return *window;
  }

  std::filesystem::path database() const { return env.app_config() / "vornel.db"; }

  RunEnvironment env{GetParam()};
  XServer x{env.display()};
};

INSTANTIATE_TEST_SUITE_P(Channel, OutsideActions,
                         ::testing::Values(RunEnvironment::Bus::session, RunEnvironment::Bus::none),
                         bus_name);

// ---- tests ----------------------------------------------------------------------------------------

TEST_P(OutsideActions, ToggleTwiceHidesAndShowsTheRunningWindow) {
  Program running(env);
  const ::Window window = started(running);
  ASSERT_NE(window, 0u);

  EXPECT_EQ(zefko({"--toggle"}), std::optional<int>(0));
  EXPECT_TRUE(eventually([&] { return !x.geometry(window).viewable; }, 20s)) << "--toggle did not hide";
  EXPECT_EQ(zefko({"--toggle"}), std::optional<int>(0));
  EXPECT_TRUE(eventually([&] { return x.geometry(window).viewable; }, 20s)) << "--toggle did not show";
  EXPECT_EQ(zefko({"--hide"}), std::optional<int>(0));
  EXPECT_TRUE(eventually([&] { return !x.geometry(window).viewable; }, 20s)) << "--hide did not hide";
  EXPECT_EQ(zefko({"--show"}), std::optional<int>(0));
  EXPECT_TRUE(eventually([&] { return x.geometry(window).viewable; }, 20s)) << "--show did not show";
  // The plain second launch still only shows; no launch made a window of its own.
  EXPECT_EQ(zefko({}), std::optional<int>(0));
  EXPECT_TRUE(running.running());
  EXPECT_EQ(x.zefko_windows().size(), 1u);
}

TEST_P(OutsideActions, AddReachesThePageWithAndWithoutAnInstanceAndQuitEndsItWithZero) {
  const std::string today = today_key();
  std::vector<unsigned long> one_task;
  {
    Program running(env);
    const ::Window window = started(running);
    ASSERT_NE(window, 0u);
    const auto empty = still_list(x, window);

    ASSERT_EQ(zefko({"--add", "  handed over  "}), std::optional<int>(0));
    EXPECT_EQ(stored_tasks(database()),
              (std::vector<std::pair<std::string, std::string>>{{"handed over", today}}));
    // The page shows it without a click: its title lines and list change on screen.
    EXPECT_TRUE(eventually([&] { return still_list(x, window) != empty; }, 30s))
        << "the page did not show the task";
    one_task = still_list(x, window);

    EXPECT_EQ(zefko({"--quit"}), std::optional<int>(0));
    EXPECT_EQ(running.wait_exit(30s), std::optional<int>(0)) << running.log();
  }
  ASSERT_TRUE(x.zefko_windows().empty());

  // No instance: straight to the file, without making a window.
  ASSERT_EQ(zefko({"--add", "written directly"}), std::optional<int>(0));
  EXPECT_EQ(stored_tasks(database()), (std::vector<std::pair<std::string, std::string>>{
                                          {"handed over", today}, {"written directly", today}}));
  EXPECT_TRUE(x.zefko_windows().empty());

  // The next start shows both.
  Program again(env);
  const ::Window window = started(again);
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(eventually([&] { return still_list(x, window) != one_task; }, 30s))
      << "the page did not show the task added without an instance";
}

TEST_P(OutsideActions, SyncWaitsForTheRunningPagesOutcomeAndWithoutAnInstanceSaysSoAndExitsOne) {
  const auto err = env.path() / "stderr.txt";
  const auto out = env.path() / "stdout.txt";
  auto sync = [&] {
    return env.run({"sh", "-c", std::string(ZEFKO_BINARY) + " --sync >" + out.string() + " 2>" + err.string()});
  };
  // The engine is the page's: without a running instance nothing can sync.
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(read_bytes(err), "zefko: no running instance to sync\n");
  EXPECT_EQ(read_bytes(out), "");
  EXPECT_TRUE(x.zefko_windows().empty());

  // The page itself answers, through the channel and back: here no account is set up.
  Program running(env);
  const ::Window window = started(running);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(read_bytes(err), "zefko: sync is not set up: turn it on in the window's menu under 同步…\n");
  EXPECT_EQ(read_bytes(out), "");
  EXPECT_TRUE(running.running());
}

TEST_P(OutsideActions, AMistakenCommandLineExitsTwoWithTheUsageAndTouchesNothing) {
  const auto err = env.path() / "stderr.txt";
  const auto out = env.path() / "stdout.txt";
  auto mistaken = [&](const std::string& args) {
    return env.run(
        {"sh", "-c", std::string(ZEFKO_BINARY) + " " + args + " >" + out.string() + " 2>" + err.string()});
  };
  // Without an instance: nothing made, not even the configuration folder.
  EXPECT_EQ(mistaken("--add"), 2);
  EXPECT_EQ(mistaken("--add x --date 2026-02-30"), 2);
  EXPECT_FALSE(std::filesystem::exists(env.app_config()));
  EXPECT_TRUE(x.zefko_windows().empty());

  Program running(env);
  const ::Window window = started(running);
  ASSERT_NE(window, 0u);
  ASSERT_EQ(zefko({"--add", "kept"}), std::optional<int>(0));
  const auto before = stored_tasks(database());
  for (const char* args : {"--frobnicate", "--add", "--quit --hide",
                           "'--add' 'x' '--undecided' '--date' '2026-01-01'", "stray"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(mistaken(args), 2);
    const std::string said = read_bytes(err);
    EXPECT_TRUE(said.starts_with("zefko: ")) << said;
    EXPECT_NE(said.find("\nUsage: zefko"), std::string::npos) << said;
    EXPECT_EQ(read_bytes(out), "");
  }
  EXPECT_EQ(stored_tasks(database()), before);
  EXPECT_TRUE(running.running());
  EXPECT_TRUE(x.geometry(window).viewable);
}

TEST_P(OutsideActions, RacingAddsEachAddExactlyOneTaskWithAndWithoutAnInstance) {
  constexpr int racers = 6;
  auto race = [&](const std::string& prefix) {
    std::vector<std::unique_ptr<Program>> launches;
    for (int i = 0; i < racers; ++i)
      launches.push_back(std::make_unique<Program>(env, zefko_with({"--add", prefix + std::to_string(i)})));
    for (auto& launch : launches) EXPECT_EQ(launch->wait_exit(60s), std::optional<int>(0)) << launch->log();
  };
  auto titles = [&] {
    std::multiset<std::string> out;
    for (const auto& [title, date] : stored_tasks(database())) out.insert(title);
    return out;
  };

  race("alone ");
  std::multiset<std::string> expected;
  for (int i = 0; i < racers; ++i) expected.insert("alone " + std::to_string(i));
  EXPECT_EQ(titles(), expected);
  EXPECT_TRUE(x.zefko_windows().empty());

  Program running(env);
  ASSERT_NE(started(running), 0u);
  race("handed ");
  for (int i = 0; i < racers; ++i) expected.insert("handed " + std::to_string(i));
  EXPECT_EQ(titles(), expected);
  EXPECT_TRUE(running.running());
}

}  // namespace
}  // namespace zefko::test
