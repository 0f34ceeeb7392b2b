// One instance per session: the real program launched again, alone and in a crowd, with a session
// bus (the GApplication's unique name) and without one (the lock file and socket); and the lock
// itself, in this process.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <memory>
#include <thread>

#include "linux/gtk_support.hpp"
#include "platform/linux/instance_lock.hpp"
// Last: it brings in Xlib.
#include "linux/program_support.hpp"

namespace zefko::test {
namespace {

using platform::linux_gtk::InstanceLock;

std::string bus_name(const ::testing::TestParamInfo<RunEnvironment::Bus>& info) {
  return info.param == RunEnvironment::Bus::session ? "WithSessionBus" : "WithoutSessionBus";
}

class SingleInstance : public ::testing::TestWithParam<RunEnvironment::Bus> {
 protected:
  void SetUp() override { ASSERT_TRUE(x.ok()); }
  RunEnvironment env{GetParam()};
  XServer x{env.display()};
};

INSTANTIATE_TEST_SUITE_P(Guard, SingleInstance,
                         ::testing::Values(RunEnvironment::Bus::session, RunEnvironment::Bus::none),
                         bus_name);

TEST_P(SingleInstance, ASecondLaunchExitsWithZeroWhileTheFirstKeepsRunning) {
  Program first(env);
  ASSERT_TRUE(x.wait_for_window()) << first.log();

  Program second(env);
  // Handing over takes no window and no web view: a few seconds even on a busy machine.
  EXPECT_EQ(second.wait_exit(10s), std::optional<int>(0)) << second.log();
  EXPECT_TRUE(first.running());
  EXPECT_EQ(x.zefko_windows().size(), 1u);
}

TEST_P(SingleInstance, OfSeveralRacingLaunchesExactlyOneSurvives) {
  std::vector<std::unique_ptr<Program>> launches;
  for (int i = 0; i < 4; ++i) launches.push_back(std::make_unique<Program>(env));

  auto ended = [&] {
    int n = 0;
    for (auto& p : launches) n += p->running() ? 0 : 1;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return ended() == 3; }, 60s)) << ended() << " of 4 launches ended";
  Program* survivor = nullptr;
  for (auto& p : launches) {
    if (p->running()) {
      survivor = p.get();
    } else {
      EXPECT_EQ(p->wait_exit(0s), std::optional<int>(0)) << p->log();
    }
  }
  ASSERT_NE(survivor, nullptr);
  ASSERT_TRUE(x.wait_for_window()) << survivor->log();
  EXPECT_EQ(x.zefko_windows().size(), 1u);
  // The survivor stays: the others did not take it down on their way out. A later launch that
  // hands over to it, after the others have ended, proves it still holds the instance.
  Program later(env);
  EXPECT_EQ(later.wait_exit(15s), std::optional<int>(0)) << later.log();
  EXPECT_TRUE(survivor->running());
  EXPECT_EQ(ended(), 3);
  EXPECT_EQ(x.zefko_windows().size(), 1u);
}

// ---- the lock without a bus, in this process ------------------------------------------------------

TEST(InstanceLock, TheFirstClaimHoldsAndALaterOneHandsOver) {
  TempDir dir;
  auto first = InstanceLock::claim(dir.path(), "app");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_NE(*first, nullptr);
  int handovers = 0;
  (*first)->on_handover([&](const std::string&, core::Reply reply) {
    ++handovers;
    reply({});
  });

  for (int launch = 1; launch <= 2; ++launch) {
    auto later = InstanceLock::claim(dir.path(), "app");
    ASSERT_TRUE(later.has_value()) << later.error().message;
    EXPECT_EQ(*later, nullptr);
    EXPECT_TRUE(spin_until([&] { return handovers == launch; }));
  }
}

