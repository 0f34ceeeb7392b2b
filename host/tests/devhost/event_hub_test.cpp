// The fan-out of host events to event-stream listeners.

#include "platform/devhost/event_hub.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zefko::test {
namespace {

using namespace std::chrono_literals;
using platform::devhost::EventHub;

TEST(EventHubTest, EachListenerGetsEveryEventInOrderAsFrames) {
  EventHub hub;
  const auto a = hub.connect();
  ASSERT_TRUE(hub.emit("theme-changed", "WarmSand"));
  const auto b = hub.connect();  // joins late: sees only what follows
  ASSERT_TRUE(hub.emit("export-requested", nullptr));
  // Payload text with a line break stays on the frame's one data line.
  ASSERT_TRUE(hub.emit("x", "two\nlines"));

  std::string frames;
  ASSERT_TRUE(hub.wait(a, 0ms, frames));
  EXPECT_EQ(frames,
            "data: {\"event\":\"theme-changed\",\"payload\":\"WarmSand\"}\n\n"
            "data: {\"event\":\"export-requested\",\"payload\":null}\n\n"
            "data: {\"event\":\"x\",\"payload\":\"two\\nlines\"}\n\n");
  frames.clear();
  ASSERT_TRUE(hub.wait(b, 0ms, frames));
  EXPECT_EQ(frames.find("theme-changed"), std::string::npos);
  EXPECT_NE(frames.find("export-requested"), std::string::npos);
  frames.clear();
  ASSERT_TRUE(hub.wait(a, 0ms, frames));
  EXPECT_EQ(frames, "");  // drained
}

TEST(EventHubTest, AListenerThatStopsReadingIsDroppedNotBuffered) {
  EventHub hub;
  const auto slow = hub.connect();
  for (std::size_t i = 0; i <= EventHub::MAX_QUEUED; ++i) ASSERT_TRUE(hub.emit("tick", i));
  std::string frames;
  EXPECT_FALSE(hub.wait(slow, 0ms, frames));
  EXPECT_EQ(frames, "");
  hub.disconnect(slow);
  EXPECT_EQ(hub.listener_count(), 0U);
}

TEST(EventHubTest, ClosingWakesAWaitingListenerAndRefusesNewOnes) {
  EventHub hub;
  const auto id = hub.connect();
  bool result = true;
  std::thread waiter([&] {
    std::string frames;
    result = hub.wait(id, 10s, frames);
  });
  // Closing must wake a listener that is already blocked, not only refuse the next wait.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (hub.waiting_count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(hub.waiting_count(), 1U);
  const auto start = std::chrono::steady_clock::now();
  hub.close();
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  std::string frames;
  EXPECT_FALSE(hub.wait(hub.connect(), 0ms, frames));
  EXPECT_FALSE(hub.emit("late", nullptr));
}

}  // namespace
}  // namespace zefko::test
