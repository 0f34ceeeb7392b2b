// The thread behind both platforms' HTTP transports, with an exchange of the test's own: the
// requests run one after another on the worker in the order sent, each answer reaches the core
// through `deliver`, and stopping interrupts the exchange under way and answers nothing more.

#include "core/http_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zefko::test {
namespace {

namespace core = zefko::core;
using namespace std::chrono_literals;

core::HttpRequest to(std::string target) {
  core::HttpRequest request;
  request.method = "GET";
  request.address.target = std::move(target);
  return request;
}

// What the worker did, as the test's threads see it.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> exchanged;  // the targets, in the order the worker ran them
  std::vector<std::string> answered;   // the answers' bodies, in the order delivered
  std::optional<std::thread::id> worker;
  bool set_up = false, taken_down = false, released = false, interrupted = false;

  template <class Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, done);
  }
};

// The exchange answers its target as the body; "/hold" waits until released or interrupted.
core::HttpWorker worker_for(Record& record) {
  // The core's thread is the worker's own here: what matters is that each answer goes this way.
  auto deliver = [](std::function<void()> answer) { answer(); };
  auto life = [&record](const auto& serve) {
    {
      std::lock_guard lock(record.mutex);
      record.set_up = true;
      record.worker = std::this_thread::get_id();
    }
    serve([&record](const core::HttpRequest& request) -> core::Result<core::HttpResponse> {
      std::unique_lock lock(record.mutex);
      record.exchanged.push_back(request.address.target);
      record.changed.notify_all();
      if (request.address.target == "/hold") {
        record.changed.wait(lock, [&] { return record.released || record.interrupted; });
        if (record.interrupted) return core::fail("interrupted");
      }
      return core::HttpResponse{200, {}, request.address.target};
    });
    std::lock_guard lock(record.mutex);
    record.taken_down = true;
  };
  return core::HttpWorker(deliver, life);
}

core::HttpDone answer_into(Record& record) {
  return [&record](core::Result<core::HttpResponse> answer) {
    std::lock_guard lock(record.mutex);
    record.answered.push_back(answer ? answer->body : "error: " + answer.error().message);
    record.changed.notify_all();
  };
}

TEST(HttpWorker, RunsTheRequestsOneAfterAnotherOnItsThreadAndDeliversEachAnswer) {
  Record record;
  {
    core::HttpWorker worker = worker_for(record);
    worker.send(to("/hold"), answer_into(record));
    worker.send(to("/a"), answer_into(record));
    worker.send(to("/b"), answer_into(record));
    // Behind the held request, the others wait their turn.
    ASSERT_TRUE(record.wait([&] { return !record.exchanged.empty(); }));
    std::this_thread::sleep_for(50ms);
    {
      std::lock_guard lock(record.mutex);
      EXPECT_EQ(record.exchanged, std::vector<std::string>{"/hold"});
      EXPECT_TRUE(record.answered.empty());
      EXPECT_TRUE(record.set_up);
      EXPECT_NE(record.worker, std::this_thread::get_id());
      record.released = true;
      record.changed.notify_all();
    }
    ASSERT_TRUE(record.wait([&] { return record.answered.size() == 3; }));
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.exchanged, (std::vector<std::string>{"/hold", "/a", "/b"}));
    EXPECT_EQ(record.answered, (std::vector<std::string>{"/hold", "/a", "/b"}));
  }
  EXPECT_TRUE(record.taken_down);
}

TEST(HttpWorker, StoppingInterruptsTheExchangeUnderWayAndAnswersNothingMore) {
  Record record;
  core::HttpWorker worker = worker_for(record);
  worker.send(to("/hold"), answer_into(record));
  worker.send(to("/never"), answer_into(record));
  ASSERT_TRUE(record.wait([&] { return !record.exchanged.empty(); }));
  worker.stop([&] {
    std::lock_guard lock(record.mutex);
    record.interrupted = true;
    record.changed.notify_all();
  });
  worker.send(to("/after"), answer_into(record));
  std::lock_guard lock(record.mutex);
  EXPECT_TRUE(record.taken_down);
  EXPECT_EQ(record.exchanged, std::vector<std::string>{"/hold"});
  EXPECT_TRUE(record.answered.empty());
}

}  // namespace
}  // namespace zefko::test