TEST(InstanceLock, OfRacingClaimsExactlyOneHolds) {
  TempDir dir;
  constexpr int claims = 8;
  std::atomic<int> holders{0};
  std::atomic<int> handed_over{0};
  std::atomic<int> failed{0};
  std::vector<std::unique_ptr<InstanceLock>> kept(claims);
  std::vector<std::thread> threads;
  for (int i = 0; i < claims; ++i) {
    threads.emplace_back([&, i] {
      auto claim = InstanceLock::claim(dir.path(), "app");
      if (!claim) {
        ++failed;
      } else if (*claim) {
        ++holders;
        kept[i] = std::move(*claim);
      } else {
        ++handed_over;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(holders.load(), 1);
  EXPECT_EQ(handed_over.load(), claims - 1);
  EXPECT_EQ(failed.load(), 0);
}

TEST(InstanceLock, AReleasedLockAndItsLeftoverSocketAreTakenOverByTheNextClaim) {
  TempDir dir;
  {
    auto gone = InstanceLock::claim(dir.path(), "app");
    ASSERT_TRUE(gone.has_value() && *gone);
  }
  // A crashed instance leaves its socket file behind, with nobody listening.
  write_bytes(dir / "app.sock", "");
  auto next = InstanceLock::claim(dir.path(), "app");
  ASSERT_TRUE(next.has_value()) << next.error().message;
  ASSERT_NE(*next, nullptr);
  bool handed = false;
  (*next)->on_handover([&](const std::string&, core::Reply reply) {
    handed = true;
    reply({});
  });
  auto later = InstanceLock::claim(dir.path(), "app");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(*later, nullptr);
  EXPECT_TRUE(spin_until([&] { return handed; }));
}

TEST(InstanceLock, DeliverCarriesAMessageToTheHolderAndBringsBackItsAnswer) {
  TempDir dir;
  auto first = InstanceLock::claim(dir.path(), "app");
  ASSERT_TRUE(first.has_value() && *first);
  std::vector<std::string> received;
  // Answered later, from the main loop, as an addition that waits for the database is.
  std::vector<std::function<void()>> answers_due;
  (*first)->on_handover([&](const std::string& message, core::Reply reply) {
    received.push_back(message);
    answers_due.push_back([reply, message] { reply("answer to " + message); });
  });
  guint later = g_timeout_add(50, [](gpointer due) -> gboolean {
    for (auto& answer : *static_cast<std::vector<std::function<void()>>*>(due)) answer();
    static_cast<std::vector<std::function<void()>>*>(due)->clear();
    return G_SOURCE_CONTINUE;
  }, &answers_due);
  // The holder answers on this thread's main loop, so the launch waits on another.
  std::atomic<bool> done{false};
  core::Result<std::optional<std::string>> answer = std::optional<std::string>();
  std::thread launch([&] {
    answer = InstanceLock::deliver(dir.path(), "app", "{\"action\":\"quit\"}");
    done = true;
  });
  EXPECT_TRUE(spin_until([&] { return done.load(); }));
  launch.join();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, std::optional<std::string>("answer to {\"action\":\"quit\"}"));
  EXPECT_EQ(received, std::vector<std::string>{"{\"action\":\"quit\"}"});
  g_source_remove(later);

  // Where no instance listens there is nobody to answer, and that is no failure.
  TempDir empty;
  auto nobody = InstanceLock::deliver(empty.path(), "app", "x");
  ASSERT_TRUE(nobody.has_value()) << nobody.error().message;
  EXPECT_EQ(*nobody, std::nullopt);
}

TEST(InstanceLock, AHolderThatNeverListensMakesALaterClaimFailAfterItsPatience) {
  TempDir dir;
  // Someone holds the lock but no socket answers (a starting instance that hangs).
  platform::linux_gtk::UniqueFd held(::open((dir / "app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  auto claim = InstanceLock::claim(dir.path(), "app", {}, 300ms);
  EXPECT_FALSE(claim.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

}  // namespace
}  // namespace zefko::test
